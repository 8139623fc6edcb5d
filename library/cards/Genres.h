#pragma once

#include <string>
#include <string_view>

namespace Folionix {

// Turns the genre codes of FictionBook 2 books ("det_classic") and genre texts
// ("Научная фантастика") into the two-level category paths the library shows
// ("Детективы/Классические"). The tables are built once, on first use,
// thread-safely, and read-only after. Script-visible static class.
class Genres {
public:
    Genres() = delete;

    // The category path of a genre code (exact match) or of a genre text
    // (matched by its letters and digits, ignoring case, blanks and
    // punctuation); any other text comes back unchanged.
    static std::string ToCategoryPath(std::string_view text);
};

}  // namespace Folionix
