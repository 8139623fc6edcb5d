/*
 * Turns text records into plain bytes, by copying or by PalmDOC decompression. GetLength tells how
 * many bytes a record yields, and Inflate writes them at position and moves it on, so that records
 * can follow one another in one buffer. Both PalmDOC methods walk the same byte classes and must
 * change together, or the length would no longer match the output.
 */
#include "formats/mobi/TextInflators.h"

#include <cstring>

#include "formats/FormatErrors.h"

namespace Folionix {

namespace {

[[noreturn]] void OutputOverrun() {
    throw BookFormatException("A text record decompresses to more bytes than its length promised");
}

}  // namespace

int64_t UncompressedInflator::GetLength(const ByteSpan& record) { return record.Length(); }

void UncompressedInflator::Inflate(const ByteSpan& record, std::span<uint8_t> output, size_t& position) {
    const auto bytes = record.AsSpan();
    // The position is tested first because the unsigned subtraction would wrap around if it lay
    // past the end.
    if (position > output.size() || bytes.size() > output.size() - position) OutputOverrun();
    if (!bytes.empty()) std::memcpy(output.data() + position, bytes.data(), bytes.size());
    position += bytes.size();
}

// Adds up lengths without writing: the bytes 02 41 42 C1 give 2 for the literal run and 2 for the
// space and letter, 4 in all.
int64_t PalmdocInflator::GetLength(const ByteSpan& record) {
    const auto bytes = record.AsSpan();
    const size_t size = bytes.size();
    int64_t length = 0;
    for (size_t i = 0; i < size;) {
        const uint8_t b = bytes[i++];
        if (b >= 1 && b <= 8) {
            if (b > size - i) throw BookFormatException("A PalmDOC literal run reaches past the end of its record");
            i += b;
            length += b;
        } else if (b < 0x80) {
            length += 1;
        } else if (b < 0xC0) {
            // A pair cut off after its first byte ends the record without an error, and Inflate
            // stops at the same point.
            if (i >= size) break;
            length += (bytes[i++] & 7) + 3;
        } else {
            length += 2;
        }
    }
    return length;
}

// On entry position must not exceed output.size(), as capacity - out is unsigned. It is updated
// only at the end, so a throw leaves it unchanged even if bytes were written.
void PalmdocInflator::Inflate(const ByteSpan& record, std::span<uint8_t> output, size_t& position) {
    const auto bytes = record.AsSpan();
    const size_t size = bytes.size();
    const size_t start = position;
    size_t out = position;
    uint8_t* const data = output.data();
    const size_t capacity = output.size();
    for (size_t i = 0; i < size;) {
        const uint8_t b = bytes[i++];
        if (b >= 1 && b <= 8) {
            if (b > size - i) throw BookFormatException("A PalmDOC literal run reaches past the end of its record");
            if (b > capacity - out) OutputOverrun();
            std::memcpy(data + out, bytes.data() + i, b);
            i += b;
            out += b;
        } else if (b < 0x80) {
            if (out >= capacity) OutputOverrun();
            data[out++] = b;
        } else if (b < 0xC0) {
            if (i >= size) break;
            const unsigned pair = (unsigned{b} << 8) | bytes[i++];
            // The mask drops the two marker bits: 80 1B gives distance 3 and count 3 + 3 = 6, so
            // "abc" grows to "abcabcabc".
            const size_t distance = (pair >> 3) & 0x7FF;
            const size_t count = (pair & 7) + 3;
            // Back-references stay inside this record's output: records are
            // decompressed independently.
            if (distance == 0 || distance > out - start)
                throw BookFormatException("A PalmDOC back-reference points before the start of its record");
            if (count > capacity - out) OutputOverrun();
            const uint8_t* from = data + out - distance;
            // Byte by byte: a copy may repeat what it has just written.
            for (size_t k = 0; k < count; ++k) data[out + k] = from[k];
            out += count;
        } else {
            if (2 > capacity - out) OutputOverrun();
            data[out++] = ' ';
            // Clears the top bit: C1 gives a space and then 41, the letter 'A'.
            data[out++] = b ^ 0x80;
        }
    }
    position = out;
}

}  // namespace Folionix
