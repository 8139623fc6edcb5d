/*
 * Reads and makes the names used for book packages: keys and their times, folder names with their
 * states, package addresses, and the file name for an external cover. The functions work on text
 * alone and look into no folder, so a positive answer says nothing about whether a file exists.
 * StateOfFolderName decides which suffix counts, and HasPackageStateSuffix and KeyOfFolderName
 * rest on its answer.
 */
#include "library/package/BookPackage.h"

#include <array>
#include <charconv>
#include <stdexcept>

#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::array<std::string_view, 10> kSupportedBookExtensions = {
    ".epub", ".fb2", ".zip", ".mobi", ".prc", ".azw", ".azw3", ".azw4", ".pdf", ".txt"};

constexpr size_t kMd5KeyLength = 32;
// The letter "B" and 18 digits.
constexpr size_t kTimeKeyLength = 19;
constexpr std::string_view kDefaultCoverExtension = ".jpg";
// Longer or stranger extensions of a cover address are not taken into the
// file name: the name is written into the package.
constexpr size_t kMaxCoverExtensionLength = 5;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the sign: "a%20b" becomes "a b", while "%4" is
        // copied as it stands. Decoded characters are not looked at again, so "%2541" ends as
        // "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = Text::HexDigitValue(text[i + 1]);
            int low = Text::HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The path of an absolute address (scheme ":" ...), percent escapes decoded,
// without query and fragment; none when the text is not such an address.
std::optional<std::string> LocalPathOfAbsoluteAddress(std::string_view text) {
    size_t colon = text.find(':');
    // The part before the first colon must be a well-formed scheme. A relative path such as
    // "img/a:b.png" fails on its slash in the loop below.
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiAlpha(text[0])) return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("//")) {
        // The host ends at the first of these characters. Without one the path is empty, which
        // keeps the ending of a bare host name from being taken for a file extension.
        size_t pathStart = rest.find_first_of("/?#", 2);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    // Query and fragment are cut before decoding, so a "%3F" inside a file name is not mistaken
    // for the start of a query.
    size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    return PercentDecode(rest);
}

bool IsShortAlphanumericExtension(std::string_view extension) {
    // The size includes the dot, so 2 to 6 characters pass: ".jpeg" does, a lone "." and ".jpeg2k"
    // do not.
    if (extension.size() < 2 || extension.size() > kMaxCoverExtensionLength + 1) return false;
    for (char c : extension.substr(1)) {
        if (!IsAsciiAlpha(c) && !IsAsciiDigit(c)) return false;
    }
    return true;
}

}  // namespace

bool IsMd5Key(std::string_view key) {
    if (key.size() != kMd5KeyLength) return false;
    for (char c : key) {
        if (!IsAsciiDigit(c) && !(c >= 'a' && c <= 'f')) return false;
    }
    return true;
}

// Tests only the length and the first letter; whether digits follow is left to TimeFromKey.
bool IsTimeKey(std::string_view key) { return key.size() == kTimeKeyLength && key.front() == 'B'; }

DateTime TimeFromKey(std::string_view key) {
    if (!IsTimeKey(key)) throw std::invalid_argument("Not a time key: " + std::string(key));
    std::string_view digits = key.substr(1);
    int64_t ticks = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ticks);
    // from_chars stops at the first character that is no digit and accepts a leading minus, hence
    // the checks of the end and the sign. Eighteen digits always fit into int64_t.
    if (error != std::errc() || end != digits.data() + digits.size() || ticks < 0)
        throw std::invalid_argument("Not a time key: " + std::string(key));
    DateTime time = DateTime::FromTicks(ticks);
    // Rebuilt from its parts to drop the fraction of a second, so a time passed through
    // MakeTimeKey and back can lose that fraction.
    return DateTime(time.Year(), time.Month(), time.Day(), time.Hour(), time.Minute(), time.Second());
}

std::string MakeTimeKey(DateTime time) {
    std::string digits = std::to_string(time.Ticks());
    // Zeros in front bring the key to the 19 characters IsTimeKey asks for; ticks of 1234 get 14
    // of them.
    if (digits.size() < kTimeKeyLength - 1) digits.insert(0, kTimeKeyLength - 1 - digits.size(), '0');
    return "B" + digits;
}

PackageState StateOfFolderName(std::string_view folderName) {
    // Only the end of the name counts: "x.tmp.ERR" is Err, and its key is "x.tmp".
    if (Text::EndsWithIgnoreAsciiCase(folderName, BookPackage::TmpSuffix)) return PackageState::Tmp;
    if (Text::EndsWithIgnoreAsciiCase(folderName, BookPackage::DeletedSuffix)) return PackageState::Deleted;
    if (Text::EndsWithIgnoreAsciiCase(folderName, BookPackage::ErrSuffix)) return PackageState::Err;
    return PackageState::Package;
}

bool HasPackageStateSuffix(std::string_view folderName) {
    return StateOfFolderName(folderName) != PackageState::Package;
}

std::string_view KeyOfFolderName(std::string_view folderName) {
    // The result is a view into the caller's text and is valid only as long as that text.
    switch (StateOfFolderName(folderName)) {
        case PackageState::Tmp: return folderName.substr(0, folderName.size() - BookPackage::TmpSuffix.size());
        case PackageState::Deleted:
            return folderName.substr(0, folderName.size() - BookPackage::DeletedSuffix.size());
        case PackageState::Err: return folderName.substr(0, folderName.size() - BookPackage::ErrSuffix.size());
        case PackageState::Package: break;
    }
    return folderName;
}

std::span<const std::string_view> SupportedBookExtensions() { return kSupportedBookExtensions; }

bool IsBookFileName(std::string_view fileName) {
    for (std::string_view extension : kSupportedBookExtensions) {
        // ".azw3" needs its own entry in the list, since a name ending in it does not end in
        // ".azw".
        if (Text::EndsWithIgnoreAsciiCase(fileName, extension)) return true;
    }
    return false;
}

std::string MakePackageAddress(std::string_view key, std::string_view packagePath) {
    std::string address(BookPackage::LibraryAddressPrefix);
    address.append(key);
    address.push_back('/');
    address.append(packagePath);
    return address;
}

std::string GetPackageRelativePath(std::string_view address) {
    const std::string_view prefix = BookPackage::LibraryAddressPrefix;
    std::string out;
    out.reserve(address.size());
    size_t i = 0;
    // Text outside the removed prefixes is kept in order. With no slash after the folder name, the
    // loop ends and the remainder is kept, prefix included; with an empty folder name, the prefix
    // is kept and the search goes on behind it.
    while (i < address.size()) {
        size_t found = address.find(prefix, i);
        if (found == std::string_view::npos) break;
        // "[^/]+/": at least one character before the next slash.
        size_t folderStart = found + prefix.size();
        size_t slash = address.find('/', folderStart);
        if (slash == std::string_view::npos) break;
        if (slash == folderStart) {
            out.append(address.substr(i, folderStart - i));
            i = folderStart;
            continue;
        }
        out.append(address.substr(i, found - i));
        i = slash + 1;
    }
    out.append(address.substr(i));
    return out;
}

std::optional<std::string> GetExternalCoverFileName(const std::optional<std::string>& address) {
    if (!address || address->empty()) return std::nullopt;
    std::optional<std::string> localPath = LocalPathOfAbsoluteAddress(*address);
    // The view may point into localPath, which therefore has to live until the name is put
    // together. A text that is no absolute address is used undecoded, with its query still
    // attached.
    std::string_view path = localPath ? std::string_view(*localPath) : std::string_view(*address);
    size_t segmentStart = path.find_last_of("/\\");
    std::string_view segment = segmentStart == std::string_view::npos ? path : path.substr(segmentStart + 1);
    size_t dot = segment.rfind('.');
    std::string_view extension = kDefaultCoverExtension;
    // The last dot of the last segment decides: "a/b.tar.gz" gives "ExternalCover.gz", and a path
    // ending in a slash gives "ExternalCover.jpg".
    if (dot != std::string_view::npos && IsShortAlphanumericExtension(segment.substr(dot)))
        extension = segment.substr(dot);
    return std::string(BookPackage::ExternalCoverBaseName) + std::string(extension);
}

}  // namespace Folionix
