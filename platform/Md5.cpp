/*
 * Computes MD5 digests with OpenSSL, over data fed in pieces, a buffer in memory or a whole file.
 * The object owns one context that is started on construction and again after each Final, so
 * Update may be called at any time. The static helpers run a local object through Update and
 * FinalHex.
 */
#include "platform/Md5.h"

#include <fcntl.h>
// The digest's own functions, not the EVP interface: EVP looks MD5 up among
// the loaded providers, and the first look-up (loading the configuration and
// the default provider) costs more than digesting a small book.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace Folionix {

namespace {
constexpr size_t FileBlockSize = 1 << 20;

void Check(int result) {
    // OpenSSL's MD5 functions answer 1 for success.
    if (result != 1) throw std::runtime_error("MD5 failed in OpenSSL");
}
}  // namespace

Md5::Md5() : context_(new MD5_CTX) {
    try {
        // A constructor that throws gets no destructor call, so the context has to be deleted
        // here.
        Start();
    } catch (...) {
        delete context_;
        throw;
    }
}

Md5::~Md5() { delete context_; }

void Md5::Start() { Check(MD5_Init(context_)); }

void Md5::Update(const void* data, size_t size) {
    // Empty input leaves the digest unchanged and may come with a null pointer, as from an empty
    // span.
    if (size > 0) Check(MD5_Update(context_, data, size));
}

Md5::Digest Md5::Final() {
    static_assert(std::tuple_size_v<Digest> == MD5_DIGEST_LENGTH);
    Digest digest{};
    Check(MD5_Final(digest.data(), context_));
    Start();
    return digest;
}

std::string Md5::FinalHex() { return ToHex(Final()); }

std::string Md5::ToHex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        // High half first: 0xA7 gives "a", then "7".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string Md5::Hex(std::span<const uint8_t> bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.FinalHex();
}

std::string Md5::Hex(std::string_view bytes) {
    Md5 md5;
    md5.Update(bytes);
    return md5.FinalHex();
}

std::string Md5::FileHex(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::filesystem::filesystem_error("Cannot open the file", path, std::error_code(errno, std::generic_category()));
    // Created after the check, so it closes only a descriptor that was opened, also when a read or
    // the digest throws.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    Md5 md5;
    std::vector<char> buffer(FileBlockSize);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (errno == EINTR) continue;
            throw std::filesystem::filesystem_error("Cannot read the file", path, std::error_code(errno, std::generic_category()));
        }
        md5.Update(buffer.data(), static_cast<size_t>(n));
    }
    return md5.FinalHex();
}

}  // namespace Folionix
