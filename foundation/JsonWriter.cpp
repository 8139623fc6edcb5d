#include "foundation/JsonWriter.h"

#include "foundation/JsonParser.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Folionix {

namespace {

constexpr const char* kNothingOpen = "JsonWriter: no object or array is open";

// Bytes that WriteString must look at: control characters, '"', '\\' and '/'.
constexpr std::array<bool, 256> kSpecialBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = table['\\'] = table['/'] = true;
    return table;
}();

// The index of the first byte at or after from that is one of kSpecialBytes,
// or the size. Sixteen bytes at a time where the machine has SSE2: most
// texts hold nothing to escape, and a library file is mostly texts.
size_t FindSpecialByte(const char* data, size_t size, size_t from) {
    size_t i = from;
#if defined(__SSE2__)
    const __m128i controlMax = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Unsigned: a byte of 0x80 or more (UTF-8) is never below 0x20.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, controlMax), bytes);
        const __m128i marks = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(bytes, quote)),
                                           _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, slash)));
        if (const int mask = _mm_movemask_epi8(marks); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < size && !kSpecialBytes[static_cast<unsigned char>(data[i])]) ++i;
    return i;
}

}  // namespace

JsonWriter::JsonWriter() : out_(own_) {}

JsonWriter::JsonWriter(std::string& output) : out_(output) {}

void JsonWriter::WriteObjectStart() {
    out_ += '{';
    nesting_.push_back(true);
}

void JsonWriter::WriteObjectEnd() {
    if (nesting_.empty()) throw std::logic_error(kNothingOpen);
    nesting_.pop_back();
    out_ += '}';
}

void JsonWriter::WriteArrayStart() {
    out_ += '[';
    nesting_.push_back(true);
}

void JsonWriter::WriteArrayEnd() {
    if (nesting_.empty()) throw std::logic_error(kNothingOpen);
    nesting_.pop_back();
    out_ += ']';
}

void JsonWriter::NextItem() {
    if (nesting_.empty()) throw std::logic_error(kNothingOpen);
    if (nesting_.back())
        nesting_.back() = false;
    else
        out_ += ',';
}

void JsonWriter::WriteKey(std::string_view name) {
    NextItem();
    WriteString(name);
    out_ += ':';
}

void JsonWriter::WriteItemSeparator() { NextItem(); }

void JsonWriter::WriteString(std::string_view text) {
    out_ += '"';
    AppendEscaped(out_, text);
    out_ += '"';
}

void JsonWriter::AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* data = text.data();
    const size_t n = text.size();
    size_t runStart = 0;
    for (size_t i = FindSpecialByte(data, n, 0); i < n; i = FindSpecialByte(data, n, i + 1)) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        // "</" would end a script element where the text is embedded in HTML.
        if (c == '/' && (i == 0 || data[i - 1] != '<')) continue;
        out.append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        default: {
            char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
            out.append(escape, sizeof escape);
            break;
        }
        }
    }
    out.append(data + runStart, n - runStart);
}

void JsonWriter::WriteRaw(std::string_view value) { out_ += value; }

void JsonWriter::WriteInteger(int64_t value) {
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, end);
}

void JsonWriter::WriteDateMember(std::string_view name, DateTime date) {
    WriteKey(name);
    // Both tick counts lie in 0..MaxTicks, so the difference cannot overflow;
    // the division cuts toward zero.
    WriteInteger((date.Ticks() - JsonParser::Epoch().Ticks()) / DateTime::TicksPerMillisecond);
}

void JsonWriter::WriteValuesProperty(std::string_view name, const std::vector<SValue>& values) {
    if (values.empty()) return;
    WriteKey(name);
    WriteArrayStart();
    for (const SValue& v : values) {
        WriteItemSeparator();
        WriteString(v.value);
    }
    WriteArrayEnd();
}

void JsonWriter::WriteValuesProperty(std::string_view name, const std::optional<std::vector<SValue>>& values) {
    if (values) WriteValuesProperty(name, *values);
}

}  // namespace Folionix
