#pragma once

#include <array>
#include <vector>

#include "formats/mobi/IInflator.h"

namespace Folionix {

// The Huffman decoder over the phrase dictionary of a HUFF/CDIC book. The
// tables come from the file and are hostile: a code that consumes no bits, a
// phrase that refers to itself, nesting deeper than MaxPhraseDepth or
// expanded phrases beyond their byte budget fail with BookFormatException,
// so that no table can hang the decoder, overflow its stack or unfold into
// gigabytes. Not thread-safe: phrases are expanded on first use.
class HuffcdicInflator final : public IInflator {
public:
    static constexpr int MaxPhraseDepth = 32;
    // An expanded phrase longer than this is no real book's.
    static constexpr size_t MaxPhraseLength = 1 << 20;

    struct Slice {
        ByteSpan span;
        bool leaf = false;
    };

    void LoadHuff(const ByteSpan& record);
    void LoadCdic(const ByteSpan& record);

    int64_t GetLength(const ByteSpan& record) override;
    void Inflate(const ByteSpan& record, std::span<uint8_t> output, size_t& position) override;

    size_t PhraseCount() const { return phrases_.size(); }

private:
    struct CodeEntry {
        uint32_t length = 0;
        bool terminal = false;
        uint64_t maxCode = 0;
    };
    enum class PhraseState : uint8_t { Compressed, Expanding, Expanded };
    struct Phrase {
        std::span<const uint8_t> bytes;
        PhraseState state = PhraseState::Compressed;
    };

    // Calls emit(phrase bytes) for every code of data.
    template <typename Emit>
    void Decode(std::span<const uint8_t> data, int depth, Emit&& emit);
    std::span<const uint8_t> Expanded(size_t index, int depth);

    std::array<CodeEntry, 256> dict1_{};
    std::array<uint64_t, 33> minCodes_{};
    std::array<uint64_t, 33> maxCodes_{};
    std::vector<Phrase> phrases_;
    std::vector<std::vector<uint8_t>> expanded_;
    // Keeps the file's bytes alive for the phrases that point into them.
    std::vector<ByteSpan> cdicRecords_;
    int64_t expandedBudget_ = 1 << 20;
};

}  // namespace Folionix
