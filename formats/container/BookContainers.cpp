#include "formats/container/BookContainers.h"

#include <algorithm>
#include <stdexcept>

#include "formats/FormatErrors.h"
#include "formats/container/ZipArchive.h"
#include "formats/mobi/MobiBook.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view kFb2 = "application/fb2+xml";
constexpr std::string_view kPdf = "application/pdf";
constexpr std::string_view kText = "text/plain";
constexpr std::string_view kEpub = "application/epub+zip";
constexpr std::string_view kMobi = "application/x-mobipocket-ebook";
constexpr std::string_view kPdfInZip = "application/pdf+zip";
constexpr std::string_view kFb2InZip = "application/fb2+zip";
constexpr std::string_view kTextInZip = "application/txt+zip";

constexpr std::string_view kPdfContainerMessage =
    "We are not supposed to use the book container for pdf. Initial file is used directly instead";

// A file named like a single-file book may still be a ZIP archive (a
// download saved as "book.pdf.zip" is named as a PDF): such bytes are read by
// their content.
bool StartsLikeZip(const ByteSpan::ByteArray& bytes) {
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4;
}

// The media type of a ZIP archive by the entries it holds; none when it
// holds no book.
std::optional<std::string_view> ZipMediaType(std::span<const uint8_t> bytes) {
    ZipArchive archive(bytes);
    bool opf = false, pdf = false, fb2 = false, txt = false;
    for (size_t i = 0; i < archive.EntryCount(); ++i) {
        std::string name = Text::AsciiToLower(archive.EntryName(i));
        if (name.ends_with(".opf")) opf = true;
        else if (name.ends_with(".pdf")) pdf = true;
        else if (name.ends_with(".fb2")) fb2 = true;
        else if (name.ends_with(".txt")) txt = true;
    }
    if (opf) return kEpub;
    if (pdf) return kPdfInZip;
    if (fb2) return kFb2InZip;
    if (txt) return kTextInZip;
    return std::nullopt;
}

// Whether the file's name says it is a single-file book, bare or in a ZIP
// wrapper ("book.fb2.zip"; "book.pdf.zip" is named as a PDF): ZIP bytes under
// such a name that do not open as an archive are a damaged book, not a file
// of a kind the engine does not know.
bool NamedAsSingleFileBook(std::string_view mediaType) {
    for (std::string_view type : {kFb2, kPdf, kText, kFb2InZip, kTextInZip, kPdfInZip})
        if (mediaType == type) return true;
    return false;
}

// How far into a file its root element is looked for: the prolog of a
// FictionBook document (declaration, comments, a document type) is short.
constexpr size_t kRootSearchLength = 64 * 1024;
constexpr std::string_view kFictionBookRoot = "FictionBook";

// The start of the bytes as ASCII text: UTF-8 and the single-byte encodings
// keep their ASCII bytes; of UTF-16 (known by its byte-order mark) the ASCII
// characters are kept and the others become '?'.
std::string AsciiPrologue(const ByteSpan::ByteArray& bytes) {
    const size_t length = std::min(bytes.size(), kRootSearchLength);
    std::string text;
    text.reserve(length);
    if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool little = bytes[0] == 0xFF;
        for (size_t i = 2; i + 1 < length; i += 2) {
            const uint8_t low = little ? bytes[i] : bytes[i + 1];
            const uint8_t high = little ? bytes[i + 1] : bytes[i];
            text += high == 0 && low < 0x80 ? static_cast<char>(low) : '?';
        }
        return text;
    }
    const size_t start = length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return text;
}

// Whether the bytes are an XML document whose root element is FictionBook
// (with or without a prefix): declaration, processing instructions,
// comments and a document type may come first.
bool IsFictionBookDocument(const ByteSpan::ByteArray& bytes) {
    const std::string text = AsciiPrologue(bytes);
    size_t at = 0;
    auto skipPast = [&](std::string_view end) {
        const size_t found = text.find(end, at);
        at = found == std::string::npos ? std::string::npos : found + end.size();
        return at != std::string::npos;
    };
    while (true) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos || text[at] != '<') return false;
        const std::string_view rest = std::string_view(text).substr(at);
        if (rest.starts_with("<?")) {
            if (!skipPast("?>")) return false;
        } else if (rest.starts_with("<!--")) {
            if (!skipPast("-->")) return false;
        } else if (rest.starts_with("<!DOCTYPE")) {
            // An internal subset ends with "]" before the closing ">".
            const size_t subset = text.find('[', at);
            const size_t close = text.find('>', at);
            if (subset != std::string::npos && subset < close && !skipPast("]")) return false;
            if (!skipPast(">")) return false;
        } else {
            const size_t end = text.find_first_of(" \t\r\n/>", at + 1);
            if (end == std::string::npos) return false;
            std::string_view name = std::string_view(text).substr(at + 1, end - at - 1);
            if (const size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
            return name == kFictionBookRoot;
        }
    }
}

}  // namespace

SingleFileBookContainer::SingleFileBookContainer(std::string mediaType, std::string pattern,
                                                 ByteSpan::ByteArrayPtr bytes)
    : ABookContainer(std::move(mediaType)), pattern_(std::move(pattern)), bytes_(std::move(bytes)) {}

std::optional<std::vector<uint8_t>> SingleFileBookContainer::GetEntryBytes(std::string_view nameOrPattern) {
    if (nameOrPattern != pattern_ || !bytes_) return std::nullopt;
    return *bytes_;
}

ByteSpan::ByteArrayPtr SingleFileBookContainer::GetSharedEntryBytes(std::string_view nameOrPattern) {
    if (nameOrPattern != pattern_) return nullptr;
    return bytes_;
}

Fb2BookContainer::Fb2BookContainer(ByteSpan::ByteArrayPtr bytes)
    : SingleFileBookContainer(std::string(kFb2), "*.fb2", std::move(bytes)) {}

TxtBookContainer::TxtBookContainer(ByteSpan::ByteArrayPtr bytes)
    : SingleFileBookContainer(std::string(kText), "*.txt", std::move(bytes)) {}

PdfBookContainer::PdfBookContainer() : ABookContainer(std::string(kPdf)) {}

std::optional<std::vector<uint8_t>> PdfBookContainer::GetEntryBytes(std::string_view) {
    throw std::runtime_error(std::string(kPdfContainerMessage));
}

FileBookContainer::FileBookContainer(ByteSpan content, std::string mediaType)
    : ABookContainer(std::move(mediaType)), content_(std::move(content)) {}

FileBookContainer::~FileBookContainer() = default;

// The archive is opened once and kept: the converters ask for hundreds of
// entries, and every open reads the whole directory again.
ZipArchive& FileBookContainer::Archive() const {
    if (!archive_) {
        archive_ = std::make_unique<ZipArchive>(content_.AsSpan());
        names_ = archive_->EntryNames();
        firstByName_.reserve(names_.size());
        for (size_t i = 0; i < names_.size(); ++i) firstByName_.try_emplace(names_[i], i);
    }
    return *archive_;
}

std::optional<std::vector<uint8_t>> FileBookContainer::GetEntryBytes(std::string_view nameOrPattern) {
    ZipArchive& archive = Archive();
    if (nameOrPattern.empty() || nameOrPattern.front() != '*') {
        auto found = firstByName_.find(nameOrPattern);
        if (found == firstByName_.end()) return std::nullopt;
        SetEntryName(names_[found->second]);
        return archive.ReadEntry(found->second, MaxEntrySize);
    }
    for (size_t i = 0; i < names_.size(); ++i) {
        if (!MatchesEntryName(names_[i], nameOrPattern)) continue;
        SetEntryName(names_[i]);
        return archive.ReadEntry(i, MaxEntrySize);
    }
    return std::nullopt;
}

std::vector<std::string> FileBookContainer::EntryNames() const {
    Archive();
    return names_;
}

MobiBookContainer::MobiBookContainer(std::shared_ptr<MobiBook> book)
    : ABookContainer(std::string(kMobi)), book_(std::move(book)) {}

std::optional<std::vector<uint8_t>> MobiBookContainer::GetEntryBytes(std::string_view nameOrPattern) {
    std::string name = nameOrPattern == "*.opf" ? std::string("package.opf") : std::string(nameOrPattern);
    std::optional<std::vector<uint8_t>> bytes = book_->PackageEntry(name);
    if (bytes) SetEntryName(name);
    return bytes;
}

std::unique_ptr<ABookContainer> DetectBookContainer(const LocalSource& source, ByteSpan::ByteArrayPtr bytes) {
    if (!bytes) throw std::invalid_argument("DetectBookContainer needs the book's bytes");
    const std::string mediaType = source.MediaType.value_or("");
    if (!StartsLikeZip(*bytes)) {
        if (mediaType == kFb2) return std::make_unique<Fb2BookContainer>(bytes);
        if (mediaType == kPdf) return std::make_unique<PdfBookContainer>();
        if (mediaType == kText) return std::make_unique<TxtBookContainer>(bytes);
    }
    if (mediaType != kFb2 && mediaType != kPdf && mediaType != kText) {
        if (std::shared_ptr<MobiBook> book = MobiBook::Open(bytes, source.SourceUrl, source.File.Name())) {
            if (book->IsConverted()) return std::make_unique<MobiBookContainer>(std::move(book));
            ByteSpan archive = book->SourceArchive();
            if (!archive.IsEmpty()) return std::make_unique<FileBookContainer>(std::move(archive), std::string(kEpub));
            return nullptr;
        }
    }
    // A FictionBook document named or typed as something else (a download
    // answered as "application/octet-stream" under no name) is known by its
    // root element. Anything else that is no ZIP archive is a format unknown
    // to the engine, not a damaged archive.
    if (!StartsLikeZip(*bytes))
        return IsFictionBookDocument(*bytes) ? std::make_unique<Fb2BookContainer>(bytes) : nullptr;
    ByteSpan content(bytes);
    std::optional<std::string_view> zipped;
    try {
        zipped = ZipMediaType(content.AsSpan());
    } catch (const BookFormatException&) {
        throw;
    } catch (const std::exception& error) {
        if (NamedAsSingleFileBook(mediaType)) throw BookFormatException(error.what());
        throw;
    }
    if (!zipped) return nullptr;
    return std::make_unique<FileBookContainer>(std::move(content), std::string(*zipped));
}

}  // namespace Folionix
