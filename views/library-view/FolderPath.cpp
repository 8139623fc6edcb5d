/*
 * Turns the card tree's grouping rules and current folder into path elements on the page, and
 * turns clicks on them into menus and changes of the tree. Refresh compares a snapshot of what the
 * bar depends on with the last one sent and stays silent when they match. A click comes in from
 * the script with a property key, a node and a CSS class, and the class decides which menu opens.
 * Menu items carry the script name of a method and its arguments; the registration at the end ties
 * those names to the handlers, which clear the selection and then change the tree.
 */
#include "views/library-view/FolderPath.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "foundation/InterfaceLanguage.h"
#include "foundation/Resources.h"
#include "foundation/Settings.h"
#include "library/cards/AProperty.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "platform/script/ScriptRegistry.h"
#include "views/library-view/BookMoves.h"
#include "views/library-view/CardTreeSelection.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/TreeOutline.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

// Guards currentPath. The pointer is weak, so being the current bar does not keep a bar alive, and
// Current gives null once its owners let go.
std::mutex currentMutex;
std::weak_ptr<FolderPathBar> currentPath;

constexpr std::string_view kCurrentPropertyClass = "path-current-property-name";
constexpr std::string_view kPropertyValueClass = "path-property-value";
constexpr std::string_view kPropertyNameClass = "path-property-name";

ScriptValue NodeValue(const std::shared_ptr<ACardTreeNode>& node) {
    return ScriptConvert<std::shared_ptr<ACardTreeNode>>::To(node);
}

// Resolves "system", which is also the default, to the actual language. The snapshot therefore
// holds a real language, and a change of the system's language is noticed even though the setting
// stays the same.
std::string InterfaceLanguage() {
    std::string language = Settings::GetString(Localization::LanguageKey, "system");
    return language == "system" ? ResolveSystemLanguage() : language;
}

// Compares addresses, not keys: the reference has to be the registry's own object for the
// property.
bool IsCategoryProperty(const AProperty& property) {
    return &property == &PropertyRegistry::Genres() || &property == &PropertyRegistry::Categories();
}

bool IsLeadingCharacters(CombineKindEnum kind) {
    return kind == CombineKindEnum::Level1 || kind == CombineKindEnum::Level2 || kind == CombineKindEnum::Level3;
}

// A separator is a disabled item for which neither label nor method is set, so it has nothing to
// carry out.
void AddSeparator(const ScriptValue& owner) {
    AddMenuItemEvent item;
    item.Owner = owner;
    item.Disabled = true;
    Html::AddMenuItem(std::move(item));
}

// Whether the property may group at the level: its required parents (if
// any) group the level above, and no level down to this one groups by it
// with whole values already.
bool MayGroupAt(const Query& query, size_t level, const AProperty& property) {
    // A property with required parents cannot stand at level 0, where no level lies above it.
    // Deeper down, one of the parents has to be the property of the level directly above; a parent
    // two levels up is not enough. The caller passes a level below the rule count, so the index is
    // valid.
    const auto& parents = property.RelatedProperties();
    if (!parents.empty()) {
        if (level == 0) return false;
        const AProperty* above = &query.Rules[level - 1]->Property();
        if (std::find(parents.begin(), parents.end(), above) == parents.end()) return false;
    }
    // Whole values leave nothing to split further down, so a Unique level above rules the property
    // out. Leading characters do not: a level may group by first letters and a lower one by the
    // same property again.
    for (size_t i = 0; i < level && i < query.Rules.size(); ++i) {
        const QueryRule& rule = *query.Rules[i];
        if (&rule.Property() == &property && rule.CombineKind() == CombineKindEnum::Unique) return false;
    }
    return true;
}

}  // namespace

FolderPathBar::FolderPathBar(std::weak_ptr<FolderView> view, std::shared_ptr<CardTree> cardTree)
    : view_(std::move(view)), tree_(std::move(cardTree)) {}

FolderPathBar::~FolderPathBar() = default;

std::shared_ptr<FolderPathBar> FolderPathBar::Current() {
    std::lock_guard lock(currentMutex);
    return currentPath.lock();
}

// Swaps the pointer under the lock but unlinks the old bar after releasing it, so no call into a
// bar runs with the mutex held. Setting the same bar again leaves it linked, and null just clears
// the current one.
void FolderPathBar::SetCurrent(const std::shared_ptr<FolderPathBar>& path) {
    std::shared_ptr<FolderPathBar> previous;
    {
        std::lock_guard lock(currentMutex);
        previous = currentPath.lock();
        currentPath = path;
    }
    if (previous && previous != path) previous->Unlink();
}

void FolderPathBar::Unlink() { view_.reset(); }

void FolderPathBar::Invalidate() { snapshot_.reset(); }

bool FolderPathBar::RulesEqual(const Query& a, const Query& b) {
    if (a.Rules.size() != b.Rules.size()) return false;
    for (size_t i = 0; i < a.Rules.size(); ++i) {
        const QueryRule& x = *a.Rules[i];
        const QueryRule& y = *b.Rules[i];
        if (&x.Property() != &y.Property() || x.GroupingKind() != y.GroupingKind() ||
            x.CombineKind() != y.CombineKind() || x.SortOrder() != y.SortOrder())
            return false;
    }
    return true;
}

// Needs a living tree, which Refresh makes sure of by holding its own pointer during the call. The
// depth of the current folder is also the index of the rule that groups it: with two rules, depth
// 1 gives the second rule's property, while depth 2 has no rule and leaves the property null.
FolderPathBar::Snapshot FolderPathBar::Take(FolderView& view) const {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    Snapshot snapshot;
    snapshot.rules = tree->CurrentQuery();
    std::shared_ptr<CardGroup> folder = tree->CurrentFolder();
    snapshot.folder = folder;
    const size_t depth = folder->Depth();
    if (depth < snapshot.rules.Rules.size()) snapshot.property = &snapshot.rules.Rules[depth]->Property();
    snapshot.language = InterfaceLanguage();
    snapshot.layout = view.Tree()         ? FolderView::TreeLayout
                      : view.BookshelfInUse() ? FolderView::BookshelfLayoutName
                                         : FolderView::GridLayout;
    return snapshot;
}

bool FolderPathBar::IsTreeLayout() const {
    std::shared_ptr<FolderView> view = View();
    return view && view->Tree() != nullptr;
}

void FolderPathBar::ClearSelection() {
    std::shared_ptr<FolderView> view = View();
    if (view && view->Selection()) view->Selection()->ClearSelection();
}

void FolderPathBar::Refresh() {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    std::shared_ptr<FolderView> view = View();
    if (!view || !tree) return;
    Snapshot now = Take(*view);
    // Folders are compared as objects, so another folder with the same name still counts as a
    // change. After Invalidate there is no snapshot and the comparison is skipped.
    if (snapshot_ && RulesEqual(snapshot_->rules, now.rules) && snapshot_->folder.lock() == now.folder.lock() &&
        snapshot_->property == now.property && snapshot_->language == now.language && snapshot_->layout == now.layout)
        return;
    const std::shared_ptr<CardGroup> folder = now.folder.lock();
    const bool treeLayout = view->Tree() != nullptr;
    // The elements have to be sent between this command and CompleteFolderPath. The folder is held
    // by a strong pointer from here on, since the snapshot keeps it only weakly.
    Html::ClearFolderPath(ScriptConvert<std::shared_ptr<FolderPathBar>>::To(shared_from_this()),
                          NodeValue(tree->Root()));
    snapshot_ = std::move(now);
    const Query& rules = snapshot_->rules;

    const size_t depth = folder->Depth();
    if (depth < rules.Rules.size()) {
        const size_t first = treeLayout ? rules.Rules.size() - 1 : depth;
        // Counts down to the current depth. With three rules at depth 0, the tree layout starts at
        // level 3 and sends levels 2, 1 and 0, because it shows the levels below as well; the
        // other layouts have first equal to depth and send one element. The decrement inside the
        // condition lets the loop stop at 0 with an unsigned counter.
        for (size_t level = first + 1; level-- > depth;) {
            const AProperty& property = rules.Rules[level]->Property();
            Html::AddFolderPathElement(ScriptValue(), property.Key(), std::nullopt, kCurrentPropertyClass,
                                       XmlEscape(BookMoves::PropertyLabel(property, "_by")));
        }
    }
    // Collected from the current folder upwards, so the innermost step is sent first. The root has
    // no parent and gets no step. The tree's lock covers just the walk over the parents; the page
    // commands follow without it.
    std::vector<std::pair<std::shared_ptr<CardGroup>, std::shared_ptr<CardGroup>>> steps;
    {
        std::lock_guard lock(tree->Lock());
        for (std::shared_ptr<CardGroup> step = folder; step && step->Parent(); step = step->Parent())
            steps.emplace_back(step, step->Parent());
    }
    for (const auto& [step, parent] : steps) {
        if (!parent->Rule()) continue;
        const AProperty& property = parent->Rule()->Property();
        const std::string value = step->GetDisplayName();
        const std::string text = XmlEscape(value);
        // Each step sends two elements for the same folder, its value and its property's name,
        // told apart by their class. The value is passed as it is, while the text shown is
        // escaped, because it ends up as markup.
        Html::AddFolderPathElement(NodeValue(step), property.Key(), value, kPropertyValueClass, text);
        Html::AddFolderPathElement(NodeValue(step), property.Key(), value, kPropertyNameClass,
                                   XmlEscape(BookMoves::PropertyLabel(property, "")));
    }
    Html::CompleteFolderPath();
}

// ---- Clicks on the bar

void FolderPathBar::OnPathElementClick(std::string_view anchorId, std::string_view propertyKey,
                                       const std::shared_ptr<ACardTreeNode>& node, std::string_view cssClass) {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    if (!View() || !tree) return;
    const std::shared_ptr<CardGroup> folder = tree->CurrentFolder();
    // The page may still show a bar from before the current folder changed. If the clicked folder
    // no longer contains the current one, clearing the stored layout makes the comparison in
    // Refresh fail, so the bar is sent again and no menu opens for the outdated element.
    if (node && node->IsGroup() && node->Parent() && !folder->IsWithin(static_cast<const CardGroup&>(*node))) {
        if (snapshot_) snapshot_->layout.clear();
        Refresh();
        return;
    }
    if (cssClass == kCurrentPropertyClass) {
        // The element for the current level has no node, so the menu finds its level by the
        // property key. Icons are asked for in the tree layout alone.
        ShowPropertyMenu(propertyKey, anchorId, "center", true, IsTreeLayout(), false);
        return;
    }
    if (cssClass != kPropertyNameClass && cssClass != kPropertyValueClass) return;
    if (!node || !node->IsGroup()) return;
    // The menu offers the clicked folder and its siblings, so everything below works on the
    // parent: its rule gives the property and its children give the entries.
    const std::shared_ptr<CardGroup> parent = node->Parent();
    if (!parent || !parent->Rule()) return;
    const AProperty& property = parent->Rule()->Property();
    const ScriptValue owner = ScriptConvert<std::shared_ptr<FolderPathBar>>::To(shared_from_this());

    std::string levelLabel = XmlEscape(BookMoves::PropertyLabel(property, "_all"));
    // When the parent is itself a group of leading characters of the same property, its name is
    // added in brackets. In a folder "A" of first letters the label ends in " (A)", which shows
    // that the entry covers that letter and not the whole property.
    if (std::shared_ptr<CardGroup> grandparent = parent->Parent()) {
        const QueryRulePtr& above = grandparent->Rule();
        if (above && &above->Property() == &property && IsLeadingCharacters(above->CombineKind()))
            levelLabel += " (" + XmlEscape(parent->GetDisplayName()) + ")";
    }
    // Copied under the tree's lock, so the menu can be built without holding it, and the reversal
    // below changes the copy and not the tree's own order.
    std::vector<std::shared_ptr<ACardTreeNode>> children;
    {
        std::lock_guard lock(tree->Lock());
        children = parent->Children();
    }
    if (parent->Rule()->SortOrder() != SortOrderEnum::Ascending) std::reverse(children.begin(), children.end());
    const std::string plainLabel = XmlEscape(BookMoves::PropertyLabel(property, ""));

    Html::ClearMenu();
    AddMenuItemEvent level;
    level.Owner = owner;
    level.Method = "onSelectLevel";
    level.Label = levelLabel;
    level.Argument1 = NodeValue(parent);
    Html::AddMenuItem(std::move(level));
    AddSeparator(owner);
    for (const auto& child : children) {
        if (!child->IsGroup()) continue;
        AddMenuItemEvent item;
        item.Owner = owner;
        item.Method = "onSelectValue";
        item.Label = plainLabel + ": " + XmlEscape(static_cast<const CardGroup&>(*child).GetDisplayName());
        item.Selected = child == node;
        item.Argument1 = NodeValue(child);
        Html::AddMenuItem(std::move(item));
    }
    Html::ShowMenu(owner, "", anchorId, "center", "bottom");
    Analytics::LogAction("pvm");
}

void FolderPathBar::ShowPropertyMenu(std::string_view propertyKey, std::string_view anchorId,
                                     std::string_view alignment, bool withGrouping, bool withIcons,
                                     bool withHeading) {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    std::shared_ptr<FolderView> view = View();
    if (!view || !tree) return;
    // A copy, so the rule and the property referred to below stay the same while the menu is
    // built, even if the tree gets new rules meanwhile.
    const Query query = tree->CurrentQuery();
    // Starts as the rule count, which stands for "not found": if no rule has the key, as after a
    // change of rules, no menu opens.
    size_t level = query.Rules.size();
    for (size_t i = 0; i < query.Rules.size(); ++i) {
        if (query.Rules[i]->Property().Key() == propertyKey) {
            level = i;
            break;
        }
    }
    if (level >= query.Rules.size()) return;
    const QueryRule& rule = *query.Rules[level];
    const AProperty& levelProperty = rule.Property();
    const ScriptValue owner = ScriptConvert<std::shared_ptr<FolderPathBar>>::To(shared_from_this());
    // Goes along with the property, grouping and sort items, so the command later knows which
    // level the menu was opened for.
    const ScriptValue levelValue = ScriptValue::Int32(static_cast<int32_t>(level));
    const bool cloud = tree->Library().IsAttached();

    Html::ClearMenu();
    if (withHeading) {
        AddMenuItemEvent heading;
        heading.Owner = owner;
        heading.Label = XmlEscape(GetResourceString("lib_sort_by"));
        heading.Disabled = true;
        Html::AddMenuItem(std::move(heading));
    }
    for (const AProperty* property : PropertyRegistry::All()) {
        if (!property->NameResourceKey()) continue;
        // The level's present property skips the check, so it is listed and marked even where the
        // rules above would refuse it as a new choice.
        if (property != &levelProperty && !MayGroupAt(query, level, *property)) continue;
        if (property == &PropertyRegistry::IsAvailableOffLine() && !cloud) continue;
        AddMenuItemEvent item;
        item.Owner = owner;
        item.Method = "onSelectProperty";
        item.Selected = property == &levelProperty;
        item.Label = XmlEscape(BookMoves::PropertyLabel(*property, "_by"));
        // The label is markup: the icon's tags go in front of text that was escaped before, and
        // must not be escaped themselves.
        if (withIcons)
            item.Label = "<span class=\"property-icon\">" + TreeOutline::FolderIcon(property) + " </span>" + item.Label;
        item.Argument1 = ScriptValue::Text(property->Key());
        item.Argument2 = levelValue;
        Html::AddMenuItem(std::move(item));
    }
    const std::vector<CombineKindEnum> allowed = query.GetAllowedCombineKinds(level, levelProperty);
    // Grouping entries need a property that can combine values and a level that allows more than
    // the kind None. front() relies on each property listing at least one combine kind.
    const bool canCombine = levelProperty.CombineKinds().front() != CombineKindEnum::None &&
                            !(allowed.size() == 1 && allowed.front() == CombineKindEnum::None);
    if (withGrouping && canCombine) {
        AddSeparator(owner);
        // The arguments are in the order onToggleGroup takes them: key, grouped, combine kind,
        // level. Changing one side means changing the other.
        auto groupItem = [&](std::string label, bool grouped, int32_t combine, bool selected) {
            AddMenuItemEvent item;
            item.Owner = owner;
            item.Method = "onToggleGroup";
            item.Label = std::move(label);
            item.Selected = selected;
            item.Argument1 = ScriptValue::Text(levelProperty.Key());
            item.Argument2 = ScriptValue::Bool(grouped);
            item.Argument3 = ScriptValue::Int32(combine);
            item.Argument4 = levelValue;
            Html::AddMenuItem(std::move(item));
        };
        groupItem(XmlEscape(GetResourceString("fp_group_disabled")), false, 0,
                  rule.GroupingKind() == GroupingKindEnum::Disabled);
        // The resource name is this prefix and the number of the combine kind: a kind numbered 2
        // reads "fp_group_path_2" for genres and categories and "fp_group_alpha_2" for other
        // properties.
        const std::string prefix = IsCategoryProperty(levelProperty) ? "fp_group_path_" : "fp_group_alpha_";
        for (CombineKindEnum kind : allowed) {
            const auto number = static_cast<int32_t>(kind);
            // Asks whether the rule groups at all, because it has a combine kind to compare even
            // when grouping is off.
            groupItem(XmlEscape(GetResourceString(prefix + std::to_string(number))), true, number,
                      rule.Groups() && rule.CombineKind() == kind);
        }
    }
    // A property with a single sort order leaves no direction to choose, so both entries are left
    // out.
    if (levelProperty.SortOrders().size() > 1) {
        AddSeparator(owner);
        for (bool ascending : {true, false}) {
            AddMenuItemEvent item;
            item.Owner = owner;
            item.Method = "onToggleSort";
            item.Label = XmlEscape(GetResourceString(ascending ? "fp_ascending" : "fp_descending"));
            item.Selected = rule.SortOrder() == (ascending ? SortOrderEnum::Ascending : SortOrderEnum::Descending);
            item.Argument1 = ScriptValue::Bool(ascending);
            item.Argument2 = levelValue;
            Html::AddMenuItem(std::move(item));
        }
    }
    if (withGrouping && cloud) {
        AddSeparator(owner);
        AddMenuItemEvent item;
        item.Owner = owner;
        item.Method = "onToggleShowCloud";
        item.Label = XmlEscape(GetResourceString("lib_btn_cloudOnlyShownCheck"));
        item.Selected = view->ShowCloud();
        // The item's argument is the state it switches to.
        item.Argument1 = ScriptValue::Bool(!view->ShowCloud());
        Html::AddMenuItem(std::move(item));
    }
    Html::ShowMenu(owner, "", anchorId, alignment, "bottom");
    Analytics::LogAction("prm");
}

// ---- The menus' commands

void FolderPathBar::OnToggleShowCloud(bool value) {
    if (std::shared_ptr<FolderView> view = View()) view->SetShowCloud(value);
}

// The level comes from a menu built earlier, and the rules may have become fewer since, so it is
// checked against the present ones before use. The selection is cleared even if the level turns
// out to be gone.
void FolderPathBar::OnToggleSort(bool ascending, int32_t level) {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    if (!tree || level < 0) return;
    Analytics::LogWithArgument("s.", ascending ? "a" : "d");
    ClearSelection();
    if (static_cast<size_t>(level) >= tree->CurrentQuery().Rules.size()) return;
    tree->SetSortOrder(static_cast<size_t>(level), ascending ? SortOrderEnum::Ascending : SortOrderEnum::Descending);
}

void FolderPathBar::OnToggleGroup(std::string_view propertyKey, bool grouped, int32_t combine, int32_t level) {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    // The key serves the log alone; the level decides which rule is changed.
    const AProperty& property = PropertyRegistry::Get(propertyKey);
    if (!tree || level < 0) return;
    Analytics::LogWithArgument("g.", property.Key());
    ClearSelection();
    if (static_cast<size_t>(level) >= tree->CurrentQuery().Rules.size()) return;
    tree->SetGrouping(static_cast<size_t>(level), grouped ? "groupAll" : "noGrouping", combine);
}

void FolderPathBar::OnSelectProperty(std::string_view propertyKey, int32_t level) {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    const AProperty* property = PropertyRegistry::Find(propertyKey);
    if (!property || !tree || level < 0) return;
    Analytics::LogWithArgument("p.", property->Key());
    std::shared_ptr<FolderView> view = View();
    // Choosing this property also switches the cloud books on, and does so before the rule
    // changes, so the tree is regrouped with the option already set.
    if (property == &PropertyRegistry::IsAvailableOffLine() && view) view->SetShowCloud(true);
    ClearSelection();
    if (static_cast<size_t>(level) >= tree->CurrentQuery().Rules.size()) return;
    tree->ChangeQueryRule(static_cast<size_t>(level), *property);
}

// Gets the parent of the folder that was clicked, so it opens the level as a whole, where
// OnSelectValue opens one of its children. The IsGroup test is what makes the cast to CardGroup
// valid.
void FolderPathBar::OnSelectLevel(const std::shared_ptr<ACardTreeNode>& node) {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    Analytics::LogAction("pvmgt");
    ClearSelection();
    if (tree && node && node->IsGroup()) tree->OpenFolder(std::static_pointer_cast<CardGroup>(node));
}

void FolderPathBar::OnSelectValue(const std::shared_ptr<ACardTreeNode>& node) {
    const std::shared_ptr<CardTree> tree = tree_.lock();
    Analytics::LogAction("pvmgh");
    ClearSelection();
    if (tree && node && node->IsGroup()) tree->OpenFolder(std::static_pointer_cast<CardGroup>(node));
}

namespace {

// The variable exists for its initializer, which registers the class while the program starts. The
// method names here have to match the Method strings of the menu items above. Methods that take
// string views are wrapped in lambdas, whose strings live until the call returns.
[[maybe_unused]] const bool registered =
    RegisterScriptClass<FolderPathBar>("FolderPath", [](ScriptClassBuilder<FolderPathBar>& c) {
        c.Method("onToggleShowCloud", &FolderPathBar::OnToggleShowCloud);
        c.Method("onToggleSort", &FolderPathBar::OnToggleSort);
        c.Method("onToggleGroup", [](FolderPathBar& path, const std::string& key, bool grouped, int32_t combine,
                                     int32_t level) { path.OnToggleGroup(key, grouped, combine, level); });
        c.Method("onSelectProperty", [](FolderPathBar& path, const std::string& key, int32_t level) {
            path.OnSelectProperty(key, level);
        });
        c.Method("onSelectLevel", &FolderPathBar::OnSelectLevel);
        c.Method("onSelectValue", &FolderPathBar::OnSelectValue);
        c.Method("onPathElementClick", [](FolderPathBar& path, const std::string& anchor, const std::string& key,
                                          const std::shared_ptr<ACardTreeNode>& node, const std::string& cssClass) {
            path.OnPathElementClick(anchor, key, node, cssClass);
        });
    });

}  // namespace

}  // namespace Folionix
