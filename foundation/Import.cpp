/*
 * Writes, finds and copies files at relative paths below a given folder, and makes texts fit for
 * file names. Writing calls check the path and make its folders through TargetOf or MakeFolders,
 * then put the bytes into place atomically. OpenFileByPathAsync walks the same kind of path but
 * creates nothing, and CopyFile joins the two sides. The MD5 calls only hand on to Md5.
 */
#include "foundation/Import.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "foundation/SafePath.h"
#include "platform/Md5.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

// The folder that holds the path's last name, below the given folder; folders
// on the way are made when missing.
std::filesystem::path MakeFolders(const StorageFolder& folder, const std::vector<std::string>& names) {
    std::filesystem::path current = folder.Path();
    // The last name is left out: "a/b/c.txt" makes "a" and "a/b". Writing i + 1 < size() rather
    // than i < size() - 1 keeps an empty list from wrapping round to a huge count.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        current /= names[i];
        // A folder already there is no error, so later writes into the same folder pass. The check
        // after it keeps a file of that name from being taken for a folder.
        std::filesystem::create_directory(current);
        if (!std::filesystem::is_directory(current))
            throw std::filesystem::filesystem_error("Cannot create the folder", current,
                                                    std::make_error_code(std::errc::not_a_directory));
    }
    return current;
}

std::filesystem::path TargetOf(const StorageFolder& folder, std::string_view path) {
    // Splitting comes first, so an unsafe path throws before any folder is made.
    auto names = SplitSafePath(path);
    return MakeFolders(folder, names) / names.back();
}

// Leaves the commit to the caller: an exception from here passes the caller's Commit by, and the
// old file stays.
void CopyStream(std::istream& source, AtomicFileWriter& writer, const std::filesystem::path& what) {
    std::vector<char> buffer(Import::CopyBlockSize);
    for (;;) {
        source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read is usually short and sets the fail bit, yet its bytes count, so gcount
        // decides and not the stream's state. A stream of 5,000,000 bytes comes as 2,457,600,
        // 2,457,600 and 84,800.
        auto count = static_cast<size_t>(source.gcount());
        if (count > 0) writer.Write(buffer.data(), count);
        if (source.bad())
            throw std::filesystem::filesystem_error("Cannot read the source", what, std::make_error_code(std::errc::io_error));
        // The zero count also ends the loop for a stream that gives nothing without reaching its
        // end, which would otherwise go round forever.
        if (count == 0 || source.eof()) return;
    }
}

void CheckFileType(std::filesystem::file_status status, const std::filesystem::path& path) {
    if (std::filesystem::is_directory(status))
        throw std::filesystem::filesystem_error("A folder stands where the file should be", path,
                                                std::make_error_code(std::errc::is_a_directory));
}

// Whether the item is there: false when it is missing; an error of any other
// kind (access denied) is thrown.
bool Exists(const std::filesystem::path& path, std::filesystem::file_status& status) {
    std::error_code error;
    status = std::filesystem::status(path, error);
    // Must come before the test of the error code, because a missing item may set that code too. A
    // link whose target is gone also counts as missing, since status follows links.
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (error) throw std::filesystem::filesystem_error("Cannot look the item up", path, error);
    return true;
}

bool HasHostileCharacter(char32_t c) {
    switch (c) {
        case '/': case '\\': case '?': case '|': case '>': case '<': case ':': case '*': case '"':
        case '+': case ',': case ';': case '=': case '[': case ']': case '#': case '~':
            return true;
        default:
            return c <= 0x1F || (c >= 0x80 && c <= 0x9F);
    }
}

}  // namespace

Task<std::shared_ptr<AtomicFileWriter>> Import::CreateFileAtPath(const StorageFolder& folder, std::string_view path) {
    // The folders on the way are made at once, even if the writer is never committed.
    co_return std::make_shared<AtomicFileWriter>(TargetOf(folder, path));
}

Task<void> Import::CreateFileByPathAsync(const StorageFolder& folder, std::string_view path, std::string_view text) {
    FileSystem::WriteFileAtomic(TargetOf(folder, path), text);
    co_return;
}

Task<void> Import::CreateFileByPathAsync(const StorageFolder& folder, std::string_view path, std::span<const uint8_t> bytes) {
    FileSystem::WriteFileAtomic(TargetOf(folder, path), bytes);
    co_return;
}

Task<StorageFile> Import::CreateFileByPathAsync(const StorageFolder& folder, std::string_view path, std::istream& source) {
    auto target = TargetOf(folder, path);
    AtomicFileWriter writer(target);
    CopyStream(source, writer, target);
    writer.Commit();
    co_return StorageFile(target);
}

Task<void> Import::SaveImageAsync(const StorageFolder& folder, std::string_view path, std::span<const uint8_t> bytes) {
    return CreateFileByPathAsync(folder, path, bytes);
}

Task<std::optional<StorageFile>> Import::OpenFileByPathAsync(const StorageFolder& folder, std::string_view path) {
    auto names = SplitSafePath(path);
    std::filesystem::path current = folder.Path();
    std::filesystem::file_status status;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        current /= names[i];
        // Exists fills status, so it has to stand on the left of the test that reads it.
        if (!Exists(current, status) || !std::filesystem::is_directory(status)) co_return std::nullopt;
    }
    current /= names.back();
    if (!Exists(current, status)) co_return std::nullopt;
    CheckFileType(status, current);
    co_return StorageFile(current);
}

Task<uint64_t> Import::CopyFileByPathAsync(const StorageFile& file, const StorageFolder& target, std::string_view path) {
    auto names = SplitSafePath(path);
    // With the path "img/cover.png" and a file named "a.png", the copy is "img/a.png" below the
    // target.
    auto destination = MakeFolders(target, names) / file.Path().filename();
    std::filesystem::file_status status;
    if (!Exists(file.Path(), status))
        throw std::filesystem::filesystem_error("Cannot copy the file", file.Path(),
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    // Checked before opening, as some platforms let a stream open a folder and fail only when it
    // is read.
    CheckFileType(status, file.Path());
    std::ifstream source(file.Path(), std::ios::binary);
    if (!source) throw std::filesystem::filesystem_error("Cannot open the file", file.Path(), std::error_code(errno, std::generic_category()));
    // Through a new file renamed into place, so that copying a file onto
    // itself or failing half-way never truncates the copy already there.
    AtomicFileWriter writer(destination);
    CopyStream(source, writer, file.Path());
    writer.Commit();
    co_return static_cast<uint64_t>(std::filesystem::file_size(destination));
}

Task<uint64_t> Import::CopyFile(std::string_view path, const StorageFolder& source, const StorageFolder& target) {
    auto file = co_await OpenFileByPathAsync(source, path);
    // An empty source file is copied and answers 0 as well, so 0 alone does not prove that the
    // file was missing.
    if (!file) co_return 0;
    co_return co_await CopyFileByPathAsync(*file, target, path);
}

std::string Import::ComputeMd5Hex(std::span<const uint8_t> bytes) { return Md5::Hex(bytes); }

std::string Import::ComputeMd5Hex(std::string_view bytes) { return Md5::Hex(bytes); }

Task<std::string> Import::ComputeFileMd5HexAsync(const StorageFile& file) { co_return Md5::FileHex(file.Path()); }

std::string Import::SanitizeFileName(std::string_view text) {
    std::string trimmed(Text::Trim(text));
    std::string spaced;
    spaced.reserve(trimmed.size());
    for (size_t i = 0; i < trimmed.size();) {
        if (trimmed.compare(i, 3, "%20") == 0) {
            i += 3;
        } else {
            spaced += trimmed[i++];
        }
    }
    // Forbidden characters become "_", and runs of "_" one "_", in one pass.
    std::string name;
    name.reserve(spaced.size());
    for (size_t i = 0; i < spaced.size();) {
        size_t start = i;
        // The test needs whole characters, not bytes: "À" is C3 80 in UTF-8, and its second byte
        // alone would pass for a control character.
        char32_t c = Text::DecodeUtf8(spaced, i);
        if (c == '_' || HasHostileCharacter(c)) {
            if (name.empty() || name.back() != '_') name += '_';
        } else if (c == 0xFFFD && i - start == 1) {
            // A genuine U+FFFD in the text takes three bytes and is copied by the branch below;
            // only a length of one marks a bad byte.
            Text::AppendUtf8(name, c);  // a stray byte that is no UTF-8
        } else {
            name.append(spaced, start, i - start);
        }
    }
    size_t first = name.find_first_not_of('_');
    // A name of nothing but "_" has no first character to keep, and substr would throw for that
    // position.
    if (first == std::string::npos) {
        name.clear();
    } else {
        name = name.substr(first, name.find_last_not_of('_') - first + 1);
    }
    for (std::string_view prefix : {"http_www.", "https_www.", "http_", "https_"})
        if (Text::StartsWithIgnoreAsciiCase(name, prefix)) name.erase(0, prefix.size());
    // Tested last because dropping a prefix can itself leave such a name: "http_.." becomes "..".
    if (name.empty() || name == "." || name == "..") return "_";
    return name;
}

}  // namespace Folionix
