#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <array>

namespace Folionix {

namespace {

// The sonames of the libraries the build's headers describe, found by the
// build (platform/CMakeLists.txt), so that the file opened is the one whose
// declarations the engine was compiled against.
constexpr size_t LibraryCount = static_cast<size_t>(SystemLibrary::Tiff) + 1;
constexpr std::array<const char*, LibraryCount> OwnFiles = {
    FOLIONIX_SPEECH_LIBRARY, FOLIONIX_SOUND_LIBRARY,     FOLIONIX_ALSA_LIBRARY,
    FOLIONIX_JACK_LIBRARY,   FOLIONIX_MP3_ENCODER_LIBRARY, FOLIONIX_MP3_DECODER_LIBRARY,
    FOLIONIX_SECRET_LIBRARY, FOLIONIX_GLIB_LIBRARY,      FOLIONIX_TIFF_LIBRARY};

std::mutex replacementsMutex;
std::array<std::string, LibraryCount> replacements;
std::atomic<uint64_t> generation{1};

}  // namespace

std::string SystemLibraryFile(SystemLibrary library) {
    const size_t index = static_cast<size_t>(library);
    std::lock_guard lock(replacementsMutex);
    return replacements[index].empty() ? OwnFiles[index] : replacements[index];
}

void ReplaceSystemLibraryForTesting(SystemLibrary library, std::string file) {
    {
        std::lock_guard lock(replacementsMutex);
        replacements[static_cast<size_t>(library)] = std::move(file);
    }
    generation.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t SystemLibraryGeneration() { return generation.load(std::memory_order_acquire); }

SharedLibrary::SharedLibrary(const std::string& file) : file_(file) {
    // Local: the engine reaches the library only through its table, and its
    // symbols must not stand in for another library's of the same name.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        throw SharedLibraryError(reason ? reason : file + ": cannot be loaded");
    }
}

void* SharedLibrary::Address(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) throw SharedLibraryError(file_ + ": no function " + name);
    return address;
}

}  // namespace Folionix
