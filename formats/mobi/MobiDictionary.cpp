/*
 * Rebuilds a dictionary's entry markup from the book's indexes, keyed by the byte position in the
 * text where each piece belongs. Build first loads the inflection tables if their layout is one it
 * can read, then walks the records of the orthographic index, turning each entry with a text
 * position into markup. For entries that refer to inflections, it passes the raw headword bytes
 * through ApplyInflectionRule once per form and nests the results inside the headword's element. A
 * book without an orthographic index gives an empty map.
 */
#include "formats/mobi/MobiDictionary.h"

#include "formats/FormatErrors.h"
#include "formats/mobi/MobiIndex.h"
#include "formats/mobi/OpfBuilder.h"

namespace Folionix {

namespace {

// Escaped as attribute values and text both: headwords come from the book.
std::string Escape(const std::string& text) { return OpfBuilder::XmlEscape(text); }

}  // namespace

// Runs the rule as a small program over the word. Bytes 1 to 4 choose a mode: 1 inserts at the
// start, 2 inserts at the end, 3 deletes backwards from the end, 4 deletes at the start. Bytes
// from 20 up are the letters to insert or delete, and a letter before any mode is refused. Modes 1
// and 4 share one position, as do 2 and 3, so switching within a pair goes on where the last step
// stopped.
std::optional<std::vector<uint8_t>> MobiDictionary::ApplyInflectionRule(std::vector<uint8_t> word,
                                                                        std::span<const uint8_t> rule) {
    int mode = 0;
    size_t position = word.size();
    for (uint8_t b : rule) {
        if (b == 1) {
            if (mode != 1 && mode != 4) position = 0;
            mode = 1;
        } else if (b == 2) {
            if (mode != 2 && mode != 3) position = word.size();
            mode = 2;
        } else if (b == 3) {
            if (mode != 2 && mode != 3) position = word.size();
            mode = 3;
        } else if (b == 4) {
            if (mode != 1 && mode != 4) position = 0;
            mode = 4;
        } else if (b >= 10 && b <= 19) {
            // Bytes 10 to 19 step 0 to 9 bytes back from the end. For "mother-in-law", 17 moves
            // from position 13 to 6, and an "s" inserted there gives "mothers-in-law".
            if (mode != 2 && mode != 3) {
                position = word.size();
                mode = 2;
            }
            // The position never leaves the word.
            const size_t back = b - 10u;
            if (back > position) return std::nullopt;
            position -= back;
        } else if (b >= 20) {
            switch (mode) {
                case 1:
                    word.insert(word.begin() + static_cast<std::ptrdiff_t>(position), b);
                    ++position;
                    break;
                case 2:
                    // The position stays put, so a suffix is stored in reverse: "make" with 3,
                    // "e", 2, "g", "n", "i" becomes "mak", "makg", "makng" and then "making".
                    word.insert(word.begin() + static_cast<std::ptrdiff_t>(position), b);
                    break;
                case 3:
                    // A deletion names the letter it removes, so a rule meant for another word
                    // fails here instead of cutting the wrong letters.
                    if (position == 0 || word[position - 1] != b) return std::nullopt;
                    --position;
                    word.erase(word.begin() + static_cast<std::ptrdiff_t>(position));
                    break;
                case 4:
                    if (position >= word.size() || word[position] != b) return std::nullopt;
                    word.erase(word.begin() + static_cast<std::ptrdiff_t>(position));
                    break;
                default:
                    return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return word;
}

std::map<int64_t, std::string> MobiDictionary::Build() const {
    std::map<int64_t, std::string> map;
    const int32_t orth = header_.OrthographicIndex();
    if (orth < 0) return map;
    const SectionCollection& sections = header_.Sections();
    const MobiEncoding encoding = header_.Encoding();
    auto record = [&](int64_t number) {
        if (number < 0 || number >= sections.Count()) throw BookFormatException("A dictionary index names a record beyond the table");
        return sections.Record(static_cast<int32_t>(number));
    };

    // The inflection tables, when the book has the one layout they can be read with.
    const int32_t infl = header_.InflectionIndex();
    bool inflections = false;
    ByteSpan inflData, inflNames;
    MobiIndex::TagLayout inflLayout;
    MobiIndex::IndxHeader inflDataHeader;
    std::vector<int64_t> inflPositions;
    if (infl >= 0) {
        const ByteSpan main = record(infl);
        const MobiIndex::IndxHeader header = MobiIndex::ReadIndxHeader(main);
        inflLayout = MobiIndex::ReadTagLayout(main, header.HeaderLength);
        bool hasTag7 = false;
        for (const auto& row : inflLayout.Rows) hasTag7 = hasTag7 || row.Tag == 7;
        // Only an index with a single data record and no tag 7 is used. The record after it then
        // holds the form names; with any other layout the headwords are still written, without
        // inflections.
        if (header.Count == 1 && !hasTag7) {
            inflData = record(int64_t{infl} + 1);
            inflNames = record(int64_t{infl} + header.Count + 1);
            inflDataHeader = MobiIndex::ReadIndxHeader(inflData);
            inflPositions = MobiIndex::EntryPositions(inflData, inflDataHeader);
            inflections = true;
        }
    }

    // Builds one "idx:infl" group per value, each value being an entry number in the inflection
    // data. An entry lacking tag 5 (form names) or tag 26 (rules) makes the whole result empty,
    // dropping groups already built for the headword.
    auto inflectionGroups = [&](const std::vector<uint8_t>& headword, const std::vector<uint32_t>& values) {
        std::string groups;
        for (uint32_t v : values) {
            if (v + 1 >= inflPositions.size()) return std::string();
            const int64_t start = inflPositions[v];
            const int64_t end = inflPositions[v + 1];
            MobiTagMap tags = MobiIndex::ReadTagMap(inflLayout, inflData, start + 1, end);
            auto forms = tags.find(5);
            auto rules = tags.find(26);
            if (forms == tags.end() || rules == tags.end()) return std::string();
            groups += "<idx:infl>";
            // Forms without a rule of their own are left out.
            const size_t count = std::min(forms->second.size(), rules->second.size());
            for (size_t i = 0; i < count; ++i) {
                // Tag 5 holds offsets into the names record, where a length precedes the name. A
                // form whose name does not fit is skipped and the others are kept.
                int64_t at = forms->second[i];
                if (at >= inflNames.Length()) continue;
                const uint32_t nameLength = MobiIndex::ReadForwardVarint(inflNames, at, inflNames.Length());
                if (nameLength > static_cast<uint32_t>(inflNames.Length() - at)) continue;
                const std::string name = MobiBytes::DecodeBytes(encoding, MobiBytes::SliceChecked(inflNames, at, nameLength));
                const uint32_t ruleNumber = rules->second[i];
                if (ruleNumber + 1 >= inflPositions.size()) continue;
                // Rules lie in the same data record and position table as the groups: a rule's
                // entry begins with a length byte, followed by the rule's bytes.
                const int64_t ruleAt = inflPositions[ruleNumber];
                const uint8_t ruleLength = MobiBytes::ReadByte(inflData, ruleAt);
                if (ruleAt + 1 + ruleLength > inflData.Length()) continue;
                const auto rule = MobiBytes::SliceChecked(inflData, ruleAt + 1, ruleLength).AsSpan();
                // The rule works on undecoded bytes because its letters are in the book's own
                // encoding; decoding first would break the comparison for non-ASCII letters. Each
                // call gets a fresh copy of the headword.
                std::optional<std::vector<uint8_t>> form = ApplyInflectionRule(headword, rule);
                if (!form || form->empty()) continue;
                const std::string value = MobiBytes::DecodeBytes(
                    encoding, std::string_view(reinterpret_cast<const char*>(form->data()), form->size()));
                groups += "  <idx:iform name=\"" + Escape(name) + "\" value=\"" + Escape(value) + "\"/>";
            }
            groups += "</idx:infl>";
        }
        return groups;
    };

    const ByteSpan main = record(orth);
    const MobiIndex::IndxHeader header = MobiIndex::ReadIndxHeader(main);
    const MobiIndex::TagLayout layout = MobiIndex::ReadTagLayout(main, header.HeaderLength);
    bool lengths = false;
    for (const auto& row : layout.Rows) lengths = lengths || row.Tag == 2;
    if (header.Count > static_cast<uint32_t>(sections.Count())) throw BookFormatException("A dictionary index counts more records than the book holds");
    // The entries lie in the records right after the main one: an index at record 50 with a count
    // of 3 uses 51, 52 and 53. The 64-bit sum cannot wrap.
    for (int64_t r = int64_t{orth} + 1; r <= int64_t{orth} + header.Count; ++r) {
        const ByteSpan entries = record(r);
        const MobiIndex::IndxHeader entryHeader = MobiIndex::ReadIndxHeader(entries);
        if (entryHeader.Count == 0) continue;
        const std::vector<int64_t> positions = MobiIndex::EntryPositions(entries, entryHeader);
        for (size_t k = 0; k + 1 < positions.size(); ++k) {
            const int64_t s = positions[k];
            const int64_t e = positions[k + 1];
            const uint8_t nameLength = MobiBytes::ReadByte(entries, s);
            // Entry k ends where entry k + 1 begins, so a longer name would take in bytes of its
            // neighbour.
            if (s + 1 + nameLength > e) throw BookFormatException("A headword runs past its index entry");
            const ByteSpan name = MobiBytes::SliceChecked(entries, s + 1, nameLength);
            MobiTagMap tags = MobiIndex::ReadTagMap(layout, entries, s + 1 + nameLength, e);
            auto start = tags.find(1);
            // Tag 1 gives the entry's place in the text; without it there is nowhere to put the
            // markup.
            if (start == tags.end() || start->second.empty()) continue;
            const std::string headword = Escape(MobiBytes::DecodeBytes(encoding, name));
            std::string groups;
            if (auto inflected = tags.find(42); inflections && inflected != tags.end())
                groups = inflectionGroups(name.ToVector(), inflected->second);
            const int64_t p = start->second.front();
            auto length = tags.find(2);
            if (lengths && length != tags.end() && !length->second.empty()) {
                map[p] += "<idx:entry scriptable=\"yes\"><idx:orth value=\"" + headword + "\">" + groups + "</idx:orth>";
                // The closing tag goes in front of whatever already opens at that position. With
                // an entry at 100 of length 40 and the next at 140, position 140 reads
                // "</idx:entry>" and then the next opening tag, whichever was handled first.
                map[p + length->second.front()].insert(0, "</idx:entry>");
            } else {
                // Without a length the end of the entry is unknown, so a complete element is
                // placed at its start. Appending keeps several headwords that share one position.
                map[p] += "<idx:entry>\n<idx:orth value=\"" + headword + "\">\n" + groups + "</idx:orth></idx:entry>\n";
            }
        }
    }
    return map;
}

}  // namespace Folionix
