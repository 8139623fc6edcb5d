/*
 * Finds the test folders through environment variables or, without them, from the place of this
 * source file, and reads whole files through FileSystem.
 */
#include "tests/support/TestData.h"

#include <cstdlib>

#include "platform/FileSystem.h"

namespace Folionix::Testing {

namespace {
std::filesystem::path FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (value && *value) return value;
    // From tests/support/TestData.cpp two parent steps give tests, so "data" becomes tests/data.
    return std::filesystem::path(__FILE__).parent_path().parent_path() / fallback;
}
}  // namespace

std::filesystem::path CorpusFolder() { return FromEnvironment("FOLIONIX_CORPUS", "../../shared/corpus"); }

std::optional<std::string> MissingCorpusFolder(std::initializer_list<std::string_view> folders) {
    const std::filesystem::path corpus = CorpusFolder();
    std::error_code error;
    // The error code overload answers false for a path that cannot be examined, where the other
    // one would throw.
    if (!std::filesystem::is_directory(corpus, error))
        return "the shared corpus folder " + corpus.string() + " is absent (FOLIONIX_CORPUS)";
    for (std::string_view folder : folders) {
        const std::filesystem::path path = corpus / folder;
        if (!std::filesystem::is_directory(path, error))
            return "the shared corpus folder " + path.string() + " is absent (FOLIONIX_CORPUS)";
    }
    return std::nullopt;
}

std::filesystem::path TestDataFolder() { return FromEnvironment("FOLIONIX_TEST_DATA", "data"); }

std::string ReadFileBytes(const std::filesystem::path& path) { return FileSystem::ReadFile(path); }

}  // namespace Folionix::Testing
