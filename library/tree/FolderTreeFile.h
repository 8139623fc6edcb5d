#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/cards/SPropertyValue.h"
#include "library/tree/Query.h"

namespace Folionix {

class CardGroup;

using FolderPath = std::vector<SPropertyValue>;

// The steps from the root to the group: the property that made each group
// and the group's key (none for a keyless group). The root's path is empty.
FolderPath GetFolderPath(const CardGroup& group);

// What "LibraryFolderTree.json" keeps from one start of the app to the next.
struct FolderTreeState {
    Query query;
    std::optional<FolderPath> path;  // none when the file names no folder
    int32_t firstVisible = 0;
    std::optional<std::set<std::string>> openedKeys;  // none when the file has no "f_opened"
};

// The file's text: "f_rules" and "f_currentFolderPath" always,
// "f_firstVisible" only above 0, "f_opened" only when there are keys.
std::string WriteFolderTreeText(const Query& query, const FolderPath& path, int32_t firstVisible,
                                const std::set<std::string>& openedKeys);

// Reads the file's text. The query starts as the given one and is replaced
// by "f_rules". Every rule is checked as it is read, and the query as a
// whole at the end: an unknown property, sort order or grouping, a combine
// kind outside 32 bits, a rule without a property, a grouping last rule or
// an empty query throws JsonParserException, so a damaged file can never
// become the current query. Every query the card tree's members make reads
// back as written.
FolderTreeState ReadFolderTreeText(std::string_view text, const Query& initial);

}  // namespace Folionix
