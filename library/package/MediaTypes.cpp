/*
 * Turns file names into media types through one table and answers two questions about media types
 * by searching fixed lists. A name is lowered, relieved of a trailing ".zip" and cut to its
 * extension; the table entry for that extension then gives one of two types, depending on whether
 * the ".zip" was there. No file is opened, so the answer rests on the name alone.
 */
#include "library/package/MediaTypes.h"

#include <algorithm>
#include <array>

#include "platform/Text.h"

namespace Folionix {

namespace {

// The views point at string literals, so an entry owns nothing and the table can be constexpr. An
// extension must be entered in lower case and with its dot, because it is compared with a lowered
// name.
struct ExtensionType {
    std::string_view extension;
    std::string_view mediaType;
    // Answered when ".zip" followed the extension. Where it repeats mediaType the ".zip" makes no
    // difference: "a.pdf.zip" gives "application/pdf".
    std::string_view zippedMediaType;
};

// Books and the files inside them, by extension. Mobipocket files named
// ".prc", ".azw", ".azw3" or ".azw4" are recognised by their content.
constexpr std::array<ExtensionType, 20> kExtensions{{
    {".txt", "text/plain", "application/txt+zip"},
    {".fb2", "application/fb2+xml", "application/fb2+zip"},
    {".xhtml", "application/xhtml+xml", "application/xhtml+zip"},
    {".html", "text/html", "application/html+zip"},
    {".htm", "text/html", "application/html+zip"},
    {".rtf", "text/rtf", "application/rtf+zip"},
    {".epub", "application/epub+zip", "application/epub+zip"},
    {".pdf", "application/pdf", "application/pdf"},
    {".mobi", "application/x-mobipocket-ebook", "application/x-mobipocket-ebook"},
    {".ncx", "application/x-dtbncx+xml", "application/x-dtbncx+xml"},
    {".ttf", "application/x-font-ttf", "application/x-font-ttf"},
    {".otf", "application/x-font-opentype", "application/x-font-opentype"},
    {".css", "text/css", "text/css"},
    {".xml", "application/xml", "application/xml"},
    {".svg", "image/svg+xml", "image/svg+xml"},
    {".bmp", "image/bmp", "image/bmp"},
    {".png", "image/png", "image/png"},
    {".gif", "image/gif", "image/gif"},
    {".jpg", "image/jpg", "image/jpg"},
    {".jpeg", "image/jpeg", "image/jpeg"},
}};

constexpr std::array<std::string_view, 3> kHtmlDocumentTypes{"application/xhtml+xml", "text/x-oeb1-document",
                                                             "text/html"};
constexpr std::array<std::string_view, 4> kRasterImageTypes{"image/png", "image/jpg", "image/jpeg", "image/gif"};

constexpr std::string_view kZipSuffix = ".zip";
constexpr std::string_view kZipMediaType = "application/zip";

// The extension of the last name of a path, with its dot; "" when the name
// has no dot or ends with one.
std::string_view ExtensionOf(std::string_view path) {
    // Cutting the folders off first keeps their dots out of the search: "v1.2/book" has no
    // extension, while a search of the whole path would find ".2/book".
    size_t separator = path.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

}  // namespace

std::optional<std::string> MimeTypeFromFileName(std::string_view fileName) {
    std::string name = Text::AsciiToLower(fileName);
    // rest and extension are views into name, which therefore has to live until the lookup is
    // over; the answer is copied into a string of its own.
    std::string_view rest = name;
    bool zipped = rest.ends_with(kZipSuffix);
    if (zipped) rest.remove_suffix(kZipSuffix.size());
    std::string_view extension = ExtensionOf(rest);
    for (const ExtensionType& entry : kExtensions)
        if (entry.extension == extension) return std::string(zipped ? entry.zippedMediaType : entry.mediaType);
    // Reached with "notes.zip", where "notes" has no extension, and with "a.xyz.zip", where ".xyz"
    // is not in the table.
    if (zipped) return std::string(kZipMediaType);
    return std::nullopt;
}

bool IsHtmlDocumentMediaType(std::string_view mediaType) {
    // The whole text has to match, so "text/html; charset=utf-8" or "TEXT/HTML" is not found;
    // callers pass the bare type in lower case.
    return std::find(kHtmlDocumentTypes.begin(), kHtmlDocumentTypes.end(), mediaType) != kHtmlDocumentTypes.end();
}

bool IsRasterImageMediaType(std::string_view mediaType) {
    return std::find(kRasterImageTypes.begin(), kRasterImageTypes.end(), mediaType) != kRasterImageTypes.end();
}

}  // namespace Folionix
