#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/ByteSpan.h"

namespace Folionix {

// One resource of a converted Mobipocket book: an image or a font.
struct MobiItem {
    int32_t RecordIndex = 0;
    // Its path in the package: "Images/image{n}{ext}" or "Fonts/font{n}{ext}".
    std::string Name;
    // Whether the content or the cover uses it; only used items enter the package document.
    bool Used = false;
    ByteSpan Bytes;
    // The font data is raw deflate data, inflated when read.
    bool Deflated = false;
};

// Items by resource number, kept in the order they were added.
class MobiItems {
public:
    MobiItem& Add(int32_t number, MobiItem item);
    MobiItem* Find(int32_t number);
    const MobiItem* FindByName(std::string_view name) const;
    // In the order added.
    std::vector<std::pair<int32_t, MobiItem*>> InOrder();
    bool Empty() const { return order_.empty(); }

private:
    std::map<int32_t, MobiItem> items_;
    std::vector<int32_t> order_;
    // Names are asked for once per entry the converter reads: a walk per
    // request would take the square of a book's many records.
    std::map<std::string, int32_t, std::less<>> byName_;
};

}  // namespace Folionix
