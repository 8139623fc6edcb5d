/*
 * Reads big-endian numbers and slices out of Palm and Mobipocket records and turns their bytes
 * into UTF-8 text. The numeric reads and SliceChecked go through At, which throws before a byte
 * outside the span is touched, while TakeBytes clamps instead. An encoding code from a header
 * becomes a MobiEncoding, which then steers DecodeBytes and CharsetName.
 */
#include "formats/mobi/MobiBytes.h"

#include "formats/FormatErrors.h"
#include "platform/Text.h"

namespace Folionix::MobiBytes {

namespace {

[[noreturn]] void PastTheRecord(int64_t offset, int64_t length, int32_t recordLength) {
    throw BookFormatException("A field of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                              " runs past the end of its record of " + std::to_string(recordLength) + " bytes");
}

const uint8_t* At(const ByteSpan& span, int64_t offset, int64_t length) {
    // The length is compared with what is left after offset, so no sum of the two can overflow. An
    // empty field at the very end passes: offset 10 and length 0 in a 10-byte record.
    if (offset < 0 || length < 0 || offset > span.Length() || length > span.Length() - offset)
        PastTheRecord(offset, length, span.Length());
    return span.AsSpan().data() + offset;
}

}  // namespace

uint32_t ReadUInt32BE(const ByteSpan& span, int64_t offset) {
    const uint8_t* p = At(span, offset, 4);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t ReadUInt16BE(const ByteSpan& span, int64_t offset) {
    const uint8_t* p = At(span, offset, 2);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint8_t ReadByte(const ByteSpan& span, int64_t offset) { return *At(span, offset, 1); }

ByteSpan SliceChecked(const ByteSpan& span, int64_t offset, int64_t length) {
    // At is called for its check alone; once it returns, both ends lie within the span and survive
    // the 32-bit casts.
    At(span, offset, length);
    return span.Slice(static_cast<int32_t>(offset), static_cast<int32_t>(offset + length));
}

ByteSpan TakeBytes(const ByteSpan& span, int32_t n) {
    // On a 10-byte span, -2 takes the first 8 bytes and -12 takes none.
    if (n < 0) n = std::max(0, span.Length() + n);
    return span.Slice(0, std::min(n, span.Length()));
}

bool BytesEqualAscii(const ByteSpan& span, std::string_view text) {
    return static_cast<size_t>(span.Length()) == text.size() && AsChars(span) == text;
}

bool StartsWithAscii(const ByteSpan& span, std::string_view text) { return AsChars(span).starts_with(text); }

std::string DecodeBytes(MobiEncoding encoding, std::string_view bytes) {
    switch (encoding) {
        case MobiEncoding::Windows1252:
            return Text::DecodeCodePage(bytes, "windows-1252");
        case MobiEncoding::Ascii: {
            std::string text(bytes);
            for (char& c : text)
                if (static_cast<unsigned char>(c) > 127) c = '?';
            return text;
        }
        case MobiEncoding::Utf8:
            break;
    }
    // Well-formed text is copied whole. Otherwise it is rebuilt one character at a time, with
    // DecodeUtf8 moving i forward; the 16 spare bytes leave some room for replacements longer than
    // the bytes they stand for.
    if (Text::IsValidUtf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 16);
    for (size_t i = 0; i < bytes.size();) Text::AppendUtf8(text, Text::DecodeUtf8(bytes, i));
    return text;
}

std::string DecodeBytes(MobiEncoding encoding, const ByteSpan& span) { return DecodeBytes(encoding, AsChars(span)); }

std::string_view CharsetName(MobiEncoding encoding) {
    switch (encoding) {
        case MobiEncoding::Windows1252:
            return "windows-1252";
        case MobiEncoding::Ascii:
            return "ascii";
        case MobiEncoding::Utf8:
            break;
    }
    return "utf-8";
}

MobiEncoding EncodingOfCode(uint32_t code) {
    if (code == 1252) return MobiEncoding::Windows1252;
    if (code == 65000) return MobiEncoding::Ascii;
    return MobiEncoding::Utf8;
}

std::string DecodeXmlEntities(std::string_view text) {
    std::string result(text);
    if (result.find('&') == std::string::npos) return result;
    Text::ReplaceAll(result, "&lt;", "<");
    Text::ReplaceAll(result, "&gt;", ">");
    Text::ReplaceAll(result, "&quot;", "\"");
    Text::ReplaceAll(result, "&apos;", "'");
    // The ampersand comes last so that text is unescaped once: "&amp;lt;" ends as "&lt;" and not
    // as "<".
    Text::ReplaceAll(result, "&amp;", "&");
    return result;
}

}  // namespace Folionix::MobiBytes
