#pragma once

#include "formats/mobi/IInflator.h"

namespace Folionix {

class UncompressedInflator final : public IInflator {
public:
    int64_t GetLength(const ByteSpan& record) override;
    void Inflate(const ByteSpan& record, std::span<uint8_t> output, size_t& position) override;
};

// A back-reference of distance 0 or one reaching before the start of the
// record's output, and a literal run past the record's end, fail with
// BookFormatException: the output never holds bytes that were not written.
class PalmdocInflator final : public IInflator {
public:
    int64_t GetLength(const ByteSpan& record) override;
    void Inflate(const ByteSpan& record, std::span<uint8_t> output, size_t& position) override;
};

}  // namespace Folionix
