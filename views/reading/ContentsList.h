#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

// The reading view's contents list: a book's table of contents (the NCX
// document every converter writes into the package) as nested divs, each
// entry's target in its title attribute. Texts from the book are escaped.
namespace ContentsList {

// Logged when the contents list cannot be made.
inline constexpr int32_t ErrorCode = 73;

// The HTML of the document's navMap; "" when it has none or the map holds
// no entry. XmlException for text that is not XML.
std::string ContentsHtml(std::string_view ncxText);

// The contents HTML of the NCX file at the "/" path inside the book's
// package folder. "" without a path; "" with error 73 logged when anything
// fails, a key or path that would lead outside its folder included. Never
// fails.
Task<std::string> GetContentsHtmlAsync(StorageFolder libraryFolder, std::optional<std::string> bookKey,
                                       std::optional<std::string> ncxPath);

}  // namespace ContentsList

}  // namespace Folionix
