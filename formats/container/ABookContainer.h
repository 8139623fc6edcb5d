#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ByteSpan.h"
#include "platform/XmlDocument.h"

namespace Folionix {

// A book seen as named entries: one file, a ZIP archive, or a converted
// Mobipocket book. Converters read everything through it. Entry names that
// reach a caller are the archive's own; callers that turn one into a path
// check it with IsSafePath first. Not thread-safe: one container per import.
class ABookContainer {
public:
    // An entry larger than this after inflating fails the book with the
    // format error, so that a small archive cannot unfold into gigabytes.
    static constexpr uint64_t MaxEntrySize = 256ull << 20;
    // The start of the message of a missing entry; the entry's name follows.
    static constexpr std::string_view EntryIsMissingMessage = "Entry is missing ";
    // The text of one document (as UTF-8) that LoadDocument reads at most:
    // a document costs a few times its text in memory while it is parsed.
    static constexpr size_t MaxDocumentTextSize = 64ull << 20;

    class EncodedTextReader;
    enum class CyrillicEncoding { Foreign = 0, Alt = 1, Windows1251 = 2, Koi8R = 3 };
    enum class CharCombinationStatus { known = 0, valid = 1, invalid = 2 };

    virtual ~ABookContainer() = default;

    const std::string& MediaType() const { return mediaType_; }
    // The name of the entry last answered by GetEntryBytes.
    const std::string& EntryName() const { return entryName_; }

    // The bytes of the entry with exactly that name, or, for an argument
    // "*suffix", of the first entry (in directory order) whose lower-cased
    // name ends with suffix; none when no entry matches.
    virtual std::optional<std::vector<uint8_t>> GetEntryBytes(std::string_view nameOrPattern) = 0;
    // The same bytes, shared: a container that holds them already hands them
    // over without a copy (a book file of hundreds of megabytes).
    virtual ByteSpan::ByteArrayPtr GetSharedEntryBytes(std::string_view nameOrPattern);
    // Whether an entry name answers a request: "*suffix" matches every name
    // whose lower-cased form (Text::ToLowerInvariant, which lowers ASCII
    // names as AsciiToLower does) ends with the suffix as given; any other
    // argument matches only itself.
    static bool MatchesEntryName(std::string_view name, std::string_view nameOrPattern);

    // The whole entry decoded as text (UTF-8), encoding detected, no entity
    // conversion. None when missing, or std::runtime_error "Entry is missing
    // <name>" when failWhenMissing.
    static std::optional<std::string> OpenTextReader(ABookContainer& container, std::string_view nameOrPattern,
                                                     bool failWhenMissing);

    // The text OpenTextReader answers, without a copy where the entry is
    // UTF-8 already: then it is a view into the entry's shared bytes, which
    // the value keeps; other encodings are decoded once.
    class SharedText {
    public:
        std::string_view View() const {
            return bytes_ ? std::string_view(reinterpret_cast<const char*>(bytes_->data()) + offset_, length_)
                          : std::string_view(decoded_);
        }

    private:
        friend class ABookContainer;
        ByteSpan::ByteArrayPtr bytes_;
        size_t offset_ = 0;
        size_t length_ = 0;
        std::string decoded_;
    };
    static std::optional<SharedText> OpenSharedText(ABookContainer& container, std::string_view nameOrPattern,
                                                    bool failWhenMissing);

    // The entry loaded as an element tree: strict XML first; for the media
    // types "text/html", "application/xhtml+xml" and "text/x-oeb1-document"
    // the tolerant HTML parser when that fails. None when missing (or
    // "Entry is missing <name>" when throwIfMissing) and when the XML load
    // failed for any other media type.
    // A document whose text is longer than maxTextSize bytes (as UTF-8)
    // fails the book with the format error.
    static std::optional<XmlDocument> LoadDocument(ABookContainer& container, std::string_view nameOrPattern,
                                                   std::string_view mediaType, bool throwIfMissing,
                                                   size_t maxTextSize = MaxDocumentTextSize);

    // The letter-pair statistics over the bytes for Russian single-byte texts.
    static CyrillicEncoding DetectCyrillicEncoding(std::span<const uint8_t> bytes, double threshold);

protected:
    explicit ABookContainer(std::string mediaType) : mediaType_(std::move(mediaType)) {}
    void SetEntryName(std::string name) { entryName_ = std::move(name); }

private:
    std::string mediaType_;
    std::string entryName_;
};

// The text of one entry, decoded by the encoding its bytes announce: a
// byte-order mark first; for XML (xml flag set) the declared encoding, with
// HTML named references turned into numeric ones and a lone "&" escaped, so
// that an XML parser accepts the text; for plain text UTF-8 when the bytes
// are valid UTF-8, else the Cyrillic statistics. A character 0 ends the text.
class ABookContainer::EncodedTextReader {
public:
    EncodedTextReader(std::span<const uint8_t> bytes, bool xml);

    // The rest of the text as UTF-8.
    std::string ReadToEnd();
    // The name of the encoding chosen ("utf-8", "windows-1251", ...).
    const std::string& EncodingName() const { return encodingName_; }

private:
    friend class ABookContainer;
    // The rest of the text as UTF-8, without the entity conversion.
    std::string DecodeText();
    // Whether the bytes after the byte-order mark are valid UTF-8, found once.
    bool IsValidBody();

    std::span<const uint8_t> bytes_;
    bool xml_;
    std::string encodingName_;
    bool done_ = false;
    // The length of a byte-order mark at the start (0 without one).
    size_t markLength_ = 0;
    std::optional<bool> validUtf8_;
};

// The kinds of container, by what the detection found.
class Fb2BookContainer;
class TxtBookContainer;
class PdfBookContainer;
class FileBookContainer;
class MobiBookContainer;

}  // namespace Folionix
