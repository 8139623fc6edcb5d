#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace Folionix::Testing {

// The shared corpus of real book files and feeds (FOLIONIX_CORPUS).
std::filesystem::path CorpusFolder();
// Why a test that reads the corpus cannot run: a message naming the first of
// the folders (inside the corpus; none: the corpus itself) that is absent.
// None when all are there.
std::optional<std::string> MissingCorpusFolder(std::initializer_list<std::string_view> folders = {});
// The suite's own small fixtures and golden files (FOLIONIX_TEST_DATA).
std::filesystem::path TestDataFolder();
// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace Folionix::Testing

// Skips the calling test, naming the absent folder, on a clone without the
// shared corpus:  SKIP_WITHOUT_CORPUS("epub", "fb2");
#define SKIP_WITHOUT_CORPUS(...)                                                                  \
    switch (0)                                                                                    \
    case 0:                                                                                       \
    default:                                                                                      \
        if (auto missingCorpus_ = ::Folionix::Testing::MissingCorpusFolder({__VA_ARGS__}); !missingCorpus_) \
            ;                                                                                     \
        else                                                                                      \
            GTEST_SKIP() << *missingCorpus_
