/*
 * Reads the table-of-contents index of a Mobipocket book into a flat list of entries and writes
 * that list as a nested NCX document. Read or SetEntries fills the list; Write then resets the
 * counters and lets WriteLevel descend from level 0 through the child ranges of the entries. The
 * depth, play order and visit counters are members because the whole recursion shares them.
 */
#include "formats/mobi/NcxBuilder.h"

#include "formats/mobi/MobiIndex.h"
#include "formats/mobi/MobiTables.h"
#include "formats/mobi/OpfBuilder.h"

namespace Folionix {

namespace {

constexpr std::string_view kNcxNamespace = "http://www.daisy.org/z3986/2005/ncx/";

}  // namespace

NcxBuilder::NcxBuilder(const MobiHeader& header, std::string contentPath)
    : header_(header), contentPath_(std::move(contentPath)) {}

void NcxBuilder::Read() {
    entries_.clear();
    if (header_.NcxIndex() < 0) return;
    MobiIndex index(header_.Sections());
    MobiIndex::Result result = index.Read(header_.NcxIndex());
    const MobiEncoding encoding = MobiBytes::EncodingOfCode(result.Encoding);
    // Names and kinds are stored as offsets into the string table. An offset without a string
    // gives none, so the entry keeps its default text.
    auto stringAt = [&](int64_t offset) -> std::optional<std::string> {
        auto found = result.Strings.find(offset);
        if (found == result.Strings.end()) return std::nullopt;
        return MobiBytes::DecodeBytes(encoding, found->second);
    };
    int64_t number = 0;
    for (const SOutTableRecord& row : result.Entries) {
        MobiTocEntry entry;
        entry.Name = row.Name;
        entry.Num = number++;
        for (const STagTableEntry& tag : MobiIndexTagNames) {
            auto found = row.Tags.find(tag.tag);
            // A missing tag leaves the default of its field; -1 in Child1 later means that the
            // entry has no children.
            if (found == row.Tags.end() || found->second.empty()) continue;
            const int64_t value = found->second.front();
            switch (tag.tag) {
                case 1: entry.Pos = value; break;
                case 2: entry.Len = value; break;
                case 3:
                    entry.Noffs = value;
                    if (auto text = stringAt(value)) entry.Text = std::move(*text);
                    break;
                case 4: entry.Hlvl = value; break;
                case 5:
                    entry.Koffs = value;
                    if (auto kind = stringAt(value)) entry.Kind = std::move(*kind);
                    break;
                case 6: entry.PosFid = value; break;
                case 21: entry.Parent = value; break;
                case 22: entry.Child1 = value; break;
                case 23: entry.Childn = value; break;
                default: break;
            }
        }
        entries_.push_back(std::move(entry));
    }
}

// The range runs from from up to, but not including, to. One that leaves the list is dropped
// whole, not clamped.
void NcxBuilder::WriteLevel(std::string& out, int64_t level, int64_t from, int64_t to) {
    const auto count = static_cast<int64_t>(entries_.size());
    if (count < from || count < to || from < 0) return;
    // Child ranges are the file's: a range that reaches back to its own
    // ancestors, or many that overlap, would repeat the tree without end.
    if (level > MaxDepth) return;
    depth_ = std::max(depth_, level);
    for (int64_t i = from; i < to; ++i) {
        // The count spans all levels of one Write. Returning here still lets each caller close its
        // navPoint before it fails the same test, so the document stays well-formed.
        if (++visits_ > MaxVisits) return;
        const MobiTocEntry& entry = entries_[static_cast<size_t>(i)];
        // The first call walks the whole list, so it also meets deeper entries; those are written
        // through the child range of their parent.
        if (entry.Hlvl != level) continue;
        if (out.size() > MaxNcxLength) return;
        ++playOrder_;
        const std::string order = std::to_string(playOrder_);
        out += "<navPoint id='np_" + order + "' playOrder='" + order + "'><navLabel><text>" +
               OpfBuilder::XmlEscape(entry.Text) + "</text></navLabel><content src='" + contentPath_ +
               "#filepos" + std::to_string(entry.Pos) + "'/>";
        // Childn is the index of the last child, hence the + 1: Child1 = 5 and Childn = 7 walk
        // entries 5, 6 and 7.
        if (entry.Child1 >= 0) WriteLevel(out, level + 1, entry.Child1, entry.Childn + 1);
        out += "</navPoint>";
    }
}

std::string NcxBuilder::Write(const std::string& title, const std::string& uniqueId) {
    depth_ = 0;
    playOrder_ = 0;
    visits_ = 0;
    std::string body;
    // The body comes first because the head states the depth, which is known only after the walk.
    // Levels count from 0, so a deepest level of 2 is written as 3.
    WriteLevel(body, 0, 0, static_cast<int64_t>(entries_.size()));
    std::string out = "<?xml version='1.0' encoding='utf-8'?><ncx xmlns='" + std::string(kNcxNamespace) +
                      "' version='2005-1' xml:lang='en'><head><meta content='" + OpfBuilder::XmlEscape(uniqueId) +
                      "' name='dtb:uid'/><meta content='" + std::to_string(depth_ + 1) +
                      "' name='dtb:depth'/><meta content='0' name='dtb:totalPageCount'/><meta content='0' "
                      "name='dtb:maxPageNumber'/></head><docTitle><text>" +
                      OpfBuilder::XmlEscape(title) + "</text></docTitle><navMap>";
    out += body;
    out += "</navMap></ncx>";
    return out;
}

}  // namespace Folionix
