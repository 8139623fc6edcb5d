#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ByteSpan.h"

namespace Folionix {

// The text encodings a Mobipocket header names, by their code.
enum class MobiEncoding { Utf8, Windows1252, Ascii };

// Reading the fields of Palm and Mobipocket records. Every read is checked
// against the record (the span) it lies in, not merely against the file: a
// field that runs past its record is damage, and it ends the book with
// BookFormatException instead of reading the next record's bytes.
namespace MobiBytes {

uint32_t ReadUInt32BE(const ByteSpan& span, int64_t offset);
uint16_t ReadUInt16BE(const ByteSpan& span, int64_t offset);
uint8_t ReadByte(const ByteSpan& span, int64_t offset);
// length bytes from offset, checked against the span.
ByteSpan SliceChecked(const ByteSpan& span, int64_t offset, int64_t length);
// The span's first n bytes (n clamped to 0 and the length; a negative n counts from the end).
ByteSpan TakeBytes(const ByteSpan& span, int32_t n);
// Whether the span is exactly the ASCII text.
bool BytesEqualAscii(const ByteSpan& span, std::string_view text);
bool StartsWithAscii(const ByteSpan& span, std::string_view text);

// The bytes as UTF-8 text: UTF-8 with malformed sequences as U+FFFD,
// code page 1252 through the platform's converter, ASCII with '?' above 127.
std::string DecodeBytes(MobiEncoding encoding, std::string_view bytes);
std::string DecodeBytes(MobiEncoding encoding, const ByteSpan& span);
// The charset name of an encoding: "utf-8", "windows-1252", "ascii".
std::string_view CharsetName(MobiEncoding encoding);
// The encoding of a Mobipocket encoding code: 65001 UTF-8, 1252 code page
// 1252, 65000 ASCII; any other code UTF-8.
MobiEncoding EncodingOfCode(uint32_t code);

// "&lt;", "&gt;", "&quot;", "&apos;" and then "&amp;" become their characters.
std::string DecodeXmlEntities(std::string_view text);

inline std::string_view AsChars(const ByteSpan& span) {
    auto bytes = span.AsSpan();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace MobiBytes

}  // namespace Folionix
