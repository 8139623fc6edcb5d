/*
 * Translates between the app's own addresses and file paths, in both directions. ToPath matches a
 * prefix, picks the folder it stands for and walks the remaining segments through DecodeName.
 * FromPath expresses a path relative to one of those folders and escapes each name. An address
 * with another prefix, or a path in neither folder, gives none.
 */
#include "platform/AppUri.h"

#include "platform/AppEnvironment.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// Decodes one segment after the split at '/', so an escaped slash cannot add a level: "a%2Fb"
// becomes "a/b" and gives none, as does "%2E%2E". A '%' without two hex digits after it is kept,
// so "50%" stays "50%".
std::optional<std::string> DecodeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && Text::HexDigitValue(name[i + 1]) >= 0 &&
            Text::HexDigitValue(name[i + 2]) >= 0) {
            out += static_cast<char>(Text::HexDigitValue(name[i + 1]) * 16 + Text::HexDigitValue(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    if (out == "." || out == ".." || out.find('/') != std::string::npos || out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

std::optional<std::filesystem::path> Below(const std::filesystem::path& folder, std::string_view rest) {
    // The query and fragment are cut before decoding, so "a%3Fb" still names the file "a?b". Empty
    // segments are skipped below: "x//y" leads to x/y, and an empty rest to the folder itself.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::filesystem::path path = folder;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        auto name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (name.empty()) continue;
        auto decoded = DecodeName(name);
        if (!decoded) return std::nullopt;
        path /= *decoded;
    }
    return path;
}

// The rest of the address after the prefix; also matches the prefix without
// its final "/" at the end of the address.
std::optional<std::string_view> AfterPrefix(std::string_view uri, std::string_view prefix) {
    if (Text::StartsWithIgnoreAsciiCase(uri, prefix)) return uri.substr(prefix.size());
    auto bare = prefix.substr(0, prefix.size() - 1);
    if (uri.size() == bare.size() && Text::EqualsIgnoreAsciiCase(uri, bare)) return std::string_view();
    return std::nullopt;
}

void AppendEncoded(std::string& out, std::string_view name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        // '%' is escaped so that DecodeName gives the same name back, '?' and '#' so that Below
        // does not cut the name there. A space, 0x20, becomes "%20"; bytes above 0x7F pass
        // unchanged.
        if (byte <= 0x20 || byte == 0x7F || c == '%' || c == '#' || c == '?' || c == '\\') {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
}

std::optional<std::string> Relative(const std::filesystem::path& path, const std::filesystem::path& folder, std::string_view prefix) {
    // Compares the paths as text, without following symbolic links. /a/c against /a/b gives
    // "../c", which is refused below; the folder itself gives ".", which leaves just the prefix.
    auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    if (relative.empty()) return std::nullopt;
    std::string uri(prefix);
    bool first = true;
    for (const auto& name : relative) {
        auto text = name.string();
        if (text == "..") return std::nullopt;
        if (text == "." || text.empty()) continue;
        if (!first) uri += '/';
        AppendEncoded(uri, text);
        first = false;
    }
    return uri;
}

}  // namespace

std::optional<std::filesystem::path> AppUri::ToPath(std::string_view uri) { return ToPath(uri, AppEnvironment::Current()); }

std::optional<std::filesystem::path> AppUri::ToPath(std::string_view uri, const AppEnvironment& environment) {
    if (auto rest = AfterPrefix(uri, LocalPrefix)) return Below(environment.LocalFolder(), *rest);
    if (auto rest = AfterPrefix(uri, PackagePrefix)) return Below(environment.PackageFolder(), *rest);
    if (auto rest = AfterPrefix(uri, PackageWebPrefix)) return Below(environment.PackageFolder(), *rest);
    return std::nullopt;
}

std::optional<std::string> AppUri::FromPath(const std::filesystem::path& path) { return FromPath(path, AppEnvironment::Current()); }

std::optional<std::string> AppUri::FromPath(const std::filesystem::path& path, const AppEnvironment& environment) {
    // The local folder is tried first, so a path that lies in both folders gets the local prefix.
    if (auto uri = Relative(path, environment.LocalFolder(), LocalPrefix)) return uri;
    return Relative(path, environment.PackageFolder(), PackagePrefix);
}

}  // namespace Folionix
