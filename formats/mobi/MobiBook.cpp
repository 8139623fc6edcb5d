#include "formats/mobi/MobiBook.h"

#include <algorithm>

#include "formats/mobi/SectionCollection.h"

namespace Folionix {

namespace {

// The producer's source archive follows a 16-byte head in its record.
constexpr int32_t kSourceRecordHeadLength = 16;

// A book whose records are read but not converted: it offers only the
// source archive its producer embedded.
class RecordTableBook final : public MobiBook {
public:
    explicit RecordTableBook(SectionCollection sections) : sections_(std::move(sections)) {
        for (int32_t i = 0; i < sections_.Count(); ++i) {
            ByteSpan record = sections_.Record(i);
            if (record.Length() < 4 || record.Slice(0, 4).ToString() != "SRCS") continue;
            sourceArchive_ = record.Slice(std::min(kSourceRecordHeadLength, record.Length()), record.Length());
            break;
        }
    }

    bool IsConverted() const override { return false; }
    ByteSpan SourceArchive() const override { return sourceArchive_; }
    std::optional<std::vector<uint8_t>> PackageEntry(std::string_view) const override { return std::nullopt; }

private:
    SectionCollection sections_;
    ByteSpan sourceArchive_;
};

}  // namespace

std::shared_ptr<MobiBook> MobiBook::Open(ByteSpan::ByteArrayPtr bytes, std::optional<std::string>, std::string) {
    std::optional<SectionCollection> sections = SectionCollection::TryOpen(std::move(bytes));
    if (!sections) return nullptr;
    return std::make_shared<RecordTableBook>(std::move(*sections));
}

}  // namespace Folionix
