#include "formats/mobi/MobiBook.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "formats/FormatErrors.h"
#include "formats/mobi/HtmlBuilder.h"
#include "formats/mobi/MobiHeader.h"
#include "formats/mobi/MobiIndex.h"
#include "formats/mobi/MobiItem.h"
#include "formats/mobi/NcxBuilder.h"
#include "formats/mobi/OpfBuilder.h"
#include "formats/mobi/SectionCollection.h"
#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "platform/Regex.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr int32_t kSourceRecordHeadLength = 16;
constexpr int32_t kObfuscatedFontBytes = 1040;
constexpr int32_t BoundaryError = 107;
constexpr int32_t UnknownFontError = 108;
constexpr std::string_view kContentPath = "content.html";
constexpr std::string_view kNcxPath = "toc.ncx";
constexpr std::string_view kOpfPath = "package.opf";
constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kXLinkNamespace = "http://www.w3.org/1999/xlink";
// Mobipocket sources use the prefixes of their page and dictionary markup
// without declaring them, and no standard fixes a namespace name for them:
// these are the engine's own, one per prefix, so that the section files keep
// each prefix and declare it.
constexpr std::string_view kMobipocketNamespace = "urn:x-mobipocket:mbp";
constexpr std::string_view kDictionaryNamespace = "urn:x-mobipocket:idx";
constexpr std::string_view kEndOfFile{"\xE9\x8E\x0D\x0A", 4};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> InflateRaw(std::span<const uint8_t> data, size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) throw std::bad_alloc();
    std::vector<uint8_t> out;
    uint8_t buffer[16384];
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            throw BookFormatException("A font record's compressed data is damaged");
        }
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        if (out.size() > limit) {
            inflateEnd(&stream);
            throw BookFormatException("A font record inflates beyond any real font's size");
        }
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    inflateEnd(&stream);
    return out;
}

// The element from "<name" (a whole tag name) through the first "</name>"
// after it, cut out; nothing changes when either is missing.
void RemoveElement(std::string& content, std::string_view name) {
    const Regex open("<" + std::string(name) + R"((?=[\s>/]))");
    std::optional<Regex::Match> start = open.Search(content);
    if (!start || start->Start() < 1) return;
    const std::string close = "</" + std::string(name) + ">";
    const size_t end = content.find(close, start->End());
    if (end == std::string::npos) return;
    content.erase(start->Start(), end + close.size() - start->Start());
}

// Declares the prefix on the html element when the content uses it and
// declares it nowhere.
void AddNamespace(std::string& content, std::string_view prefix, std::string_view uri) {
    const size_t use = content.find(std::string(prefix) + ":");
    if (use == std::string::npos || use < 1) return;
    if (content.find("xmlns:" + std::string(prefix)) != std::string::npos) return;
    static const Regex html(R"(<html(?=[\s>]))", Regex::IgnoreCase);
    std::optional<Regex::Match> tag = html.Search(content);
    if (!tag) return;
    const size_t end = content.find('>', tag->End());
    if (end == std::string::npos) return;
    content.insert(end, " xmlns:" + std::string(prefix) + "='" + std::string(uri) + "'");
}

// Most PalmDOC books are plain text, which no HTML loader turns into a
// document: such a text becomes one paragraph per line.
bool LooksLikeHtml(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

ByteSpan PlainTextAsHtml(std::string_view text) {
    std::string html = "<html><head></head><body>";
    html.reserve(text.size() + text.size() / 8 + 64);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (!Text::Trim(line).empty()) html += "<p>" + HtmlEscapeText(line) + "</p>\n";
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    html += "</body></html>";
    return ByteSpan(std::make_shared<const ByteSpan::ByteArray>(html.begin(), html.end()));
}

class ConvertedBook final : public MobiBook {
public:
    explicit ConvertedBook(SectionCollection sections) : sections_(std::move(sections)) {
        if (Convert(0) != -1) Analytics::LogError(BoundaryError);
    }

    bool IsConverted() const override { return converted_; }
    ByteSpan SourceArchive() const override { return sourceArchive_; }

    std::optional<std::vector<uint8_t>> PackageEntry(std::string_view name) const override {
        if (name == kOpfPath) return Bytes(packageOpf_);
        if (name == kNcxPath) return Bytes(tocNcx_);
        if (name == kContentPath) return Bytes(contentHtml_);
        const MobiItem* item = items_.FindByName(name);
        if (!item) return std::nullopt;
        if (item->Deflated) return InflateRaw(item->Bytes.AsSpan(), MaxFontSize);
        return item->Bytes.ToVector();
    }

private:
    int32_t Convert(int32_t headerRecord);
    void AddResource(int32_t recordIndex, int32_t number, const ByteSpan& record);
    void AddFont(int32_t recordIndex, int32_t number, const ByteSpan& record);
    ByteSpan TextOf(const MobiHeader& header);
    ByteSpan AssembleKf8Text(const MobiHeader& header, const ByteSpan& flow);

    SectionCollection sections_;
    MobiItems items_;
    int32_t resourceCounter_ = 0;
    std::string contentHtml_;
    std::string tocNcx_;
    std::string packageOpf_;
    bool converted_ = false;
    ByteSpan sourceArchive_;
};

void ConvertedBook::AddFont(int32_t recordIndex, int32_t number, const ByteSpan& record) {
    const uint32_t flags = MobiBytes::ReadUInt32BE(record, 8);
    const uint32_t dataOffset = MobiBytes::ReadUInt32BE(record, 12);
    const uint32_t keyLength = MobiBytes::ReadUInt32BE(record, 16);
    const uint32_t keyOffset = MobiBytes::ReadUInt32BE(record, 20);
    ByteSpan data = MobiBytes::SliceChecked(record, dataOffset, record.Length() - int64_t{dataOffset});

    std::string extension = ".dat";
    const std::string_view start = MobiBytes::AsChars(data).substr(0, 4);
    if (start == std::string_view("\0\1\0\0", 4) || start == "true" || start == "ttcf") extension = ".ttf";
    else if (start == "OTTO") extension = ".otf";
    if (extension == ".dat") Analytics::LogError(UnknownFontError);

    if (flags & 2) {
        if (keyLength == 0) throw BookFormatException("An obfuscated font has no key");
        const auto key = MobiBytes::SliceChecked(record, keyOffset, keyLength).AsSpan();
        auto copy = std::make_shared<ByteSpan::ByteArray>(data.ToVector());
        const size_t count = std::min<size_t>(copy->size(), kObfuscatedFontBytes);
        for (size_t i = 0; i < count; ++i) (*copy)[i] ^= key[i % key.size()];
        data = ByteSpan(std::move(copy));
    }
    MobiItem item;
    item.RecordIndex = recordIndex;
    item.Name = "Fonts/font" + std::to_string(number) + extension;
    item.Bytes = data;
    item.Deflated = (flags & 1) != 0;
    items_.Add(number, std::move(item));
}

void ConvertedBook::AddResource(int32_t recordIndex, int32_t number, const ByteSpan& record) {
    const std::string_view bytes = MobiBytes::AsChars(record);
    const std::string_view kind = bytes.substr(0, 4);
    if (kind == "FLIS" || kind == "FCIS" || kind == "FDST" || kind == "DATP" || kind == "CMET") return;
    if (bytes == kEndOfFile) return;
    if (kind == "RESC") return;
    if (kind == "SRCS") {
        sourceArchive_ = record.Slice(std::min(kSourceRecordHeadLength, record.Length()), record.Length());
        return;
    }
    if (kind == "FONT") {
        AddFont(recordIndex, number, record);
        return;
    }
    MobiItem item;
    item.RecordIndex = recordIndex;
    item.Name = "Images/image" + std::to_string(number) + SniffImageExtension(record).value_or(".dat");
    item.Bytes = record;
    items_.Add(number, std::move(item));
}

// The text of the header's part; of a KF8 part only its first flow, the
// HTML: the others are its stylesheets and images, which are no text.
ByteSpan ConvertedBook::TextOf(const MobiHeader& header) {
    ByteSpan text = ReadMobiText(header);
    if (!header.IsKf8() || header.FdstRecord() < 0) return text;
    const ByteSpan fdst = sections_.Record(header.FdstRecord());
    if (!MobiBytes::StartsWithAscii(fdst, "FDST")) return text;
    const uint32_t table = MobiBytes::ReadUInt32BE(fdst, 4);
    const uint32_t count = MobiBytes::ReadUInt32BE(fdst, 8);
    if (count < 1) return text;
    const uint32_t start = MobiBytes::ReadUInt32BE(fdst, table);
    const uint32_t end = MobiBytes::ReadUInt32BE(fdst, int64_t{table} + 4);
    if (start > end || end > static_cast<uint32_t>(text.Length()))
        throw BookFormatException("The book's flow table does not fit its text");
    text = text.Slice(static_cast<int32_t>(start), static_cast<int32_t>(end));
    try {
        return AssembleKf8Text(header, text);
    } catch (const BookFormatException&) {
        // Without usable skeleton and fragment tables the flow is read as it stands.
        return text;
    }
}

// A KF8 flow stores each file's skeleton followed by the fragments that go
// into it: read as it stands, every fragment would follow the end of its
// document and be lost. The files are put together again, and the bodies of
// the later ones join the first document, which is what the content holds.
ByteSpan ConvertedBook::AssembleKf8Text(const MobiHeader& header, const ByteSpan& flow) {
    if (header.SkeletonIndex() < 0 || header.FragmentIndex() < 0) return flow;
    MobiIndex index(sections_);
    const MobiIndex::Result skeletons = index.Read(header.SkeletonIndex());
    const MobiIndex::Result fragments = index.Read(header.FragmentIndex());
    const std::string_view text = MobiBytes::AsChars(flow);
    auto pair = [](const SOutTableRecord& entry) -> std::pair<int64_t, int64_t> {
        auto found = entry.Tags.find(6);
        if (found == entry.Tags.end() || found->second.size() < 2)
            throw BookFormatException("A KF8 index entry has no position");
        return {found->second[0], found->second[1]};
    };
    auto piece = [&](int64_t start, int64_t length) {
        if (start < 0 || length < 0 || start > static_cast<int64_t>(text.size()) ||
            length > static_cast<int64_t>(text.size()) - start)
            throw BookFormatException("A KF8 index entry lies outside the text");
        return text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
    };
    std::vector<std::string> files;
    size_t fragment = 0;
    for (const SOutTableRecord& skeleton : skeletons.Entries) {
        auto count = skeleton.Tags.find(1);
        const auto [skeletonStart, skeletonLength] = pair(skeleton);
        std::string file(piece(skeletonStart, skeletonLength));
        int64_t next = skeletonStart + skeletonLength;
        const int64_t fragmentCount = count == skeleton.Tags.end() || count->second.empty() ? 0 : count->second[0];
        for (int64_t k = 0; k < fragmentCount; ++k, ++fragment) {
            if (fragment >= fragments.Entries.size()) throw BookFormatException("A KF8 skeleton names missing fragments");
            const SOutTableRecord& entry = fragments.Entries[fragment];
            int64_t insert = 0;
            auto [end, error] = std::from_chars(entry.Name.data(), entry.Name.data() + entry.Name.size(), insert);
            if (error != std::errc()) throw BookFormatException("A KF8 fragment has no insert position");
            const std::string_view content = piece(next, pair(entry).second);
            next += static_cast<int64_t>(content.size());
            insert -= skeletonStart;
            if (insert < 0 || insert > static_cast<int64_t>(file.size()))
                throw BookFormatException("A KF8 fragment goes outside its skeleton");
            file.insert(static_cast<size_t>(insert), content);
        }
        files.push_back(std::move(file));
    }
    if (files.empty()) return flow;
    static const Regex bodyStart(R"(<body[^<>]*>)", Regex::IgnoreCase);
    std::string joined = std::move(files[0]);
    for (size_t i = 1; i < files.size(); ++i) {
        std::optional<Regex::Match> open = bodyStart.Search(files[i]);
        const size_t close = files[i].rfind("</body>");
        const size_t into = joined.rfind("</body>");
        if (!open || close == std::string::npos || close < open->End() || into == std::string::npos) continue;
        joined.insert(into, "<div>" + files[i].substr(open->End(), close - open->End()) + "</div>");
    }
    return ByteSpan(std::make_shared<const ByteSpan::ByteArray>(joined.begin(), joined.end()));
}

int32_t ConvertedBook::Convert(int32_t headerRecord) {
    MobiHeader header(sections_, headerRecord);
    if (header.IsEncrypted()) throw BookEncryptedException("The book is encrypted");
    if (MobiBytes::StartsWithAscii(header.FirstTextBytes(), "%MOP"))
        throw BookEncryptedException("The book is a Print Replica book");
    converted_ = true;

    int32_t boundary = -1;
    if (header.FirstImageRecord() >= 0) {
        for (int32_t r = header.FirstImageRecord(); r < sections_.Count(); ++r) {
            const int32_t number = resourceCounter_++;
            const ByteSpan record = sections_.Record(r);
            if (MobiBytes::BytesEqualAscii(record, "BOUNDARY")) {
                boundary = r;
                break;
            }
            try {
                AddResource(r, number, record);
            } catch (const std::exception&) {
                // A damaged resource is left out; the book goes on without it.
            }
        }
    }

    ByteSpan text = TextOf(header);
    if (!header.IsMobi()) {
        header.SetEncoding(Text::IsValidUtf8(text.AsSpan()) ? MobiEncoding::Utf8 : MobiEncoding::Windows1252);
        if (!LooksLikeHtml(MobiBytes::AsChars(text))) {
            text = PlainTextAsHtml(MobiBytes::DecodeBytes(header.Encoding(), text));
            header.SetEncoding(MobiEncoding::Utf8);
        }
    }
    const MobiMetadata& metadata = ReadMobiMetadata(header);
    auto first = [&](int32_t key) {
        auto found = metadata.find(key);
        return found == metadata.end() || found->second.empty() ? std::string() : found->second.front();
    };

    NcxBuilder ncx(header, std::string(kContentPath));
    try {
        ncx.Read();
    } catch (const BookFormatException&) {
        // A damaged table of contents leaves the book without one.
        ncx.SetEntries({});
    }
    tocNcx_ = ncx.Write(first(-2), first(-3));

    contentHtml_ = BuildMobiContent(header, metadata, items_, ncx.Entries(), text);
    packageOpf_ = OpfBuilder(metadata, {std::string(kContentPath)}, items_, ExtractGuide(contentHtml_)).Build(kNcxPath);

    static const Regex pagebreak(R"(<[^<>]+pagebreak/>)");
    static const Regex pagebreakPair(R"(<[^<>]*pagebreak></[^<>]*pagebreak>)");
    contentHtml_ = pagebreak.Replace(contentHtml_, "<br class='lmr-pagebreak'/>");
    contentHtml_ = pagebreakPair.Replace(contentHtml_, "<br class='lmr-pagebreak'/>");
    AddNamespace(contentHtml_, "svg", kSvgNamespace);
    AddNamespace(contentHtml_, "xlink", kXLinkNamespace);
    AddNamespace(contentHtml_, "mbp", kMobipocketNamespace);
    AddNamespace(contentHtml_, "idx", kDictionaryNamespace);
    RemoveElement(contentHtml_, "metadata");
    RemoveElement(contentHtml_, "guide");
    return boundary;
}

}  // namespace

std::optional<std::string> SniffImageExtension(const ByteSpan& record) {
    if (record.Length() < 10) return std::nullopt;
    const std::string_view b = MobiBytes::AsChars(record);
    const std::string_view marker = b.substr(6, 4);
    if (marker == "JFIF" || marker == "Exif") return ".jpeg";
    // A JPEG without either marker is still a JPEG.
    if (b.starts_with("\xFF\xD8\xFF")) return ".jpg";
    if (b.starts_with("\x89PNG\r\n\x1A\n")) return ".png";
    if (b.starts_with("#define ")) return ".xbm";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return ".gif";
    if (b.starts_with("\x59\xA6\x6A\x95")) return ".rast";
    if (b.starts_with(std::string_view("\x50\x01\xDA", 3))) return ".rgb";
    if (b.starts_with("MM") || b.starts_with("II")) return ".tiff";
    if (b.starts_with("BM")) return ".bmp";
    if (b.starts_with(std::string_view("\x01\xDA", 2))) return ".rgb";
    if (b[0] == 'P' && (b[2] == '\t' || b[2] == '\n' || b[2] == '\r' || b[2] == ' ')) {
        if (b[1] == '1' || b[1] == '3' || b[1] == '4' || b[1] == '6') return ".pbm";
        if (b[1] == '2' || b[1] == '5') return ".pgm";
    }
    return std::nullopt;
}

std::shared_ptr<MobiBook> MobiBook::Open(ByteSpan::ByteArrayPtr bytes, std::optional<std::string>, std::string) {
    std::optional<SectionCollection> sections = SectionCollection::TryOpen(std::move(bytes));
    if (!sections) return nullptr;
    return std::make_shared<ConvertedBook>(std::move(*sections));
}

}  // namespace Folionix
