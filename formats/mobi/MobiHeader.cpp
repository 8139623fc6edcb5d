/*
 * Turns a book's header record into record numbers, flags and an inflator, then reads the metadata
 * and the text they lead to. The constructor goes from the fields shared with PalmDOC to the
 * compression, and for a MOBI header on to the encoding, name, EXTH block and indexes; values set
 * early are defaults that later fields replace. ReadMobiMetadata parses the EXTH block cut out by
 * the constructor, and ReadMobiText trims and inflates the text records that follow the header
 * record. A record number of -1 means there is no such record.
 */
#include "formats/mobi/MobiHeader.h"

#include <bit>

#include "formats/FormatErrors.h"
#include "formats/mobi/HuffcdicInflator.h"
#include "formats/mobi/MobiTables.h"
#include "formats/mobi/TextInflators.h"

namespace Folionix {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr size_t kPalmNameLength = 32;

// A field that lies beyond a short header record: the header of an older
// producer simply ends before it.
uint32_t OptionalU32(const ByteSpan& record, int64_t offset, uint32_t fallback = kNone) {
    // All four bytes must be present: a field at 244 needs a record of at least 248 bytes.
    if (offset < 0 || offset + 4 > record.Length()) return fallback;
    return MobiBytes::ReadUInt32BE(record, offset);
}

}  // namespace

MobiHeader::~MobiHeader() = default;
MobiHeader::MobiHeader(MobiHeader&&) noexcept = default;

int32_t MobiHeader::RecordNumber(uint32_t value, bool relative) const {
    // Absent numbers and numbers beyond the table both become -1, so callers test for a negative
    // value alone. Relative to a header at record 120, the value 5 means record 125, or -1 if the
    // table ends at 124.
    if (value == kNone) return -1;
    const int64_t absolute = int64_t{value} + (relative ? recordIndex_ : 0);
    if (absolute >= sections_.Count()) return -1;
    return static_cast<int32_t>(absolute);
}

MobiHeader::MobiHeader(const SectionCollection& sections, int32_t recordIndex)
    : sections_(sections), recordIndex_(recordIndex) {
    if (recordIndex < 0 || recordIndex >= sections.Count())
        throw BookFormatException("The book has no header record " + std::to_string(recordIndex));
    record_ = sections.Record(recordIndex);

    // The "MOBI" mark decides, not the database type: a TEXtREAd database may carry a MOBI header,
    // while a BOOKMOBI database without the mark is refused.
    if (record_.Length() > 20 && MobiBytes::AsChars(record_).substr(16, 4) == "MOBI") {
        isMobi_ = true;
    } else if (sections.TypeAndCreator() != "TEXtREAd") {
        throw BookFormatException("The first record is neither a MOBI nor a PalmDOC header");
    }

    textRecordCount_ = MobiBytes::ReadUInt16BE(record_, 8);
    // Text records run from recordIndex + 1 to recordIndex + count, so 10 of them behind record 0
    // need a table of at least 11. Later reads of text records rely on this check.
    if (int64_t{recordIndex} + textRecordCount_ >= sections.Count())
        throw BookFormatException("The book names " + std::to_string(textRecordCount_) +
                                  " text records, more than its record table holds");
    // These values serve a PalmDOC header, which has no length field of its own; a MOBI header
    // overwrites them below.
    headerLength_ = static_cast<uint32_t>(std::max(0, record_.Length() - 16));
    exthOffset_ = int64_t{headerLength_} + 16;
    firstImageRecord_ = RecordNumber(static_cast<uint32_t>(textRecordCount_ + 1));
    firstNonBookRecord_ = firstImageRecord_;

    // The database name is padded with NUL bytes, which no XML text may hold.
    std::string_view name = sections.Name();
    // Without a NUL, find returns a huge value and the minimum falls back to the full 32 bytes.
    name = name.substr(0, std::min(name.find('\0'), kPalmNameLength));
    fullName_ = MobiBytes::DecodeBytes(MobiEncoding::Windows1252, name);

    if (textRecordCount_ > 0) firstTextBytes_ = MobiBytes::TakeBytes(sections.Record(recordIndex + 1), 4);

    compression_ = MobiBytes::ReadUInt16BE(record_, 0);
    switch (compression_) {
        case IInflator::Uncompressed:
            inflator_ = std::make_unique<UncompressedInflator>();
            break;
        case IInflator::Palmdoc:
            inflator_ = std::make_unique<PalmdocInflator>();
            break;
        case IInflator::Huffcdic: {
            auto huffcdic = std::make_unique<HuffcdicInflator>();
            // The HUFF record number is relative to this header, and the count includes it: HUFF
            // at 200 with a count of 3 means CDIC records 201 and 202. The HUFF table is loaded
            // before them.
            const int64_t huff = int64_t{MobiBytes::ReadUInt32BE(record_, 112)} + recordIndex;
            const int64_t count = MobiBytes::ReadUInt32BE(record_, 116);
            if (count < 1 || huff >= sections.Count() || count > sections.Count() - huff)
                throw BookFormatException("The HUFF and CDIC records lie outside the record table");
            huffcdic->LoadHuff(sections.Record(static_cast<int32_t>(huff)));
            for (int64_t i = 1; i < count; ++i) huffcdic->LoadCdic(sections.Record(static_cast<int32_t>(huff + i)));
            inflator_ = std::move(huffcdic);
            break;
        }
        default:
            throw BookFormatException("Unknown text compression " + std::to_string(compression_));
    }

    if (!isMobi_) {
        // A PalmDOC header keeps the reading position where a MOBI header
        // keeps its encryption type; an encrypted PalmDOC book holds there a
        // value no position can take, one beyond the end of its text.
        encrypted_ = OptionalU32(record_, 12, 0) > OptionalU32(record_, 4, 0);
        return;
    }
    encryptionType_ = MobiBytes::ReadUInt16BE(record_, 12);
    encrypted_ = encryptionType_ != 0;

    // From here on the reads are mandatory up to byte 40; a MOBI record cut short before that
    // throws instead of falling back to defaults.
    headerLength_ = MobiBytes::ReadUInt32BE(record_, 20);
    mobiType_ = MobiBytes::ReadUInt32BE(record_, 24);
    textEncoding_ = MobiBytes::ReadUInt32BE(record_, 28);
    uniqueId_ = MobiBytes::ReadUInt32BE(record_, 32);
    fileVersion_ = MobiBytes::ReadUInt32BE(record_, 36);
    encoding_ = MobiBytes::EncodingOfCode(textEncoding_);

    const uint32_t nameOffset = OptionalU32(record_, 84, 0);
    const uint32_t nameLength = OptionalU32(record_, 88, 0);
    // A name that is empty or does not fit in the record leaves the database name in place.
    if (nameLength > 0 && int64_t{nameOffset} + nameLength <= record_.Length()) {
        fullName_ = MobiBytes::DecodeXmlEntities(MobiBytes::DecodeBytes(
            encoding_, MobiBytes::SliceChecked(record_, nameOffset, nameLength)));
    }

    // The header length is counted from the "MOBI" mark, 16 bytes into the record, so a length of
    // 232 puts the EXTH block at 248.
    exthOffset_ = int64_t{headerLength_} + 16;
    hasExth_ = (OptionalU32(record_, 128, 0) & 0x40) != 0;
    if (hasExth_) {
        // The length is rounded up to a multiple of 4, so 333 becomes 336, then capped at what the
        // record holds. If the block would start beyond the record, exthBytes_ is left as it was
        // while hasExth_ remains set.
        const uint32_t length = OptionalU32(record_, exthOffset_ + 4, 0);
        // A block that claims more than its record holds is read as far as it goes.
        const int64_t rounded = (int64_t{length} + 3) / 4 * 4;
        const int64_t available = std::max<int64_t>(0, record_.Length() - exthOffset_);
        if (exthOffset_ <= record_.Length())
            exthBytes_ = MobiBytes::SliceChecked(record_, exthOffset_, std::min(rounded, available));
    }

    // A header too short for these fields gives -1 here, replacing the guess made from the text
    // record count.
    firstImageRecord_ = RecordNumber(OptionalU32(record_, 108));
    firstNonBookRecord_ = RecordNumber(OptionalU32(record_, 80));

    // Text starting with "%MOP" is not Mobipocket markup, so the index and KF8 fields below keep
    // their initial values.
    if (MobiBytes::StartsWithAscii(firstTextBytes_, "%MOP")) return;

    if (fileVersion_ < 8) {
        orthographicIndex_ = RecordNumber(OptionalU32(record_, 40));
        inflectionIndex_ = RecordNumber(OptionalU32(record_, 44));
    }
    // The index field at 244 ends at 248. A header length of 228 gives 244 and stops here; 232
    // gives 248 and goes on.
    if (int64_t{headerLength_} + 16 < 248) return;
    ncxIndex_ = RecordNumber(OptionalU32(record_, 244));

    // A header anywhere but in record 0 is taken for the KF8 part of a combined file, whatever
    // version it states. That is why the dictionary indexes, possibly set above for a version
    // below 8, are cleared again.
    isKf8_ = recordIndex != 0 || fileVersion_ == 8;
    if (isKf8_) {
        skeletonIndex_ = RecordNumber(OptionalU32(record_, 252));
        fragmentIndex_ = RecordNumber(OptionalU32(record_, 248));
        guideIndex_ = RecordNumber(OptionalU32(record_, 260));
        orthographicIndex_ = -1;
        inflectionIndex_ = -1;
        fdstCount_ = OptionalU32(record_, 196, 0);
        // With at most one section the text needs no splitting, so the FDST record number is
        // ignored.
        fdstRecord_ = fdstCount_ <= 1 ? -1 : RecordNumber(OptionalU32(record_, 192));
    }
}

// ---- Metadata ------------------------------------------------------------------

std::optional<std::string> MobiLanguageTag(const MobiHeader& header, int64_t offset) {
    // Splits a four-byte locale field into language and sublanguage, skipping its first byte. For
    // 00 00 04 09 the language is 9 and the sublanguage 4 >> 2 = 1; the low two bits of the second
    // byte would add 64 for each unit. Gives none when the field is absent or the table has no tag
    // for the pair.
    const ByteSpan& record = header.Record();
    if (offset < 0 || offset + 4 > record.Length()) return std::nullopt;
    const uint8_t b1 = MobiBytes::ReadByte(record, offset + 1);
    const uint8_t b2 = MobiBytes::ReadByte(record, offset + 2);
    const uint8_t b3 = MobiBytes::ReadByte(record, offset + 3);
    const uint32_t subLanguage = (uint32_t{b1 & 3u} << 6) | (b2 >> 2);
    std::optional<std::string_view> tag = MobiLocaleTag(b3, subLanguage);
    if (!tag) return std::nullopt;
    return std::string(*tag);
}

// Clears and refills the header's own map and returns a reference to it, so a later call changes
// what earlier callers hold. EXTH records are collected first and the values from fixed header
// fields are set after them.
const MobiMetadata& ReadMobiMetadata(MobiHeader& header) {
    MobiMetadata& metadata = header.Metadata;
    metadata.clear();
    const ByteSpan& block = header.ExthBytes();
    if (header.HasExth() && block.Length() >= 12) {
        const uint32_t count = MobiBytes::ReadUInt32BE(block, 8);
        int64_t at = 12;
        // A count with its top bit set is treated as damage, and no records are read.
        if ((count & 0x80000000u) == 0) {
            for (uint32_t i = 0; i < count && at + 8 <= block.Length(); ++i) {
                const int32_t type = static_cast<int32_t>(MobiBytes::ReadUInt32BE(block, at));
                const uint32_t size = MobiBytes::ReadUInt32BE(block, at + 4);
                if (size == 0) break;
                // The size includes the 8 bytes of type and size: 20 means 12 bytes of data. Sizes
                // 1 to 7 count as empty data, so the reading still moves on by 8.
                const int64_t dataLength = size < 8 ? 0 : int64_t{size} - 8;
                // A record that runs past its block ends the reading.
                if (dataLength > block.Length() - (at + 8)) break;
                const ByteSpan data = MobiBytes::SliceChecked(block, at + 8, dataLength);
                // The position advances before the type is looked up, so skipping an unknown type
                // still lands on the next record.
                at += 8 + dataLength;
                std::optional<MobiTagType> kind = ExthTypeTable(type);
                if (!kind) continue;
                std::optional<std::string> value;
                switch (*kind) {
                    case MobiTagType::String:
                        value = MobiBytes::DecodeBytes(header.Encoding(), data);
                        break;
                    case MobiTagType::Number:
                        // Numbers of 1, 2 or 4 bytes are accepted and other lengths yield no
                        // value. Four bytes are read as signed, so FF FF FF FF becomes "-1".
                        if (data.Length() == 1) value = std::to_string(data[0]);
                        else if (data.Length() == 2) value = std::to_string(MobiBytes::ReadUInt16BE(data, 0));
                        else if (data.Length() == 4)
                            value = std::to_string(static_cast<int32_t>(MobiBytes::ReadUInt32BE(data, 0)));
                        break;
                    case MobiTagType::Hex: {
                        static constexpr char digits[] = "0123456789abcdef";
                        std::string hex;
                        for (uint8_t b : data.AsSpan()) {
                            hex += digits[b >> 4];
                            hex += digits[b & 15];
                        }
                        value = std::move(hex);
                        break;
                    }
                    case MobiTagType::Unknown:
                        break;
                }
                // Repeated types keep all their values in file order, as with a book of several
                // authors.
                if (value) metadata[type].push_back(std::move(*value));
            }
        }
    }
    // Assignment replaces whatever the EXTH block supplied under these keys; the header fields
    // win.
    metadata[static_cast<int32_t>(MobiTag::Language)] = {MobiLanguageTag(header, 92).value_or("en")};
    metadata[static_cast<int32_t>(MobiTag::Codec)] = {std::string(header.CharsetName())};
    metadata[static_cast<int32_t>(MobiTag::Title)] = {header.FullName()};
    metadata[static_cast<int32_t>(MobiTag::UniqueID)] = {std::to_string(header.UniqueId())};
    if (header.OrthographicIndex() >= 0) {
        if (auto tag = MobiLanguageTag(header, 96)) metadata[static_cast<int32_t>(MobiTag::DictInLanguage)] = {*tag};
        if (auto tag = MobiLanguageTag(header, 100)) metadata[static_cast<int32_t>(MobiTag::DictOutLanguage)] = {*tag};
    }
    return metadata;
}

// ---- Text records ----------------------------------------------------------------

namespace {

// The size of the last trailing entry, read backwards from the record's end.
int64_t TrailingEntrySize(std::span<const uint8_t> bytes) {
    // Joins the low 7 bits of the last four bytes, starting over at a byte with its top bit set,
    // which marks the number's first byte. An ending of 81 02 gives 1 * 128 + 2 = 130. An empty
    // record gives 0.
    int64_t size = 0;
    const size_t from = bytes.size() > 4 ? bytes.size() - 4 : 0;
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] & 0x80) size = 0;
        size = (size << 7) | (bytes[i] & 0x7F);
    }
    return size;
}

}  // namespace

// Works in two passes: the first trims each record and adds up its inflated length, the second
// inflates them all into one buffer of that total size.
ByteSpan ReadMobiText(const MobiHeader& header) {
    const ByteSpan& record0 = header.Record();
    uint16_t flags = 0;
    if (header.Sections().TypeAndCreator() == "BOOKMOBI" && header.IsMobi()) {
        const uint32_t length = MobiBytes::ReadUInt32BE(record0, 20);
        const auto version = static_cast<int32_t>(OptionalU32(record0, 104, 0));
        // The flags at 0xF2 are trusted only from version 5 on and when both the stated header
        // length and the record reach them; otherwise nothing is trimmed.
        if (length >= 0xE4 && version >= 5 && record0.Length() >= 244) flags = MobiBytes::ReadUInt16BE(record0, 0xF2);
    }
    const bool multibyte = (flags & 1) != 0;
    int entries = 0;
    // Bit 0 is the multibyte flag, and each higher set bit stands for one trailing entry: flags of
    // 7 give two entries plus the multibyte bytes.
    for (uint32_t rest = flags; rest > 1; rest >>= 1)
        if (rest & 2) ++entries;

    std::vector<ByteSpan> records;
    records.reserve(static_cast<size_t>(header.TextRecordCount()));
    int64_t total = 0;
    int64_t stored = 0;
    IInflator& inflator = header.Inflator();
    for (int32_t i = 1; i <= header.TextRecordCount(); ++i) {
        ByteSpan record = header.Sections().Record(header.RecordIndex() + i);
        for (int k = 0; k < entries; ++k) {
            // The size covers its own bytes too, so cutting it off uncovers the end of the entry
            // before. An oversized value empties the record instead of going negative.
            const int64_t size = TrailingEntrySize(record.AsSpan());
            record = record.Slice(0, static_cast<int32_t>(std::max<int64_t>(0, record.Length() - size)));
        }
        if (multibyte && record.Length() > 0) {
            // These bytes lie before the trailing entries, so they can be found only once those
            // are gone. The low two bits of the last byte count the extra bytes besides itself: 02
            // removes 3.
            const int32_t size = (record[record.Length() - 1] & 3) + 1;
            record = record.Slice(0, std::max(0, record.Length() - size));
        }
        stored += record.Length();
        total += inflator.GetLength(record);
        // Checked after each record and before the buffer is allocated, so a tiny file cannot
        // demand huge memory. The extra 1 MiB spares small books the ratio test.
        if (total > MaxMobiTextLength || total > MaxMobiTextExpansion * stored + (1 << 20))
            throw BookFormatException("The book's text decompresses beyond any real book's size");
        records.push_back(record);
    }
    auto text = std::make_shared<ByteSpan::ByteArray>(static_cast<size_t>(total));
    size_t position = 0;
    for (const ByteSpan& record : records) inflator.Inflate(record, *text, position);
    // A shorter result would leave an unfilled tail in the text, and byte positions taken from the
    // indexes depend on exact lengths.
    if (position != static_cast<size_t>(total))
        throw BookFormatException("The book's text records decompress to another length than they promised");
    return ByteSpan(std::move(text));
}

}  // namespace Folionix
