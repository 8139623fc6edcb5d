#pragma once

#include <cstdint>
#include <span>

#include "foundation/ByteSpan.h"

namespace Folionix {

// The decompressor of one book's text records, chosen by the compression
// field of record 0. A record whose compressed form is inconsistent (a
// back-reference before the output, a length past the buffer) fails with
// BookFormatException.
class IInflator {
public:
    static constexpr uint16_t Uncompressed = 1;
    static constexpr uint16_t Palmdoc = 2;
    static constexpr uint16_t Huffcdic = 17480;

    virtual ~IInflator() = default;

    // How many bytes the record decompresses to.
    virtual int64_t GetLength(const ByteSpan& record) = 0;
    // Writes the record's decompressed bytes at output[position] and moves
    // position past them.
    virtual void Inflate(const ByteSpan& record, std::span<uint8_t> output, size_t& position) = 0;
};

// Compression 1: records stored as they are.
class UncompressedInflator;
// Compression 2: the PalmDOC byte-oriented LZ77 code.
class PalmdocInflator;
// Compression 17480: Huffman codes over the phrases of the HUFF and CDIC records.
class HuffcdicInflator;

}  // namespace Folionix
