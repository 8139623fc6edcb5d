/*
 * Measures, trims, compares, case-maps and transcodes UTF-8 text. The length, trimming and ordinal
 * functions walk the bytes through DecodeUtf8, which moves forward even on malformed input, so
 * their loops end. Culture-sensitive calls go through Collators(), a per-thread cache of ICU
 * collators and the ICU locale; it compares its generation with a global one that
 * SetCurrentCulture raises, and rebuilds itself when they differ. The code page functions throw
 * when a page is unknown, while a failing ICU call makes case mapping return the text unchanged
 * and collation fall back to CompareOrdinal.
 */
#include "platform/Text.h"

#include <unicode/ucasemap.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>

#include <atomic>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Folionix::Text {

// Adds two units for a code point from U+10000 up and one for any other; ASCII skips the decoder.
// A byte that does not decode counts as one unit, just as ToUtf16 writes it. "é" followed by
// U+1F600 is 6 bytes long and gives 1 + 2 = 3.
size_t Utf16Length(std::string_view utf8) {
    size_t count = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            ++count;
            continue;
        }
        char32_t cp = DecodeUtf8(utf8, i);
        count += cp >= 0x10000 ? 2 : 1;
    }
    return count;
}

// The result is the end of a decoded character, never a place inside one. An offset that falls
// within a surrogate pair lands after it: for U+1F600 alone, offset 1 lets the loop run once,
// units becomes 2 and 4 is returned.
size_t Utf8OffsetOfUtf16(std::string_view utf8, size_t utf16Offset) {
    size_t units = 0;
    size_t i = 0;
    while (i < utf8.size() && units < utf16Offset) {
        char32_t cp = DecodeUtf8(utf8, i);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return i;
}

// ---- White space and trimming

bool IsWhiteSpace(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    // Nothing from U+0021 to U+0084 is white space, so ASCII text needs no ICU lookup.
    if (c < 0x85) return false;
    if (c == 0x85 || c == 0xA0) return true;
    if (c == 0x2028 || c == 0x2029) return true;
    // Covers the remaining space separators, such as U+3000. The zero-width space U+200B belongs
    // to another category and is not trimmed.
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view TrimStart(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // Decodes at a copy of the index, so the first character that is not white space stays in
        // the result.
        size_t next = i;
        if (!IsWhiteSpace(DecodeUtf8(text, next))) break;
        i = next;
    }
    return text.substr(i);
}

std::string_view TrimEnd(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        // Passes over continuation bytes, but looks back at most four bytes, the longest UTF-8
        // sequence. For the bytes 61 C2 A0, end is 3 and start goes from 2 to 1; U+00A0 decodes up
        // to 3, so end becomes 1 and "a" remains.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        size_t probe = start;
        char32_t cp = DecodeUtf8(text, probe);
        if (probe != end) {
            // A malformed tail: it is not white space.
            break;
        }
        if (!IsWhiteSpace(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view Trim(std::string_view text) { return TrimEnd(TrimStart(text)); }

// ---- Ordinal and ASCII

int CompareOrdinal(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[j]);
        // Plain ASCII is settled byte by byte. If only one side is ASCII, both are decoded and the
        // keys below decide.
        if (ca < 0x80 && cb < 0x80) {
            if (ca != cb) return ca < cb ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        char32_t x = DecodeUtf8(a, i);
        char32_t y = DecodeUtf8(b, j);
        if (x == y) continue;
        // UTF-16 order: supplementary characters (surrogates D800..DFFF) sort
        // before U+E000..U+FFFF.
        auto key = [](char32_t c) -> uint32_t {
            if (c >= 0x10000) return 0xD800 + ((c - 0x10000) >> 10);
            return c;
        };
        // U+1F600 gets the key D83D, its high surrogate, and so sorts before U+FF21 although its
        // code point is larger. Different characters with equal keys are both supplementary and
        // share a high surrogate, so their code points order them as the low surrogates would.
        uint32_t kx = key(x), ky = key(y);
        if (kx != ky) return kx < ky ? -1 : 1;
        return x < y ? -1 : 1;
    }
    // No difference was found up to here, so the text with something left over sorts last.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::string AsciiToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string AsciiToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    // Folding ASCII letters keeps the byte count, so texts of different sizes cannot match. Bytes
    // from 0x80 up are compared exactly: "É" and "é" differ here.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreAsciiCase(std::string_view text, std::string_view suffix) {
    // The size test has to come first, because the subtraction would wrap around for a suffix
    // longer than the text.
    return text.size() >= suffix.size() &&
           EqualsIgnoreAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps over what was just written. Without this, replacing "a" with "aa" would never end.
        at += to.size();
    }
}

// ---- Culture

namespace {

// Guards gCulture, which stays empty until the culture is set or first asked for.
std::mutex gCultureMutex;
std::string gCulture;
// Starts at 1 while a new ThreadCollators holds 0, so the first use on each thread builds the
// collators.
std::atomic<uint64_t> gCultureGeneration{1};

std::string CultureFromEnvironment() {
    // The order is the precedence: LC_ALL overrides LC_COLLATE, which overrides LANG. A value that
    // yields no tag is passed over, so LC_ALL=C with LANG=ru_RU.UTF-8 gives "ru-RU".
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value) continue;
        if (std::string tag = LanguageTagOfLocale(value); !tag.empty()) return tag;
    }
    return "en-US";
}

// ICU wants "ru_RU" style ids; tags with "-" work through uloc_forLanguageTag.
std::string IcuLocale(const std::string& tag) {
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t parsed = 0;
    uloc_forLanguageTag(tag.c_str(), buffer, sizeof buffer, &parsed, &status);
    if (U_FAILURE(status)) return "en_US";
    return buffer;
}

// Owns both collators and closes them when the thread ends. The locale is kept beside them because
// the case mapping functions need it too.
struct ThreadCollators {
    uint64_t generation = 0;
    std::string locale;
    UCollator* exact = nullptr;
    UCollator* ignoreCase = nullptr;
    ~ThreadCollators() { Reset(); }
    // Clears the pointers after closing, so that a second call, or the destructor after a rebuild,
    // does not close the same collator twice.
    void Reset() {
        if (exact) ucol_close(exact);
        if (ignoreCase) ucol_close(ignoreCase);
        exact = ignoreCase = nullptr;
    }
};

// Collators are cached per thread: a UCollator must not be used by two threads at once.
ThreadCollators& Collators() {
    thread_local ThreadCollators collators;
    // Read before the culture is. If another thread sets a new culture in between, the older
    // number is stored with the newer locale, and the next call merely rebuilds once more.
    uint64_t generation = gCultureGeneration.load();
    if (collators.generation != generation) {
        collators.Reset();
        collators.locale = IcuLocale(CurrentCulture());
        UErrorCode status = U_ZERO_ERROR;
        collators.exact = ucol_open(collators.locale.c_str(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collators.exact = ucol_open("", &status);
        }
        status = U_ZERO_ERROR;
        // A clone keeps the rules of the exact collator, so the two differ in strength alone.
        // Secondary strength still tells accents apart but ignores case, which is a tertiary
        // difference: "a" equals "A", while "a" and "á" differ.
        collators.ignoreCase = ucol_clone(collators.exact, &status);
        ucol_setStrength(collators.ignoreCase, UCOL_SECONDARY);
        collators.generation = generation;
    }
    return collators;
}

// Collates the UTF-8 bytes directly, without building UTF-16 copies, and reduces ICU's result to
// -1, 0 or 1.
int CompareWith(UCollator* collator, std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result =
        ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                         static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return CompareOrdinal(a, b);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

// Full case mapping can change the length, so the output size is a guess that the first attempt
// may correct.
std::string MapCase(std::string_view text, const std::string& locale, bool upper) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(
        ucasemap_open(locale.c_str(), 0, &status), ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t length =
            upper ? ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                         text.data(), static_cast<int32_t>(text.size()), &status)
                  : ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                         text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU reports the length it needs, so the second attempt fits. A hundred
            // U+0149 take 200 bytes and get a buffer of 216; in upper case each becomes three
            // bytes, so length is 300 and the text is mapped again into 300 bytes.
            out.assign(static_cast<size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<size_t>(length));
        return out;
    }
    return std::string(text);
}

}  // namespace

std::string LanguageTagOfLocale(std::string_view locale) {
    // The encoding and modifier go first, so "C.UTF-8" is also recognized as the C locale below.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return {};
    std::string tag(locale);
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

void SetCurrentCulture(std::string_view tag) {
    std::lock_guard lock(gCultureMutex);
    gCulture = std::string(tag);
    // Raised under the same lock that guards the new value. Collators already built stay in use
    // until their thread next calls Collators() and sees the new number.
    gCultureGeneration.fetch_add(1);
}

std::string CurrentCulture() {
    std::lock_guard lock(gCultureMutex);
    // The environment is read on first use and the answer kept. Setting an empty tag therefore
    // brings the environment's culture back.
    if (gCulture.empty()) gCulture = CultureFromEnvironment();
    return gCulture;
}

int CompareCulture(std::string_view a, std::string_view b) {
    return CompareWith(Collators().exact, a, b);
}

int CompareCultureIgnoreCase(std::string_view a, std::string_view b) {
    return CompareWith(Collators().ignoreCase, a, b);
}

std::string ToUpperCulture(std::string_view text) {
    return MapCase(text, Collators().locale, true);
}

std::string ToLowerCulture(std::string_view text) {
    return MapCase(text, Collators().locale, false);
}

std::string ToUpperCultureOneToOne(std::string_view text) {
    const std::string& locale = Collators().locale;
    // u_toupper knows no locale, so the Turkish and Azeri "i" is handled here; with "tr-TR",
    // "izmir" becomes "İZMİR". Malformed bytes come out as U+FFFD, since each character is decoded
    // and written anew.
    const bool dottedI = locale.starts_with("tr") || locale.starts_with("az");
    std::string upper;
    upper.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = DecodeUtf8(text, i);
        AppendUtf8(upper, dottedI && c == U'i' ? U'\u0130' : static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))));
    }
    return upper;
}

std::string ToUpperInvariant(std::string_view text) { return MapCase(text, "", true); }
std::string ToLowerInvariant(std::string_view text) { return MapCase(text, "", false); }

// ---- Character classes

bool IsLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
// True for decimal digits of any script, not just 0 to 9, so a character that passes cannot be
// turned into a number by subtracting '0'.
bool IsDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }
bool IsLetterOrDigit(char32_t c) { return u_isalnum(static_cast<UChar32>(c)); }
// Unlike the C function ispunct, this leaves symbols out: '!' passes, but '+' and '$' do not.
bool IsPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }
// u_iscntrl also answers true for the line and paragraph separators.
bool IsControl(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }
bool IsUpper(char32_t c) { return u_isupper(static_cast<UChar32>(c)); }
bool IsLower(char32_t c) { return u_islower(static_cast<UChar32>(c)); }

// ---- Code pages

std::string DecodeCodePage(std::string_view bytes, const char* codePageName) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(codePageName, &status),
                                                                  ucnv_close);
    if (U_FAILURE(status)) throw std::invalid_argument(std::string("Unknown code page: ") + codePageName);
    status = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(converter.get(), &status);
    // UTF-8 that is valid is the text already.
    if (U_SUCCESS(status) && canonical && std::string_view(canonical) == "UTF-8" && IsValidUtf8(bytes))
        return std::string(bytes);

    status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> utf8(ucnv_open("UTF-8", &status), ucnv_close);
    if (U_FAILURE(status)) throw std::invalid_argument("Cannot decode to UTF-8");
    // Straight to UTF-8 through a small pivot: no text-sized UTF-16 copy.
    std::string out;
    // The size is only a first guess. 100 bytes of Cyrillic in windows-1251 need 200 bytes of
    // UTF-8 but start with 166, so the buffer doubles once to 332.
    out.resize(bytes.size() + bytes.size() / 2 + 16);
    UChar pivot[4096];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    const char* source = bytes.data();
    const char* sourceLimit = bytes.data() + bytes.size();
    char* target = out.data();
    bool reset = true;
    // Each round continues where the last one stopped: source, target and the two pivot pointers
    // keep their places, and characters already read but not yet written wait in the pivot. Only
    // the first call may reset the converters, or that state would be lost. The flush argument is
    // true because the whole input is present.
    for (;;) {
        status = U_ZERO_ERROR;
        ucnv_convertEx(utf8.get(), converter.get(), &target, out.data() + out.size(), &source, sourceLimit, pivot,
                       &pivotSource, &pivotTarget, pivot + std::size(pivot), reset, true, &status);
        reset = false;
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        // Resizing may move the buffer, so the position is saved as an offset and target is set
        // again from the new start.
        const size_t written = static_cast<size_t>(target - out.data());
        out.resize(out.size() * 2);
        target = out.data() + written;
    }
    if (U_FAILURE(status)) throw std::invalid_argument(std::string("Cannot decode ") + codePageName);
    out.resize(static_cast<size_t>(target - out.data()));
    return out;
}

std::string EncodeCodePage(std::string_view utf8, const char* codePageName) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(codePageName, &status),
                                                                  ucnv_close);
    if (U_FAILURE(status)) throw std::invalid_argument(std::string("Unknown code page: ") + codePageName);
    status = U_ZERO_ERROR;
    // Replaces the converter's own substitution character. The status is set back before encoding,
    // so a converter that refuses "?" does not stop the conversion.
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
    std::u16string units = ToUtf16(utf8);
    // There is no second attempt here as in DecodeCodePage, so the buffer is made large at once,
    // four bytes for each UTF-16 unit and four more.
    std::string out(units.size() * 4 + 4, '\0');
    status = U_ZERO_ERROR;
    int32_t length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                     reinterpret_cast<const UChar*>(units.data()),
                                     static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        throw std::invalid_argument(std::string("Cannot encode ") + codePageName);
    out.resize(static_cast<size_t>(length));
    return out;
}

// Checks without decoding: the lead byte fixes the length, and a narrowed range for the second
// byte shuts out the forbidden values. E0 80 80 fails because 80 is below A0, and ED A0 80, which
// would be U+D800, because A0 is above 9F.
bool IsValidUtf8(std::span<const uint8_t> bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
        // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the final
        // false, as do stray continuation bytes and leads above F4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;        // overlong
            else if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;        // overlong
            else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        // Must precede the reads below, which would otherwise run past the end. An empty input
        // never gets here and is valid.
        if (n - i < length) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}


}  // namespace Folionix::Text
