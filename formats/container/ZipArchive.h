#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct zip;

namespace Folionix {

// A ZIP archive read from bytes in memory: entry names in directory order,
// and one entry inflated completely. Only stored and deflated entries are
// read; an encrypted entry, any other compression (bzip2, LZMA, ...), an
// entry larger than the cap and a damaged entry fail with
// BookFormatException. Bytes that are not a ZIP archive fail at
// construction with std::runtime_error carrying the reader's message.
//
// Keeps a reference to the bytes: they must outlive the archive. Not
// thread-safe; one archive per reader.
class ZipArchive {
public:
    explicit ZipArchive(std::span<const uint8_t> bytes);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    size_t EntryCount() const { return count_; }
    // The name as stored, as UTF-8: kept when it is valid UTF-8, otherwise
    // read as code page 437 (the ZIP format's original encoding). Not
    // checked: a name may hold "..", a leading "/" or a drive.
    std::string EntryName(size_t index) const;
    std::vector<std::string> EntryNames() const;

    // The entry's bytes. Its declared size is checked against maxSize before
    // anything is read, and the bytes produced while inflating are counted
    // too, since a declared size may lie.
    std::vector<uint8_t> ReadEntry(size_t index, uint64_t maxSize) const;

private:
    zip* archive_ = nullptr;
    size_t count_ = 0;
};

}  // namespace Folionix
