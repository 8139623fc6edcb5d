/*
 * Opens a Palm database held in memory, checks its record table once and then hands out records as
 * slices of the file. TryOpen settles the file's type before it judges the table, so a file of
 * another kind gives no value while a damaged book throws. Record relies on the offsets checked
 * there.
 */
#include "formats/mobi/SectionCollection.h"

#include <stdexcept>

#include "formats/FormatErrors.h"

namespace Folionix {

namespace {

constexpr size_t kNameLength = 32;
constexpr size_t kTypeOffset = 60;
constexpr size_t kTypeLength = 8;
constexpr size_t kCountOffset = 76;
constexpr size_t kTableOffset = 78;
constexpr size_t kTableEntryLength = 8;

// Big-endian: 00 00 01 2C gives 300. The caller makes sure that four bytes are there.
uint32_t ReadU32(const ByteSpan::ByteArray& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           uint32_t{bytes[at + 3]};
}

}  // namespace

std::optional<SectionCollection> SectionCollection::TryOpen(ByteSpan::ByteArrayPtr bytes) {
    if (!bytes || bytes->size() < kTypeOffset + kTypeLength) return std::nullopt;
    const ByteSpan::ByteArray& data = *bytes;
    std::string type(reinterpret_cast<const char*>(data.data()) + kTypeOffset, kTypeLength);
    if (type != "BOOKMOBI" && type != "TEXtREAd") return std::nullopt;

    if (data.size() < kTableOffset) throw BookFormatException("The Palm database header is cut short");
    const size_t count = (size_t{data[kCountOffset]} << 8) | data[kCountOffset + 1];
    // The count has 16 bits, so the product cannot overflow. Two records need 78 + 2 * 8 = 94
    // bytes.
    if (data.size() < kTableOffset + count * kTableEntryLength)
        throw BookFormatException("The Palm database record table runs past the end of the file");

    SectionCollection sections;
    sections.bytes_ = ByteSpan(bytes);  // std::invalid_argument beyond 2^31 - 1 bytes
    // This cast and those to int32_t below lose nothing, because ByteSpan has already refused
    // larger files.
    const auto length = static_cast<uint32_t>(data.size());
    sections.offsets_.reserve(count + 1);
    uint32_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t offset = ReadU32(data, kTableOffset + i * kTableEntryLength);
        // An offset equal to the file's length or to the previous offset is allowed and makes an
        // empty record.
        if (offset > length)
            throw BookFormatException("Palm database record " + std::to_string(i) + " starts beyond the end of the file");
        if (offset < previous)
            throw BookFormatException("Palm database record " + std::to_string(i) + " starts before the record ahead of it");
        sections.offsets_.push_back(static_cast<int32_t>(offset));
        previous = offset;
    }
    // The closing entry gives the last record an end: with offsets 100 and 250 in a file of 400
    // bytes, Record(1) covers 250 to 400.
    sections.offsets_.push_back(static_cast<int32_t>(length));
    sections.name_.assign(reinterpret_cast<const char*>(data.data()), kNameLength);
    sections.typeAndCreator_ = std::move(type);
    return sections;
}

ByteSpan SectionCollection::Record(int32_t index) const {
    if (index < 0 || index >= Count()) throw std::out_of_range("Palm database record index out of range");
    return bytes_.Slice(offsets_[static_cast<size_t>(index)], offsets_[static_cast<size_t>(index) + 1]);
}

}  // namespace Folionix
