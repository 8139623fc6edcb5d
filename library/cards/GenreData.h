#pragma once

#include <span>
#include <string_view>

// The genre vocabulary behind Genres: the FictionBook 2 genre codes with their
// category paths, and the genre texts that name a code. Read-only data.
namespace Folionix::GenreData {

struct CodeRow {
    std::string_view code;
    std::string_view path;  // category "/" subcategory
};

struct AliasRow {
    std::string_view text;
    std::string_view code;  // may name a code the code table does not hold
};

std::span<const CodeRow> CodeRows();
std::span<const AliasRow> AliasRows();

}  // namespace Folionix::GenreData
