#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/formats/mobi/MobiTestBooks.h"

namespace Folionix::Testing {

// A small HUFF/CDIC encoder for round trips: a canonical code (longer codes
// numerically below shorter ones, as the format decodes them) over a
// dictionary of phrases: the 256 single bytes as leaves, words of the text
// as leaves, and words stored compressed with the same code, so that the
// decoder meets nested phrases. Records are padded with zero bits.
class HuffcdicTestEncoder {
public:
    explicit HuffcdicTestEncoder(const std::vector<std::string>& words) {
        // Lengths: four frequent words at 3 bits (half the code space), the
        // bytes at 10 bits (a quarter), the other words at 12 bits.
        for (size_t i = 0; i < words.size() && i < 1024 + 4; ++i)
            phrases_.push_back({words[i], i < 4 ? 3u : 12u, i >= 4 && i % 2 == 1});
        for (int b = 0; b < 256; ++b) phrases_.push_back({std::string(1, static_cast<char>(b)), 10u, false});
        std::stable_sort(phrases_.begin(), phrases_.end(),
                         [](const Phrase& a, const Phrase& b) { return a.length < b.length; });
        for (size_t i = 0; i < phrases_.size(); ++i) byText_[phrases_[i].text] = i;
        AssignCodes();
    }

    // The HUFF record.
    std::string Huff() const {
        std::string r = std::string("HUFF") + U32(24) + U32(24) + U32(24 + 1024);
        r.resize(24 + 1024 + 256, '\0');
        for (uint32_t t = 0; t < 256; ++t) {
            // The code covering these top eight bits, when it is 8 bits or shorter.
            uint32_t v = 1;  // not terminal, start at length 1
            for (uint32_t length = 1; length <= 8; ++length) {
                const uint32_t prefix = t >> (8 - length);
                if (count_[length] && prefix >= minimum_[length] && prefix < minimum_[length] + count_[length]) {
                    v = length | 0x80 | (maximum_[length] << 8);
                    break;
                }
            }
            PutU32(r, 24 + 4 * t, v);
        }
        for (uint32_t length = 1; length <= 32; ++length) {
            PutU32(r, 24 + 1024 + 8 * (length - 1), minimum_[length]);
            PutU32(r, 24 + 1024 + 8 * (length - 1) + 4, maximum_[length]);
        }
        return r;
    }

    // The CDIC records, 2^bits phrases each.
    std::vector<std::string> Cdic(uint32_t bits = 8) const {
        std::vector<std::string> records;
        const size_t per = size_t{1} << bits;
        for (size_t first = 0; first < phrases_.size(); first += per) {
            const size_t count = std::min(per, phrases_.size() - first);
            std::string offsets, data;
            for (size_t i = first; i < first + count; ++i) {
                std::string stored = phrases_[i].compressed ? Encode(SplitIntoBytes(phrases_[i].text)) : phrases_[i].text;
                PutU16(offsets, offsets.size(), static_cast<uint16_t>(2 * count + data.size()));
                std::string word;
                PutU16(word, 0, static_cast<uint16_t>(stored.size() | (phrases_[i].compressed ? 0 : 0x8000)));
                data += word + stored;
            }
            std::string r = std::string("CDIC") + U32(16) + U32(static_cast<uint32_t>(phrases_.size())) + U32(bits);
            records.push_back(r + offsets + data);
        }
        return records;
    }

    // One text record: the text as phrases (words where they match, else bytes).
    std::string EncodeText(std::string_view text) const {
        std::vector<size_t> symbols;
        for (size_t i = 0; i < text.size();) {
            size_t best = 0, bestLength = 0;
            for (size_t length = std::min<size_t>(16, text.size() - i); length >= 2; --length) {
                auto found = byText_.find(std::string(text.substr(i, length)));
                if (found != byText_.end()) {
                    best = found->second;
                    bestLength = length;
                    break;
                }
            }
            if (bestLength == 0) {
                best = byText_.at(std::string(1, text[i]));
                bestLength = 1;
            }
            symbols.push_back(best);
            i += bestLength;
        }
        return Encode(symbols);
    }

    size_t PhraseCount() const { return phrases_.size(); }

private:
    struct Phrase {
        std::string text;
        uint32_t length;
        bool compressed;
    };

    std::vector<size_t> SplitIntoBytes(const std::string& text) const {
        std::vector<size_t> symbols;
        for (char c : text) symbols.push_back(byText_.at(std::string(1, c)));
        return symbols;
    }

    void AssignCodes() {
        // Codes of each length count down from the top of what is left.
        uint64_t next = 1;  // the exclusive top at length 0
        size_t index = 0;
        for (uint32_t length = 1; length <= 32; ++length) {
            next <<= 1;
            uint32_t count = 0;
            const size_t first = index;
            while (index < phrases_.size() && phrases_[index].length == length) ++count, ++index;
            count_[length] = count;
            minimum_[length] = static_cast<uint32_t>(next - count);
            // index = maximum - code: the first phrase of the length takes the top code.
            maximum_[length] = static_cast<uint32_t>(next - 1 + first);
            for (size_t i = first; i < index; ++i) code_.push_back(static_cast<uint32_t>(next - 1 - (i - first)));
            next -= count;
            if (length == 12) {
                // The rest of the code space belongs to no phrase: zero padding bits fall there.
                minimum_[length] = 0;
                for (uint32_t longer = length + 1; longer <= 32; ++longer) minimum_[longer] = 0, maximum_[longer] = 0;
                break;
            }
        }
    }

    std::string Encode(const std::vector<size_t>& symbols) const {
        std::string out;
        uint64_t buffer = 0;
        int bits = 0;
        for (size_t symbol : symbols) {
            buffer = (buffer << phrases_[symbol].length) | code_[symbol];
            bits += static_cast<int>(phrases_[symbol].length);
            while (bits >= 8) {
                out += static_cast<char>(buffer >> (bits - 8));
                bits -= 8;
            }
        }
        if (bits > 0) out += static_cast<char>(buffer << (8 - bits));
        return out;
    }

    std::vector<Phrase> phrases_;
    std::map<std::string, size_t> byText_;
    std::vector<uint32_t> code_;
    uint32_t count_[33] = {};
    uint32_t minimum_[33] = {};
    uint32_t maximum_[33] = {};
};

}  // namespace Folionix::Testing
