#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Folionix {

// The media type a book file's name announces: compared in lower case; a
// trailing ".zip" marks a zipped book (".fb2.zip" -> "application/fb2+zip").
// None for a name whose extension is unknown, "application/zip" for such a
// name when it ends in ".zip".
std::optional<std::string> MimeTypeFromFileName(std::string_view fileName);

}  // namespace Folionix
