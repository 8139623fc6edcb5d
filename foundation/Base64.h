#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

// Standard Base64 (the "+/" alphabet, "=" padding, no line breaks), the form
// data addresses carry.
std::string Base64Encode(std::span<const uint8_t> bytes);
// The bytes of standard Base64 text, read up to the first "="; none for text
// holding any other character outside the alphabet.
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text);

}  // namespace Folionix
