#pragma once

#include <filesystem>
#include <string>

namespace Folionix::Testing {

// The shared corpus of real book files and feeds (FOLIONIX_CORPUS).
std::filesystem::path CorpusFolder();
// The suite's own small fixtures and golden files (FOLIONIX_TEST_DATA).
std::filesystem::path TestDataFolder();
// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace Folionix::Testing
