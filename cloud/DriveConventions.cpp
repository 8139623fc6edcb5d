/*
 * Turns local file names into names the drive accepts, and UTC times into its text form. Both
 * functions depend on their argument alone and keep no state.
 */
#include "cloud/DriveConventions.h"

#include <array>
#include <cstdio>

#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view kRefusedCharacters = "\"*:<>?/\\|";
constexpr char kReplacement = '_';

bool IsReservedName(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kReserved = {".lock", "con", "prn", "aux", "nul", "desktop.ini"};
    const std::string lower = Text::AsciiToLower(name);
    for (std::string_view reserved : kReserved)
        if (lower == reserved) return true;
    // The length test confines this to names such as "com1" or "LPT9"; "com10" and "com1.txt"
    // pass.
    if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' && lower[3] <= '9')
        return true;
    return lower.starts_with("~$") || lower.find("_vti_") != std::string::npos;
}

}  // namespace

std::string DriveFileName(std::string_view localName) {
    std::string name(localName);
    // The cast matters: where char is signed, the bytes of non-ASCII UTF-8 letters would be
    // negative and be replaced as control characters.
    for (char& c : name)
        if (kRefusedCharacters.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
            c = kReplacement;
    if (!name.empty() && name.front() == ' ') name.front() = kReplacement;
    if (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.back() = kReplacement;
    // Tested last, on the name as replaced so far: "con" becomes "_con" and an empty name "_",
    // while " a." has already become "_a_".
    if (name.empty() || IsReservedName(name)) name.insert(name.begin(), kReplacement);
    return name;
}

// The "Z" is appended without any conversion, so the caller must pass UTC.
std::string FormatGraphTime(DateTime utc) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.Year(), utc.Month(), utc.Day(),
                  utc.Hour(), utc.Minute(), utc.Second(), utc.Millisecond());
    return text;
}

}  // namespace Folionix
