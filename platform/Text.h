#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Text throughout the engine is UTF-8 in std::string. Where the program's file
// formats and rules count or order characters, they count UTF-16 code units
// (the platform's string type); the helpers here do that counting, the
// conversions, and the culture-sensitive operations (through ICU), in one place.
namespace Folionix::Text {

// Decodes the code point starting at index i and moves i past it. A malformed or
// truncated sequence yields U+FFFD and moves by one byte, so loops always end.
char32_t DecodeUtf8(std::string_view text, size_t& i);
void AppendUtf8(std::string& out, char32_t codePoint);

// Invalid UTF-8 becomes U+FFFD; unpaired surrogates become U+FFFD.
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short at the end.
bool IsValidUtf8(std::span<const uint8_t> bytes);
inline bool IsValidUtf8(std::string_view text) {
    return IsValidUtf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// How many UTF-16 code units the text has (its length as the file formats count it).
size_t Utf16Length(std::string_view utf8);
// The byte offset in utf8 of the UTF-16 unit offset (clamped to the end).
size_t Utf8OffsetOfUtf16(std::string_view utf8, size_t utf16Offset);

// White space as the platform's Char.IsWhiteSpace defines it: U+0009..U+000D,
// U+0020, U+0085, U+00A0, and the space, line and paragraph separators.
bool IsWhiteSpace(char32_t c);
// Trims IsWhiteSpace characters at both ends.
std::string_view Trim(std::string_view text);
std::string_view TrimStart(std::string_view text);
std::string_view TrimEnd(std::string_view text);
// Replaces every occurrence of from, left to right; what a replacement
// writes is not searched again ("&amp;lt;" with "&amp;" -> "&" gives
// "&lt;"). An empty from changes nothing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// Exact comparison in UTF-16 code-unit order (<0, 0, >0), as the platform's ordinal compare.
int CompareOrdinal(std::string_view a, std::string_view b);
// ASCII-only case folding, for protocol tokens, extensions and keys.
std::string AsciiToLower(std::string_view text);
std::string AsciiToUpper(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreAsciiCase(std::string_view text, std::string_view suffix);
// The value of an ASCII hexadecimal digit of either case; -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The user's current culture, a BCP 47 tag such as "en-US" or "ru-RU". The host
// sets it once; tests set it to make orderings stable. Default: from LANG, else "en-US".
void SetCurrentCulture(std::string_view tag);
std::string CurrentCulture();
// The tag of a POSIX locale name: "de_DE.UTF-8@euro" -> "de-DE"; "" for the C
// and POSIX locales.
std::string LanguageTagOfLocale(std::string_view locale);

// Culture-sensitive comparison of the current culture (<0, 0, >0). Thread-safe.
int CompareCulture(std::string_view a, std::string_view b);
// Culture-sensitive comparison that ignores case. Thread-safe.
int CompareCultureIgnoreCase(std::string_view a, std::string_view b);
// Case mapping by the current culture (full Unicode mapping, "ß" -> "SS").
std::string ToUpperCulture(std::string_view text);
std::string ToLowerCulture(std::string_view text);
// Upper case by the current culture, one character for one (simple case
// mapping, as the platform's per-character upper-casing): "ß" stays "ß", and
// Turkish and Azeri map "i" to "İ".
std::string ToUpperCultureOneToOne(std::string_view text);
// Case mapping independent of the culture (the invariant culture).
std::string ToUpperInvariant(std::string_view text);
std::string ToLowerInvariant(std::string_view text);

// Unicode character classes (ICU).
bool IsLetter(char32_t c);
bool IsDigit(char32_t c);
bool IsLetterOrDigit(char32_t c);
bool IsPunctuation(char32_t c);
bool IsControl(char32_t c);
bool IsUpper(char32_t c);
bool IsLower(char32_t c);

// Text of a code page (by its web name: "windows-1251", "koi8-r", "utf-16le", ...)
// to UTF-8; bytes the page leaves undefined map as the platform maps them.
// Throws std::invalid_argument for an unknown page.
std::string DecodeCodePage(std::string_view bytes, const char* codePageName);
// UTF-8 to a code page; characters the page lacks become '?'.
std::string EncodeCodePage(std::string_view utf8, const char* codePageName);

}  // namespace Folionix::Text
