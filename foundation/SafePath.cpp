/*
 * Checks relative paths lexically, name by name, without touching the file system. Split does the
 * single walk for both path functions: SplitSafePath has it collect the names, IsSafePath passes
 * null and wants just the verdict. IsSafeName holds the rules for one name, so a lone file name is
 * judged as the first name of a path.
 */
#include "foundation/SafePath.h"

#include <stdexcept>

namespace Folionix {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsSafeName(std::string_view name, bool first) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    // "C:" and "c:x" are refused at the start, while "a/C:" passes this test.
    if (first && name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') return false;
    return true;
}

// The path as it can stand in a message: control characters as "\xHH".
std::string Printable(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast lets UTF-8 text through unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// A trailing or doubled "/" yields an empty name and fails: "a/" gives "a", then "". On failure
// the names before the bad one are already in the list.
bool Split(std::string_view path, std::vector<std::string>* names) {
    if (path.empty()) return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        auto name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!IsSafeName(name, start == 0)) return false;
        if (names) names->emplace_back(name);
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

std::vector<std::string> SplitSafePath(std::string_view relativePath) {
    std::vector<std::string> names;
    if (!Split(relativePath, &names)) throw std::invalid_argument("Unsafe path: \"" + Printable(relativePath) + "\"");
    return names;
}

bool IsSafePath(std::string_view relativePath) { return Split(relativePath, nullptr); }

bool IsSafeFileName(std::string_view name) { return name.find('/') == std::string_view::npos && IsSafeName(name, true); }

}  // namespace Folionix
