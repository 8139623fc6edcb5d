#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix::Testing {

// Builds a ZIP archive in memory with libzip, for fixtures that tests make
// themselves. Entries keep the order in which they are added.
//
//   auto bytes = ZipWriter().Add("mimetype", "application/epub+zip", ZipWriter::Store)
//                           .Add("OEBPS/content.opf", opf).Bytes();
class ZipWriter {
public:
    enum Method { Store = ZIP_CM_STORE, Deflate = ZIP_CM_DEFLATE };

    ZipWriter& Add(std::string name, std::string_view content, Method method = Deflate) {
        entries_.push_back({std::move(name), std::string(content), method});
        return *this;
    }
    ZipWriter& Add(std::string name, const std::vector<uint8_t>& content, Method method = Deflate) {
        return Add(std::move(name), std::string_view(reinterpret_cast<const char*>(content.data()), content.size()),
                   method);
    }

    std::vector<uint8_t> Bytes() const {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (!buffer) throw std::runtime_error("ZipWriter: no buffer");
        zip_source_keep(buffer);
        zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
        if (!archive) throw std::runtime_error("ZipWriter: cannot open");
        for (const Entry& entry : entries_) {
            zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            // Names are stored as given: raw bytes are what the tests of name
            // decoding need.
            zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_RAW);
            if (index < 0) throw std::runtime_error(std::string("ZipWriter: ") + zip_strerror(archive));
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, 9);
        }
        if (zip_close(archive) != 0) throw std::runtime_error("ZipWriter: cannot close");
        std::vector<uint8_t> bytes;
        if (zip_source_open(buffer) == 0) {
            zip_source_seek(buffer, 0, SEEK_END);
            zip_int64_t size = zip_source_tell(buffer);
            zip_source_seek(buffer, 0, SEEK_SET);
            bytes.resize(static_cast<size_t>(size));
            zip_source_read(buffer, bytes.data(), bytes.size());
            zip_source_close(buffer);
        }
        zip_source_free(buffer);
        zip_error_fini(&error);
        return bytes;
    }

    // Fields of an entry's local header and its central directory record,
    // rewritten in place in both, to make archives that libzip would not
    // write: other compression methods, encryption flags, lying sizes.
    enum class Field { Flags, Method, UncompressedSize };
    static void Patch(std::vector<uint8_t>& zip, std::string_view name, Field field, uint32_t value) {
        int patched = 0;
        for (size_t at = 0; at + 46 <= zip.size(); ++at) {
            bool local = std::memcmp(&zip[at], "PK\x03\x04", 4) == 0;
            bool central = std::memcmp(&zip[at], "PK\x01\x02", 4) == 0;
            if (!local && !central) continue;
            size_t nameLengthAt = local ? 26 : 28, nameAt = local ? 30 : 46;
            size_t nameLength = zip[at + nameLengthAt] | (zip[at + nameLengthAt + 1] << 8);
            if (nameLength != name.size() || at + nameAt + nameLength > zip.size() ||
                std::memcmp(&zip[at + nameAt], name.data(), name.size()) != 0)
                continue;
            size_t base = local ? 0 : 2;  // the central record has one more field in front
            switch (field) {
                case Field::Flags: Write(zip, at + base + 6, value, 2); break;
                case Field::Method: Write(zip, at + base + 8, value, 2); break;
                case Field::UncompressedSize: Write(zip, at + base + 22, value, 4); break;
            }
            ++patched;
        }
        if (patched != 2) throw std::runtime_error("ZipWriter::Patch: entry not found twice");
    }

private:
    struct Entry {
        std::string name;
        std::string content;
        Method method;
    };

    static void Write(std::vector<uint8_t>& zip, size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) zip[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }

    // A list: libzip keeps pointers into the contents until the archive is closed.
    std::list<Entry> entries_;
};

}  // namespace Folionix::Testing
