#include "formats/container/ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "formats/FormatErrors.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// Inflated data is collected in blocks of this size; the whole entry is
// never allocated up front from a size the archive declares.
constexpr size_t kReadBlock = 64 * 1024;

std::string CompressionName(int32_t method) {
    switch (method) {
        case ZIP_CM_BZIP2: return "bzip2";
        case ZIP_CM_DEFLATE64: return "Deflate64";
        case ZIP_CM_LZMA: return "LZMA";
        case ZIP_CM_XZ: return "XZ";
        case 93: return "Zstandard";
        case 98: return "PPMd";
        default: return "method " + std::to_string(method);
    }
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

ZipArchive::ZipArchive(std::span<const uint8_t> bytes, uint64_t maxInflatedSize) : maxInflated_(maxInflatedSize) {
    // The reader takes an empty buffer for an empty archive; an empty book
    // file is no archive at all.
    if (bytes.empty()) throw std::runtime_error("Cannot open the ZIP archive: Not a zip archive");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("Cannot open the ZIP archive: " + message);
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) {
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        throw std::runtime_error("Cannot open the ZIP archive: " + message);
    }
    zip_error_fini(&error);
    zip_int64_t count = zip_get_num_entries(archive_, 0);
    count_ = count > 0 ? static_cast<size_t>(count) : 0;
}

ZipArchive::~ZipArchive() {
    if (archive_) zip_discard(archive_);
}

std::string ZipArchive::EntryName(size_t index) const {
    if (index >= count_) throw std::out_of_range("ZIP entry index out of range");
    const char* raw = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (!raw) throw BookFormatException(std::string("Cannot read a ZIP entry name: ") + zip_strerror(archive_));
    std::string_view name(raw);
    if (Text::IsValidUtf8(name)) return std::string(name);
    return Text::DecodeCodePage(name, "ibm-437");
}

std::vector<std::string> ZipArchive::EntryNames() const {
    std::vector<std::string> names;
    names.reserve(count_);
    for (size_t i = 0; i < count_; ++i) names.push_back(EntryName(i));
    return names;
}

std::vector<uint8_t> ZipArchive::ReadEntry(size_t index, uint64_t maxSize) const {
    std::string name = EntryName(index);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0)
        throw BookFormatException("Cannot read the ZIP entry " + name + ": " + zip_strerror(archive_));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        throw BookFormatException("The ZIP entry " + name + " is encrypted");
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        throw BookFormatException("The ZIP entry " + name + " uses an unsupported compression (" +
                                  CompressionName(stat.comp_method) + ")");
    const uint64_t left = maxInflated_ - std::min(maxInflated_, inflated_);
    const std::string tooLarge =
        left < maxSize ? "The book inflates to more than " + std::to_string(maxInflated_) + " bytes"
                       : "The ZIP entry " + name + " is larger than " + std::to_string(maxSize) + " bytes";
    maxSize = std::min(maxSize, left);
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > maxSize) throw BookFormatException(tooLarge);

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_, index, 0));
    if (!file) throw BookFormatException("Cannot read the ZIP entry " + name + ": " + zip_strerror(archive_));
    std::vector<uint8_t> bytes;
    const uint64_t stated = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    if (stated > 0) bytes.reserve(static_cast<size_t>(std::min<uint64_t>(stated + 1, kReadBlock * 16)));
    for (;;) {
        size_t at = bytes.size();
        // One byte more than the cap may hold is asked for, so that an entry
        // of exactly maxSize bytes passes and a larger one is seen.
        uint64_t room = maxSize - std::min<uint64_t>(maxSize, at) + 1;
        // Up to the stated size, then one byte to see the end (or an entry
        // longer than its header says, read on in whole blocks): the room a
        // read asks for is zero-filled first, and most entries are far
        // smaller than a block.
        uint64_t block = at < stated ? std::min<uint64_t>(kReadBlock, stated - at) : at == stated && stated > 0 ? 1 : kReadBlock;
        size_t want = static_cast<size_t>(std::min<uint64_t>(block, room));
        bytes.resize(at + want);
        zip_int64_t got = zip_fread(file.get(), bytes.data() + at, want);
        if (got < 0)
            throw BookFormatException("Cannot read the ZIP entry " + name + ": " + zip_file_strerror(file.get()));
        bytes.resize(at + static_cast<size_t>(got));
        if (bytes.size() > maxSize) throw BookFormatException(tooLarge);
        if (got == 0) break;
    }
    inflated_ += bytes.size();
    return bytes;
}

}  // namespace Folionix
