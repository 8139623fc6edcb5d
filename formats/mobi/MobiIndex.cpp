/*
 * Turns the index records of a book into named entries, each with a map from tag to numbers, and a
 * table of strings keyed by offset. Read drives the work: the main record gives the counts, the
 * character table and the tag layout, the string records are collected next although they lie
 * after the entry records, and then each entry record is cut into entries. The helpers are static
 * and keep no state, so positions pass between them as arguments.
 */
#include "formats/mobi/MobiIndex.h"

#include <bit>

#include "formats/FormatErrors.h"
#include "formats/mobi/MobiBytes.h"
#include "platform/Text.h"

namespace Folionix {

using MobiBytes::ReadByte;
using MobiBytes::ReadUInt16BE;
using MobiBytes::ReadUInt32BE;

MobiIndex::IndxHeader MobiIndex::ReadIndxHeader(const ByteSpan& record) {
    if (record.Length() < MinimumHeaderLength) throw BookFormatException("An index record is cut short");
    IndxHeader header;
    header.HeaderLength = ReadUInt32BE(record, 4);
    header.IdxtPosition = ReadUInt32BE(record, 20);
    header.Count = ReadUInt32BE(record, 24);
    header.Encoding = ReadUInt32BE(record, 28);
    header.StringRecordCount = ReadUInt32BE(record, 52);
    const uint32_t ordtTables = ReadUInt32BE(record, 164);
    const uint32_t ordtEntries = ReadUInt32BE(record, 168);
    // With code 65002 and no entries the table is present but empty, and Read then rejects a name
    // that has bytes.
    if (header.Encoding == 65002 || ordtTables != 0 || ordtEntries > 0) {
        const int64_t second = int64_t{ReadUInt32BE(record, 176)} + 4;
        // Bounding the count before the vector is made keeps a damaged one from asking for
        // gigabytes.
        if (ordtEntries > static_cast<uint32_t>(record.Length()))
            throw BookFormatException("An index's ORDT table runs past its record");
        std::vector<uint16_t> table(ordtEntries);
        for (uint32_t i = 0; i < ordtEntries; ++i) table[i] = ReadUInt16BE(record, second + 2 * int64_t{i});
        header.Ordt2 = std::move(table);
    }
    return header;
}

MobiIndex::TagLayout MobiIndex::ReadTagLayout(const ByteSpan& record, int64_t offset) {
    TagLayout layout;
    if (offset < 0 || offset + 12 > record.Length() ||
        MobiBytes::AsChars(record).substr(static_cast<size_t>(offset), 4) != "TAGX")
        return layout;
    const uint32_t firstEntry = ReadUInt32BE(record, offset + 4);
    layout.ControlByteCount = ReadUInt32BE(record, offset + 8);
    if (firstEntry < 12) return layout;
    // The value counts from the TAGX mark and so includes the 12 bytes before the rows: 32 gives
    // (32 - 12) / 4 = 5 rows.
    const int64_t rows = (int64_t{firstEntry} - 12) / 4;
    MobiBytes::SliceChecked(record, offset + 12, rows * 4);
    for (int64_t i = 0; i < rows; ++i) {
        const int64_t at = offset + 12 + 4 * i;
        layout.Rows.push_back(
            TagRow{ReadByte(record, at), ReadByte(record, at + 1), ReadByte(record, at + 2), ReadByte(record, at + 3)});
    }
    return layout;
}

// Seven bits come from each byte, highest group first, and a set top bit marks the last byte: 0x04
// 0x91 gives 4 * 128 + 17 = 529. A sixth byte is refused; five hold 35 bits, of which the cast
// keeps the low 32.
uint32_t MobiIndex::ReadForwardVarint(const ByteSpan& record, int64_t& position, int64_t end) {
    uint64_t value = 0;
    for (int count = 0;; ++count) {
        if (position >= end || count >= 5) throw BookFormatException("A variable-width value in an index is unterminated");
        const uint8_t b = ReadByte(record, position++);
        value = (value << 7) | (b & 0x7F);
        if (b & 0x80) break;
    }
    return static_cast<uint32_t>(value);
}

// Works in two passes because an entry stores its control bytes first, then the byte lengths of
// the tags that have one, then the values of its tags. The first pass has to go through the rows
// to the end and move data past those lengths before the second can read a value.
MobiTagMap MobiIndex::ReadTagMap(const TagLayout& layout, const ByteSpan& record, int64_t start, int64_t end) {
    MobiTagMap tags;
    if (end > record.Length() || start > end) throw BookFormatException("An index entry runs past its record");
    int64_t data = start + layout.ControlByteCount;
    size_t controlIndex = 0;
    std::vector<ValuesRecord> present;
    for (const TagRow& row : layout.Rows) {
        if (row.EndFlag == 1) {
            ++controlIndex;
            continue;
        }
        const int64_t controlAt = start + static_cast<int64_t>(controlIndex);
        if (controlAt >= end) throw BookFormatException("An index entry's control bytes run past the entry");
        uint32_t mask = row.Mask;
        uint32_t value = ReadByte(record, controlAt) & mask;
        // A row with mask 0 also leaves here, so the shifting loop below is sure to meet a set
        // bit.
        if (value == 0) continue;
        // When a field of several bits has them all set, a byte length stored in the entry takes
        // the place of a count.
        if (value == mask && std::popcount(mask) > 1) {
            present.push_back(ValuesRecord{row.Tag, ReadForwardVarint(record, data, end), 0});
        } else if (value == mask) {
            present.push_back(ValuesRecord{row.Tag, 0, row.ValuesPerEntry});
        } else {
            // Brings the field down to bit 0 to read it as a count: mask 0x0C with value 0x08
            // becomes 2, and with 3 values per entry 6 values are read.
            while ((mask & 1) == 0) {
                mask >>= 1;
                value >>= 1;
            }
            present.push_back(ValuesRecord{row.Tag, 0, value * row.ValuesPerEntry});
        }
    }
    for (const ValuesRecord& tag : present) {
        std::vector<uint32_t> values;
        if (tag.ValuesCount > 0 || tag.BytesCount == 0) {
            for (uint32_t i = 0; i < tag.ValuesCount; ++i) values.push_back(ReadForwardVarint(record, data, end));
        } else {
            // The last value may end beyond until, and data then stays where that value ended; the
            // hard limit is end.
            const int64_t until = data + tag.BytesCount;
            while (data < until) values.push_back(ReadForwardVarint(record, data, end));
        }
        tags[tag.Tag] = std::move(values);
    }
    return tags;
}

// The key is the offset of a string's length prefix, not of its text. A zero byte where a prefix
// would start ends the strings; an empty string has the prefix 0x80 and is kept.
std::map<int64_t, ByteSpan> MobiIndex::ReadStringRecord(const ByteSpan& record) {
    std::map<int64_t, ByteSpan> strings;
    int64_t offset = 0;
    while (offset < record.Length() && record[static_cast<int32_t>(offset)] != 0) {
        const int64_t at = offset;
        const uint32_t length = ReadForwardVarint(record, offset, record.Length());
        if (length > static_cast<uint32_t>(record.Length() - offset))
            throw BookFormatException("A string of an index runs past its record");
        strings[at] = MobiBytes::SliceChecked(record, offset, length);
        offset += length;
    }
    return strings;
}

// Positions 192 and 210 with the IDXT at 230 give the entries 192 to 210 and 210 to 230. A count
// of 0 leaves the IDXT position alone, hence no entry.
std::vector<int64_t> MobiIndex::EntryPositions(const ByteSpan& record, const IndxHeader& header) {
    const int64_t idxt = header.IdxtPosition;
    if (header.Count > static_cast<uint32_t>(record.Length()))
        throw BookFormatException("An index record counts more entries than it can hold");
    std::vector<int64_t> positions;
    positions.reserve(header.Count + 1);
    for (uint32_t k = 0; k < header.Count; ++k) positions.push_back(ReadUInt16BE(record, idxt + 4 + 2 * int64_t{k}));
    positions.push_back(idxt);
    for (size_t k = 0; k + 1 < positions.size(); ++k)
        if (positions[k] > positions[k + 1] || positions[k + 1] > record.Length())
            throw BookFormatException("An index entry runs past its record");
    return positions;
}

MobiIndex::Result MobiIndex::Read(int32_t mainRecord) const {
    Result result;
    if (mainRecord < 0) return result;
    if (mainRecord >= sections_.Count()) throw BookFormatException("An index names a record beyond the table");
    const ByteSpan main = sections_.Record(mainRecord);
    const IndxHeader header = ReadIndxHeader(main);
    result.Encoding = header.Encoding;
    const int64_t count = header.Count;
    if (count > sections_.Count() - int64_t{mainRecord} - 1)
        throw BookFormatException("An index names more entry records than the book holds");

    for (int64_t j = 0; j < header.StringRecordCount; ++j) {
        const int64_t number = int64_t{mainRecord} + count + 1 + j;
        if (number >= sections_.Count()) throw BookFormatException("An index names string records beyond the table");
        // Each string record's offsets are shifted by 0x10000 more than the last one's: offset 20
        // in the second record is stored as 65556.
        for (auto& [offset, bytes] : ReadStringRecord(sections_.Record(static_cast<int32_t>(number))))
            result.Strings.insert_or_assign(offset + j * 0x10000, bytes);
    }

    // The main record's layout serves all the entry records; when it has no rows, entries keep
    // their names and get empty tag maps.
    const TagLayout layout = ReadTagLayout(main, header.HeaderLength);
    for (int64_t r = mainRecord + 1; r <= mainRecord + count; ++r) {
        const ByteSpan record = sections_.Record(static_cast<int32_t>(r));
        const IndxHeader entryHeader = ReadIndxHeader(record);
        const std::vector<int64_t> positions = EntryPositions(record, entryHeader);
        for (size_t k = 0; k + 1 < positions.size(); ++k) {
            const int64_t s = positions[k];
            const int64_t e = positions[k + 1];
            const uint8_t nameLength = ReadByte(record, s);
            if (s + 1 + nameLength > e) throw BookFormatException("An index entry's name runs past the entry");
            const ByteSpan nameBytes = MobiBytes::SliceChecked(record, s + 1, nameLength);
            SOutTableRecord entry;
            if (header.Ordt2) {
                std::u16string name;
                for (uint8_t b : nameBytes.AsSpan()) {
                    if (b >= header.Ordt2->size()) throw BookFormatException("An index entry's name lies beyond its ORDT table");
                    name += static_cast<char16_t>((*header.Ordt2)[b]);
                }
                entry.Name = Text::ToUtf8(name);
            } else {
                entry.Name = nameBytes.ToString();
            }
            entry.Tags = ReadTagMap(layout, record, s + 1 + nameLength, e);
            result.Entries.push_back(std::move(entry));
            if (result.Entries.size() > MaxEntries) throw BookFormatException("An index holds too many entries");
        }
    }
    return result;
}

}  // namespace Folionix
