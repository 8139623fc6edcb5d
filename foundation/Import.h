#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

// The storage operations over the device's folders that the engine writes its
// packages and library files through. Paths are relative, "/" between names,
// below the folder given; each is checked with SplitSafePath, so a name taken
// from a book or the cloud can never lead outside that folder (an unsafe path
// fails the operation with std::invalid_argument "Unsafe path: ..."). Missing
// folders on the way are created. Every write that replaces a file is atomic
// (see AtomicFileWriter): after a failure or a kill the old file or the new
// one is there, never a part of one. Errors of the file system end an
// operation with std::filesystem::filesystem_error.
//
// The operations keep no state and do their file work inline: each has
// completed when it returns, on the calling thread. Callers keep two writers
// of one path apart.
class Import {
public:
    // The size of the blocks in which a stream or a file is copied.
    static constexpr size_t CopyBlockSize = 2'457'600;

    // A writer of the file's new content. The file is replaced when the
    // writer is committed; a writer dropped before (an error on the way)
    // leaves the old file as it was.
    static Task<std::shared_ptr<AtomicFileWriter>> CreateFileAtPath(const StorageFolder& folder, std::string_view path);

    // Writes exactly these bytes of text (UTF-8, no byte-order mark is added).
    // The text must stay valid until the task completes, which it has when
    // this returns.
    static Task<void> CreateFileByPathAsync(const StorageFolder& folder, std::string_view path, std::string_view text);
    static Task<void> CreateFileByPathAsync(const StorageFolder& folder, std::string_view path, std::span<const uint8_t> bytes);
    // Copies the stream from where it stands to its end into the file, block
    // by block, and answers the file. The stream is left open for its owner.
    static Task<StorageFile> CreateFileByPathAsync(const StorageFolder& folder, std::string_view path, std::istream& source);
    // The byte form of CreateFileByPathAsync, for image files.
    static Task<void> SaveImageAsync(const StorageFolder& folder, std::string_view path, std::span<const uint8_t> bytes);

    // The file at the path; none when a part of the path does not exist or a
    // folder name in it names a file. A folder where the file should be is an
    // error.
    static Task<std::optional<StorageFile>> OpenFileByPathAsync(const StorageFolder& folder, std::string_view path);
    // Copies the file into the path's folder below the target under the
    // file's own name (the path's last name only completes the path) and
    // answers the copy's size in bytes.
    static Task<uint64_t> CopyFileByPathAsync(const StorageFile& file, const StorageFolder& target, std::string_view path);
    // Copies the file at the path below the source to the same path below the
    // target and answers its size; 0, copying nothing, when there is no such
    // source file.
    static Task<uint64_t> CopyFile(std::string_view path, const StorageFolder& source, const StorageFolder& target);

    // MD5 as 32 lower-case hexadecimal digits.
    static std::string ComputeMd5Hex(std::span<const uint8_t> bytes);
    static std::string ComputeMd5Hex(std::string_view bytes);
    // The MD5 of a file, read in blocks (books can be large).
    static Task<std::string> ComputeFileMd5HexAsync(const StorageFile& file);

    // A text usable as a file name: trimmed, "%20" dropped, the characters
    // / \ ? | > < : * " + , ; = [ ] # ~ and all control characters made "_",
    // runs of "_" made one and "_" at the ends dropped, then a leading
    // "http_www.", "https_www.", "http_", "https_" (any case, in that order,
    // each at most once) dropped. Where that leaves "", "." or "..", which no
    // file can be named, the answer is "_".
    static std::string SanitizeFileName(std::string_view text);
};

}  // namespace Folionix
