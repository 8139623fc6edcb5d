#include "formats/container/ABookContainer.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <new>
#include <stdexcept>

#include "formats/FormatErrors.h"
#include "formats/html/HtmlParser.h"
#include "formats/html/HtmlTables.h"
#include "foundation/Analytics.h"
#include "library/package/MediaTypes.h"
#include "platform/Text.h"

namespace Folionix {

namespace {


// Logged when an XML entry's declared encoding cannot be used; the default
// (a byte-order mark's encoding, else UTF-8) is used instead.
constexpr int32_t kErrorUnknownEncoding = 104;
constexpr int32_t kErrorNoEqualsAfterEncoding = 105;
constexpr int32_t kErrorNoEncodingDeclared = 106;
// Logged when an entry is not well-formed XML.
constexpr int32_t kErrorXmlLoadFailed = 26;

// How much of the start of an XML entry is decoded to look for its
// declaration, and how far into it "encoding" may stand.
constexpr size_t kDetectionBufferCharacters = 10240;
constexpr size_t kDeclarationSearchCharacters = 500;
// The raw bytes decoded to read a declaration: 500 characters of the widest
// encoding and a value after them.
constexpr size_t kDeclarationPrefixBytes = 4096;

// The version patch looks this far into an entry for "version=?1.1".
constexpr size_t kVersionPatchWindow = 1000;

constexpr double kCyrillicThreshold = 0.25;

constexpr std::string_view DocumentTooLargeMessage = "A document of the book is larger than the reader can hold";


// Entity names longer than this are not looked up.
constexpr size_t kMaxEntityNameLength = 20;

// ---- Letter-pair statistics

// Which pairs of Russian letters (а … я without ё, positions 0-31) occur in
// Russian text: row = first letter, bit (0x80 >> (p & 7)) of byte (p >> 3)
// = second letter p.
constexpr uint8_t kLetterPairs[32][4] = {
    {0xFF, 0xFF, 0xFF, 0xC7}, {0xFE, 0xBE, 0xF7, 0xFB}, {0xFD, 0xBF, 0xF7, 0xF9}, {0xFC, 0xBE, 0xF1, 0x80},
    {0xFF, 0xFF, 0xF7, 0xBB}, {0xFF, 0xFF, 0xFF, 0xCF}, {0xDE, 0xBF, 0xD1, 0x08}, {0xFF, 0xBF, 0xF1, 0xBF},
    {0xFF, 0xFF, 0xFF, 0xC7}, {0x1D, 0x3F, 0x7F, 0x81}, {0xA7, 0xB6, 0xF2, 0x82}, {0xFF, 0xFF, 0x75, 0xDB},
    {0xFC, 0xBF, 0xD7, 0x9D}, {0xFF, 0xAE, 0xFB, 0xDF}, {0xFF, 0xFF, 0xFF, 0xC7}, {0x84, 0xB7, 0xF3, 0x9F},
    {0xFF, 0xFF, 0xFF, 0xDB}, {0xFF, 0xBF, 0xFF, 0xFF}, {0xFD, 0xBF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xE7, 0xC7},
    {0x84, 0x9E, 0xF0, 0x12}, {0xBC, 0xBF, 0xF0, 0x84}, {0xA4, 0xBA, 0x10, 0x10}, {0xA4, 0xBE, 0xB8, 0x88},
    {0xAC, 0xBF, 0xF7, 0x0A}, {0x84, 0x86, 0x90, 0x08}, {0x04, 0x00, 0x00, 0x03}, {0x7F, 0xFD, 0xF7, 0xC1},
    {0x7D, 0xAE, 0x6F, 0xCB}, {0x15, 0x3D, 0xFC, 0x00}, {0x7F, 0x7D, 0xE7, 0xC2}, {0x7F, 0xFD, 0xF7, 0xC3},
};

// The letter position of KOI8-R bytes 0xC0-0xDF (and, upper case, 0xE0-0xFF) by byte & 0x1F.
constexpr uint8_t kKoi8Positions[32] = {30, 0,  1,  22, 4,  5,  20, 3,  21, 8,  9,  10, 11, 12, 13, 14,
                                        15, 31, 16, 17, 18, 19, 6,  2,  28, 27, 7,  24, 29, 25, 23, 26};

bool IsValidPair(int first, int second) {
    return (kLetterPairs[first][second >> 3] & (0x80 >> (second & 7))) != 0;
}

// The letter position of a byte of the DOS Cyrillic page, or -1 for no letter.
int AltPosition(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0xAF) return byte & 0x1F;
    if (byte >= 0xE0 && byte <= 0xEF) return (byte - 0x30) & 0x1F;
    return -1;
}

class PairSet {
public:
    ABookContainer::CharCombinationStatus LookUp(int first, int second) {
        size_t at = static_cast<size_t>(first * 32 + second);
        if (marked_[at]) return ABookContainer::CharCombinationStatus::known;
        marked_[at] = true;
        return IsValidPair(first, second) ? ABookContainer::CharCombinationStatus::valid
                                          : ABookContainer::CharCombinationStatus::invalid;
    }

private:
    std::bitset<32 * 32> marked_;
};

struct PageCounts {
    int64_t total = 0;
    int64_t invalid = 0;

    void Count(ABookContainer::CharCombinationStatus status) {
        if (status == ABookContainer::CharCombinationStatus::known) return;
        ++total;
        if (status == ABookContainer::CharCombinationStatus::invalid) ++invalid;
    }
    double Ratio() const { return total == 0 ? 0.0 : static_cast<double>(total - invalid) / static_cast<double>(total); }
};

// ---- Byte-order marks and encodings

struct ByteOrderMark {
    const char* encoding;
    size_t length;
};

// The encoding a byte-order mark at the start announces, as the platform's
// text reader detects them.
std::optional<ByteOrderMark> DetectByteOrderMark(std::span<const uint8_t> bytes) {
    auto startsWith = [&](std::initializer_list<uint8_t> mark) {
        return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
    };
    if (startsWith({0xFF, 0xFE, 0x00, 0x00})) return ByteOrderMark{"utf-32le", 4};
    if (startsWith({0x00, 0x00, 0xFE, 0xFF})) return ByteOrderMark{"utf-32be", 4};
    if (startsWith({0xEF, 0xBB, 0xBF})) return ByteOrderMark{"utf-8", 3};
    if (startsWith({0xFE, 0xFF})) return ByteOrderMark{"utf-16be", 2};
    if (startsWith({0xFF, 0xFE})) return ByteOrderMark{"utf-16le", 2};
    return std::nullopt;
}

// The platform's canonical name of an encoding, or "" when it knows none.
std::string CanonicalEncodingName(const std::string& name) {
    if (name.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name.c_str(), &status), ucnv_close);
    if (U_FAILURE(status) || !converter) return {};
    status = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(converter.get(), &status);
    return U_FAILURE(status) || !canonical ? std::string() : std::string(canonical);
}

bool IsWideUnicodeEncoding(std::string_view canonical) {
    return canonical.starts_with("UTF-16") || canonical.starts_with("UTF-32") || canonical.starts_with("UTF16") ||
           canonical.starts_with("UTF32");
}

std::string_view AsChars(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The name an encoding declaration gives: after "encoding" (searched in the
// first characters of the text, any case), white space, "=", white space,
// a quoted value or one that runs to the next blank. None when the text has
// no "encoding" (or only at its very start); "" after logging error 105
// when no "=" follows it.
std::optional<std::string> DeclaredEncodingName(const std::u32string& decodedStart) {
    static constexpr std::u32string_view kEncoding = U"encoding";
    const size_t searchEnd = std::min(decodedStart.size(), kDeclarationSearchCharacters);
    size_t found = std::u32string::npos;
    for (size_t i = 0; i + kEncoding.size() <= searchEnd; ++i) {
        bool match = true;
        for (size_t k = 0; k < kEncoding.size() && match; ++k) {
            char32_t c = decodedStart[i + k];
            if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
            match = c == kEncoding[k];
        }
        if (match) {
            found = i;
            break;
        }
    }
    if (found == std::u32string::npos || found == 0) return std::nullopt;
    size_t at = found + kEncoding.size();
    while (at < decodedStart.size() && Text::IsWhiteSpace(decodedStart[at])) ++at;
    if (at >= decodedStart.size() || decodedStart[at] != U'=') {
        Analytics::LogError(kErrorNoEqualsAfterEncoding);
        return std::string();
    }
    ++at;
    while (at < decodedStart.size() && Text::IsWhiteSpace(decodedStart[at])) ++at;
    std::string value;
    if (at < decodedStart.size() && (decodedStart[at] == U'"' || decodedStart[at] == U'\'')) {
        char32_t quote = decodedStart[at++];
        for (; at < decodedStart.size() && decodedStart[at] != quote; ++at) Text::AppendUtf8(value, decodedStart[at]);
    } else {
        for (; at < decodedStart.size() && !Text::IsWhiteSpace(decodedStart[at]); ++at)
            Text::AppendUtf8(value, decodedStart[at]);
    }
    std::string name = Text::AsciiToLower(Text::Trim(value));
    // An empty name is no name the platform knows.
    return name.empty() ? std::string(" ") : name;
}

// The charset an HTML head names in a meta element, <meta charset="x"> or
// <meta http-equiv="Content-Type" content="text/html; charset=x">, read from
// the raw bytes of an ASCII-compatible text; none when its start has none.
std::optional<std::string> MetaCharset(std::string_view text) {
    text = text.substr(0, std::min(text.size(), kDetectionBufferCharacters));
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto startsWithAt = [&](size_t at, std::string_view word) {
        if (text.size() - at < word.size()) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (lower(text[at + k]) != word[k]) return false;
        return true;
    };
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (!startsWithAt(at + 1, "meta")) continue;
        const size_t end = std::min(text.find('>', at), text.size());
        for (size_t i = at + 5; i + 7 <= end; ++i) {
            if (!startsWithAt(i, "charset")) continue;
            size_t v = i + 7;
            while (v < end && (text[v] == ' ' || text[v] == '\t' || text[v] == '\r' || text[v] == '\n')) ++v;
            if (v >= end || text[v] != '=') continue;
            ++v;
            while (v < end && (text[v] == ' ' || text[v] == '\t' || text[v] == '\r' || text[v] == '\n')) ++v;
            if (v < end && (text[v] == '"' || text[v] == '\'')) ++v;
            size_t stop = v;
            while (stop < end && std::string_view(" \t\r\n\"';/>").find(text[stop]) == std::string_view::npos) ++stop;
            if (stop > v) return Text::AsciiToLower(text.substr(v, stop - v));
        }
    }
    return std::nullopt;
}

// The start of the bytes decoded with the encoding, as characters: enough
// for the declaration, which stands at the very start of an entry.
std::u32string DecodeStart(std::span<const uint8_t> bytes, const char* encoding) {
    auto prefix = bytes.first(std::min(bytes.size(), kDeclarationPrefixBytes));
    std::string utf8 = std::string_view(encoding) == "utf-8" ? std::string(AsChars(prefix))
                                                             : Text::DecodeCodePage(AsChars(prefix), encoding);
    std::u32string characters;
    characters.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size() && characters.size() < kDetectionBufferCharacters;)
        characters.push_back(Text::DecodeUtf8(utf8, i));
    return characters;
}

const char* CyrillicEncodingName(ABookContainer::CyrillicEncoding encoding) {
    switch (encoding) {
        case ABookContainer::CyrillicEncoding::Windows1251: return "windows-1251";
        case ABookContainer::CyrillicEncoding::Koi8R: return "koi8-r";
        // The DOS Cyrillic page is a page of its own: read as windows-1252
        // every Russian letter would come out as a Latin or box character.
        case ABookContainer::CyrillicEncoding::Alt: return "ibm-866";
        case ABookContainer::CyrillicEncoding::Foreign: break;
    }
    return "windows-1252";
}

// Where the markup construct at text[at] ("<!--" or "<![CDATA[") ends,
// past its terminator; npos when text[at] starts neither.
size_t SkipVerbatim(std::string_view text, size_t at) {
    static constexpr std::string_view kCommentStart = "<!--", kCommentEnd = "-->";
    static constexpr std::string_view kCDataStart = "<![CDATA[", kCDataEnd = "]]>";
    const std::string_view rest = text.substr(at);
    std::string_view end;
    size_t from;
    if (rest.starts_with(kCommentStart)) {
        end = kCommentEnd;
        from = at + kCommentStart.size();
    } else if (rest.starts_with(kCDataStart)) {
        end = kCDataEnd;
        from = at + kCDataStart.size();
    } else {
        return std::string_view::npos;
    }
    const size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

// The name of a reference: letters and digits, at most kMaxEntityNameLength of them.
size_t EntityNameEnd(std::string_view text, size_t i) {
    size_t characters = 0;
    while (i < text.size() && characters < kMaxEntityNameLength) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) break;
            ++i;
        } else {
            size_t next = i;
            if (!Text::IsLetterOrDigit(Text::DecodeUtf8(text, next))) break;
            i = next;
        }
        ++characters;
    }
    return i;
}

// HTML named references become numeric ones and a lone "&" becomes "&amp;",
// so that an XML parser accepts the text. Comments and CDATA sections are
// passed over: an "&" there is not markup, and rewriting it would change
// the text. Names without ";" stay text (XML knows no such references).
std::string ConvertEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    size_t i = 0;
    while (i < text.size()) {
        const size_t special = text.find_first_of("&<", i);
        if (special == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, special - i));
        if (text[special] == '<') {
            const size_t end = SkipVerbatim(text, special);
            i = end == std::string_view::npos ? special + 1 : end;
            out.append(text.substr(special, i - special));
            continue;
        }
        i = special + 1;
        if (i < text.size() && text[i] == '#') {
            out += "&#";
            ++i;
            continue;
        }
        const size_t nameStart = i;
        i = EntityNameEnd(text, i);
        std::string_view name = text.substr(nameStart, i - nameStart);
        if (i < text.size() && text[i] == ';') {
            ++i;
            if (const std::string* code = FindNamedEntity(name)) {
                out += "&#";
                out += *code;
                out += ';';
                continue;
            }
        }
        out += "&amp;";
        out.append(name);
    }
    return out;
}

// For the tolerant HTML route, over text ConvertEntities made: a known name
// that had no ";" (now "&amp;" and the name, since every "&amp;" the book
// wrote has become "&#38;") becomes its numeric reference, as the HTML
// tokenizer reads "&nbsp x" and "&copy 2001". In place: the reference is
// never longer than what it replaces.
void AcceptReferencesWithoutSemicolon(std::string& text) {
    static constexpr std::string_view kEscaped = "&amp;";
    if (text.find(kEscaped) == std::string::npos) return;
    size_t read = 0, write = 0;
    auto copy = [&](size_t count) {
        if (write != read) std::memmove(text.data() + write, text.data() + read, count);
        read += count;
        write += count;
    };
    while (read < text.size()) {
        const size_t special = text.find_first_of("&<", read);
        if (special == std::string::npos) {
            copy(text.size() - read);
            break;
        }
        copy(special - read);
        if (text[read] == '<') {
            const size_t end = SkipVerbatim(text, read);
            copy((end == std::string::npos ? read + 1 : end) - read);
            continue;
        }
        if (std::string_view(text).substr(read).starts_with(kEscaped)) {
            const size_t nameEnd = EntityNameEnd(text, read + kEscaped.size());
            const std::string_view name = std::string_view(text).substr(read + kEscaped.size(), nameEnd - read - kEscaped.size());
            if (const std::string* code = FindNamedEntity(name)) {
                const std::string reference = "&#" + *code + ";";
                std::memcpy(text.data() + write, reference.data(), reference.size());
                write += reference.size();
                read = nameEnd;
                continue;
            }
        }
        copy(1);
    }
    text.resize(write);
}

}  // namespace

// ---- Encoded text reader

ABookContainer::EncodedTextReader::EncodedTextReader(std::span<const uint8_t> bytes, bool xml)
    : bytes_(bytes), xml_(xml) {
    std::optional<ByteOrderMark> mark = DetectByteOrderMark(bytes);
    markLength_ = mark ? mark->length : 0;
    const std::span<const uint8_t> body = bytes.subspan(markLength_);
    if (xml_) {
        const std::string defaultEncoding = mark ? mark->encoding : "utf-8";
        encodingName_ = defaultEncoding;
        std::optional<std::string> declared = DeclaredEncodingName(DecodeStart(body, defaultEncoding.c_str()));
        // HTML names its charset in a meta element. Text that reads as UTF-8
        // is taken for UTF-8 whatever the meta says: tools that re-encode a
        // book seldom mend its head.
        if (!declared && !mark) {
            declared = MetaCharset(AsChars(body));
            if (declared && IsValidBody()) declared.reset();
            else if (!declared) Analytics::LogError(kErrorNoEncodingDeclared);
        } else if (!declared) {
            Analytics::LogError(kErrorNoEncodingDeclared);
        }
        if (declared && !declared->empty()) {
            const std::string canonical = CanonicalEncodingName(*declared);
            if (canonical.empty()) {
                Analytics::LogError(kErrorUnknownEncoding);
            } else if (mark || !IsWideUnicodeEncoding(canonical)) {
                // "encoding" was found as single bytes in text without a
                // byte-order mark, so the text cannot be in a two- or
                // four-byte encoding, whatever it declares.
                encodingName_ = *declared;
            }
        }
    } else if (IsValidBody()) {
        // Most plain texts today are UTF-8 without a mark; only bytes that
        // cannot be UTF-8 are taken for a single-byte page.
        encodingName_ = "utf-8";
    } else {
        encodingName_ = CyrillicEncodingName(DetectCyrillicEncoding(bytes, kCyrillicThreshold));
    }
    // A byte-order mark overrides whatever was declared or guessed.
    if (mark) encodingName_ = mark->encoding;
}

bool ABookContainer::EncodedTextReader::IsValidBody() {
    if (!validUtf8_) validUtf8_ = Text::IsValidUtf8(bytes_.subspan(markLength_));
    return *validUtf8_;
}

std::string ABookContainer::EncodedTextReader::DecodeText() {
    if (done_) return {};
    done_ = true;
    const std::string_view body = AsChars(bytes_.subspan(markLength_));
    // Valid UTF-8 is the text as it stands; anything else is converted once.
    std::string text = Text::EqualsIgnoreAsciiCase(encodingName_, "utf-8") && IsValidBody()
                           ? std::string(body)
                           : Text::DecodeCodePage(body, encodingName_.c_str());
    // A character 0 ends the text.
    if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

std::string ABookContainer::EncodedTextReader::ReadToEnd() {
    std::string text = DecodeText();
    return xml_ ? ConvertEntities(text) : text;
}

// ---- Statistics

ABookContainer::CyrillicEncoding ABookContainer::DetectCyrillicEncoding(std::span<const uint8_t> bytes,
                                                                        double threshold) {
    PageCounts alt, windows1251, koi8;
    PairSet altPairs, eightBitPairs;
    const auto limit = static_cast<int64_t>(bytes.size());
    uint8_t previous = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (alt.total >= limit || windows1251.total >= limit || koi8.total >= limit) break;
        uint8_t current = bytes[i];
        int altFirst = AltPosition(previous), altSecond = AltPosition(current);
        if (altFirst >= 0 && altSecond >= 0) alt.Count(altPairs.LookUp(altFirst, altSecond));
        if (previous >= 0xC0 && current >= 0xC0) {
            CharCombinationStatus status = eightBitPairs.LookUp(previous & 0x1F, current & 0x1F);
            windows1251.Count(status);
            if (status != CharCombinationStatus::known) {
                ++koi8.total;
                if (!IsValidPair(kKoi8Positions[previous & 0x1F], kKoi8Positions[current & 0x1F])) ++koi8.invalid;
            }
        }
        previous = current;
    }
    double altRatio = alt.Ratio(), windowsRatio = windows1251.Ratio(), koi8Ratio = koi8.Ratio();
    if (altRatio < threshold && windowsRatio < threshold && koi8Ratio < threshold) return CyrillicEncoding::Foreign;
    if (altRatio >= windowsRatio && altRatio >= koi8Ratio) return CyrillicEncoding::Alt;
    if (windowsRatio >= koi8Ratio) return CyrillicEncoding::Windows1251;
    return CyrillicEncoding::Koi8R;
}

// ---- Reading entries

bool ABookContainer::MatchesEntryName(std::string_view name, std::string_view nameOrPattern) {
    if (name == nameOrPattern) return true;
    if (nameOrPattern.empty() || nameOrPattern.front() != '*') return false;
    // Lower-cased as the converters lower the names they look for, so that
    // "Ä.css" is found by "*ä.css".
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return (ascii ? Text::AsciiToLower(name) : Text::ToLowerInvariant(name)).ends_with(nameOrPattern.substr(1));
}

std::optional<std::string> ABookContainer::OpenTextReader(ABookContainer& container, std::string_view nameOrPattern,
                                                          bool failWhenMissing) {
    std::optional<std::vector<uint8_t>> bytes = container.GetEntryBytes(nameOrPattern);
    if (!bytes) {
        if (failWhenMissing) throw std::runtime_error(std::string(EntryIsMissingMessage) + std::string(nameOrPattern));
        return std::nullopt;
    }
    EncodedTextReader reader(*bytes, false);
    return reader.ReadToEnd();
}

ByteSpan::ByteArrayPtr ABookContainer::GetSharedEntryBytes(std::string_view nameOrPattern) {
    std::optional<std::vector<uint8_t>> bytes = GetEntryBytes(nameOrPattern);
    if (!bytes) return nullptr;
    return std::make_shared<const ByteSpan::ByteArray>(std::move(*bytes));
}

std::optional<ABookContainer::SharedText> ABookContainer::OpenSharedText(ABookContainer& container,
                                                                         std::string_view nameOrPattern,
                                                                         bool failWhenMissing) {
    ByteSpan::ByteArrayPtr bytes = container.GetSharedEntryBytes(nameOrPattern);
    if (!bytes) {
        if (failWhenMissing) throw std::runtime_error(std::string(EntryIsMissingMessage) + std::string(nameOrPattern));
        return std::nullopt;
    }
    EncodedTextReader reader(*bytes, false);
    SharedText text;
    if (Text::EqualsIgnoreAsciiCase(reader.encodingName_, "utf-8") && reader.IsValidBody()) {
        // As DecodeText answers it: the text after the mark, up to a character 0.
        const std::string_view body = AsChars(std::span<const uint8_t>(*bytes).subspan(reader.markLength_));
        text.offset_ = reader.markLength_;
        text.length_ = std::min(body.size(), body.find('\0'));
        text.bytes_ = std::move(bytes);
    } else {
        text.decoded_ = reader.ReadToEnd();
    }
    return text;
}

std::optional<XmlDocument> ABookContainer::LoadDocument(ABookContainer& container, std::string_view nameOrPattern,
                                                        std::string_view mediaType, bool throwIfMissing,
                                                        size_t maxTextSize) {
    std::optional<std::vector<uint8_t>> bytes = container.GetEntryBytes(nameOrPattern);
    if (!bytes) {
        if (throwIfMissing) throw std::runtime_error(std::string(EntryIsMissingMessage) + std::string(nameOrPattern));
        return std::nullopt;
    }

    // An XML 1.1 declaration is read as 1.0: the parser knows only 1.0, and
    // what books use of 1.1 reads the same.
    static constexpr std::string_view kVersion = "version=";
    static constexpr std::string_view kOneOne = "1.1";
    std::vector<uint8_t>& data = *bytes;
    const size_t matchLength = kVersion.size() + 1 + kOneOne.size();
    for (size_t i = 0; i < std::min(kVersionPatchWindow, data.size()); ++i) {
        if (data.size() - i < matchLength) break;
        if (AsChars(data).substr(i, kVersion.size()) == kVersion &&
            AsChars(data).substr(i + kVersion.size() + 1, kOneOne.size()) == kOneOne)
            data[i + matchLength - 1] = '0';
    }

    InitializeHtmlTables();
    // The text of a document is bounded; the raw bytes are checked first, so
    // that a document far too large is not decoded at all. Only UTF-16 and
    // UTF-32, which a byte-order mark announces, are longer as bytes than as
    // UTF-8; every other encoding is at least as long as UTF-8.
    const std::optional<ByteOrderMark> mark = DetectByteOrderMark(data);
    const size_t widest = mark && mark->length != 3 ? 4 : 1;
    if (data.size() / widest > maxTextSize) throw BookFormatException(std::string(DocumentTooLargeMessage));
    // Each form of the document is let go as soon as the next is made: the
    // raw bytes, the decoded text, the text with its references converted.
    std::string decoded = EncodedTextReader(data, true).DecodeText();
    bytes.reset();
    if (decoded.size() > maxTextSize) throw BookFormatException(std::string(DocumentTooLargeMessage));
    std::string text = ConvertEntities(decoded);
    std::string().swap(decoded);
    if (text.size() > maxTextSize) throw BookFormatException(std::string(DocumentTooLargeMessage));

    std::optional<XmlDocument> document;
    try {
        document = XmlDocument::Load(text);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        Analytics::LogError(kErrorXmlLoadFailed);
        document.reset();
    }
    if (document) return document;
    if (!IsHtmlDocumentMediaType(mediaType)) return std::nullopt;
    AcceptReferencesWithoutSemicolon(text);
    return HtmlParser::LoadHtmlDocument(text);
}

}  // namespace Folionix
