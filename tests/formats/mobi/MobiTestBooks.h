/*
 * Builds MOBI books in memory for the tests, down to the single byte. The lowest helpers write
 * big-endian numbers and variable-width values; on them rest the functions that make one record
 * each, as a plain string. PalmDatabase joins such records in the order given and computes their
 * offsets. Record numbers and counts inside the records are taken as passed, so the caller must
 * keep them in step with that order, and can also set them wrong on purpose.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ByteSpan.h"

namespace Folionix::Testing {

// Writes big-endian: 0x0409 becomes 00 00 04 09. A string that is too short is first extended with
// zeros, so writing at its end appends.
inline void PutU32(std::string& bytes, size_t at, uint32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4, '\0');
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<char>(value >> (24 - 8 * k));
}
inline void PutU16(std::string& bytes, size_t at, uint16_t value) {
    if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value);
}
inline std::string U32(uint32_t value) {
    std::string bytes;
    PutU32(bytes, 0, value);
    return bytes;
}

// A Palm database of the given type and records; the name field holds
// "Test_Book" padded with NUL bytes.
inline ByteSpan::ByteArrayPtr PalmDatabase(std::string_view typeAndCreator, const std::vector<std::string>& records,
                                           std::string_view name = "Test_Book") {
    // The fixed header has 78 bytes. The name goes to offset 0 and must end before offset 60,
    // where the type starts.
    std::string bytes(78, '\0');
    bytes.replace(0, name.size(), name);
    // The type must have exactly eight characters; another length would shift the fields behind
    // it.
    bytes.replace(60, 8, typeAndCreator);
    PutU16(bytes, 76, static_cast<uint16_t>(records.size()));
    // The first record starts after the header, eight bytes per record in the list and two bytes
    // of padding: 88 for a single record. The padding is appended below and must match the 2 here.
    uint32_t offset = static_cast<uint32_t>(78 + 8 * records.size() + 2);
    for (size_t i = 0; i < records.size(); ++i) {
        bytes += U32(offset) + U32(static_cast<uint32_t>(i));
        offset += static_cast<uint32_t>(records[i].size());
    }
    bytes += std::string(2, '\0');
    for (const std::string& record : records) bytes += record;
    return std::make_shared<const ByteSpan::ByteArray>(bytes.begin(), bytes.end());
}

// Record 0 of a MOBI book, field by field. Record numbers are relative to
// the header record; 0xFFFFFFFF is none.
struct MobiRecord0 {
    uint16_t compression = 1;
    uint16_t textRecords = 1;
    uint16_t encryption = 0;
    // With the 16 bytes in front, 232 gives a header of 248 bytes. That just takes in ncx at 244,
    // while fragment and skeleton need at least 240.
    uint32_t headerLength = 232;
    uint32_t encoding = 65001;
    uint32_t uniqueId = 42;
    uint32_t version = 6;
    uint32_t orthographic = 0xFFFFFFFF;
    uint32_t inflection = 0xFFFFFFFF;
    uint32_t firstNonBook = 0xFFFFFFFF;
    uint32_t locale = 0x0409;
    uint32_t inputLanguage = 0;
    uint32_t outputLanguage = 0;
    uint32_t minVersion = 6;
    uint32_t firstImage = 0xFFFFFFFF;
    uint32_t huffRecord = 0;
    uint32_t huffCount = 0;
    uint32_t fdst = 0xFFFFFFFF;
    uint32_t fdstCount = 0;
    uint16_t extraFlags = 0;
    uint32_t ncx = 0xFFFFFFFF;
    uint32_t fragment = 0xFFFFFFFF;
    uint32_t skeleton = 0xFFFFFFFF;
    // Pairs of type and raw data, written in this order; a type may occur more than once.
    std::vector<std::pair<uint32_t, std::string>> exth;
    std::string fullName = "A Book";

    std::string Bytes() const {
        std::string r(16 + headerLength, '\0');
        PutU16(r, 0, compression);
        PutU16(r, 8, textRecords);
        PutU16(r, 12, encryption);
        r.replace(16, 4, "MOBI");
        PutU32(r, 20, headerLength);
        PutU32(r, 24, 2);
        PutU32(r, 28, encoding);
        PutU32(r, 32, uniqueId);
        PutU32(r, 36, version);
        PutU32(r, 40, orthographic);
        PutU32(r, 44, inflection);
        PutU32(r, 80, firstNonBook);
        PutU32(r, 92, locale);
        PutU32(r, 96, inputLanguage);
        PutU32(r, 100, outputLanguage);
        PutU32(r, 104, minVersion);
        PutU32(r, 108, firstImage);
        PutU32(r, 112, huffRecord);
        PutU32(r, 116, huffCount);
        PutU32(r, 128, exth.empty() ? 0 : 0x50);
        // Fields in the later part are written only if the header reaches that far, because PutU32
        // would otherwise lengthen the string.
        if (r.size() >= 200) {
            PutU32(r, 192, fdst);
            PutU32(r, 196, fdstCount);
        }
        if (r.size() >= 244) PutU16(r, 242, extraFlags);
        if (r.size() >= 248) PutU32(r, 244, ncx);
        if (r.size() >= 256) {
            PutU32(r, 248, fragment);
            PutU32(r, 252, skeleton);
        }
        // The writes without a check may have extended a short header. This cuts it back to its
        // declared length, where the EXTH block or the name must start.
        r.resize(16 + headerLength);
        if (!exth.empty()) {
            std::string block = "EXTH" + U32(0) + U32(static_cast<uint32_t>(exth.size()));
            // An entry's length includes its own type and length fields: "Jane" is stored with 12.
            for (const auto& [type, data] : exth) block += U32(type) + U32(static_cast<uint32_t>(data.size() + 8)) + data;
            while (block.size() % 4) block += '\0';
            // The length was left as zero above and is filled in after the padding, which it
            // includes.
            PutU32(block, 4, static_cast<uint32_t>(block.size()));
            r += block;
        }
        // Has to come after the EXTH block is appended, since the name starts where the record
        // ends at this point.
        PutU32(r, 84, static_cast<uint32_t>(r.size()));
        PutU32(r, 88, static_cast<uint32_t>(fullName.size()));
        r += fullName + std::string(4, '\0');
        return r;
    }
};

// A forward variable-width value: seven bits per byte, bit 7 on the last.
inline std::string Varint(uint32_t value) {
    // The last byte is made first and higher groups of seven bits go in front: 300 is 2 * 128 + 44
    // and becomes 02 AC. Zero still takes one byte, 80.
    std::string bytes(1, static_cast<char>((value & 0x7F) | 0x80));
    for (value >>= 7; value; value >>= 7) bytes.insert(bytes.begin(), static_cast<char>(value & 0x7F));
    return bytes;
}

// A main INDX record with its tag layout (rows of tag, values per entry, mask, end flag).
inline std::string IndexMainRecord(uint32_t entryRecords, uint32_t stringRecords,
                                   const std::vector<std::vector<uint8_t>>& rows, uint32_t controlBytes = 1,
                                   uint32_t encoding = 65001) {
    std::string r = "INDX";
    r.resize(192, '\0');
    // The header length doubles as the offset of the tag layout, which is appended right behind
    // the 192 bytes.
    PutU32(r, 4, 192);
    PutU32(r, 24, entryRecords);
    PutU32(r, 28, encoding);
    PutU32(r, 52, stringRecords);
    // The length counts four bytes per row, so a row must have exactly four values.
    std::string tagx = "TAGX" + U32(static_cast<uint32_t>(12 + 4 * rows.size())) + U32(controlBytes);
    for (const auto& row : rows) tagx += std::string(row.begin(), row.end());
    return r + tagx;
}

// An INDX entry record of (name, tag bytes: control bytes then values) entries.
inline std::string IndexEntryRecord(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string r = "INDX";
    r.resize(192, '\0');
    std::vector<uint16_t> positions;
    for (const auto& [name, tags] : entries) {
        // Taken before the entry is written, as the offset of its name length byte. The first
        // entry is at 192; with a two-letter name and five tag bytes the next is at 200.
        positions.push_back(static_cast<uint16_t>(r.size()));
        // The name length is a single byte, so names must stay below 256 bytes.
        r += static_cast<char>(name.size());
        r += name + tags;
    }
    while (r.size() % 4) r += '\0';
    // The position list starts on a multiple of four, and its offset is known only after the
    // padding.
    PutU32(r, 20, static_cast<uint32_t>(r.size()));
    PutU32(r, 24, static_cast<uint32_t>(entries.size()));
    r += "IDXT";
    for (uint16_t position : positions) PutU16(r, r.size(), position);
    return r;
}

// A string (CNCX) record.
inline std::string StringRecord(const std::vector<std::string>& strings) {
    std::string r;
    // Strings follow each other without a terminator. An entry names its label by the offset of
    // the length byte, so that a five-letter first label puts the second at 6.
    for (const std::string& text : strings) r += Varint(static_cast<uint32_t>(text.size())) + text;
    return r;
}

// The table-of-contents layout: pos, len, label, level, first and last child.
inline std::vector<std::vector<uint8_t>> TocLayout() {
    // All six tags have one-bit masks in the same control byte, and the last row closes that byte.
    // TocEntry sets the bits and orders its values to match these rows, so the two must change
    // together.
    return {{1, 1, 0x01, 0}, {2, 1, 0x02, 0}, {3, 1, 0x04, 0}, {4, 1, 0x08, 0},
            {22, 1, 0x10, 0}, {23, 1, 0x20, 0}, {0, 0, 0, 1}};
}
// The tag bytes of one table-of-contents entry; a child of -1 is left out.
inline std::string TocEntry(uint32_t pos, uint32_t label, uint32_t level, int64_t child1 = -1, int64_t childn = -1) {
    uint8_t control = 0x01 | 0x02 | 0x04 | 0x08;
    // The values follow the row order; the length is fixed at 10.
    std::string values = Varint(pos) + Varint(10) + Varint(label) + Varint(level);
    if (child1 >= 0) {
        // Sets the bits of tags 22 and 23 together, so childn must be given whenever child1 is.
        // For children 1 to 1 the control byte becomes 0x3F and two more values follow.
        control |= 0x30;
        values += Varint(static_cast<uint32_t>(child1)) + Varint(static_cast<uint32_t>(childn));
    }
    return std::string(1, static_cast<char>(control)) + values;
}

}  // namespace Folionix::Testing
