// The card tree as the page reaches it: the tree, its nodes, readers, query
// rules and events. The cloud members answer what the device library
// answers while no cloud library is attached.
#include <stdexcept>
#include <typeinfo>

#include "foundation/ScriptEvents.h"
#include "library/ABookCard.h"
#include "library/CardTree.h"
#include "library/CardTreeScript.h"
#include "library/PropertyRegistry.h"
#include "library/package/PackageFolders.h"
#include "platform/AppEnvironment.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// Binds script member names to small lambdas that unpack script arguments, forward to the C++
// objects and turn the results into values the script can hold. The helpers come first because the
// bindings share them: they map the word "null" to no value, look up properties, narrow nodes to
// groups and spell enums as text. Groups and card entries both cross as ACardTreeNode, so a call
// that needs a group narrows the node again and throws if it is something else. Events take the
// opposite path: the tree's event source hands over an argument, EventValue copies it, and the
// script reads the copy through its getters. No tree state is kept here; it stays in the tree and
// its nodes.
constexpr std::string_view kCloudFolderName = "LumoraLibrary";

// "null" stands for no text on the script side.
std::optional<std::string> OptionalText(const std::string& text) {
    // Only the exact word counts. An empty string passes through as real, empty text, so callers
    // can still tell "no value" from "empty value".
    if (text == "null") return std::nullopt;
    return text;
}

// Rejects an empty key and the script's "null" before the registry is asked, so those two cases
// give the same exception whichever binding was called.
const AProperty& PropertyOf(const std::string& key) {
    if (key.empty() || key == "null") throw std::invalid_argument("A property key is required");
    return PropertyRegistry::Get(key);
}

// The pointer cast gives null both for a null node and for a node that is not a group, so a single
// test covers both and the caller always gets a usable group. The result shares ownership with the
// node passed in.
std::shared_ptr<CardGroup> GroupOf(const std::shared_ptr<ACardTreeNode>& node) {
    auto group = std::dynamic_pointer_cast<CardGroup>(node);
    if (!group) throw std::bad_cast();
    return group;
}

// A node without a key answers empty text, but a key of a non-text kind throws instead of being
// converted. A caller that must tell a missing key from an empty one cannot do so from this
// result.
std::string KeyText(const ACardTreeNode& node) {
    if (!node.HasKey()) return std::string();
    if (!node.Key().IsText()) throw std::bad_cast();
    return node.Key().Text();
}

// Whatever is not Ascending becomes "descending", None included, which is why the rule's sortOrder
// property tests for None before calling this.
std::string SortText(SortOrderEnum order) { return order == SortOrderEnum::Ascending ? "ascending" : "descending"; }

std::string GroupingText(GroupingKindEnum kind) {
    switch (kind) {
        case GroupingKindEnum::GroupAll:
            return "groupAll";
        case GroupingKindEnum::Disabled:
            return "noGrouping";
    }
    // Reached by any kind without a case above; a new grouping kind needs its own case or the
    // script sees this word for it.
    return "unexpected";
}

// Uses the pointer form of any_cast, which yields null on a type mismatch instead of throwing, so
// a foreign argument becomes an empty script value. The event is copied into a shared object
// because the script may keep it after the dispatch that owns the argument has ended.
ScriptValue EventValue(const std::any&, const std::any& argument) {
    const auto* event = std::any_cast<CardTreeEvent>(&argument);
    if (!event) return ScriptValue();
    return ScriptConvert<std::shared_ptr<CardTreeEvent>>::To(std::make_shared<CardTreeEvent>(*event));
}

// Folds an empty list into "no list", so the tree sees one form for both.
std::optional<std::vector<std::string>> Ids(const std::optional<std::vector<std::string>>& ids) {
    if (!ids || ids->empty()) return std::nullopt;
    return ids;
}

// The library file's path, none when there was none.
Task<std::optional<std::string>> LoadLibraryFilesForScript(std::shared_ptr<CardTree> tree) {
    // The tree is a by-value parameter, so the coroutine's own frame holds a reference and keeps
    // the tree alive while it is suspended here. Taking it by reference would lose that.
    std::optional<StorageFile> file = co_await tree->LoadLibraryFilesAsync();
    if (!file) co_return std::nullopt;
    co_return file->Path().string();
}

}  // namespace

std::shared_ptr<CardTree> CreateScriptCardTree() {
    return CardTree::Create(LibraryFolderOf(StorageFolder(AppEnvironment::Current().LocalFolder())));
}

namespace {

// The constant exists for its initializer: registration runs during static initialization, before
// any script can ask for the class, and nothing reads the result afterwards.
[[maybe_unused]] const bool treeRegistered = RegisterScriptClass<CardTree>("CardTree", [](ScriptClassBuilder<CardTree>& c) {
    c.Factory(&CreateScriptCardTree);
    // ---- The query
    c.Method("setGrouping", [](CardTree& tree, int32_t level, std::string grouping, int32_t combine) {
        return tree.SetGrouping(static_cast<size_t>(level), grouping, combine);
    });
    c.Method("setLevelProperty", [](CardTree& tree, int32_t level, std::string key) {
        return tree.ChangeQueryRule(static_cast<size_t>(level), PropertyOf(key));
    });
    c.Method("getRuleCount", [](CardTree& tree) { return static_cast<int32_t>(tree.CurrentQuery().Rules.size()); });
    c.Method("getSortOrders", [](CardTree&, std::string key) {
        std::vector<std::string> texts;
        for (SortOrderEnum order : PropertyOf(key).SortOrders()) texts.push_back(SortText(order));
        return texts;
    });
    c.Method("getCombineKinds", [](CardTree&, std::string key) {
        std::vector<int32_t> kinds;
        // Kinds cross as the enum's numeric values, the same cast the rule's "combine" property
        // uses, so the two can be compared in script. Renumbering the enum changes what the page
        // sees.
        for (CombineKindEnum kind : PropertyOf(key).CombineKinds()) kinds.push_back(static_cast<int32_t>(kind));
        return kinds;
    });
    c.Method("isPathProperty", [](CardTree&, std::string key) {
        // The pointer form of dynamic_cast answers null for other property types, where the
        // reference form would throw.
        return dynamic_cast<const APathProperty*>(&PropertyOf(key)) != nullptr;
    });
    c.Method("getPropertyResourceKey", [](CardTree&, std::string key, std::string suffix) {
        // A property without a resource key contributes empty text. With the key "Author", the
        // suffix "Short" gives "AuthorShort" and "null" gives "Author"; without a key, "Short"
        // stands alone.
        std::string text = PropertyOf(key).NameResourceKey().value_or(std::string());
        if (suffix != "null") text += suffix;
        return text;
    });
    // ---- Undo and redo
    c.Method("undoRedo", [](CardTree& tree, bool redo) { tree.UndoRedo(redo); });
    c.Method("getActionExplanation", [](CardTree& tree, bool redo) { return tree.GetActionExplanation(redo); });
    c.Method("setCategories", [](CardTree& tree, std::optional<std::vector<std::string>> ids,
                                 std::optional<std::vector<std::string>> categories) {
        // Only the ids are normalized. The categories go through as they came, so an empty list
        // stays distinct from none.
        return tree.SetPropertyValue(Ids(ids), categories);
    });
    c.Method("setGroupValue", [](CardTree& tree, std::vector<std::shared_ptr<ACardTreeNode>> nodes, std::string value) {
        std::vector<std::shared_ptr<CardGroup>> groups;
        // Every node is narrowed before the tree is touched, so one null or non-group node throws
        // while all the groups still have their old values.
        for (const auto& node : nodes) groups.push_back(GroupOf(node));
        tree.SetNodePropertyValue(groups, OptionalText(value));
    });
    // ---- Folders and the tree
    c.Method("getRoot", [](CardTree& tree) { return std::static_pointer_cast<ACardTreeNode>(tree.Root()); });
    c.Method("getCurrentFolder",
             [](CardTree& tree) { return std::static_pointer_cast<ACardTreeNode>(tree.CurrentFolder()); });
    c.Method("getCurrentFolderParent",
             [](CardTree& tree) { return std::static_pointer_cast<ACardTreeNode>(tree.CurrentFolder()->Parent()); });
    c.Method("openFolder", [](CardTree& tree, std::shared_ptr<ACardTreeNode> node) { tree.OpenFolder(GroupOf(node)); });
    c.Method("isAttached", [](CardTree& tree, std::shared_ptr<ACardTreeNode> node) {
        // The null test must come first, since IsAttached takes a reference; a null node simply
        // counts as not attached.
        return node && tree.IsAttached(*node);
    });
    c.Method("createGroup", [](CardTree& tree, std::shared_ptr<ACardTreeNode> node) {
        return std::static_pointer_cast<ACardTreeNode>(tree.CreateGroup(*GroupOf(node)));
    });
    c.Method("createReader", [](CardTree& tree, std::shared_ptr<ACardTreeNode> node, bool recursive, bool includeAll) {
        return std::shared_ptr<CardTreeReader>(tree.CreateCardTreeReader(GroupOf(node), recursive, includeAll));
    });
    c.Method("setFirstVisible", [](CardTree& tree, int32_t index) { tree.SetFirstVisible(index); });
    // Read from the folder that is current at the time of the call, so the answer can change once
    // another folder is opened.
    c.Method("getFirstVisible", [](CardTree& tree) { return tree.CurrentFolder()->FirstVisible; });
    c.Method("getGroupKeyText", [](CardTree&, std::shared_ptr<ACardTreeNode> node) { return KeyText(*GroupOf(node)); });
    c.Method("getNodeKeyText", [](CardTree&, std::shared_ptr<ACardTreeNode> node) {
        // KeyText takes a reference, so null has to be stopped here. Unlike getGroupKeyText, this
        // accepts card entries too.
        if (!node) throw std::invalid_argument("A node is required");
        return KeyText(*node);
    });
    c.Method("getRenamableRule", [](CardTree&, std::optional<std::vector<std::shared_ptr<ACardTreeNode>>> nodes) {
        QueryRulePtr none;
        if (!nodes || nodes->empty()) return none;
        // Only the first node is examined, so the answer holds for a whole selection only when its
        // nodes share one rule. The group survives the temporary that GroupOf returns because the
        // node list still owns it.
        const QueryRulePtr& rule = GroupOf(nodes->front())->Rule();
        // All three conditions must hold: the rule groups, it combines as Unique, and its property
        // can be written. Otherwise the script receives a null rule, as it does for an empty
        // selection.
        if (!rule->Groups() || rule->CombineKind() != CombineKindEnum::Unique || rule->Property().IsReadOnly())
            return none;
        return rule;
    });
    c.Method("getCardCount", [](CardTree& tree) { return static_cast<int32_t>(tree.State().CardCount()); });
    // ---- Lifecycle
    c.Method("loadLibraryFiles", [](CardTree& tree) { return LoadLibraryFilesForScript(tree.shared_from_this()); });
    c.Method("loadLibrary", [](CardTree& tree, bool reloadAll) { return tree.LoadLibraryAsync(reloadAll); });
    // The text argument is accepted and ignored; every call finishes the tree's requests as a
    // whole.
    c.Method("finishRequests", [](CardTree& tree, std::string) { return tree.FinishRequestsAsync(); });
    c.Method("tick", [](CardTree& tree) { tree.Tick(); });
    c.Method("resetLibraryState", [](CardTree& tree) { tree.ResetLibraryState(); });
    // ---- The cloud library: the device library's answers until one is attached
    c.Method("getCloudFolderName", [](CardTree&) { return std::string(kCloudFolderName); });
    c.Method("isAttachedToArchive", [](CardTree& tree) { return tree.Library().IsAttached(); });
    c.Method("isLibraryBlocked", [](CardTree&) { return false; });
    c.Method("canSynchronize", [](CardTree& tree) { return tree.Library().CanSynchronize(); });
    c.Method("isSynchronizationEnabled", [](CardTree& tree) { return tree.Library().IsSynchronizationEnabled(); });
    c.Method("setSynchronizationEnabled", [](CardTree& tree, bool on) { tree.Library().SetSynchronizationEnabled(on); });
    c.Method("isMeteredSynchronizationEnabled",
             [](CardTree& tree) { return tree.Library().IsMeteredSynchronizationEnabled(); });
    // Without a cloud library there is nothing to attach, detach, download
    // or recover from it: each completes at once and changes nothing.
    c.Method("attachToCloudLibrary", [](CardTree& tree) { return tree.Library().AttachToCloudLibraryAsync(); });
    c.Method("reopenCloudLibrary", [](CardTree& tree) { return tree.Library().ReconnectLibraryAsync(); });
    // Any non-zero number forces, so 1 and -1 act alike.
    c.Method("detachFromArchive", [](CardTree& tree, int32_t force) { return tree.Library().DetachFromArchive(force != 0); });
    c.Method("downloadFromLibrary", [](CardTree&, std::string) { return Task<void>::CompletedTask(); });
    c.Method("recoverVoiceRecords", [](CardTree&, ScriptValue) { return Task<void>::CompletedTask(); });
    // Despite the neutral name, the number is the library's error count.
    c.Method("getLibraryCounter", [](CardTree& tree) { return tree.Library().ErrorCount(); });
    // The three numbered values are, in order, the total quota, the remaining quota and the size
    // of the library.
    c.Method("getQuotaValue1", [](CardTree& tree) { return tree.Library().QuotaTotal(); });
    c.Method("getQuotaValue2", [](CardTree& tree) { return tree.Library().QuotaRemaining(); });
    c.Method("getQuotaValue3", [](CardTree& tree) { return tree.Library().LibrarySize(); });
    // ---- Events: the page keeps one handler per event
    using E = CardTreeEvent;
    // The accessor returns a reference, so handlers attach to the tree's own event source and not
    // to a copy. An event added to CardTreeEvent must also be listed here to be bound for the
    // page.
    AddScriptEvents<CardTree>(
        c,
        {E::DataChange, E::AfterUndoRedo, E::LibraryDeletionNotification, E::LibraryCrashNotification,
         E::LibrarySyncErrorNotification, E::LibraryOverflowNotification, E::LibraryThrottledNotification,
         E::BeforeFolderChange, E::AfterFolderChange},
        [](CardTree& tree) -> EventSource& { return tree.Events(); }, &EventValue);
});

// One script class serves both node kinds. The static casts below are unchecked and rely on
// IsGroup telling CardGroup from CardEntry, so each member asks it before casting.
[[maybe_unused]] const bool nodeRegistered =
    RegisterScriptClass<ACardTreeNode>("CardTreeNodeWrap", [](ScriptClassBuilder<ACardTreeNode>& c) {
        c.Property("isGroup", [](ACardTreeNode& node) { return node.IsGroup(); });
        c.Property("isRoot", [](ACardTreeNode& node) {
            return node.IsGroup() && static_cast<CardGroup&>(node).IsRoot();
        });
        c.Property("parent", [](ACardTreeNode& node) { return std::static_pointer_cast<ACardTreeNode>(node.Parent()); });
        c.Property("childCount", [](ACardTreeNode& node) {
            // A card entry answers 0 instead of throwing, so a loop over childCount never reaches
            // getChild for it.
            return node.IsGroup() ? static_cast<int32_t>(static_cast<CardGroup&>(node).Children().size()) : 0;
        });
        c.Method("getChild", [](ACardTreeNode& node, int32_t index) {
            if (!node.IsGroup()) throw std::invalid_argument("A card entry has no children");
            const auto& children = static_cast<CardGroup&>(node).Children();
            // The sign is tested before the cast, because -1 as size_t would be a huge number.
            // With three children, 0 to 2 pass while -1 and 3 throw.
            if (index < 0 || static_cast<size_t>(index) >= children.size())
                throw std::invalid_argument("No child at that index");
            return children[static_cast<size_t>(index)];
        });
        c.Property("displayName", [](ACardTreeNode& node) {
            return node.IsGroup() ? static_cast<CardGroup&>(node).GetDisplayName() : std::string();
        });
        c.Property("cardId", [](ACardTreeNode& node) {
            // The mirror image of displayName: groups answer empty text here, and card entries
            // answer it there.
            return node.IsGroup() ? std::string() : static_cast<CardEntry&>(node).Card()->Id();
        });
        c.Property("rule", [](ACardTreeNode& node) {
            return node.IsGroup() ? static_cast<CardGroup&>(node).Rule() : QueryRulePtr();
        });
        // Given a setter as well as a getter, so the script can write it. The write is a plain
        // store into the node and goes through no tree method.
        c.Property("shownMark", [](ACardTreeNode& node) { return node.ShownMark; },
                   [](ACardTreeNode& node, int32_t mark) { node.ShownMark = mark; });
        c.Property("upToDate", [](ACardTreeNode& node) { return node.UpToDate; },
                   [](ACardTreeNode& node, bool upToDate) { node.UpToDate = upToDate; });
        c.Method("getLayout", [](ACardTreeNode& node, int32_t index) {
            if (index < 0 || index > 3) throw std::invalid_argument("Layout slots are 0 to 3");
            return node.Layout(index);
        });
        c.Method("setLayout", [](ACardTreeNode& node, int32_t index, int32_t value) {
            // Same bounds as getLayout; the two must change together if the number of slots does.
            if (index < 0 || index > 3) throw std::invalid_argument("Layout slots are 0 to 3");
            node.SetLayout(index, value);
        });
    });

[[maybe_unused]] const bool readerRegistered =
    RegisterScriptClass<CardTreeReader>("CardTreeReaderWrap", [](ScriptClassBuilder<CardTreeReader>& c) {
        c.Method("next", [](CardTreeReader& reader) { return reader.Next(); });
    });

// Getters only: a script changes the query through the tree's setGrouping and setLevelProperty,
// not through a rule it holds.
[[maybe_unused]] const bool ruleRegistered =
    RegisterScriptClass<QueryRule>("QueryRuleWrap", [](ScriptClassBuilder<QueryRule>& c) {
        c.Property("property", [](QueryRule& rule) { return rule.Property().Key(); });
        c.Property("sortOrder", [](QueryRule& rule) {
            return rule.SortOrder() == SortOrderEnum::None ? std::string("unexpected") : SortText(rule.SortOrder());
        });
        c.Property("grouping", [](QueryRule& rule) { return GroupingText(rule.GroupingKind()); });
        c.Property("combine", [](QueryRule& rule) { return static_cast<int32_t>(rule.CombineKind()); });
    });

[[maybe_unused]] const bool eventRegistered =
    RegisterScriptClass<CardTreeEvent>("CardTreeEvent", [](ScriptClassBuilder<CardTreeEvent>& c) {
        c.Property("eventName", [](CardTreeEvent& event) { return event.EventName; });
        c.Property("errorText", [](CardTreeEvent& event) { return event.ErrorText; });
        c.Property("deletedIds", [](CardTreeEvent& event) { return event.DeletedIds; });
        c.Property("downloadErrorIds", [](CardTreeEvent& event) { return event.DownloadErrorIds; });
        c.Property("uploadErrorIds", [](CardTreeEvent& event) { return event.UploadErrorIds; });
        c.Property("marksErrorIds", [](CardTreeEvent& event) { return event.MarksErrorIds; });
        c.Property("otherErrorIds", [](CardTreeEvent& event) { return event.OtherErrorIds; });
        c.Property("changedCardIds", [](CardTreeEvent& event) {
            // Stays unset when the event carries no change list, while a list that is present but
            // empty gives an empty vector, so the script can tell the two apart.
            std::optional<std::vector<std::string>> ids;
            if (event.ChangedCards) {
                ids.emplace();
                // Only card ids cross; the changed keys stored with each card are dropped. Two
                // changed cards give two ids, however many keys each has.
                for (const auto& [card, keys] : *event.ChangedCards) ids->push_back(card->Id());
            }
            return ids;
        });
        // The cast keeps a null folder null, so an event without folders answers null here and in
        // newFolder.
        c.Property("oldFolder", [](CardTreeEvent& event) { return std::static_pointer_cast<ACardTreeNode>(event.OldFolder); });
        c.Property("newFolder", [](CardTreeEvent& event) { return std::static_pointer_cast<ACardTreeNode>(event.NewFolder); });
    });

}  // namespace

}  // namespace Folionix
