#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Folionix {

// Standard Base64 (the "+/" alphabet, "=" padding, no line breaks), the form
// data addresses carry.
std::string Base64Encode(std::span<const uint8_t> bytes);

}  // namespace Folionix
