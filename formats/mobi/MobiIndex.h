#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ByteSpan.h"
#include "formats/mobi/SectionCollection.h"

namespace Folionix {

// Tag byte -> its values in one index entry.
using MobiTagMap = std::map<uint8_t, std::vector<uint32_t>>;

// One entry of an index: its name and its tags.
struct SOutTableRecord {
    std::string Name;
    MobiTagMap Tags;
};

// Reads the index records of a book (a table of contents, a dictionary's
// headwords and inflections): a main INDX record with the tag layout, entry
// records and string records. Every count, position and record number comes
// from the file and is checked against the record or the table it names;
// damage fails with BookFormatException.
class MobiIndex {
public:
    static constexpr int32_t MinimumHeaderLength = 184;
    // More entries than this are no real book's.
    static constexpr size_t MaxEntries = 1'000'000;

    struct IndxHeader {
        uint32_t HeaderLength = 0;
        uint32_t IdxtPosition = 0;
        uint32_t Count = 0;
        uint32_t Encoding = 0;
        uint32_t StringRecordCount = 0;
        // The second ORDT table: entry-name bytes -> UTF-16 code units.
        std::optional<std::vector<uint16_t>> Ordt2;
    };

    struct TagRow {
        uint8_t Tag = 0;
        uint8_t ValuesPerEntry = 0;
        uint8_t Mask = 0;
        uint8_t EndFlag = 0;
    };
    struct TagLayout {
        uint32_t ControlByteCount = 0;
        std::vector<TagRow> Rows;
    };

    // One tag present in one entry: either a count of values or a count of bytes.
    struct ValuesRecord {
        uint8_t Tag = 0;
        uint32_t BytesCount = 0;
        uint32_t ValuesCount = 0;
    };

    struct Result {
        std::map<int64_t, ByteSpan> Strings;
        std::vector<SOutTableRecord> Entries;
        uint32_t Encoding = 65000;
    };

    explicit MobiIndex(SectionCollection sections) : sections_(std::move(sections)) {}

    // The index whose main record is mainRecord; -1 gives an empty result with the code 65000.
    Result Read(int32_t mainRecord) const;

    static IndxHeader ReadIndxHeader(const ByteSpan& record);
    // The tag layout at offset of the record; none ("TAGX" absent) gives no rows.
    static TagLayout ReadTagLayout(const ByteSpan& record, int64_t offset);
    // The tags of the entry whose tag bytes run from start to end of the record.
    static MobiTagMap ReadTagMap(const TagLayout& layout, const ByteSpan& record, int64_t start, int64_t end);
    // Offset -> string bytes of a string (CNCX) record.
    static std::map<int64_t, ByteSpan> ReadStringRecord(const ByteSpan& record);
    // A forward variable-width value at position, which moves past it; the
    // value must end before end.
    static uint32_t ReadForwardVarint(const ByteSpan& record, int64_t& position, int64_t end);
    // The entry positions of an entry record: count positions and the IDXT position as the last end.
    static std::vector<int64_t> EntryPositions(const ByteSpan& record, const IndxHeader& header);

    const SectionCollection& Sections() const { return sections_; }

private:
    SectionCollection sections_;
};

}  // namespace Folionix
