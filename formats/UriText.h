#pragma once

#include <string>
#include <string_view>

namespace Folionix {

// Decodes the "%XX" escapes of a URI or of a part of one. Text that is not an
// escape, an escape without two hexadecimal digits, and escaped bytes that do
// not form valid UTF-8 stay exactly as written, so the answer is always valid
// text when the input is and no malformed address can make it fail.
std::string UnescapeDataString(std::string_view text);

// Whether the text is a complete absolute URI: a scheme, ":", and the rest
// built only of the characters URIs allow (non-ASCII letters included, as
// internationalized addresses carry them), with every "%" starting an escape
// and a well-formed authority after "//". Relative references ("a.xhtml#x",
// "../b.html", "#top") are not absolute.
bool IsWellFormedAbsoluteUri(std::string_view text);

}  // namespace Folionix
