/*
 * Converts bytes to Base64 text and back by regrouping bits between 8-bit bytes and 6-bit letters;
 * the two functions share no state.
 */
#include "foundation/Base64.h"

namespace Folionix {

std::string Base64Encode(std::span<const uint8_t> bytes) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string result;
    // Rounds up to whole groups of three bytes: 4 bytes give 6 / 3 * 4 = 8 characters.
    result.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        result += Alphabet[(group >> 18) & 0x3F];
        result += Alphabet[(group >> 12) & 0x3F];
        result += Alphabet[(group >> 6) & 0x3F];
        result += Alphabet[group & 0x3F];
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        // One or two bytes remain, and the missing low bits count as zero. The single byte 0x4D
        // gives the indexes 19 and 16, so "TQ==".
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (left == 2) group |= uint32_t(bytes[i + 1]) << 8;
        result += Alphabet[(group >> 18) & 0x3F];
        result += Alphabet[(group >> 12) & 0x3F];
        result += left == 2 ? Alphabet[(group >> 6) & 0x3F] : '=';
        result += '=';
    }
    return result;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') break;
        else return std::nullopt;
        // Older bits may shift out of the top unharmed: at most 6 unread bits are pending here,
        // and count tracks how many.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    // Leftover bits short of a byte are dropped and the padding is not required, so "TQ" decodes
    // like "TQ==".
    return out;
}

}  // namespace Folionix
