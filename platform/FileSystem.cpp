/*
 * Replaces files so that a reader finds the old content or the new, and adds folder locks,
 * listing, copying, removal and syncing. A write passes through AtomicFileWriter: a hidden
 * temporary file beside the target takes the bytes, then Commit syncs it, renames it and syncs the
 * folder. Below a folder named by a live DeferredSyncScope those syncs are left out, and SyncTree
 * makes up for them before the folder is put in place. Inject runs ahead of the steps a fault hook
 * can fail. The hook, the deferred folders and the held locks are process-wide, each behind its
 * own mutex.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>

namespace Folionix {

namespace {

constexpr std::string_view TemporarySuffix = ".tmp";
constexpr size_t RandomDigits = 8;
// Keeps the temporary name within the 255 bytes a name may have on the usual
// file systems, however long the target's name is.
constexpr size_t MaxNameInTemporary = 200;

std::mutex hookMutex;
FileFaultHook faultHook;

// The folders of the live DeferredSyncScopes, each with a "/" at its end.
std::mutex deferredMutex;
std::vector<std::string> deferredFolders;

// Compares the paths as text, without resolving them: "/a/work/" covers "/a/work/x" but not
// "/a/workshop/x" and not "/a/./work/x". A target must therefore be spelled the way its scope's
// folder was.
bool IsDeferred(const std::filesystem::path& target) {
    const std::string& path = target.native();
    std::lock_guard lock(deferredMutex);
    for (const std::string& folder : deferredFolders)
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) return true;
    return false;
}

// The hook is copied under the lock and called outside it, so a hook may itself call SetFaultHook
// without a deadlock. With no hook set the answer is an empty error code, which lets the step go
// on.
std::error_code Inject(FileOperation operation, const std::filesystem::path& target) {
    FileFaultHook hook;
    {
        std::lock_guard lock(hookMutex);
        hook = faultHook;
    }
    return hook ? hook(operation, target) : std::error_code();
}

// Read errno through this before any other call, since a close or a remove in between may
// overwrite it.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, std::error_code error) {
    throw std::filesystem::filesystem_error(what, path, error);
}

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, const std::filesystem::path& other,
                       std::error_code error) {
    throw std::filesystem::filesystem_error(what, path, other, error);
}

std::string RandomHex() {
    // One generator per thread, so that concurrent writers need no lock here.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    uint64_t bits = generator();
    std::string text(RandomDigits, '0');
    // Takes four bits for each digit, the lowest first: bits ending in 0x2f give a text that
    // starts with "f2". Eight digits use 32 of the 64 bits.
    for (auto& c : text) {
        c = digits[bits & 15];
        bits >>= 4;
    }
    return text;
}

// For "report.txt" this gives a name like ".report.txt.0123abcd.tmp" in the same folder, since a
// rename cannot cross file systems. The longest name is 1 + 200 + 1 + 8 + 4 = 214 bytes.
// IsTemporaryFileName recognises this form, so the two must change together.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    if (name.size() > MaxNameInTemporary) name.resize(MaxNameInTemporary);
    return target.parent_path() / ("." + name + "." + RandomHex() + std::string(TemporarySuffix));
}

// Syncs a file or folder so that its content, or a rename in it, survives a
// power loss.
std::error_code SyncPath(const std::filesystem::path& item, bool folder) {
    // A bare "notes.txt" has an empty parent path, which open would refuse; the current folder
    // stands for it.
    const std::filesystem::path& path = item.empty() ? std::filesystem::path(".") : item;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return LastError();
    std::error_code error;
    if (::fsync(fd) != 0) error = LastError();
    ::close(fd);
    return error;
}

std::error_code SyncFolderOf(const std::filesystem::path& folder) { return SyncPath(folder, true); }

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {
    if (target_.filename().empty()) Fail("Cannot write a file without a name", target_, std::make_error_code(std::errc::invalid_argument));
    // Settled once for the writer: a scope that starts or ends after this point does not change
    // how Commit behaves.
    deferred_ = IsDeferred(target_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = TemporaryPathFor(target_);
        // O_EXCL makes open fail with EEXIST rather than reuse another writer's file; only that
        // error is worth a new random name, and any other ends the attempts at once.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        if (errno != EEXIST) break;
    }
    auto error = LastError();
    temporary_.clear();
    Fail("Cannot create the file", target_, error);
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::Write(const void* data, size_t size) {
    if (!IsOpen()) throw std::logic_error("The file writer is closed");
    // Asked once per call of Write, not once per system write below, so a hook that counts writes
    // counts the caller's calls.
    if (auto injected = Inject(FileOperation::Write, target_)) {
        Discard();
        Fail("Cannot write the file", target_, injected);
    }
    auto* bytes = static_cast<const char*>(data);
    // The system may take fewer bytes than offered: of 10 bytes it may accept 6, and the next
    // round then offers the remaining 4. An interrupted call wrote nothing and is simply repeated.
    while (size > 0) {
        ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = LastError();
            Discard();
            Fail("Cannot write the file", target_, error);
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
}

void AtomicFileWriter::Commit() {
    if (!IsOpen()) throw std::logic_error("The file writer is closed");
    std::error_code error;
    // With syncs on, the hook sees Flush, Rename, Flush in one Commit; a deferred writer shows it
    // Rename alone.
    if (!deferred_) error = Inject(FileOperation::Flush, target_);
    if (!error && !deferred_ && ::fsync(fd_) != 0) error = LastError();
    if (error) {
        Discard();
        Fail("Cannot flush the file", target_, error);
    }
    // Giving up the descriptor before the close keeps the destructor from closing it a second
    // time. From here on Discard does nothing, so the failure branches below remove the temporary
    // file themselves.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error = LastError();
        std::remove(temporary_.c_str());
        Fail("Cannot close the file", target_, error);
    }
    error = Inject(FileOperation::Rename, target_);
    if (!error && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = LastError();
    if (error) {
        std::remove(temporary_.c_str());
        Fail("Cannot replace the file", target_, error);
    }
    if (deferred_) return;
    // The rename has happened by now: a failure from here on is thrown although the target already
    // holds the new content.
    error = Inject(FileOperation::Flush, target_);
    if (!error) error = SyncFolderOf(target_.parent_path());
    if (error) Fail("Cannot flush the folder of the file", target_, error);
}

void AtomicFileWriter::Discard() noexcept {
    // The descriptor doubles as the mark of unfinished work, so a second Discard, or the
    // destructor after a Commit, leaves the disk alone.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::remove(temporary_.c_str());
}

DeferredSyncScope::DeferredSyncScope(std::filesystem::path folder) : prefix_(folder.native()) {
    // The closing "/" makes IsDeferred match whole folder names only.
    if (prefix_.empty() || prefix_.back() != '/') prefix_.push_back('/');
    std::lock_guard lock(deferredMutex);
    deferredFolders.push_back(prefix_);
}

// Allocates nothing: it may run while std::bad_alloc unwinds.
DeferredSyncScope::~DeferredSyncScope() {
    std::lock_guard lock(deferredMutex);
    // Erases a single entry: two scopes of one folder add it twice, and the folder stays deferred
    // until both have ended.
    auto found = std::find(deferredFolders.begin(), deferredFolders.end(), prefix_);
    if (found != deferredFolders.end()) deferredFolders.erase(found);
}

// The flock of one folder, taken once for the process and closed with its
// last holder; FolderLocks of the folder take turns on `exclusive`.
struct detail::HeldFolderLock {
    // Takes ownership of the descriptor.
    explicit HeldFolderLock(int descriptor) : fd(descriptor) {}
    ~HeldFolderLock() { ::close(fd); }  // closing the file releases the lock
    HeldFolderLock(const HeldFolderLock&) = delete;
    HeldFolderLock& operator=(const HeldFolderLock&) = delete;
    int fd;
    std::mutex exclusive;
};

namespace {

std::mutex heldLocksMutex;
// Weak pointers, so that the map does not prolong a lock: the flock goes with its last holder, and
// the expired entry stays until the next hold of that folder overwrites it.
std::map<std::filesystem::path, std::weak_ptr<detail::HeldFolderLock>> heldLocks;

// The process's hold on the folder's flock; none when another process holds
// it and `wait` is false.
std::shared_ptr<detail::HeldFolderLock> HoldFolder(const std::filesystem::path& folder, bool wait) {
    std::error_code error;
    // Different spellings of one folder, links included, must find the same entry: flock treats
    // two separate opens as rivals even within one process, so a second descriptor would wait for
    // the first.
    std::filesystem::path key = std::filesystem::weakly_canonical(folder, error);
    if (error) key = folder.lexically_normal();
    // Held across the wait: another thread of this process then shares the
    // flock once it is taken instead of waiting on a second one.
    std::lock_guard lock(heldLocksMutex);
    // A live hold is shared whatever `wait` says, so TryAcquire succeeds when this process already
    // has the lock.
    if (auto found = heldLocks.find(key); found != heldLocks.end())
        if (auto held = found->second.lock()) return held;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail("Cannot open the folder to lock", folder, LastError());
    // Owned before the flock is tried, so that the returns and throws below close the descriptor.
    auto held = std::make_shared<detail::HeldFolderLock>(fd);
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && !wait) return nullptr;
        Fail("Cannot lock the folder", folder, LastError());
    }
    heldLocks[key] = held;
    return held;
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) : held_(HoldFolder(folder, true)) {
    // The flock only keeps other processes out; this mutex orders the FolderLocks within the
    // process. It is not recursive, so a thread must not take a second FolderLock on a folder it
    // already holds.
    held_->exclusive.lock();
}

// The mutex is released here, before the member held_ goes, because dropping the last hold
// destroys the mutex.
FolderLock::~FolderLock() { held_->exclusive.unlock(); }

ProcessFolderLock::~ProcessFolderLock() = default;

ProcessFolderLock ProcessFolderLock::Acquire(const std::filesystem::path& folder) {
    return ProcessFolderLock(HoldFolder(folder, true));
}

std::optional<ProcessFolderLock> ProcessFolderLock::TryAcquire(const std::filesystem::path& folder) {
    if (auto held = HoldFolder(folder, false)) return ProcessFolderLock(std::move(held));
    return std::nullopt;
}

namespace FileSystem {

// Read with the system's own calls: the standard library's folder iterators
// allocate inside functions that may not throw, so that running out of
// memory while listing ends the process.
std::vector<FolderEntry> ListFolder(const std::filesystem::path& folder) {
    if (auto injected = Inject(FileOperation::List, folder)) Fail("Cannot list the folder", folder, injected);
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) Fail("Cannot list the folder", folder, LastError());
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir answers null both at the end and on an error, and only errno tells them apart.
        // It is cleared each round because a vanished entry below leaves ENOENT behind.
        errno = 0;
        dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) Fail("Cannot list the folder", folder, LastError());
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed: it is not there.
            if (errno == ENOENT) continue;
            Fail("Cannot look at the item", folder / name, LastError());
        }
        // Pipes, sockets and devices come out as unknown, and SyncTree passes over them as it does
        // over links.
        std::filesystem::file_type type = S_ISREG(info.st_mode)   ? std::filesystem::file_type::regular
                                          : S_ISDIR(info.st_mode) ? std::filesystem::file_type::directory
                                          : S_ISLNK(info.st_mode) ? std::filesystem::file_type::symlink
                                                                  : std::filesystem::file_type::unknown;
        entries.push_back({folder / name, type});
    }
    return entries;
}

void CopyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (auto injected = Inject(FileOperation::Copy, target)) Fail("Cannot copy the file", source, target, injected);
    std::error_code error;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
    if (error) Fail("Cannot copy the file", source, target, error);
}

void Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error = Inject(FileOperation::Rename, to);
    // Between two file systems the system refuses with EXDEV, which is thrown; there is no
    // fallback to copying.
    if (!error && ::rename(from.c_str(), to.c_str()) != 0) error = LastError();
    if (error) Fail("Cannot rename", from, to, error);
}

namespace {
// Called by nftw for each item. A non-zero answer stops the walk and becomes nftw's own result,
// which is how the errno reaches RemoveTree. An item that is already gone counts as removed.
int RemoveItem(const char* path, const struct stat*, int type, FTW*) {
    int result = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
    return result == 0 || errno == ENOENT ? 0 : errno;
}
}  // namespace

std::error_code RemoveTree(const std::filesystem::path& path) {
    if (auto injected = Inject(FileOperation::Remove, path)) return injected;
    struct stat info {};
    // Nothing at the path counts as success, so removing twice is no error.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : LastError();
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code() : LastError();
    // Depth first, links not followed, with the system's walk (see ListFolder).
    int error = ::nftw(path.c_str(), &RemoveItem, 16, FTW_DEPTH | FTW_PHYS);
    // A negative result is the walk's own failure, explained by errno; a positive one is the error
    // number from RemoveItem.
    if (error < 0) return LastError();
    return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

void SyncFolder(const std::filesystem::path& folder) {
    std::error_code error = Inject(FileOperation::Flush, folder);
    if (!error) error = SyncFolderOf(folder);
    if (error) Fail("Cannot flush the folder", folder, error);
}

void SyncTree(const std::filesystem::path& folder) {
    // The files and folders below, a folder after what it holds.
    std::vector<std::filesystem::path> files, folders;
    struct Pending {
        std::filesystem::path folder;
        bool listed;
    };
    // A stack in place of recursion. A folder is listed on its first visit and moved to `folders`
    // on its second, once everything pushed above it is done: for a holding b, the order becomes
    // b, a.
    std::vector<Pending> pending{{folder, false}};
    while (!pending.empty()) {
        if (pending.back().listed) {
            folders.push_back(std::move(pending.back().folder));
            pending.pop_back();
            continue;
        }
        pending.back().listed = true;
        // A copy, because the push_back below may move the elements of `pending`.
        std::filesystem::path current = pending.back().folder;
        for (const FolderEntry& entry : ListFolder(current)) {
            if (entry.type == std::filesystem::file_type::directory)
                pending.push_back({entry.path, false});
            else if (entry.type == std::filesystem::file_type::regular)
                files.push_back(entry.path);
        }
    }
    // The write-back of every file is started first, so that the syncs that
    // follow wait for one journal commit together rather than one each.
    for (const std::filesystem::path& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // This pass is only a head start; a file that cannot be opened is reported by the sync
        // pass below.
        if (fd < 0) continue;
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
    for (const std::filesystem::path& file : files) {
        std::error_code error = Inject(FileOperation::Flush, file);
        if (!error) error = SyncPath(file, false);
        if (error) Fail("Cannot flush the file", file, error);
    }
    // Inner folders come first and the given folder last.
    for (const std::filesystem::path& item : folders) SyncFolder(item);
}

void WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes) {
    AtomicFileWriter writer(target);
    writer.Write(bytes);
    writer.Commit();
}

void WriteFileAtomic(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
    AtomicFileWriter writer(target);
    writer.Write(bytes.data(), bytes.size());
    writer.Commit();
}

std::string ReadFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("Cannot open the file", path, LastError());
    std::string content;
    struct stat info {};
    // The size only spares reallocations. The loop reads until the end, so a file that grows or
    // reports size 0 is still read whole.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) content.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = LastError();
            ::close(fd);
            Fail("Cannot read the file", path, error);
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

FileFaultHook SetFaultHook(FileFaultHook hook) {
    std::lock_guard lock(hookMutex);
    // Leaves the previous hook in the parameter, to be returned. An Inject that has already copied
    // the old hook may still call it after this.
    std::swap(faultHook, hook);
    return hook;
}

bool IsTemporaryFileName(std::string_view name) {
    // At least 14 characters: two dots, eight digits and ".tmp". The check also keeps the
    // subtractions below from wrapping. In ".a.0123abcd.tmp", 15 long, the digits start at 3 and
    // the dot before them is at 2.
    if (name.size() < 1 + 1 + RandomDigits + TemporarySuffix.size() || name.front() != '.') return false;
    if (!name.ends_with(TemporarySuffix)) return false;
    auto digits = name.substr(name.size() - TemporarySuffix.size() - RandomDigits, RandomDigits);
    if (name[name.size() - TemporarySuffix.size() - RandomDigits - 1] != '.') return false;
    // Lower case only, as RandomHex writes it.
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace FileSystem

}  // namespace Folionix
