#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/ByteSpan.h"
#include "formats/container/ABookContainer.h"
#include "library/package/LocalSource.h"

namespace Folionix {

class MobiBook;
class ZipArchive;

// A book that is one file: the pattern of its kind answers all its bytes,
// any other name none.
class SingleFileBookContainer : public ABookContainer {
public:
    SingleFileBookContainer(std::string mediaType, std::string pattern, ByteSpan::ByteArrayPtr bytes);
    std::optional<std::vector<uint8_t>> GetEntryBytes(std::string_view nameOrPattern) override;
    ByteSpan::ByteArrayPtr GetSharedEntryBytes(std::string_view nameOrPattern) override;

private:
    std::string pattern_;
    ByteSpan::ByteArrayPtr bytes_;
};

// A FictionBook 2 file: "*.fb2".
class Fb2BookContainer : public SingleFileBookContainer {
public:
    explicit Fb2BookContainer(ByteSpan::ByteArrayPtr bytes);
};

// A plain-text file: "*.txt".
class TxtBookContainer : public SingleFileBookContainer {
public:
    explicit TxtBookContainer(ByteSpan::ByteArrayPtr bytes);
};

// A PDF file, which the PDF import reads directly: every entry request fails.
class PdfBookContainer : public ABookContainer {
public:
    PdfBookContainer();
    std::optional<std::vector<uint8_t>> GetEntryBytes(std::string_view nameOrPattern) override;
};

// A ZIP archive (EPUB, or a zipped FictionBook, text or PDF book) held in
// memory, opened on the first request. Entries larger than MaxEntrySize,
// and encrypted entries, fail with BookFormatException.
class FileBookContainer : public ABookContainer {
public:
    // Keeps a reference to the bytes of the span's array.
    FileBookContainer(ByteSpan content, std::string mediaType);
    ~FileBookContainer() override;
    std::optional<std::vector<uint8_t>> GetEntryBytes(std::string_view nameOrPattern) override;
    // The entry names in directory order, as stored (not checked).
    std::vector<std::string> EntryNames() const;

private:
    ZipArchive& Archive() const;

    ByteSpan content_;
    mutable std::unique_ptr<ZipArchive> archive_;
    mutable std::vector<std::string> names_;
    // The first entry of each name: a book of many entries is asked for each
    // of them, and a walk of the directory per request would take the square.
    mutable std::unordered_map<std::string_view, size_t> firstByName_;
};

// A Mobipocket book that its converter turned into an EPUB-shaped package.
class MobiBookContainer : public ABookContainer {
public:
    explicit MobiBookContainer(std::shared_ptr<MobiBook> book);
    std::optional<std::vector<uint8_t>> GetEntryBytes(std::string_view nameOrPattern) override;

private:
    std::shared_ptr<MobiBook> book_;
};

// The container of a book file whose bytes are in memory, by the source's
// media type first and then by content; none when the format is not
// recognised. Bytes that are neither a Palm database nor a ZIP archive fail
// with the ZIP reader's error (std::runtime_error); an encrypted Mobipocket
// book with BookEncryptedException.
std::unique_ptr<ABookContainer> DetectBookContainer(const LocalSource& source, ByteSpan::ByteArrayPtr bytes);

}  // namespace Folionix
