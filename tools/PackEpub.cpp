// Packs an EPUB source tree into a book file: "mimetype" first, stored and
// without extra fields, as reading systems find the format by the first
// bytes of the file; every other file deflated, in name order, with a fixed
// time stamp so that the same tree always gives the same bytes.
//
// Usage: PackEpub <source folder> <book file>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMimetypeName = "mimetype";
constexpr std::string_view kMimetype = "application/epub+zip";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::time_t FixedTime() {
    std::tm tm{};
    tm.tm_year = 2014 - 1900;
    tm.tm_mon = 10;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class Archive {
public:
    explicit Archive(const fs::path& path) {
        int error = 0;
        archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!archive_) {
            zip_error_t zipError;
            zip_error_init_with_code(&zipError, error);
            std::string message = zip_error_strerror(&zipError);
            zip_error_fini(&zipError);
            throw std::runtime_error("cannot create " + path.string() + ": " + message);
        }
    }
    ~Archive() {
        if (archive_) zip_discard(archive_);
    }

    // libzip reads the buffer at close, so the contents are kept here.
    void Add(const std::string& name, std::string content, bool store) {
        contents_.push_back(std::move(content));
        const std::string& data = contents_.back();
        zip_source_t* source = zip_source_buffer(archive_, data.data(), data.size(), 0);
        if (!source) Fail("cannot add " + name);
        zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            Fail("cannot add " + name);
        }
        auto entry = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive_, entry, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9) < 0 ||
            zip_file_set_mtime(archive_, entry, FixedTime(), 0) < 0)
            Fail("cannot set up " + name);
        // No extra fields: the name of the first entry must sit right after
        // its header for the format to be recognised.
        zip_file_extra_field_delete(archive_, entry, ZIP_EXTRA_FIELD_ALL, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
    }

    void Close() {
        if (zip_close(archive_) < 0) Fail("cannot write the book");
        archive_ = nullptr;
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error(what + ": " + zip_strerror(archive_));
    }

    zip_t* archive_ = nullptr;
    std::deque<std::string> contents_;  // appending keeps the earlier buffers in place
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: PackEpub <source folder> <book file>\n";
        return 2;
    }
    const fs::path source = argv[1];
    const fs::path target = argv[2];
    try {
        std::string mimetype = ReadAll(source / kMimetypeName);
        if (mimetype != kMimetype) throw std::runtime_error("mimetype must hold exactly application/epub+zip");

        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
            if (!entry.is_regular_file()) continue;
            std::string name = fs::relative(entry.path(), source).generic_string();
            if (name != kMimetypeName) names.push_back(std::move(name));
        }
        std::sort(names.begin(), names.end());

        fs::create_directories(target.parent_path());
        fs::path temporary = target;
        temporary += ".tmp";
        {
            Archive archive(temporary);
            archive.Add(kMimetypeName, std::move(mimetype), true);
            for (const std::string& name : names) archive.Add(name, ReadAll(source / name), false);
            archive.Close();
        }
        fs::rename(temporary, target);
    } catch (const std::exception& error) {
        std::cerr << "PackEpub: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
