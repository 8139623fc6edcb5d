#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The characters XML can hold and the strict UTF-8 reading that finds them,
// which the tree's name check and the writer share.
namespace Folionix::XmlCharacters {

// The code point at i, moving i past it; -1 for malformed UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included).
inline int32_t DecodeStrict(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char first = byte(i);
    if (first < 0x80) {
        ++i;
        return first;
    }
    int length;
    int32_t value;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        value = first & 0x07;
    } else {
        return -1;
    }
    if (i + length > text.size()) return -1;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return -1;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr int32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < Smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    i += length;
    return value;
}

inline bool IsXmlChar(int32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace Folionix::XmlCharacters
