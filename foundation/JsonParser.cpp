#include "foundation/JsonParser.h"

#include "platform/Text.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Folionix {

namespace {

constexpr const char* kEndOfFile = "JSON: Unexpected end of file.";
constexpr const char* kNullExpected = "JSON null expected";
constexpr const char* kStringExpected = "JSON: String expected '\"'";
constexpr const char* kIdentifierExpected = "JSON: Identifier expected";
constexpr const char* kBooleanExpected = "JSON: Boolean value expected";
constexpr const char* kIntegerExpected = "Integer number expected";
constexpr const char* kDateExpected = "JSON: Date expected";
constexpr const char* kDateOutOfRange = "JSON: Date out of range";

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

inline bool IsDigit(unsigned char b) { return b >= '0' && b <= '9'; }

// The first index from p that holds a quote or a backslash; n when none.
inline size_t FindQuoteOrBackslash(const char* s, size_t p, size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (p + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return p + static_cast<size_t>(__builtin_ctz(mask));
        p += 16;
    }
#endif
    for (; p < n; ++p) {
        if (s[p] == '"' || s[p] == '\\') return p;
    }
    return n;
}

// The length of the well-formed UTF-8 sequence at p (a non-ASCII lead byte), 0
// when it is malformed. Agrees with Text::DecodeUtf8: overlong forms, surrogates
// and code points past U+10FFFF are malformed.
inline size_t ValidSequenceLength(const unsigned char* p, size_t available) {
    unsigned char c = p[0];
    if (c < 0xC2) return 0;
    if (c < 0xE0) return available >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c < 0xF0) {
        if (available < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;
        if (c == 0xED && p[1] >= 0xA0) return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (available < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;
        if (c == 0xF4 && p[1] >= 0x90) return 0;
        return 4;
    }
    return 0;
}

#if defined(__SSE2__)
// One bit per byte of a window of 32 bytes, from the compare results of its two halves.
inline uint32_t Bits(__m128i low, __m128i high) {
    return static_cast<uint32_t>(_mm_movemask_epi8(low)) | (static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16);
}
#endif

// The first index from p (a character boundary) that holds a quote, a
// backslash or the first byte of a malformed UTF-8 sequence; n when none.
// Windows of 32 bytes are checked at once: one of ASCII costs a few compares,
// one with non-ASCII text is validated with bit masks instead of a branch per
// character. Where the masks see a fault, the byte loop finds it.
inline size_t ScanPlain(const char* s, size_t p, size_t n) {
    for (;;) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (p + 32 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + 16));
            const uint32_t stops = Bits(_mm_or_si128(_mm_cmpeq_epi8(a, quote), _mm_cmpeq_epi8(a, backslash)),
                                        _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)));
            const uint32_t high = Bits(a, b);
            if ((stops | high) == 0) {
                p += 32;
                continue;
            }
            const int stop = stops != 0 ? __builtin_ctz(stops) : 32;
            const uint64_t before = (uint64_t{1} << stop) - 1;
            if ((high & before) == 0) return p + static_cast<size_t>(stop);

            // Signed compares: 0x80..0xBF are -128..-65, 0xE0..0xFF are -32..-1.
            auto below = [&](int c) {
                const __m128i k = _mm_set1_epi8(static_cast<char>(c));
                return Bits(_mm_cmplt_epi8(a, k), _mm_cmplt_epi8(b, k));
            };
            auto above = [&](int c) {
                const __m128i k = _mm_set1_epi8(static_cast<char>(c));
                return Bits(_mm_cmpgt_epi8(a, k), _mm_cmpgt_epi8(b, k));
            };
            auto equal = [&](int c) {
                const __m128i k = _mm_set1_epi8(static_cast<char>(c));
                return Bits(_mm_cmpeq_epi8(a, k), _mm_cmpeq_epi8(b, k));
            };
            const uint64_t continuation = below(-64);
            const uint64_t lead = high & ~continuation;
            const uint64_t lead3 = high & above(-33);  // E0..FF: three bytes or more
            const uint64_t lead4 = high & above(-17);  // F0..FF: four bytes
            // The continuations the leads before `checked` ask for.
            int checked = stop;
            uint64_t range = before;
            uint64_t expected = ((lead & range) << 1) | ((lead3 & range) << 2) | ((lead4 & range) << 3);
            if (stop == 32 && (expected >> 32) != 0) {
                // The last sequence runs past the window: the next window begins with it.
                checked = 63 - __builtin_clzll(lead);
                if (checked == 0) break;
                range = (uint64_t{1} << checked) - 1;
                expected = ((lead & range) << 1) | ((lead3 & range) << 2) | ((lead4 & range) << 3);
            }
            const uint64_t leads = lead & range;
            uint64_t faults = expected ^ (continuation & range);
            // C0 and C1 make overlong forms, F5..FF code points past U+10FFFF.
            faults |= leads & (equal(-64) | equal(-63) | above(-12));
            const uint64_t under90 = below(-112);  // 80..8F
            const uint64_t underA0 = below(-96);   // 80..9F
            faults |= ((leads & equal(-32)) << 1) & underA0;                  // E0: overlong
            faults |= ((leads & equal(-19)) << 1) & continuation & ~underA0;  // ED: surrogates
            faults |= ((leads & equal(-16)) << 1) & under90;                  // F0: overlong
            faults |= ((leads & equal(-12)) << 1) & continuation & ~under90;  // F4: past U+10FFFF
            if (faults != 0) break;
            if (stop < 32) return p + static_cast<size_t>(stop);
            p += static_cast<size_t>(checked);
        }
#endif
        // Byte by byte: the end of the text, or a window the masks found at fault.
        const size_t end = std::min(n, p + 32);
        while (p < end) {
            unsigned char c = static_cast<unsigned char>(s[p]);
            if (c < 0x80) {
                if (c == '"' || c == '\\') return p;
                ++p;
                continue;
            }
            size_t length = ValidSequenceLength(reinterpret_cast<const unsigned char*>(s + p), n - p);
            if (length == 0) return p;
            p += length;
        }
        if (p >= n) return n;
    }
}

// Every white-space character past ASCII begins with one of these bytes
// (U+0085, U+00A0: C2; U+1680: E1; U+2000..U+205F: E2; U+3000: E3).
inline bool MayBeginWhiteSpace(unsigned char lead) { return lead == 0xC2 || (lead >= 0xE1 && lead <= 0xE3); }

// Answers whether the trimmed text is not empty; trims it in place. The text is
// well-formed UTF-8, so most ends are told apart from white space by one byte.
inline bool TrimmedNotEmpty(std::string_view& text) {
    if (text.empty()) return false;
    const size_t size = text.size();
    unsigned char first = static_cast<unsigned char>(text[0]);
    bool plainStart = first >= 0x80 ? !MayBeginWhiteSpace(first) : first > ' ';
    size_t lastLead = size - 1;
    while (lastLead > 0 && size - lastLead < 4 && (static_cast<unsigned char>(text[lastLead]) & 0xC0) == 0x80)
        --lastLead;
    unsigned char last = static_cast<unsigned char>(text[lastLead]);
    bool plainEnd = last >= 0x80 ? !MayBeginWhiteSpace(last) : last > ' ';
    if (plainStart && plainEnd) return true;
    text = Text::Trim(text);
    return !text.empty();
}

// A field of a date text as the platform's integer parse reads it: blanks
// around the digits and a leading sign are allowed.
bool ParseDateField(const char16_t* p, int length, int& value) {
    auto isBlank = [](char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); };
    int i = 0;
    while (i < length && isBlank(p[i])) ++i;
    bool negative = false;
    if (i < length && (p[i] == u'+' || p[i] == u'-')) {
        negative = p[i] == u'-';
        ++i;
    }
    int digits = 0;
    int v = 0;
    while (i < length && p[i] >= u'0' && p[i] <= u'9') {
        v = v * 10 + (p[i] - u'0');
        ++i;
        ++digits;
    }
    if (digits == 0) return false;
    while (i < length && isBlank(p[i])) ++i;
    if (i != length) return false;
    value = negative ? -v : v;
    return true;
}

}  // namespace

JsonParser::JsonParser(std::string_view text) : text_(text) {
    // Decoding a file's text drops its byte-order mark; so does the reader of a view of its bytes.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    SkipWhitespace();
}

char32_t JsonParser::Current() const {
    if (pos_ >= text_.size()) return EndOfInput;
    unsigned char b = static_cast<unsigned char>(text_[pos_]);
    if (b < 0x80) return b;
    size_t i = pos_;
    return Text::DecodeUtf8(text_, i);
}

void JsonParser::SkipWhitespaceSlow() {
    // A local index: stores through the text's chars could alias the member.
    const char* s = text_.data();
    const size_t n = text_.size();
    size_t p = pos_;
    while (p < n) {
#if defined(__SSE2__)
        // Indentation comes in runs: pass over blanks, tabs and line breaks 16 at a time.
        while (p + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
            const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                               _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFF;
            if (other != 0) {
                p += static_cast<size_t>(__builtin_ctz(other));
                break;
            }
            p += 16;
        }
        if (p >= n) break;
#endif
        unsigned char b = static_cast<unsigned char>(s[p]);
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
            ++p;
            continue;
        }
        if (b < 0x80) break;
        size_t next = p;
        if (!Text::IsWhiteSpace(Text::DecodeUtf8(text_, next))) break;
        p = next;
    }
    pos_ = p;
}

void JsonParser::ThrowExpected(char c) const {
    std::string message = "JSON: Character '";
    message += c;
    message += "' expected";
    throw JsonParserException(message);
}

std::string_view JsonParser::ReadIdentifierView() {
    const size_t start = pos_;
    const size_t n = text_.size();
    size_t p = start;
    while (p < n && text_[p] >= 'a' && text_[p] <= 'z') ++p;
    if (p == start) throw JsonParserException(kIdentifierExpected);
    std::string_view identifier = text_.substr(start, p - start);
    pos_ = p;
    SkipWhitespace();
    return identifier;
}

std::string JsonParser::ReadIdentifier() { return std::string(ReadIdentifierView()); }

void JsonParser::ReadNull() {
    if (ReadIdentifierView() != "null") throw JsonParserException(kNullExpected);
}

bool JsonParser::ReadBoolean() {
    std::string_view identifier = ReadIdentifierView();
    if (identifier == "true") return true;
    if (identifier == "false") return false;
    throw JsonParserException(kBooleanExpected);
}

int64_t JsonParser::ReadInteger() {
    const char* s = text_.data();
    const size_t n = text_.size();
    size_t p = pos_;
    if (p >= n) throw JsonParserException(kIntegerExpected);
    unsigned char b = static_cast<unsigned char>(s[p]);
    bool negative = false;
    if (b == '+' || b == '-') {
        negative = b == '-';
        ++p;
    } else if (!IsDigit(b)) {
        throw JsonParserException(kIntegerExpected);
    }
    // Unsigned arithmetic wraps where a signed accumulator would overflow.
    uint64_t value = 0;
    while (p < n && IsDigit(static_cast<unsigned char>(s[p]))) {
        value = value * 10 + static_cast<unsigned>(s[p] - '0');
        ++p;
    }
    pos_ = p;
    SkipWhitespace();
    return static_cast<int64_t>(negative ? 0 - value : value);
}

bool JsonParser::ReadStringInto(std::string_view& result) {
    const char* s = text_.data();
    const size_t n = text_.size();
    if (pos_ >= n || s[pos_] != '"') {
        if (pos_ < n && s[pos_] == 'n') {
            if (ReadIdentifierView() == "null") return false;
            throw JsonParserException(kNullExpected);
        }
        throw JsonParserException(kStringExpected);
    }

    // Most strings hold no escape and no malformed byte: answer them as a view of the text.
    const size_t start = pos_ + 1;
    size_t p = ScanPlain(s, start, n);
    if (p >= n) throw JsonParserException(kEndOfFile);
    if (s[p] == '"') {
        result = std::string_view(s + start, p - start);
        pos_ = p + 1;
        SkipWhitespace();
        return TrimmedNotEmpty(result);
    }

    // The rest goes through the buffer.
    buffer_.assign(s + start, p - start);
    size_t runStart = p;
    // A high surrogate from "\u" waiting for its low half; alone it becomes U+FFFD.
    char32_t pendingHigh = 0;
    auto flushPending = [&] {
        if (pendingHigh != 0) {
            buffer_ += kReplacement;
            pendingHigh = 0;
        }
    };
    for (;;) {
        p = ScanPlain(s, p, n);
        if (p >= n) throw JsonParserException(kEndOfFile);
        unsigned char b = static_cast<unsigned char>(s[p]);
        if (p > runStart) {
            flushPending();
            buffer_.append(s + runStart, p - runStart);
        }
        if (b == '"') break;
        if (b >= 0x80) {
            // A malformed sequence: its first byte stands for one character.
            flushPending();
            buffer_ += kReplacement;
            runStart = ++p;
            continue;
        }
        // A backslash and the character after it.
        if (++p >= n) throw JsonParserException(kEndOfFile);
        unsigned char e = static_cast<unsigned char>(s[p++]);
        char plain = 0;
        switch (e) {
        case '"':
        case '\\':
        case '/': plain = static_cast<char>(e); break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            // Up to four hex digits; the first other character is the string's next one.
            char32_t unit = 0;
            for (int k = 0; k < 4 && p < n; ++k) {
                int digit = Text::HexDigitValue(s[p]);
                if (digit < 0) break;
                unit = unit * 16 + static_cast<char32_t>(digit);
                ++p;
            }
            if (pendingHigh != 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
                Text::AppendUtf8(buffer_, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                pendingHigh = 0;
            } else {
                flushPending();
                if (unit >= 0xD800 && unit <= 0xDBFF)
                    pendingHigh = unit;
                else
                    Text::AppendUtf8(buffer_, unit);  // a lone low surrogate becomes U+FFFD
            }
            break;
        }
        default:
            // An unknown escape is dropped with its character, the whole character.
            if (e >= 0x80) {
                size_t next = p - 1;
                Text::DecodeUtf8(text_, next);
                p = next;
            }
            break;
        }
        if (plain != 0) {
            flushPending();
            buffer_ += plain;
        }
        runStart = p;
    }
    flushPending();
    pos_ = p + 1;
    SkipWhitespace();
    result = buffer_;
    return TrimmedNotEmpty(result);
}

std::optional<std::string> JsonParser::ReadString() {
    std::string_view text;
    if (!ReadStringInto(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> JsonParser::ReadKey() {
    std::optional<std::string> key = ReadString();
    Expect(':');
    return key;
}

void JsonParser::SkipString() {
    const char* s = text_.data();
    const size_t n = text_.size();
    size_t p = pos_ + 1;
    for (;;) {
        p = FindQuoteOrBackslash(s, p, n);
        if (p >= n) throw JsonParserException(kEndOfFile);
        if (s[p] == '"') break;
        // No escape can hide a quote past its first character (continuation
        // bytes and hex digits are neither quotes nor backslashes).
        p += 2;
        if (p > n) throw JsonParserException(kEndOfFile);
    }
    pos_ = p + 1;
    SkipWhitespace();
}

void JsonParser::SkipMemberName() {
    if (IsAt('"')) {
        SkipString();
        return;
    }
    std::string_view ignored;
    ReadStringInto(ignored);  // null, or the error of a missing string
}

void JsonParser::SkipNumber() {
    const char* s = text_.data();
    const size_t n = text_.size();
    size_t p = pos_;
    if (s[p] == '+' || s[p] == '-') ++p;
    while (p < n && IsDigit(static_cast<unsigned char>(s[p]))) ++p;
    if (p < n && s[p] == '.') {
        ++p;
        while (p < n && IsDigit(static_cast<unsigned char>(s[p]))) ++p;
    }
    if (p < n && (s[p] == 'e' || s[p] == 'E')) {
        pos_ = p + 1;
        ReadInteger();
        return;
    }
    pos_ = p;
    SkipWhitespace();
}

void JsonParser::SkipValue() {
    // An explicit stack of the open containers ('[' or '{'), so that hostile
    // nesting costs memory in proportion to the text, never the call stack.
    skipStack_.clear();
    for (;;) {
        if (pos_ < text_.size()) {
            unsigned char b = static_cast<unsigned char>(text_[pos_]);
            switch (b) {
            case '"': SkipString(); break;
            case '[':
                Expect('[');
                if (!IsAt(']')) {
                    skipStack_.push_back('[');
                    continue;
                }
                Expect(']');
                break;
            case '{':
                Expect('{');
                if (!IsAt('}')) {
                    skipStack_.push_back('{');
                    SkipMemberName();
                    Expect(':');
                    continue;
                }
                Expect('}');
                break;
            case 'n': ReadNull(); break;
            default:
                if (IsDigit(b) || b == '+' || b == '-')
                    SkipNumber();
                else if (b >= 'a' && b <= 'z')
                    ReadIdentifierView();
                // Any other character begins no value and is left for the caller.
                break;
            }
        }
        // The value is done: go on with the next element, or close the container.
        for (;;) {
            if (skipStack_.empty()) return;
            if (ReadNextMember()) {
                if (skipStack_.back() == '{') {
                    SkipMemberName();
                    Expect(':');
                }
                break;
            }
            Expect(skipStack_.back() == '[' ? ']' : '}');
            skipStack_.pop_back();
        }
    }
}

void JsonParser::ReadStringList(std::vector<std::string>& list) {
    list.clear();
    if (ReadArrayStart()) {
        do {
            std::string_view text;
            if (ReadStringInto(text)) list.emplace_back(text);
        } while (ReadNextMember());
    }
    Expect(']');
}

std::optional<std::vector<std::string>> JsonParser::ReadStringArray() {
    std::vector<std::string> list;
    ReadStringList(list);
    if (list.empty()) return std::nullopt;
    return list;
}

void JsonParser::ReadUniqueValueList(std::vector<SValue>& list) {
    // Short lists are searched; a long one (hostile or odd) gets a set, so that
    // the read stays linear in the length of the array.
    constexpr size_t kSearchLimit = 32;
    list.clear();
    std::unordered_set<std::string> seen;
    if (ReadArrayStart()) {
        do {
            std::string_view text;
            if (!ReadStringInto(text)) continue;
            if (list.size() < kSearchLimit) {
                if (std::any_of(list.begin(), list.end(), [&](const SValue& v) { return v.value == text; }))
                    continue;
                list.push_back(SValue{std::string(text)});
                if (list.size() == kSearchLimit)
                    for (const SValue& v : list) seen.insert(v.value);
            } else if (seen.emplace(text).second) {
                list.push_back(SValue{std::string(text)});
            }
        } while (ReadNextMember());
    }
    Expect(']');
}

std::optional<std::vector<SValue>> JsonParser::ReadValues() {
    ReadUniqueValueList(valueScratch_);
    if (valueScratch_.empty()) return std::nullopt;
    std::vector<SValue> values(std::make_move_iterator(valueScratch_.begin()),
                               std::make_move_iterator(valueScratch_.end()));
    valueScratch_.clear();
    return values;
}

DateTime JsonParser::Epoch() {
    static const DateTime epoch(1969, 12, 31, 16, 0, 0);
    return epoch;
}

DateTime JsonParser::ReferenceDate() {
    static const DateTime reference(2012, 11, 19, 12, 0, 0);
    return reference;
}

DateTime JsonParser::ReadDate() {
    if (IsAt('"')) {
        std::string_view text;
        if (!ReadStringInto(text)) throw JsonParserException(kDateExpected);
        return ParseDate(text);
    }
    int64_t milliseconds = ReadInteger();
    int64_t ticks = 0;
    if (__builtin_mul_overflow(milliseconds, DateTime::TicksPerMillisecond, &ticks) ||
        __builtin_add_overflow(ticks, Epoch().Ticks(), &ticks) || ticks < 0 || ticks > DateTime::MaxTicks)
        throw JsonParserException(kDateOutOfRange);
    return DateTime::FromTicks(ticks);
}

DateTime JsonParser::ParseDate(std::string_view text) {
    // Lengths and field positions count UTF-16 units, as the texts were laid out.
    constexpr size_t kFullLength = 19;
    char16_t units[kFullLength];
    size_t count = 0;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        if (text.size() > kFullLength) return ReferenceDate();
        for (char c : text) units[count++] = static_cast<char16_t>(c);
    } else {
        std::u16string wide = Text::ToUtf16(text);
        if (wide.size() > kFullLength) return ReferenceDate();
        for (char16_t c : wide) units[count++] = c;
    }
    std::u16string_view completion;
    if (count == 4)
        completion = u"/01/01:09:00:00";
    else if (count == 10)
        completion = u":09:00:00";
    for (char16_t c : completion) units[count++] = c;
    if (count != kFullLength) return ReferenceDate();

    struct Field { int start; int length; };
    static constexpr Field kFields[6] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
    int values[6];
    for (int i = 0; i < 6; ++i) {
        if (!ParseDateField(units + kFields[i].start, kFields[i].length, values[i])) return ReferenceDate();
    }
    try {
        return DateTime(values[0], values[1], values[2], values[3], values[4], values[5]);
    } catch (const std::out_of_range&) {
        throw JsonParserException(std::string(kDateOutOfRange) + " '" + std::string(text) + "'");
    }
}

}  // namespace Folionix
