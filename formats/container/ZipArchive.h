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
    // What one book may inflate to in all, over every entry read (an entry
    // read twice counts twice), so that a small archive cannot hold the
    // memory of a machine.
    static constexpr uint64_t MaxInflatedSize = 1ull << 30;

    // Opened without holding the local headers to the central directory
    // (their times, extra fields and the sizes of the data-descriptor layout
    // may differ, and every other reader takes such archives); the names,
    // sizes and paths are checked where they are used.
    explicit ZipArchive(std::span<const uint8_t> bytes, uint64_t maxInflatedSize = MaxInflatedSize);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    size_t EntryCount() const { return count_; }
    // The name as stored, as UTF-8: kept when it is valid UTF-8, otherwise
    // read as code page 437 (the ZIP format's original encoding). Not
    // checked: a name may hold "..", a leading "/" or a drive.
    std::string EntryName(size_t index) const;
    std::vector<std::string> EntryNames() const;

    // The entry's bytes. Its declared size is checked against maxSize, and
    // against what is left of the archive's inflated size, before anything
    // is read, and the bytes produced while inflating are counted too, since
    // a declared size may lie.
    std::vector<uint8_t> ReadEntry(size_t index, uint64_t maxSize) const;

private:
    zip* archive_ = nullptr;
    size_t count_ = 0;
    uint64_t maxInflated_;
    mutable uint64_t inflated_ = 0;
};

}  // namespace Folionix
