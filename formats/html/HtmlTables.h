#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The fixed vocabulary of the tolerant HTML loader and of the EPUB section
// conversion. Built once, on first use, and read-only afterwards: safe to
// read from any thread once InitializeHtmlTables has returned.
namespace Folionix {

// Builds every table below (but MediaTypesByExtension) when not built yet;
// cheap afterwards.
void InitializeHtmlTables();

// The decimal code of a named character reference ("nbsp" -> "160"); names
// compare exactly. Null for a name that is not in the table.
const std::string* FindNamedEntity(std::string_view name);

// Whether the EPUB section conversion keeps an attribute of that local name
// (ASCII case ignored).
bool IsAllowedAttribute(std::string_view name);

// File extension (with its dot, lower case) -> media type, in table order.
const std::vector<std::pair<std::string, std::string>>& MediaTypesByExtension();
// The media type of an extension ("" when it has none); compared exactly.
std::string_view MediaTypeOfExtension(std::string_view extension);

}  // namespace Folionix
