#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/mobi/MobiHeader.h"

namespace Folionix {

// One entry of a book's table-of-contents index.
struct MobiTocEntry {
    std::string Name;
    int64_t Pos = -1;
    int64_t Len = 0;
    int64_t Noffs = -1;
    std::string Text = "Unknown Text";
    int64_t Hlvl = -1;
    int64_t Koffs = -1;
    std::string Kind = "Unknown Kind";
    int64_t PosFid = -1;
    int64_t Parent = -1;
    int64_t Child1 = -1;
    int64_t Childn = -1;
    int64_t Num = 0;
};

// The table of contents of a Mobipocket book: read from its NCX index,
// written as the NCX document "toc.ncx". Child ranges come from the file: the
// written document is capped (MaxNcxLength, MaxDepth), so that overlapping or
// cyclic ranges cannot multiply it.
class NcxBuilder {
public:
    static constexpr size_t MaxNcxLength = 16u << 20;
    static constexpr int64_t MaxDepth = 64;
    // Entries looked at while writing, skipped ones included.
    static constexpr int64_t MaxVisits = 20'000'000;

    NcxBuilder(const MobiHeader& header, std::string contentPath);

    void Read();
    std::string Write(const std::string& title, const std::string& uniqueId);

    const std::vector<MobiTocEntry>& Entries() const { return entries_; }
    void SetEntries(std::vector<MobiTocEntry> entries) { entries_ = std::move(entries); }

private:
    void WriteLevel(std::string& out, int64_t level, int64_t from, int64_t to);

    const MobiHeader& header_;
    std::string contentPath_;
    std::vector<MobiTocEntry> entries_;
    int64_t depth_ = 0;
    int64_t playOrder_ = 0;
    int64_t visits_ = 0;
};

}  // namespace Folionix
