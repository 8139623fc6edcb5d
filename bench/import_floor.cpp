// The physical floor of an import, for bench/import_bench.sh: what any import
// of the book must at least do, with the same libraries and nothing else.
// Reads the file and takes its MD5, inflates every entry, parses every XML or
// XHTML entry with libxml2, writes every entry into a fresh folder, syncs each
// file once and the folder once, renames the folder into place and syncs its
// parent.
//
//   import_floor BOOK.epub OUTPUT-FOLDER

#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "formats/container/ZipArchive.h"
#include "foundation/SafePath.h"
#include "platform/FileSystem.h"
#include "platform/Md5.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

bool IsXmlName(const std::string& name) {
    for (const char* suffix : {".xhtml", ".html", ".htm", ".xml", ".opf", ".ncx", ".svg"})
        if (Folionix::Text::EndsWithIgnoreAsciiCase(name, suffix)) return true;
    return false;
}

void WriteAndSync(const fs::path& path, std::span<const uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write " + path.string());
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
}

void SyncFolder(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: import_floor BOOK.epub OUTPUT-FOLDER\n");
        return 2;
    }
    try {
        std::string book = Folionix::FileSystem::ReadFile(argv[1]);
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(book.data()), book.size());
        std::string digest = Folionix::Md5::Hex(bytes);

        fs::path target = argv[2];
        fs::path work = target.string() + ".tmp";
        fs::create_directories(work);
        Folionix::ZipArchive archive(bytes);
        for (size_t i = 0; i < archive.EntryCount(); ++i) {
            std::string name = archive.EntryName(i);
            if (name.empty() || name.back() == '/' || !Folionix::IsSafePath(name)) continue;
            std::vector<uint8_t> entry = archive.ReadEntry(i, 256u << 20);
            if (IsXmlName(name)) {
                xmlDocPtr document = xmlReadMemory(reinterpret_cast<const char*>(entry.data()),
                                                   static_cast<int>(entry.size()), nullptr, nullptr,
                                                   XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                       XML_PARSE_NOWARNING | XML_PARSE_HUGE);
                if (document) xmlFreeDoc(document);
            }
            fs::path path = work / name;
            fs::create_directories(path.parent_path());
            WriteAndSync(path, entry);
        }
        for (const auto& entry : fs::recursive_directory_iterator(work))
            if (entry.is_directory()) SyncFolder(entry.path());
        SyncFolder(work);
        fs::rename(work, target);
        SyncFolder(target.parent_path());
        std::printf("%s\n", digest.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
