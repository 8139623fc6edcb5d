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

// The media types of content documents that are HTML: "application/xhtml+xml",
// "text/html" and "text/x-oeb1-document" (a converted Mobipocket book's),
// compared exactly. Only these are converted from a spine, and only these
// are read again by the tolerant HTML parser when they are not well-formed XML.
bool IsHtmlDocumentMediaType(std::string_view mediaType);
// The raster images a section carries as data addresses: "image/png",
// "image/jpg", "image/jpeg" and "image/gif", compared exactly.
bool IsRasterImageMediaType(std::string_view mediaType);

}  // namespace Folionix
