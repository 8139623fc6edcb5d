#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Folionix {

// A C library that is not linked into the program but opened the first time
// a feature needs it (speech, sound, MP3, the secret store, TIFF, HTTP), so
// that a command that never speaks, plays, reads a TIFF cover or goes on the
// network does not pay for loading it and its dependencies at start. The
// engine's own modules are opened the same way: PdfModule holds the PDF
// library (formats/pdf/PdfModule.h), LoopbackModule the sign-in's HTTP
// listener (platform/LoopbackModule.h).
enum class SystemLibrary { Speech, Sound, Alsa, Jack, Mp3Encoder, Mp3Decoder, SecretService, GLib, Tiff, Curl,
                           PdfModule, LoopbackModule };

// A library that cannot be opened, or lacks a function the engine calls; the
// text is the loader's reason, naming the file.
class SharedLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file opened for the library (its soname, found on the loader's path).
// A module of the engine is the copy in the executable's folder when there
// is one (an installed program), else the one its build made (an absolute
// path, so that every tree's executables open their own tree's module).
// Under FOLIONIX_TEST_UNLOADABLE_LIBRARIES, a comma list of the names
// speech, sound, alsa, jack, mp3-encoder, mp3-decoder, secret, glib, tiff,
// curl, pdf, loopback, a listed library names a file that does not exist.
std::string SystemLibraryFile(SystemLibrary library);

// Test seam: from the next use on, opens `file` in place of the library (""
// for its own file again). Not thread-safe: call while nothing uses the
// library; tables already handed out stay valid, since no library is closed.
void ReplaceSystemLibraryForTesting(SystemLibrary library, std::string file);

// An opened library. Libraries are never closed: they start threads and
// register handlers that outlive any one caller.
class SharedLibrary {
public:
    // Throws SharedLibraryError when the file cannot be opened.
    explicit SharedLibrary(const std::string& file);

    // Sets `function` to the library's function `name`; throws
    // SharedLibraryError when it has none.
    template <class Function>
    void Resolve(Function& function, const char* name) const {
        function = reinterpret_cast<Function>(Address(name));
    }

private:
    void* Address(const char* name) const;

    void* handle_;
    std::string file_;
};

// Generation of the test seam's replacements; a table loaded under an older
// one is loaded again.
uint64_t SystemLibraryGeneration();

// The functions of one library, resolved into a table on first use.
// `Functions` is a struct of function pointers with a member
// `void Resolve(const SharedLibrary&)` (see FOLIONIX_LIBRARY_FUNCTION).
// Get is thread-safe; a failed load is tried again on the next Get.
template <class Functions>
class LazyLibrary {
public:
    constexpr explicit LazyLibrary(SystemLibrary library) : library_(library) {}

    // Throws SharedLibraryError when the library cannot be loaded.
    const Functions& Get() {
        const uint64_t generation = SystemLibraryGeneration();
        if (loadedGeneration_.load(std::memory_order_acquire) == generation) return functions_;
        std::lock_guard lock(mutex_);
        if (loadedGeneration_.load(std::memory_order_relaxed) != generation) {
            Functions functions{};
            functions.Resolve(SharedLibrary(SystemLibraryFile(library_)));
            functions_ = functions;
            loadedGeneration_.store(generation, std::memory_order_release);
        }
        return functions_;
    }

private:
    SystemLibrary library_;
    std::mutex mutex_;
    std::atomic<uint64_t> loadedGeneration_{0};
    Functions functions_{};
};

// One of the engine's modules: the interface its one entry point `Entry`
// (an extern "C" function without arguments) returns, called once per load,
// so that the module's own set-up runs there, under LazyLibrary's lock.
template <class Interface, const char* Entry>
class LazyModule {
public:
    // `what` leads the text of a load's failure ("The PDF module cannot be
    // loaded").
    constexpr LazyModule(SystemLibrary library, const char* what) : library_(library), what_(what) {}

    // Throws SharedLibraryError, its text `what` and the loader's reason.
    const Interface& Get() {
        try {
            return *library_.Get().module;
        } catch (const SharedLibraryError& error) {
            throw SharedLibraryError(std::string(what_) + ": " + error.what());
        }
    }

private:
    struct Table {
        const Interface* module = nullptr;
        void Resolve(const SharedLibrary& library) {
            const Interface* (*entry)() = nullptr;
            library.Resolve(entry, Entry);
            module = entry();
        }
    };
    LazyLibrary<Table> library_;
    const char* what_;
};

}  // namespace Folionix

// Helpers for a table's list of functions, given as an X-macro
// `#define LIST(F) F(first_function) F(second_function)`: a member typed from
// the library's header and named as the function (so calls read as before,
// `table.espeak_Synth(...)`), and its resolution under the exported name (a
// header's renaming macro, as libmpg123's large-file names, applies to both).
#define FOLIONIX_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;
#define FOLIONIX_LIBRARY_STRING(name) #name
#define FOLIONIX_RESOLVE_LIBRARY_FUNCTION(name) library.Resolve(name, FOLIONIX_LIBRARY_STRING(name));
