/*
 * Encodes bytes as text in one pass, whole groups of three first, then a padded group for a
 * remainder of one or two.
 */
#include "formats/epub/Base64.h"

namespace Folionix {

std::string Base64Encode(std::span<const uint8_t> bytes) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string result;
    result.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Adding to i, not subtracting from the unsigned size, keeps inputs under three bytes from
    // wrapping.
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        result += Alphabet[(group >> 18) & 0x3F];
        result += Alphabet[(group >> 12) & 0x3F];
        result += Alphabet[(group >> 6) & 0x3F];
        result += Alphabet[group & 0x3F];
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        // Absent bytes count as zero bits: the single byte 0x4D gives indexes 19 and 16, so
        // "TQ==".
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (left == 2) group |= uint32_t(bytes[i + 1]) << 8;
        result += Alphabet[(group >> 18) & 0x3F];
        result += Alphabet[(group >> 12) & 0x3F];
        result += left == 2 ? Alphabet[(group >> 6) & 0x3F] : '=';
        result += '=';
    }
    return result;
}

}  // namespace Folionix
