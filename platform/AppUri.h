#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Folionix {

class AppEnvironment;

// The app's own addresses and the files they name: "ms-appdata:///local/..."
// is the local folder, "ms-appx:///..." and "ms-appx-web:///..." the package
// folder (of the given environment, else of AppEnvironment::Current()).
class AppUri {
public:
    static constexpr std::string_view LocalPrefix = "ms-appdata:///local/";
    static constexpr std::string_view PackagePrefix = "ms-appx:///";
    static constexpr std::string_view PackageWebPrefix = "ms-appx-web:///";

    // The path an app address names. The scheme compares without regard to
    // case, "%XX" escapes are decoded and a query or fragment is ignored. None
    // for any other address, and for one that would leave its folder (a ".."
    // or "." name, an escaped "/" or NUL), since addresses come from books.
    static std::optional<std::filesystem::path> ToPath(std::string_view uri);
    static std::optional<std::filesystem::path> ToPath(std::string_view uri, const AppEnvironment& environment);

    // The app address of a path in the local folder ("ms-appdata:///local/...")
    // or the package folder ("ms-appx:///..."); none for a path outside both.
    // Characters that would end or break the address (controls, space, "%",
    // "#", "?", "\") are escaped as "%XX".
    static std::optional<std::string> FromPath(const std::filesystem::path& path);
    static std::optional<std::string> FromPath(const std::filesystem::path& path, const AppEnvironment& environment);
};

}  // namespace Folionix
