#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace Folionix {

// Every write that replaces a file goes through this layer, so that a kill in
// the middle of a save or a full disk leaves either the old or the new file,
// never a truncated one: the content goes into a temporary file in the target's
// folder, which is synced, renamed over the target, and the folder synced.

// The steps of a replacing write that the fault hook can fail.
enum class FileOperation { Write, Flush, Rename };

// Called before each step of a replacing write with the step and the target;
// a non-zero error code fails that step as if the system had answered it.
// For tests of failure paths (a full disk on the third write).
using FileFaultHook = std::function<std::error_code(FileOperation operation, const std::filesystem::path& target)>;

// Writes a file's new content beside it and puts it in place on Commit.
// Without Commit (an error on the way, a writer dropped early) the temporary
// file is removed and the old file stays as it was. Not thread-safe; one
// writer per replacement. Two writers of one target at once end with the
// content of whichever commits last.
class AtomicFileWriter {
public:
    // Creates the temporary file; the target's folder must exist. Throws
    // std::filesystem::filesystem_error.
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Appends bytes to the new content. A failure discards the new content
    // and throws.
    void Write(const void* data, size_t size);
    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    // Syncs the new content, renames it over the target and syncs the folder.
    // A failure before the rename discards the new content and throws; the
    // target is then unchanged. Throws std::logic_error when already closed.
    void Commit();
    // Drops the new content; the target is left as it was. Does not throw.
    void Discard() noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    const std::filesystem::path& Target() const { return target_; }
    uint64_t BytesWritten() const { return written_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    uint64_t written_ = 0;
};

namespace FileSystem {

// Replaces (or creates) the file with exactly these bytes, atomically.
// Throws std::filesystem::filesystem_error; the old file is then unchanged,
// unless only the final sync of the folder failed (the new file is in place
// but may not survive a power loss).
void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes);
void WriteFileAtomic(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// The whole content of a file. Throws std::filesystem::filesystem_error.
std::string ReadFile(const std::filesystem::path& path);

// Installs the process-wide fault hook (none: no faults) and answers the
// previous one. Thread-safe.
FileFaultHook SetFaultHook(FileFaultHook hook);

// Whether a file name is one of this layer's temporary files.
bool IsTemporaryFileName(std::string_view name);

}  // namespace FileSystem

}  // namespace Folionix
