/*
 * Writes one resource file per language into a temporary folder, then installs a loader over that
 * folder and keeps the previous loader for the destructor.
 */
#include "tests/support/TestResources.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Folionix::Testing {

// For key "k" and a text of a, line feed, b, the result is k=a\nb with a literal backslash and n,
// so an entry stays on one line. The key itself is written unescaped.
std::string TestResources::EntryLine(const std::string& key, const std::string& text) {
    std::string line = key + "=";
    for (char c : text) {
        if (c == '\n') line += "\\n";
        else if (c == '\t') line += "\\t";
        else if (c == '\\') line += "\\\\";
        else line += c;
    }
    return line + "\n";
}

TestResources::TestResources(const std::map<std::string, Texts>& languages, std::string language) {
    std::filesystem::path strings = folder_ / "Strings";
    for (const auto& [tag, texts] : languages) {
        std::filesystem::create_directories(strings / tag);
        std::ofstream file(strings / tag / std::string(ResourceLoader::FileName), std::ios::binary);
        for (const auto& [key, text] : texts) file << EntryLine(key, text);
        // A stream that failed to open stays failed through the writes, so this one check covers
        // both.
        if (!file) throw std::runtime_error("Cannot write the test resources for " + tag);
    }
    // The files are complete here: each stream was closed at the end of its turn of the loop.
    loader_ = std::make_shared<ResourceLoader>(strings, std::move(language));
    previous_ = ResourceLoader::Install(loader_);
}

TestResources::~TestResources() { ResourceLoader::Install(std::move(previous_)); }

}  // namespace Folionix::Testing
