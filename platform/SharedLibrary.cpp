#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace Folionix {

namespace {

// The sonames of the libraries the build's headers describe, found by the
// build (platform/CMakeLists.txt), so that the file opened is the one whose
// declarations the engine was compiled against.
// The engine's modules are named by the absolute path of their build.
constexpr size_t LibraryCount = static_cast<size_t>(SystemLibrary::LoopbackModule) + 1;
constexpr std::array<const char*, LibraryCount> OwnFiles = {
    FOLIONIX_SPEECH_LIBRARY, FOLIONIX_SOUND_LIBRARY,     FOLIONIX_ALSA_LIBRARY,
    FOLIONIX_JACK_LIBRARY,   FOLIONIX_MP3_ENCODER_LIBRARY, FOLIONIX_MP3_DECODER_LIBRARY,
    FOLIONIX_SECRET_LIBRARY, FOLIONIX_GLIB_LIBRARY,      FOLIONIX_TIFF_LIBRARY,
    FOLIONIX_CURL_LIBRARY,   FOLIONIX_PDF_MODULE,       FOLIONIX_LOOPBACK_MODULE};

// The names FOLIONIX_TEST_UNLOADABLE_LIBRARIES lists, one per library, in
// the enumeration's order.
constexpr std::array<std::string_view, LibraryCount> Names = {
    "speech", "sound", "alsa", "jack", "mp3-encoder", "mp3-decoder", "secret", "glib", "tiff",
    "curl",   "pdf",   "loopback"};

// A seam for the process-level tests: FOLIONIX_TEST_UNLOADABLE_LIBRARIES
// ("speech,tiff") makes the listed libraries fail to load, as on a machine
// that lacks them. It can only take a library away, never name another file.
bool UnloadableForTesting(SystemLibrary library) {
    const char* list = std::getenv("FOLIONIX_TEST_UNLOADABLE_LIBRARIES");
    if (!list) return false;
    const std::string_view name = Names[static_cast<size_t>(library)];
    std::string_view rest(list);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (rest.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// A module beside the executable is preferred to the build's own, so that a
// program installed with its modules finds them wherever it is put.
std::string ModuleFile(const std::filesystem::path& built) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::path beside = executable.parent_path() / built.filename();
        if (std::filesystem::is_regular_file(beside, error)) return beside.string();
    }
    return built.string();
}

std::mutex replacementsMutex;
std::array<std::string, LibraryCount> replacements;
std::atomic<uint64_t> generation{1};

}  // namespace

std::string SystemLibraryFile(SystemLibrary library) {
    const size_t index = static_cast<size_t>(library);
    // A relative folder that does not exist: the loader's own reason names it.
    const std::filesystem::path own(OwnFiles[index]);
    if (UnloadableForTesting(library)) return "unloadable-for-testing/" + own.filename().string();
    {
        std::lock_guard lock(replacementsMutex);
        if (!replacements[index].empty()) return replacements[index];
    }
    return own.is_absolute() ? ModuleFile(own) : own.string();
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
