#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/tree/Query.h"

namespace Folionix {

class ACardTreeNode;
class AProperty;
class CardGroup;
class CardTree;
class FolderView;

// The folder path bar above the library view and its menus: for each level
// from the root to the current folder the grouping property and the folder's
// value, and for the current level the property it groups by. Sends the
// bar's elements as page commands only when something it shows changed, and
// carries out the choices of its menus on the card tree.
//
// The script knows the class as "FolderPath"; in C++ that name is the card
// tree's list of folder values, hence FolderPathBar.
class FolderPathBar : public std::enable_shared_from_this<FolderPathBar> {
public:
    FolderPathBar(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree);
    ~FolderPathBar();

    // The latest path bar made; a new one replaces it and unlinks the old.
    static std::shared_ptr<FolderPathBar> Current();
    static void SetCurrent(const std::shared_ptr<FolderPathBar>& path);
    // Forgets the view (it closed or another bar replaced this one); every
    // member then does nothing.
    void Unlink();
    std::shared_ptr<FolderView> View() const { return view_.lock(); }

    // Sends the bar again when the rules, the current folder, its property,
    // the language or the layout changed since the last refresh.
    void Refresh();
    // The next Refresh sends the bar whatever changed.
    void Invalidate();

    // ---- Script members (the menus' methods)
    void OnToggleShowCloud(bool value);
    void OnToggleSort(bool ascending, int32_t level);
    void OnToggleGroup(std::string_view propertyKey, bool grouped, int32_t combine, int32_t level);
    void OnSelectProperty(std::string_view propertyKey, int32_t level);
    void OnSelectLevel(const std::shared_ptr<ACardTreeNode>& node);
    void OnSelectValue(const std::shared_ptr<ACardTreeNode>& node);
    void OnPathElementClick(std::string_view anchorId, std::string_view propertyKey,
                            const std::shared_ptr<ACardTreeNode>& node, std::string_view cssClass);

    // The sort and group menu of the level of that property at the anchor
    // (also the tree view's folder menu).
    void ShowPropertyMenu(std::string_view propertyKey, std::string_view anchorId, std::string_view alignment,
                          bool withGrouping, bool withIcons, bool withHeading);

    // Same count and, level by level, the same property, grouping kind,
    // combine kind and sort order.
    static bool RulesEqual(const Query& a, const Query& b);

private:
    struct Snapshot {
        Query rules;
        std::weak_ptr<CardGroup> folder;
        const AProperty* property = nullptr;
        std::string language;
        std::string layout;
    };
    Snapshot Take(FolderView& view) const;
    bool IsTreeLayout() const;
    void ClearSelection();

    std::weak_ptr<FolderView> view_;
    // The view keeps the tree; the page may keep the bar (the path bar's
    // commands carry it) longer than either.
    std::weak_ptr<CardTree> tree_;
    std::optional<Snapshot> snapshot_;
};

}  // namespace Folionix
