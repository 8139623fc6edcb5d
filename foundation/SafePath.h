#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

// Relative "/" paths built from outside names (book entries, image ids, cloud
// names) are checked here before anything is written through them, so that
// no such name can reach outside the folder it is taken below. The check is
// lexical: a path is safe when it is one or more names separated by single
// "/", none of them empty, "." or "..", none holding "\" or NUL, and the first
// not beginning with a drive ("C:"). Symbolic links inside the folder are the
// folder owner's business and are not looked at.

// The names of a safe path, in order. Throws std::invalid_argument with the
// message "Unsafe path: " and the path for any other text.
std::vector<std::string> SplitSafePath(std::string_view relativePath);

bool IsSafePath(std::string_view relativePath);

// One safe name and no folder above it: a file or folder name from outside
// (a book key, a cloud file's name) that is taken directly below a folder.
bool IsSafeFileName(std::string_view name);

}  // namespace Folionix
