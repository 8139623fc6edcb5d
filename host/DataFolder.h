#pragma once

#include <filesystem>
#include <system_error>

namespace Folionix {

// The folder a command's "--data DIR" names, made absolute, so that the
// engine's paths do not change meaning if its working folder does; as
// given when it cannot be made absolute.
inline std::filesystem::path AbsoluteDataFolder(const std::filesystem::path& given) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(given, error);
    return error ? given : absolute.lexically_normal();
}

}  // namespace Folionix
