#include "formats/mobi/HuffcdicInflator.h"

#include <cstring>

#include "formats/FormatErrors.h"
#include "formats/mobi/MobiBytes.h"

namespace Folionix {

namespace {

constexpr std::string_view kHuffSignature{"HUFF\0\0\0\x18", 8};
constexpr std::string_view kCdicSignature{"CDIC\0\0\0\x10", 8};
// Expanded phrases may take this many times the dictionary's own bytes.
constexpr int64_t kExpansionFactor = 64;

uint64_t Window(std::span<const uint8_t> data, size_t p) {
    if (p + 8 <= data.size()) {
        uint64_t x = 0;
        for (size_t k = 0; k < 8; ++k) x = (x << 8) | data[p + k];
        return x;
    }
    uint64_t x = 0;
    for (size_t k = 0; k < 8; ++k) x = (x << 8) | (p + k < data.size() ? data[p + k] : 0);
    return x;
}

}  // namespace

void HuffcdicInflator::LoadHuff(const ByteSpan& record) {
    if (!MobiBytes::StartsWithAscii(record, kHuffSignature))
        throw BookFormatException("The HUFF record has no HUFF signature");
    const uint32_t tableOffset = MobiBytes::ReadUInt32BE(record, 8);
    const uint32_t rangeOffset = MobiBytes::ReadUInt32BE(record, 12);
    for (size_t j = 0; j < 256; ++j) {
        const uint32_t v = MobiBytes::ReadUInt32BE(record, int64_t{tableOffset} + 4 * static_cast<int64_t>(j));
        CodeEntry& entry = dict1_[j];
        entry.length = v & 0x1F;
        entry.terminal = (v & 0x80) != 0;
        entry.maxCode = (((uint64_t{v} >> 8) + 1) << (32 - entry.length)) - 1;
    }
    minCodes_[0] = 0;
    maxCodes_[0] = 0xFFFFFFFFull;
    for (uint32_t length = 1; length <= 32; ++length) {
        const int64_t at = int64_t{rangeOffset} + 8 * static_cast<int64_t>(length - 1);
        const uint64_t minimum = MobiBytes::ReadUInt32BE(record, at);
        const uint64_t maximum = MobiBytes::ReadUInt32BE(record, at + 4);
        minCodes_[length] = minimum << (32 - length);
        maxCodes_[length] = ((maximum + 1) << (32 - length)) - 1;
    }
}

void HuffcdicInflator::LoadCdic(const ByteSpan& record) {
    if (!MobiBytes::StartsWithAscii(record, kCdicSignature))
        throw BookFormatException("A CDIC record has no CDIC signature");
    const uint32_t total = MobiBytes::ReadUInt32BE(record, 8);
    const uint32_t bits = MobiBytes::ReadByte(record, 15) & 0x1F;
    const uint64_t missing = total > phrases_.size() ? total - phrases_.size() : 0;
    const uint64_t count = std::min<uint64_t>(uint64_t{1} << bits, missing);
    cdicRecords_.push_back(record);
    expandedBudget_ += kExpansionFactor * record.Length();
    const auto bytes = record.AsSpan();
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t offset = MobiBytes::ReadUInt16BE(record, 16 + 2 * static_cast<int64_t>(i));
        const uint16_t word = MobiBytes::ReadUInt16BE(record, 16 + int64_t{offset});
        const int64_t start = 18 + int64_t{offset};
        const int64_t length = word & 0x7FFF;
        // The phrase lies inside its own record, or the table is damaged.
        MobiBytes::SliceChecked(record, start, length);
        Phrase phrase;
        phrase.bytes = bytes.subspan(static_cast<size_t>(start), static_cast<size_t>(length));
        phrase.state = (word & 0x8000) != 0 ? PhraseState::Expanded : PhraseState::Compressed;
        phrases_.push_back(phrase);
    }
}

template <typename Emit>
void HuffcdicInflator::Decode(std::span<const uint8_t> data, int depth, Emit&& emit) {
    int64_t bitsLeft = 8 * static_cast<int64_t>(data.size());
    size_t p = 0;
    int n = 0;
    uint64_t x = 0;
    while (true) {
        if (n < 1) {
            x = Window(data, p);
            n += 32;
            p += 4;
        }
        const uint64_t code = (x >> n) & 0xFFFFFFFFull;
        const CodeEntry& entry = dict1_[code >> 24];
        uint32_t length = entry.length;
        uint64_t maxCode = entry.maxCode;
        if (!entry.terminal) {
            while (length <= 32 && code < minCodes_[length]) ++length;
            if (length > 32) throw BookFormatException("A HUFF code has no length");
            maxCode = maxCodes_[length];
        }
        // A code of no bits would never move on.
        if (length == 0) throw BookFormatException("A HUFF code has the length 0");
        n -= static_cast<int>(length);
        bitsLeft -= length;
        if (bitsLeft < 0) break;
        if (code > maxCode) throw BookFormatException("A HUFF code lies above its range");
        const uint64_t index = (maxCode - code) >> (32 - length);
        if (index >= phrases_.size()) throw BookFormatException("A HUFF code names a phrase beyond the dictionary");
        emit(Expanded(static_cast<size_t>(index), depth));
    }
}

std::span<const uint8_t> HuffcdicInflator::Expanded(size_t index, int depth) {
    Phrase& phrase = phrases_[index];
    if (phrase.state == PhraseState::Expanded) return phrase.bytes;
    if (phrase.state == PhraseState::Expanding) throw BookFormatException("A CDIC phrase refers to itself");
    if (depth >= MaxPhraseDepth) throw BookFormatException("CDIC phrases are nested too deeply");
    phrase.state = PhraseState::Expanding;
    std::vector<uint8_t> bytes;
    Decode(phrase.bytes, depth + 1, [&](std::span<const uint8_t> piece) {
        if (piece.size() > MaxPhraseLength - bytes.size())
            throw BookFormatException("A CDIC phrase expands beyond any real book's");
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    });
    expandedBudget_ -= static_cast<int64_t>(bytes.size());
    if (expandedBudget_ < 0) throw BookFormatException("The CDIC phrases expand beyond their dictionary's budget");
    expanded_.push_back(std::move(bytes));
    // phrases_ is not resized while decoding, so the reference still holds.
    Phrase& done = phrases_[index];
    done.bytes = expanded_.back();
    done.state = PhraseState::Expanded;
    return done.bytes;
}

int64_t HuffcdicInflator::GetLength(const ByteSpan& record) {
    int64_t length = 0;
    Decode(record.AsSpan(), 0, [&](std::span<const uint8_t> piece) { length += static_cast<int64_t>(piece.size()); });
    return length;
}

void HuffcdicInflator::Inflate(const ByteSpan& record, std::span<uint8_t> output, size_t& position) {
    size_t out = position;
    Decode(record.AsSpan(), 0, [&](std::span<const uint8_t> piece) {
        if (out > output.size() || piece.size() > output.size() - out)
            throw BookFormatException("A text record decompresses to more bytes than its length promised");
        if (!piece.empty()) std::memcpy(output.data() + out, piece.data(), piece.size());
        out += piece.size();
    });
    position = out;
}

}  // namespace Folionix
