#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/JsonParser.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

// The layout measures of a converted book, "BookLayout.json": whether the
// sections carry the book's own style, and the characters of each section.
struct BookLayout {
    static constexpr std::string_view FileName = "BookLayout.json";

    bool HasOriginalStyle = false;
    std::optional<std::vector<int32_t>> CharacterCounts;  // none for an empty list
    std::optional<std::vector<std::string>> Sections;
    std::optional<std::string> TableOfContents;

    // Fills the layout from the object at the parser's position.
    // JsonParserException for text that is not such an object.
    void Read(JsonParser& parser);
};

// The layout of the package folder; none (error 41 logged) when the file is
// missing or cannot be read.
Task<std::optional<BookLayout>> ReadBookLayoutAsync(StorageFolder packageFolder);

// The text of "BookLayout.json" in its fixed form (CR LF line ends, the
// style line only when hasOriginalStyle).
std::string BookLayoutText(const std::vector<int64_t>& characterCounts, bool hasOriginalStyle);

// Writes "BookLayout.json" into the folder, replacing an earlier file.
Task<void> StoreBookLayoutFile(StorageFolder folder, const std::vector<int64_t>& characterCounts,
                               bool hasOriginalStyle);

}  // namespace Folionix
