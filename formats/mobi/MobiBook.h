#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ByteSpan.h"

namespace Folionix {

// A Mobipocket (or PalmDOC, or KF8) book read from the whole file and
// converted at once, in memory, into an EPUB-shaped package: "package.opf",
// "toc.ncx", "content.html" and the images and fonts of its resource records.
class MobiBook {
public:
    // Inflated fonts larger than this fail to read: a small record must not
    // unfold into gigabytes.
    static constexpr size_t MaxFontSize = 32u << 20;

    virtual ~MobiBook() = default;

    // None unless the bytes are a Palm database of type and creator
    // "BOOKMOBI" or "TEXtREAd". BookEncryptedException for an encrypted
    // book or a Print Replica book; BookFormatException when the first record
    // is neither a MOBI nor a PalmDOC header, or the book is damaged.
    static std::shared_ptr<MobiBook> Open(ByteSpan::ByteArrayPtr bytes, std::optional<std::string> sourceUrl,
                                          std::string fileName);

    // Whether the records were converted into the package below.
    virtual bool IsConverted() const = 0;
    // The bytes of an "SRCS" record after its first 16 bytes; empty when there is none.
    virtual ByteSpan SourceArchive() const = 0;

    // The converted package: "package.opf", "toc.ncx", "content.html" and
    // resources by name; none for a name it does not hold.
    // BookFormatException for a font whose compressed data is damaged.
    virtual std::optional<std::vector<uint8_t>> PackageEntry(std::string_view name) const = 0;
};

// The file extension of an image record (".jpeg", ".png", ...); none when unknown.
std::optional<std::string> SniffImageExtension(const ByteSpan& record);

}  // namespace Folionix
