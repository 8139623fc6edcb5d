/*
 * Lists the engine's source files and pulls the string literals out of them with a small
 * hand-written scanner. The scanner walks the file once, skips comments and character literals,
 * and records each string with its place and the code before it in the same statement.
 */
#include "tests/support/EngineSources.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#ifndef FOLIONIX_SOURCE_DIR
#error "FOLIONIX_SOURCE_DIR names the checkout"
#endif

namespace Folionix::Testing {

std::filesystem::path SourceFolder() { return FOLIONIX_SOURCE_DIR; }

std::vector<std::filesystem::path> EngineSourceFiles() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"platform", "foundation", "library", "formats", "views", "opds", "cloud", "host"}) {
        // Throws if one of the folders does not exist, so a renamed folder is noticed and not
        // silently skipped.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(SourceFolder() / folder)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h" || extension == ".inc"))
                files.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order; sorting makes the results repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<SourceLiteral> StringLiterals(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::string code((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    const std::string name = std::filesystem::relative(file, SourceFolder()).generic_string();
    std::vector<SourceLiteral> literals;
    std::string statement;
    size_t line = 1;
    size_t i = 0;
    // Moves i forward while counting line breaks, so skipped text still counts towards line. It
    // stops at the end of the file, which makes npos a valid target.
    auto advance = [&](size_t to) {
        for (; i < to && i < code.size(); ++i)
            if (code[i] == '\n') ++line;
    };
    while (i < code.size()) {
        const char c = code[i];
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            advance(code.find('\n', i));
        } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
            const size_t end = code.find("*/", i + 2);
            advance(end == std::string::npos ? code.size() : end + 2);
        } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(code[i - 1])))) {
            // A character literal; a quote after a digit separates digits (1'000).
            size_t end = i + 1;
            while (end < code.size() && code[end] != '\'') end += code[end] == '\\' ? 2 : 1;
            advance(end + 1);
        } else if (c == 'R' && i + 1 < code.size() && code[i + 1] == '"' &&
                   !(i > 0 && (std::isalnum(static_cast<unsigned char>(code[i - 1])) || code[i - 1] == '_'))) {
            // The closing mark depends on the delimiter: R"x( is ended by )x", so a plain quote
            // inside does not end the literal.
            const size_t open = code.find('(', i + 2);
            const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
            const size_t end = code.find(close, open);
            literals.push_back({code.substr(open + 1, end - open - 1), name + ":" + std::to_string(line), statement});
            advance(end + close.size());
        } else if (c == '"') {
            size_t end = i + 1;
            while (end < code.size() && code[end] != '"' && code[end] != '\n') end += code[end] == '\\' ? 2 : 1;
            // The text is kept as written, escapes undecoded. The line is read before advance, so
            // it is the one where the literal starts.
            literals.push_back({code.substr(i + 1, end - i - 1), name + ":" + std::to_string(line), statement});
            advance(end + 1);
        } else {
            // Literals and comments are not added to the statement, and a literal does not end it,
            // so two strings in one call share the code before the first.
            if (c == ';' || c == '{' || c == '}')
                statement.clear();
            else
                statement += c;
            advance(i + 1);
        }
    }
    return literals;
}

}  // namespace Folionix::Testing
