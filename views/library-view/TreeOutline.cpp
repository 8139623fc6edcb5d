/*
 * Treats the opened part of the card tree as a flat list of lines, and builds the markup of single
 * lines. FindLine turns a scroll offset or a node into a line index and LineAt turns an index back
 * into a node, so their walks must count alike: a folder is one line, followed by the lines of its
 * children when it is opened. The folder a walk begins in is not counted itself.
 */
#include "views/library-view/TreeOutline.h"

#include <string_view>

#include "foundation/Escaping.h"
#include "foundation/Resources.h"
#include "library/cards/AProperty.h"
#include "library/tree/CardTreeNodes.h"

namespace Folionix::TreeOutline {

namespace {

struct Walk {
    const IsOpened& opened;
    const ACardTreeNode* anchor;
    int32_t offset;
    int32_t lines = 0;
    std::shared_ptr<ACardTreeNode> found;

    // True when the walk stopped inside the folder.
    bool Enter(const CardGroup& folder) {
        // The header's height is taken off here for the first folder and nested ones alike, so the
        // loop below subtracts nothing for an opened folder.
        offset -= OpenedHeaderHeight;
        const auto& children = folder.Children();
        const bool ascending = !folder.Rule() || folder.Rule()->SortOrder() == SortOrderEnum::Ascending;
        for (size_t i = 0; i < children.size(); ++i) {
            const std::shared_ptr<ACardTreeNode>& child = children[ascending ? i : children.size() - 1 - i];
            if (anchor ? child.get() == anchor : offset < 0) {
                found = child;
                return true;
            }
            ++lines;
            if (!child->IsGroup()) {
                offset -= BookLineHeight;
                continue;
            }
            const auto& group = static_cast<const CardGroup&>(*child);
            if (!opened(group)) {
                offset -= ClosedFolderHeight;
                continue;
            }
            if (Enter(group)) return true;
        }
        return false;
    }
};

struct Count {
    const IsOpened& opened;
    int32_t left;

    std::shared_ptr<ACardTreeNode> Enter(const CardGroup& folder) {
        const auto& children = folder.Children();
        const bool ascending = !folder.Rule() || folder.Rule()->SortOrder() == SortOrderEnum::Ascending;
        for (size_t i = 0; i < children.size(); ++i) {
            const std::shared_ptr<ACardTreeNode>& child = children[ascending ? i : children.size() - 1 - i];
            // The nested calls share left, so the count runs on through opened folders. With index
            // 2 and an opened folder of two books in front, the folder and its first book use up
            // the 2 and the second book is returned. A negative index answers the first line.
            if (left-- <= 0) return child;
            if (child->IsGroup() && opened(static_cast<const CardGroup&>(*child)))
                if (auto line = Enter(static_cast<const CardGroup&>(*child))) return line;
        }
        return nullptr;
    }
};

}  // namespace

std::string FolderKey(const CardGroup& folder) {
    std::shared_ptr<CardGroup> parent = folder.Parent();
    // A folder's value belongs to the property its parent groups by, so the parent's rule supplies
    // the first half: property key A and value X give "A=X".
    if (!parent || !parent->Rule()) return "/";
    return parent->Rule()->Property().Key() + "=" + folder.Key().ToString();
}

std::string FolderIcon(const AProperty* property) {
    if (!property) return "\uE1D3";
    static constexpr std::pair<std::string_view, std::string_view> kIcons[] = {
        {"C", "\uE1CB"}, {"A", "\uE181"}, {"G", "\uE189"}, {"d", "\uE2AD"}, {"P", "\uE162"},
        {"T", "\uE185"}, {"S", "\uE2B2"}, {"N", "\u2116"}, {"a", "\uE28D"},
    };
    for (const auto& [key, icon] : kIcons)
        if (property->Key() == key) return std::string(icon);
    // A property whose key the table lacks falls back to this glyph.
    return "\uE1F3";
}

Anchor FindLine(const CardGroup& folder, const IsOpened& opened, const ACardTreeNode* anchor, int32_t offset) {
    Walk walk{opened, anchor, offset, 0, nullptr};
    walk.Enter(folder);
    return Anchor{walk.found, walk.lines, walk.offset};
}

std::shared_ptr<ACardTreeNode> LineAt(const CardGroup& folder, const IsOpened& opened, int32_t index) {
    Count count{opened, index};
    return count.Enter(folder);
}

std::string BookLineHtml(int32_t elementNumber, std::string_view cssClass, std::string_view coverUrl,
                         std::string_view author, std::string_view title) {
    static constexpr std::string_view kTemplate =
        "<DIV id=\"{id}\" class=\"{class}\"><DIV class=\"treeitem-cover\" style='{style}'></DIV>"
        "<DIV class=\"treeitem-check\"></DIV><DIV class=\"treeitem-author\">{author}</DIV>"
        "<DIV class=\"treeitem-title\">{title}</DIV></DIV>";
    const std::string id = std::to_string(elementNumber);
    // The URL stands in double quotes, which is why the template puts the style attribute in
    // single quotes.
    const std::string style = "background-image: url(\"" + HtmlEscapeAttribute(coverUrl) + "\");";
    const std::string authorText = HtmlEscapeText(author);
    const std::string titleText = HtmlEscapeText(title);
    std::string html;
    AppendTemplate(html, kTemplate,
                   {"id", id, "class", cssClass, "style", style, "author", authorText, "title", titleText});
    return html;
}

std::string FolderHtml(int32_t elementNumber, std::string_view cssClass, std::string_view icon,
                       std::string_view title) {
    // The id is used twice: number 12 gives the element "12" and its icon "12icon", the name by
    // which ShowFolderMenu places its menu.
    static constexpr std::string_view kTemplate =
        "<DIV id=\"{id}\" class=\"{class}\"><DIV class=\"treefolder-header\"><DIV class=\"treefolder-opener\"></DIV>"
        "<DIV class=\"treefolder-icon\" id=\"{id}icon\">{icon}</DIV><DIV class=\"treefolder-check\"></DIV>"
        "<DIV class=\"treefolder-title\">{title}</DIV></DIV><DIV class=\"treefolder-canvas\"></DIV></DIV>";
    const std::string id = std::to_string(elementNumber);
    const std::string titleText = HtmlEscapeText(title);
    std::string html;
    AppendTemplate(html, kTemplate, {"id", id, "class", cssClass, "icon", icon, "title", titleText});
    return html;
}

}  // namespace Folionix::TreeOutline
