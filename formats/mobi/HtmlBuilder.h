#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/mobi/MobiHeader.h"
#include "formats/mobi/MobiItem.h"
#include "formats/mobi/NcxBuilder.h"

namespace Folionix {

// Byte position in the decompressed text -> markup to insert there.
using MobiPositionMap = std::map<int64_t, std::string>;

// Builds "content.html" from a book's decompressed text: anchors where links
// and the table of contents point, the dictionary markup, fragment links,
// image sources and the charset declaration. Positions from the file are
// moved back to the start of the tag or of the character they fall into, so
// that no insertion cuts a tag or a multi-byte character.
class HtmlBuilder {
public:
    HtmlBuilder(const MobiMetadata& metadata, MobiItems& items, MobiEncoding encoding,
                const std::vector<MobiTocEntry>& entries);

    // The text with the markup of the map inserted (positions 0 and beyond the text dropped).
    std::string InsertMarkup(const ByteSpan& text, MobiPositionMap map) const;
    // Fragment links, empty anchors removed, image sources, the charset declaration.
    std::string Finish(std::string html);

    // The item name of a KF8 "kindle:embed" base-32 number; none when no item has it.
    std::optional<std::string> EmbeddedItem(std::string_view digits);

private:
    const MobiMetadata& metadata_;
    MobiItems& items_;
    MobiEncoding encoding_;
    const std::vector<MobiTocEntry>& entries_;
};

// The content text of a book: the dictionary map, the anchors, the text, finished.
std::string BuildMobiContent(const MobiHeader& header, const MobiMetadata& metadata, MobiItems& items,
                             const std::vector<MobiTocEntry>& entries, const ByteSpan& text);

}  // namespace Folionix
