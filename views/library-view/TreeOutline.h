#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace Folionix {

class ACardTreeNode;
class AProperty;
class CardGroup;

// The outline of the tree layout: which folders are opened, the keys that
// remember them, the glyphs of their icons, and the walks that find a line
// from a scroll offset and back. The walks read the tree: callers hold the
// library lock.
namespace TreeOutline {

// Line heights in pixels.
constexpr int32_t BookLineHeight = 80;
constexpr int32_t ClosedFolderHeight = 65;
constexpr int32_t OpenedHeaderHeight = 51;

// "/" for the root; else the parent level's property key, "=" and the text
// of the folder's value. Folders of different levels with equal parent
// properties and values share a key, and so open together.
std::string FolderKey(const CardGroup& folder);

// The glyph of the symbol font for a folder made by the property (none: the root level).
std::string FolderIcon(const AProperty* property);

using IsOpened = std::function<bool(const CardGroup&)>;

// The line at a scroll offset of the outline below the folder (opened):
// the walk counts lines and subtracts line heights from the offset until the
// anchor is met, or, without an anchor, until the offset is below 0.
struct Anchor {
    std::shared_ptr<ACardTreeNode> line;  // none when the walk ran past the end
    int32_t index = 0;                    // lines before it
    int32_t offset = 0;                   // the running offset where the walk stopped
};
Anchor FindLine(const CardGroup& folder, const IsOpened& opened, const ACardTreeNode* anchor, int32_t offset);

// The line that is the index-th of the outline (entering opened folders);
// none past the end.
std::shared_ptr<ACardTreeNode> LineAt(const CardGroup& folder, const IsOpened& opened, int32_t index);

// The markup of a book line and of a folder. The texts come from books and
// folder values and are escaped here; the class and icon are the engine's.
std::string BookLineHtml(int32_t elementNumber, std::string_view cssClass, std::string_view coverUrl,
                         std::string_view author, std::string_view title);
std::string FolderHtml(int32_t elementNumber, std::string_view cssClass, std::string_view icon,
                       std::string_view title);

}  // namespace TreeOutline

}  // namespace Folionix
