#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ByteSpan.h"
#include "formats/mobi/IInflator.h"
#include "formats/mobi/MobiBytes.h"
#include "formats/mobi/SectionCollection.h"

namespace Folionix {

// A book's metadata: EXTH record type (or a negative MobiTag) -> values in file order.
using MobiMetadata = std::map<int32_t, std::vector<std::string>>;

// The header record (record 0, or the first record of a KF8 part) of a
// Mobipocket or PalmDOC book as read. Every record number it answers is
// absolute and names a record of the table, or is -1; numbers the file gives
// beyond the table become -1. BookFormatException for a record that is
// neither MOBI nor PalmDOC, an unknown compression, a field outside its
// record, or text records the table does not hold.
class MobiHeader {
public:
    MobiHeader(const SectionCollection& sections, int32_t recordIndex);
    ~MobiHeader();
    MobiHeader(MobiHeader&&) noexcept;

    const SectionCollection& Sections() const { return sections_; }
    int32_t RecordIndex() const { return recordIndex_; }
    const ByteSpan& Record() const { return record_; }

    bool IsMobi() const { return isMobi_; }
    bool IsKf8() const { return isKf8_; }
    int32_t Compression() const { return compression_; }
    int32_t TextRecordCount() const { return textRecordCount_; }
    uint32_t HeaderLength() const { return headerLength_; }
    uint32_t MobiType() const { return mobiType_; }
    uint32_t TextEncodingCode() const { return textEncoding_; }
    uint32_t UniqueId() const { return uniqueId_; }
    uint32_t FileVersion() const { return fileVersion_; }
    // 0 for a PalmDOC book, whose header has no such field.
    int32_t EncryptionType() const { return encryptionType_; }
    // A MOBI book with an encryption type, or a PalmDOC book whose reading
    // position lies beyond the end of its text (where such a book keeps its
    // encryption); its text is never read.
    bool IsEncrypted() const { return encrypted_; }
    MobiEncoding Encoding() const { return encoding_; }
    std::string_view CharsetName() const { return MobiBytes::CharsetName(encoding_); }
    const std::string& FullName() const { return fullName_; }

    bool HasExth() const { return hasExth_; }
    int64_t ExthOffset() const { return exthOffset_; }
    const ByteSpan& ExthBytes() const { return exthBytes_; }
    const ByteSpan& FirstTextBytes() const { return firstTextBytes_; }

    int32_t FirstImageRecord() const { return firstImageRecord_; }
    int32_t FirstNonBookRecord() const { return firstNonBookRecord_; }
    int32_t NcxIndex() const { return ncxIndex_; }
    int32_t OrthographicIndex() const { return orthographicIndex_; }
    int32_t InflectionIndex() const { return inflectionIndex_; }
    int32_t SkeletonIndex() const { return skeletonIndex_; }
    int32_t FragmentIndex() const { return fragmentIndex_; }
    int32_t GuideIndex() const { return guideIndex_; }
    int32_t FdstRecord() const { return fdstRecord_; }
    uint32_t FdstCount() const { return fdstCount_; }

    IInflator& Inflator() const { return *inflator_; }
    // A PalmDOC header names no encoding: the converter chooses one by the text.
    void SetEncoding(MobiEncoding encoding) { encoding_ = encoding; }

    // The metadata dictionary, once ReadMobiMetadata has filled it.
    MobiMetadata Metadata;

private:
    // A record number of the header made absolute; -1 for none or beyond the table.
    int32_t RecordNumber(uint32_t value, bool relative = true) const;

    SectionCollection sections_;
    int32_t recordIndex_;
    ByteSpan record_;
    bool isMobi_ = false;
    bool isKf8_ = false;
    int32_t compression_ = 0;
    int32_t textRecordCount_ = 0;
    uint32_t headerLength_ = 0;
    uint32_t mobiType_ = 3;
    uint32_t textEncoding_ = 1252;
    uint32_t uniqueId_ = 0;
    uint32_t fileVersion_ = 0;
    int32_t encryptionType_ = 0;
    bool encrypted_ = false;
    MobiEncoding encoding_ = MobiEncoding::Windows1252;
    std::string fullName_;
    bool hasExth_ = false;
    int64_t exthOffset_ = 0;
    ByteSpan exthBytes_;
    ByteSpan firstTextBytes_;
    int32_t firstImageRecord_ = -1;
    int32_t firstNonBookRecord_ = -1;
    int32_t ncxIndex_ = -1;
    int32_t orthographicIndex_ = -1;
    int32_t inflectionIndex_ = -1;
    int32_t skeletonIndex_ = -1;
    int32_t fragmentIndex_ = -1;
    int32_t guideIndex_ = -1;
    int32_t fdstRecord_ = -1;
    uint32_t fdstCount_ = 0;
    std::unique_ptr<IInflator> inflator_;
};

// The book's metadata dictionary from the EXTH block and the header; also
// kept in header.Metadata.
const MobiMetadata& ReadMobiMetadata(MobiHeader& header);
// The language tag of the locale word at that offset of the header record; none when unknown.
std::optional<std::string> MobiLanguageTag(const MobiHeader& header, int64_t offset);

// The whole decompressed text of the header's text records, trailing entries
// stripped. BookFormatException when the text would exceed MaxMobiTextLength
// or expand beyond MaxMobiTextExpansion times its records.
ByteSpan ReadMobiText(const MobiHeader& header);
inline constexpr int64_t MaxMobiTextLength = 1ll << 30;
inline constexpr int64_t MaxMobiTextExpansion = 64;

}  // namespace Folionix
