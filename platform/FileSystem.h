#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Folionix {

// Every write that replaces a file goes through this layer, so that a kill in
// the middle of a save or a full disk leaves either the old or the new file,
// never a truncated one: the content goes into a temporary file in the target's
// folder, which is synced, renamed over the target, and the folder synced.

// The steps of a replacing write, and the folder operations of a package
// replacement, that the fault hook can fail.
enum class FileOperation { Write, Flush, Rename, List, Copy, Remove };

// Called before each step of a replacing write with the step and the target
// (and before the folder operations below: List with the folder, Copy with
// the copy, Rename with the new name, Remove with what goes, Flush with the
// file or folder synced);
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
    // Below a folder no one sees yet: renamed into place without syncs.
    bool deferred_ = false;
};

// Marks a folder that no one reads before it is renamed into place (a work
// folder of the import) for as long as the scope lives: replacing writes
// below it skip their syncs, and the folder is made durable as a whole, once,
// with FileSystem::SyncTree before it is renamed into place. Thread-safe;
// scopes of different folders may overlap.
class DeferredSyncScope {
public:
    explicit DeferredSyncScope(std::filesystem::path folder);
    ~DeferredSyncScope();
    DeferredSyncScope(const DeferredSyncScope&) = delete;
    DeferredSyncScope& operator=(const DeferredSyncScope&) = delete;

private:
    std::string prefix_;  // the folder's path with a "/" at its end
};

namespace detail {
struct HeldFolderLock;
}

// An advisory lock on a folder, held from construction to destruction; it
// keeps out every other holder of the same folder's lock, in this process or
// another (an flock of the folder, shared with the ProcessFolderLocks of this
// process). Construction waits for the lock. Throws
// std::filesystem::filesystem_error.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    std::shared_ptr<detail::HeldFolderLock> held_;
};

// The same advisory lock as FolderLock, held for the whole process: it keeps
// out the other processes' holders of the folder's lock, while the holders
// within this process share it (a FolderLock here then keeps out only the
// other FolderLocks), so that work a holder waits for may take the lock too.
// Thread-safe.
class ProcessFolderLock {
public:
    ProcessFolderLock(ProcessFolderLock&&) noexcept = default;
    ProcessFolderLock& operator=(ProcessFolderLock&&) noexcept = default;
    ~ProcessFolderLock();

    // Waits until no other process holds the folder's lock. Throws
    // std::filesystem::filesystem_error.
    static ProcessFolderLock Acquire(const std::filesystem::path& folder);
    // The lock, or none when another process holds it. Throws as Acquire does.
    static std::optional<ProcessFolderLock> TryAcquire(const std::filesystem::path& folder);

private:
    explicit ProcessFolderLock(std::shared_ptr<detail::HeldFolderLock> held) : held_(std::move(held)) {}
    std::shared_ptr<detail::HeldFolderLock> held_;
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

// The entries of a folder. A failure of the listing, or of looking at an
// entry's type, throws std::filesystem::filesystem_error: an unreadable
// folder never looks empty. Types are the entries' own (links not followed).
struct FolderEntry {
    std::filesystem::path path;
    std::filesystem::file_type type;
};
std::vector<FolderEntry> ListFolder(const std::filesystem::path& folder);

// Copies a file over the target (replacing it), without syncing. Throws
// std::filesystem::filesystem_error.
void CopyFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames a file or folder. Throws std::filesystem::filesystem_error.
void Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file or a folder with everything below it, never following a
// link out of it; errors are answered.
std::error_code RemoveTree(const std::filesystem::path& path);

// Syncs a folder, so that the renames and creations in it survive a power
// loss. Throws std::filesystem::filesystem_error.
void SyncFolder(const std::filesystem::path& folder);

// Syncs every file and folder below the folder, and the folder itself, once
// each. Throws std::filesystem::filesystem_error.
void SyncTree(const std::filesystem::path& folder);

// Installs the process-wide fault hook (none: no faults) and answers the
// previous one. Thread-safe.
FileFaultHook SetFaultHook(FileFaultHook hook);

// Whether a file name is one of this layer's temporary files.
bool IsTemporaryFileName(std::string_view name);

}  // namespace FileSystem

}  // namespace Folionix
