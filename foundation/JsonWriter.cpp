#include "foundation/JsonWriter.h"

#include "foundation/JsonParser.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>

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

// Whether any of eight bytes is one of kSpecialBytes. Exact, with no false
// answer either way: a byte of 0x80 or more (UTF-8) never counts as below
// 0x20 or as a match.
bool HasSpecialByte(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    return (((word - kOnes * 0x20) & ~word & kHighs) | hasZeroByte(word ^ (kOnes * '"')) |
            hasZeroByte(word ^ (kOnes * '\\')) | hasZeroByte(word ^ (kOnes * '/'))) != 0;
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
    const size_t n = text.size();
    size_t runStart = 0;
    for (size_t i = 0; i < n; ++i) {
        // Most texts hold nothing to escape: pass them eight bytes at a time,
        // the last few bytes with the eight that end the text.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (HasSpecialByte(word)) break;
            i += 8;
            if (i < n && i + 8 > n && n >= 8) {
                std::memcpy(&word, text.data() + n - 8, sizeof word);
                if (!HasSpecialByte(word)) i = n;
            }
        }
        if (i >= n) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!kSpecialBytes[c]) continue;
        // "</" would end a script element where the text is embedded in HTML.
        if (c == '/' && (i == 0 || text[i - 1] != '<')) continue;
        out.append(text.data() + runStart, i - runStart);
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
    out.append(text.data() + runStart, n - runStart);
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
