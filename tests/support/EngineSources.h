#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Folionix::Testing {

// The engine's own source tree, read by the tests that check what the code
// names against what the app package ships (texts, pictures).

// The checkout the tests were built from.
std::filesystem::path SourceFolder();

// Every .cpp, .h and .inc file of the engine's subsystem folders (platform,
// foundation, library, formats, views, opds, cloud, host), sorted.
std::vector<std::filesystem::path> EngineSourceFiles();

// One string literal of a source file: its text as written between the
// quotes (escapes left as they are), where it stands, and the code of its
// statement before it (from the last ';', '{' or '}'), comments removed.
struct SourceLiteral {
    std::string text;
    std::string where;      // "library/import/AddBook.h:19"
    std::string statement;  // e.g. `Html::ShowOkMessage(`
};

// The literals of the file, comments and character literals skipped; a raw
// literal's text is its content.
std::vector<SourceLiteral> StringLiterals(const std::filesystem::path& file);

}  // namespace Folionix::Testing
