#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ByteSpan.h"

namespace Folionix {

// A Mobipocket (or PalmDOC) book read from the whole file. What the format
// detection needs of it: whether its records became an in-memory EPUB-shaped
// package, and the source archive its producer may have embedded.
class MobiBook {
public:
    virtual ~MobiBook() = default;

    // None unless the bytes are a Palm database of type and creator
    // "BOOKMOBI" or "TEXtREAd". BookEncryptedException for an encrypted
    // book; BookFormatException when the first record is neither a MOBI nor
    // a PalmDOC header.
    static std::shared_ptr<MobiBook> Open(ByteSpan::ByteArrayPtr bytes, std::optional<std::string> sourceUrl,
                                          std::string fileName);

    // Whether the records were converted into the package below.
    virtual bool IsConverted() const = 0;
    // The bytes of an "SRCS" record after its first 16 bytes; empty when there is none.
    virtual ByteSpan SourceArchive() const = 0;

    // The converted package: "package.opf", "toc.ncx", "content.html" and
    // resources by name; none for a name it does not hold.
    virtual std::optional<std::vector<uint8_t>> PackageEntry(std::string_view name) const = 0;
};

}  // namespace Folionix
