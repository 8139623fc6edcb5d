#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

struct MD5state_st;

namespace Folionix {

// MD5 (RFC 1321), fed piece by piece; book keys are the digest of the source
// file. Not thread-safe; one digest per object.
class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(const void* data, size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // Ends the digest; the object then starts a new one.
    Digest Final();
    // Final as 32 lower-case hexadecimal digits.
    std::string FinalHex();

    static std::string Hex(std::span<const uint8_t> bytes);
    static std::string Hex(std::string_view bytes);
    // The digest of a file, read in blocks so that a large book is never held
    // in memory. Throws std::filesystem::filesystem_error.
    static std::string FileHex(const std::filesystem::path& path);
    static std::string ToHex(const Digest& digest);

private:
    void Start();
    MD5state_st* context_;
};

}  // namespace Folionix
