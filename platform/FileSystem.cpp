#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>

namespace Folionix {

namespace {

constexpr std::string_view TemporarySuffix = ".tmp";
constexpr size_t RandomDigits = 8;
// Keeps the temporary name within the 255 bytes a name may have on the usual
// file systems, however long the target's name is.
constexpr size_t MaxNameInTemporary = 200;

std::mutex hookMutex;
FileFaultHook faultHook;

std::error_code Inject(FileOperation operation, const std::filesystem::path& target) {
    FileFaultHook hook;
    {
        std::lock_guard lock(hookMutex);
        hook = faultHook;
    }
    return hook ? hook(operation, target) : std::error_code();
}

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, std::error_code error) {
    throw std::filesystem::filesystem_error(what, path, error);
}

std::string RandomHex() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    uint64_t bits = generator();
    std::string text(RandomDigits, '0');
    for (auto& c : text) {
        c = digits[bits & 15];
        bits >>= 4;
    }
    return text;
}

std::filesystem::path TemporaryPathFor(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    if (name.size() > MaxNameInTemporary) name.resize(MaxNameInTemporary);
    return target.parent_path() / ("." + name + "." + RandomHex() + std::string(TemporarySuffix));
}

// Syncs a folder so that a rename in it survives a power loss.
std::error_code SyncFolder(const std::filesystem::path& folder) {
    const std::filesystem::path& path = folder.empty() ? std::filesystem::path(".") : folder;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    std::error_code error;
    if (::fsync(fd) != 0) error = LastError();
    ::close(fd);
    return error;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {
    if (target_.filename().empty()) Fail("Cannot write a file without a name", target_, std::make_error_code(std::errc::invalid_argument));
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = TemporaryPathFor(target_);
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
    if (auto injected = Inject(FileOperation::Write, target_)) {
        Discard();
        Fail("Cannot write the file", target_, injected);
    }
    auto* bytes = static_cast<const char*>(data);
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
    std::error_code error = Inject(FileOperation::Flush, target_);
    if (!error && ::fsync(fd_) != 0) error = LastError();
    if (error) {
        Discard();
        Fail("Cannot flush the file", target_, error);
    }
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
    error = Inject(FileOperation::Flush, target_);
    if (!error) error = SyncFolder(target_.parent_path());
    if (error) Fail("Cannot flush the folder of the file", target_, error);
}

void AtomicFileWriter::Discard() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::remove(temporary_.c_str());
}

namespace FileSystem {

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
    std::swap(faultHook, hook);
    return hook;
}

bool IsTemporaryFileName(std::string_view name) {
    if (name.size() < 1 + 1 + RandomDigits + TemporarySuffix.size() || name.front() != '.') return false;
    if (!name.ends_with(TemporarySuffix)) return false;
    auto digits = name.substr(name.size() - TemporarySuffix.size() - RandomDigits, RandomDigits);
    if (name[name.size() - TemporarySuffix.size() - RandomDigits - 1] != '.') return false;
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace FileSystem

}  // namespace Folionix
