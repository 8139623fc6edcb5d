// The card tree as the page reaches it: the tree, its nodes, readers, query
// rules and events. The cloud members answer what the device library
// answers while no cloud library is attached.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <typeinfo>

#include "foundation/ScriptEvents.h"
#include "library/cards/ABookCard.h"
#include "library/cards/LibraryMetadataFile.h"
#include "library/cards/PropertyRegistry.h"
#include "library/import/AddBook.h"
#include "library/marks/VoiceRecordRecovery.h"
#include "library/package/BookManifest.h"
#include "library/package/PackageFolders.h"
#include "library/requests/CloudDownload.h"
#include "library/script/CardTreeMembers.h"
#include "library/script/CardTreeScript.h"
#include "library/script/CardWrap.h"
#include "library/script/ViewSelection.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// A fixed name that getCloudFolderName hands to the page, whether or not a library is attached.
constexpr std::string_view kCloudFolderName = "LumoraLibrary";

// "null" stands for no text on the script side.
std::optional<std::string> OptionalText(const std::string& text) {
    // The empty text is kept as a text. In setGroupValue that makes a difference: "" is passed on
    // as an empty value, "null" as no value.
    if (text == "null") return std::nullopt;
    return text;
}

using CardTreeMembers::PropertyOf;

// The card a wrapper holds; none for none.
std::shared_ptr<ACard> CardOf(const std::shared_ptr<CardWrap>& wrap) { return wrap ? wrap->Card() : nullptr; }

// Lets a search without a result reach the page as no card instead of failing on an empty pointer.
std::shared_ptr<CardWrap> WrapOf(const std::shared_ptr<ACard>& card) { return card ? card->Wrap() : nullptr; }

// An empty node fails the cast just like a card entry, so both end in bad_cast and callers can use
// the result without a test.
std::shared_ptr<CardGroup> GroupOf(const std::shared_ptr<ACardTreeNode>& node) {
    auto group = std::dynamic_pointer_cast<CardGroup>(node);
    if (!group) throw std::bad_cast();
    return group;
}

// A node without a key gives the empty text, but a key of another type is an error and is not
// converted.
std::string KeyText(const ACardTreeNode& node) {
    if (!node.HasKey()) return std::string();
    if (!node.Key().IsText()) throw std::bad_cast();
    return node.Key().Text();
}

// Everything but Ascending becomes "descending", None included, so a caller that may hold None has
// to test for it first, as the rule's sortOrder property does.
std::string SortText(SortOrderEnum order) { return order == SortOrderEnum::Ascending ? "ascending" : "descending"; }

// Grouping kinds other than these two leave the switch and are reported as "unexpected" instead of
// throwing.
std::string GroupingText(GroupingKindEnum kind) {
    switch (kind) {
        case GroupingKindEnum::GroupAll:
            return "groupAll";
        case GroupingKindEnum::Disabled:
            return "noGrouping";
    }
    return "unexpected";
}

// The pointer form of any_cast gives null for any other payload, which then reaches the page as an
// empty value. The event is copied into shared ownership because the page may keep it after the
// sender's argument is gone.
ScriptValue EventValue(const std::any&, const std::any& argument) {
    const auto* event = std::any_cast<CardTreeEvent>(&argument);
    if (!event) return ScriptValue();
    return ScriptConvert<std::shared_ptr<CardTreeEvent>>::To(std::make_shared<CardTreeEvent>(*event));
}

// Folds an empty list into none, so that the tree sees a single form of "no ids".
std::optional<std::vector<std::string>> Ids(const std::optional<std::vector<std::string>>& ids) {
    if (!ids || ids->empty()) return std::nullopt;
    return ids;
}

// The library file's path, or null when there was none: the page tells a
// first start by that null, so it must not become the empty text that
// optional texts turn into.
Task<ScriptValue> LoadLibraryFilesForScript(std::shared_ptr<CardTree> tree) {
    std::optional<StorageFile> file = co_await tree->LoadLibraryFilesAsync();
    if (!file) co_return ScriptValue();
    co_return ScriptValue::Text(file->Path().string());
}

// A folder the page names for the add-book operation: "null" is the
// default; any other must lie inside the app's own data, so that a page
// cannot have books written to or downloads left anywhere else.
StorageFolder AppFolderOf(const std::string& text, const std::filesystem::path& fallback) {
    // The empty text counts as the default too, not only "null".
    if (text == "null" || text.empty()) return StorageFolder(fallback);
    const AppEnvironment& environment = AppEnvironment::Current();
    // Resolves "..", and links in the part of the path that exists, before comparing; the folder
    // itself need not exist yet. The roots below get the same treatment, as otherwise two
    // spellings of one place would not match.
    std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(text));
    for (const std::filesystem::path& root : {environment.LocalFolder(), environment.DataFolder()}) {
        std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(root));
        // Compares whole path components, not characters. With the base /app/data the folder
        // /app/data/books uses up the base and is accepted, while /app/database already differs at
        // the second name and is not. The base itself is accepted too.
        auto [end, ignored] = std::mismatch(base.begin(), base.end(), folder.begin(), folder.end());
        if (end == base.end()) return StorageFolder(folder);
    }
    // Reached only when neither root contains the folder.
    throw std::invalid_argument("The folder is outside the app's data: " + text);
}

// The add-book operation as the page starts it: texts for the addresses,
// the chosen file's path and the folders ("null" for none or the default).
Task<std::string> AddBookForScript(std::string sourceAddress, std::string filePath, std::string coverAddress,
                                   std::shared_ptr<CardTree> tree, std::string libraryFolder,
                                   std::string downloadFolder, CancellationToken token) {
    // A plain function, not a coroutine: it returns the task of DownloadBookAsync. A refused
    // folder therefore throws during the call itself, before any task exists and before the
    // download starts.
    const AppEnvironment& environment = AppEnvironment::Current();
    // Without a tree the default is derived from the local folder in the same way as in
    // CreateScriptCardTree, so both lead to the same library folder. The tree is read here, before
    // it is moved into the call below.
    StorageFolder library = AppFolderOf(
        libraryFolder, tree ? tree->LibraryFolder().Path() : LibraryFolderOf(StorageFolder(environment.LocalFolder())).Path());
    StorageFolder downloads = AppFolderOf(downloadFolder, environment.DataFolder() / "downloads");
    std::optional<StorageFile> file;
    // A relative path is resolved against the process's current directory here, so a later change
    // of that directory does not affect it. Without a path the file stays none.
    if (filePath != "null" && !filePath.empty()) file = StorageFile(std::filesystem::absolute(filePath));
    return DownloadBookAsync(OptionalText(sourceAddress), std::move(file), OptionalText(coverAddress), std::move(tree),
                             std::move(library), std::move(downloads), std::move(token));
}

// One book from the cloud library, with the same checks and prompts as a
// download of several.
Task<void> DownloadOneFromLibraryAsync(std::shared_ptr<ALibrary> library, std::string cardId) {
    // No id completes the task at once; nothing is asked or downloaded.
    if (cardId.empty() || cardId == "null") co_return;
    // The outcome of the download is dropped, so the page learns when it has ended but not how.
    std::vector<std::string> keys{std::move(cardId)};
    (void)co_await DownloadFromLibraryAsync(std::move(library), std::move(keys));
}

}  // namespace

// Builds the tree on the library folder below the app's local folder. It stands outside the
// unnamed namespace, so other files can call it as well as the script factory.
std::shared_ptr<CardTree> CreateScriptCardTree() {
    return CardTree::Create(LibraryFolderOf(StorageFolder(AppEnvironment::Current().LocalFolder())));
}

namespace {

// The registration is a side effect of initialising this constant, which happens at program start;
// nothing reads the value, hence the attribute. The classes further down register themselves in
// the same way. Each lambda receives the tree behind the script object and the page's arguments
// already converted.
[[maybe_unused]] const bool treeRegistered = RegisterScriptClass<CardTree>("CardTree", [](ScriptClassBuilder<CardTree>& c) {
    c.Factory(&CreateScriptCardTree);
    // The metered download prompt's "yes".
    c.StaticMethod("downloadFromLibraryConfirmed", &DownloadFromLibraryConfirmedAsync);
    // Static, so the tree is an ordinary argument here and may be missing.
    c.StaticMethod("addBook", &AddBookForScript);
    // ---- The query
    c.Method("setGrouping", [](CardTree& tree, int32_t level, std::string grouping, int32_t combine) {
        return tree.SetGrouping(static_cast<size_t>(level), grouping, combine);
    });
    c.Method("setLevelProperty", [](CardTree& tree, int32_t level, std::string key) {
        // The key is resolved before the tree is called, so a missing or unknown key throws while
        // the query is still unchanged.
        return tree.ChangeQueryRule(static_cast<size_t>(level), PropertyOf(key));
    });
    c.Method("getRuleCount", [](CardTree& tree) { return static_cast<int32_t>(tree.CurrentQuery().Rules.size()); });
    // The tree is not used: the answer depends on the key's property alone. The same holds for the
    // next three members.
    c.Method("getSortOrders", [](CardTree&, std::string key) {
        std::vector<std::string> texts;
        for (SortOrderEnum order : PropertyOf(key).SortOrders()) texts.push_back(SortText(order));
        return texts;
    });
    c.Method("getCombineKinds", [](CardTree&, std::string key) {
        // The numbers are the enum's own values, the form in which the page also gets a rule's
        // combine kind.
        std::vector<int32_t> kinds;
        for (CombineKindEnum kind : PropertyOf(key).CombineKinds()) kinds.push_back(static_cast<int32_t>(kind));
        return kinds;
    });
    c.Method("isPathProperty", [](CardTree&, std::string key) {
        // The cast works on a pointer, so a property of another kind gives false. A missing or
        // unknown key still throws.
        return dynamic_cast<const APathProperty*>(&PropertyOf(key)) != nullptr;
    });
    c.Method("getPropertyResourceKey", [](CardTree&, std::string key, std::string suffix) {
        // A name key N with the suffix "_undef" gives "N_undef". "null" adds nothing, and a
        // property without a name key gives the bare suffix.
        std::string text = PropertyOf(key).NameResourceKey().value_or(std::string());
        if (suffix != "null") text += suffix;
        return text;
    });
    // ---- Undo and redo
    c.Method("undoRedo", [](CardTree& tree, bool redo) { tree.UndoRedo(redo); });
    c.Method("getActionExplanation", [](CardTree& tree, bool redo) { return tree.GetActionExplanation(redo); });
    c.Method("setCategories", [](CardTree& tree, std::optional<std::vector<std::string>> ids,
                                 std::optional<std::vector<std::string>> categories) {
        // Only the ids are folded. The categories go on as they came, so an empty list and none
        // remain different for the tree.
        return tree.SetPropertyValue(Ids(ids), categories);
    });
    c.Method("setGroupValue", [](CardTree& tree, std::vector<std::shared_ptr<ACardTreeNode>> nodes, std::string value) {
        std::vector<std::shared_ptr<CardGroup>> groups;
        // All nodes are converted before the tree is called, so a single card entry in the list
        // throws before any group is changed.
        for (const auto& node : nodes) groups.push_back(GroupOf(node));
        tree.SetNodePropertyValue(groups, OptionalText(value));
    });
    // ---- Folders and the tree
    c.Method("getRoot", [](CardTree& tree) { return std::static_pointer_cast<ACardTreeNode>(tree.Root()); });
    // Folders leave as ACardTreeNode because that is the type registered for the page; groups and
    // card entries thus share one script class. The other members that return nodes do the same.
    c.Method("getCurrentFolder",
             [](CardTree& tree) { return std::static_pointer_cast<ACardTreeNode>(tree.CurrentFolder()); });
    // The pointer cast passes an empty parent on as empty, so a folder without one gives no node.
    c.Method("getCurrentFolderParent",
             [](CardTree& tree) { return std::static_pointer_cast<ACardTreeNode>(tree.CurrentFolder()->Parent()); });
    // A card entry or no node throws before the current folder changes.
    c.Method("openFolder", [](CardTree& tree, std::shared_ptr<ACardTreeNode> node) { tree.OpenFolder(GroupOf(node)); });
    c.Method("isAttached", [](CardTree& tree, std::shared_ptr<ACardTreeNode> node) {
        // No node answers false; the test also keeps the dereference from running on an empty
        // pointer.
        return node && tree.IsAttached(*node);
    });
    c.Method("createGroup", [](CardTree& tree, std::shared_ptr<ACardTreeNode> node) {
        // The temporary pointer from GroupOf lives until the end of the statement, so the group
        // stays alive for the whole call.
        return std::static_pointer_cast<ACardTreeNode>(tree.CreateGroup(*GroupOf(node)));
    });
    c.Method("createReader", [](CardTree& tree, std::shared_ptr<ACardTreeNode> node, bool recursive, bool includeAll) {
        // The page goes on calling next after this call has returned, so the reader is handed over
        // in shared ownership.
        return std::shared_ptr<CardTreeReader>(tree.CreateCardTreeReader(GroupOf(node), recursive, includeAll));
    });
    c.Method("setFirstVisible", [](CardTree& tree, int32_t index) { tree.SetFirstVisible(index); });
    // The position belongs to the folder, not to the tree, so the answer changes when another
    // folder becomes current.
    c.Method("getFirstVisible", [](CardTree& tree) { return tree.CurrentFolder()->FirstVisible; });
    // Refuses card entries and a missing node with bad_cast, whereas getNodeKeyText takes either
    // sort of node and reports a missing one as an invalid argument.
    c.Method("getGroupKeyText", [](CardTree&, std::shared_ptr<ACardTreeNode> node) { return KeyText(*GroupOf(node)); });
    c.Method("getNodeKeyText", [](CardTree&, std::shared_ptr<ACardTreeNode> node) {
        if (!node) throw std::invalid_argument("A node is required");
        return KeyText(*node);
    });
    c.Method("getRenamableRule", [](CardTree&, std::optional<std::vector<std::shared_ptr<ACardTreeNode>>> nodes) {
        // The lambda's return type is deduced, so each return has to give a QueryRulePtr; a bare
        // nullptr would not compile beside the others.
        QueryRulePtr none;
        if (!nodes || nodes->empty()) return none;
        // Only the first node is looked at, so the others are assumed to come from the same rule.
        // A card entry in first place throws.
        const QueryRulePtr& rule = GroupOf(nodes->front())->Rule();
        // A rule qualifies when it groups, combines by Unique and has a property that can be
        // written. If one of these fails, the page gets no rule and so no group to rename.
        if (!rule->Groups() || rule->CombineKind() != CombineKindEnum::Unique || rule->Property().IsReadOnly())
            return none;
        return rule;
    });
    c.Method("getCardCount", [](CardTree& tree) { return static_cast<int32_t>(tree.State().CardCount()); });
    // The count comes from a free function, so it is not tied to the tree it is asked of.
    c.Method("getRecycledCount", [](CardTree&) { return static_cast<int32_t>(RecycledCardCount()); });
    // ---- Formatting and parsing values
    namespace M = CardTreeMembers;
    // From here to getKnownValues the tree takes no part: the members work on the key and the
    // values passed in, so no card has to exist.
    c.Method("formatTimeValue", [](CardTree&, std::string key, int64_t ticks, int32_t combine) {
        return M::FormatTimeValue(key, ticks, combine);
    });
    c.Method("formatPackageFormatValue", [](CardTree&, std::string key, std::string text, int32_t combine, bool undefined) {
        return M::FormatPackageFormatValue(key, text, combine, undefined);
    });
    c.Method("formatIntegerValue", [](CardTree&, std::string key, int32_t number, int32_t combine) {
        return M::FormatIntegerValue(key, number, combine);
    });
    c.Method("formatTextValue", [](CardTree&, std::string key, std::string text, int32_t combine, bool undefined) {
        return M::FormatTextValue(key, text, combine, undefined);
    });
    c.Method("normalisePackageFormat", [](CardTree&, std::string key, std::string text) {
        return M::NormalisePackageFormat(key, text);
    });
    c.Method("parseIntegerValue", [](CardTree&, std::string key, std::string text) { return M::ParseIntegerValue(key, text); });
    c.Method("normaliseTextValue", [](CardTree&, std::string key, std::string text) {
        return M::NormaliseTextValue(key, text);
    });
    c.Method("getKnownValues", [](CardTree&, std::string key) { return M::GetKnownValues(key); });
    // ---- Cards
    c.Method("getSelectionSyncStatus", [](CardTree& tree, ScriptValue view) {
        std::optional<std::vector<std::shared_ptr<ACardTreeNode>>> selected = ReadViewSelection(view);
        // None means that the value is no library view. A view with nothing selected gives an
        // empty list instead, and that answers 0.
        if (!selected) throw std::invalid_argument("A library view is required");
        return M::GetSelectionSyncStatus(tree, *selected);
    });
    c.Method("getBookSyncStatus", [](CardTree&, std::shared_ptr<CardWrap> wrap) {
        std::shared_ptr<ACard> card = CardOf(wrap);
        // A missing wrapper and a wrapper without a card both end here, because the status
        // function takes a reference.
        if (!card) throw std::invalid_argument("A card is required");
        return M::GetBookSyncStatus(*card);
    });
    // No card is allowed here and does nothing, unlike in the value members below.
    c.Method("markOpened", [](CardTree&, std::shared_ptr<CardWrap> wrap) { M::MarkOpened(CardOf(wrap)); });
    // The unnamed flag is accepted and ignored; it keeps its place so that refile stays the last
    // argument.
    c.Method("updateCard", [](CardTree& tree, std::shared_ptr<CardWrap> wrap, bool, bool refile) {
        M::UpdateCard(tree, CardOf(wrap), refile);
    });
    // The arguments are seven pairs of a value and its changed flag. The value of a pair whose
    // flag is false is never used, so the page can pass anything of the right type there.
    c.Method("editBook", [](CardTree& tree, std::shared_ptr<CardWrap> wrap, std::optional<std::string> title,
                            bool titleChanged, std::optional<std::string> series, bool seriesChanged,
                            int32_t seriesNumber, bool seriesNumberChanged, std::optional<std::string> description,
                            bool descriptionChanged, std::optional<std::vector<std::string>> authors,
                            bool authorsChanged, std::optional<std::vector<std::string>> categories,
                            bool categoriesChanged, std::optional<std::vector<std::string>> genres,
                            bool genresChanged) {
        // Filled by position, so the order must follow the fields of BookEdit. Swapping two fields
        // of the same type there, such as title and series, would still compile and put the values
        // in the wrong place.
        M::BookEdit edit{std::move(title), titleChanged,       std::move(series),      seriesChanged,
                         seriesNumber,     seriesNumberChanged, std::move(description), descriptionChanged,
                         std::move(authors), authorsChanged,    std::move(categories),  categoriesChanged,
                         std::move(genres), genresChanged};
        M::EditBook(tree, CardOf(wrap), edit);
    });
    // This and the other value setters write to the card without undo and without telling the
    // tree, so the page has to call updateCard itself when the tree should follow.
    c.Method("setDateValue", [](CardTree&, std::shared_ptr<CardWrap> wrap, std::string key, int64_t ticks) {
        M::SetDateValue(CardOf(wrap), key, ticks);
    });
    c.Method("getDateValue", [](CardTree&, std::shared_ptr<CardWrap> wrap, std::string key) {
        return M::GetDateValue(CardOf(wrap), key);
    });
    c.Method("getTimeValue", [](CardTree&, std::shared_ptr<CardWrap> wrap, std::string key) {
        return M::GetTimeValue(CardOf(wrap), key);
    });
    // The page gets null, not an empty list, when the card has no value.
    c.Method("getTextListValue", [](CardTree&, std::shared_ptr<CardWrap> wrap, std::string key) {
        return M::GetTextListValue(CardOf(wrap), key);
    });
    c.Method("setTextValue", [](CardTree&, std::shared_ptr<CardWrap> wrap, std::string key, std::string text) {
        M::SetTextValue(CardOf(wrap), key, text);
    });
    c.Method("getTextValue", [](CardTree&, std::shared_ptr<CardWrap> wrap, std::string key) {
        return M::GetTextValue(CardOf(wrap), key);
    });
    c.Method("setIntegerValue", [](CardTree&, std::shared_ptr<CardWrap> wrap, std::string key, int32_t number) {
        M::SetIntegerValue(CardOf(wrap), key, number);
    });
    c.Method("getIntegerValue", [](CardTree&, std::shared_ptr<CardWrap> wrap, std::string key) {
        return M::GetIntegerValue(CardOf(wrap), key);
    });
    // The page passes "null" to leave the active book without opening another.
    c.Method("setActiveBook", [](CardTree& tree, std::string id) { M::SetActiveBook(tree, id); });
    c.Method("getActiveBookId", [](CardTree& tree) { return M::GetActiveBookId(tree); });
    c.Method("findCardByValue", [](CardTree& tree, std::string key, std::string text) {
        return WrapOf(M::FindCardByValue(tree, key, text));
    });
    c.Method("getCard", [](CardTree& tree, std::string id) {
        // "null" is caught before the lookup, so it is never taken for an id.
        return WrapOf(id == "null" ? nullptr : tree.State().FindCard(id));
    });
    c.Method("getBookManifest", [](CardTree& tree, std::string id) {
        // The task can outlive this call, so it is given shared ownership of the tree instead of
        // the reference. That works because the factory creates trees in shared ownership; the
        // other asynchronous members rely on it too.
        return M::ReadCardManifestAsync(tree.shared_from_this(), id);
    });
    // ---- The request queues
    c.Method("getCloudRequestCount", [](CardTree& tree) { return M::GetCloudRequestCount(tree); });
    c.Method("getPendingMarksCount", [](CardTree& tree) { return M::GetPendingMarksCount(tree); });
    c.Method("getUploadCount", [](CardTree& tree) { return M::GetUploadCount(tree); });
    c.Method("getDownloadCount", [](CardTree& tree) { return M::GetDownloadCount(tree); });
    // Equals the sum of the four counts above, since together they cover each cloud queue once: 2
    // card requests, 1 mark, 3 uploads and 4 downloads give 10.
    c.Method("getPendingWorkCount", [](CardTree& tree) { return M::GetPendingWorkCount(tree); });
    c.Method("countSyncErrors", [](CardTree& tree, std::optional<std::vector<std::string>> ids) {
        return M::CountSyncErrors(tree, ids);
    });
    // Changes nothing, so the page can call it to decide whether it has to ask about force.
    c.Method("canRemoveFromDevice", [](CardTree& tree, std::optional<std::vector<std::string>> ids) {
        return M::CanRemoveFromDevice(tree, ids);
    });
    c.Method("removeFromDevice", [](CardTree& tree, std::optional<std::vector<std::string>> ids, bool force) {
        // Runs the check again on its own, so an earlier yes from canRemoveFromDevice does not
        // bind it: a request queued in between makes it answer false unless forced.
        return M::RemoveFromDeviceAsync(tree.shared_from_this(), std::move(ids), force);
    });
    c.Method("reuploadBooks", [](CardTree& tree, std::optional<std::vector<std::string>> ids) {
        return M::ReuploadBooksAsync(tree.shared_from_this(), std::move(ids));
    });
    c.Method("deleteBooks", [](CardTree& tree, std::optional<std::vector<std::string>> ids) {
        return M::DeleteBooksAsync(tree.shared_from_this(), std::move(ids));
    });
    c.Method("waitForBooks", [](CardTree& tree, std::optional<std::vector<std::string>> ids) {
        // Here no ids means all pending cloud requests, even those that belong to no book.
        // Removal, reupload and deletion do the opposite and end at once without ids.
        return M::WaitForBooksAsync(tree.shared_from_this(), std::move(ids));
    });
    c.Method("cancelDownloads", [](CardTree& tree) { return M::CancelDownloadsAsync(tree.shared_from_this()); });
    // Passes no ids, so the cancelling is not narrowed to particular books; cancelDownloads above
    // touches the download queue alone.
    c.Method("cancelCloudRequests", [](CardTree& tree) { return tree.Library().CancelCloudRequestsAsync(std::nullopt); });
    // ---- Lifecycle
    c.Method("loadLibraryFiles", [](CardTree& tree) { return LoadLibraryFilesForScript(tree.shared_from_this()); });
    c.Method("loadLibrary", [](CardTree& tree, bool reloadAll) { return tree.LoadLibraryAsync(reloadAll); });
    // The text argument is accepted but not used.
    c.Method("finishRequests", [](CardTree& tree, std::string) { return tree.FinishRequestsAsync(); });
    c.Method("tick", [](CardTree& tree) { tree.Tick(); });
    c.Method("resetLibraryState", [](CardTree& tree) { tree.ResetLibraryState(); });
    // ---- The cloud library: the device library's answers until one is attached
    c.Method("getCloudFolderName", [](CardTree&) { return std::string(kCloudFolderName); });
    c.Method("isAttachedToArchive", [](CardTree& tree) { return tree.Library().IsAttached(); });
    // A constant answer; the library is not asked.
    c.Method("isLibraryBlocked", [](CardTree&) { return false; });
    c.Method("canSynchronize", [](CardTree& tree) { return tree.Library().CanSynchronize(); });
    c.Method("isSynchronizationEnabled", [](CardTree& tree) { return tree.Library().IsSynchronizationEnabled(); });
    c.Method("setSynchronizationEnabled", [](CardTree& tree, bool on) { tree.Library().SetSynchronizationEnabled(on); });
    c.Method("setMeteredSynchronizationEnabled",
             [](CardTree& tree, bool on) { tree.Library().SetMeteredSynchronizationEnabled(on); });
    c.Method("isMeteredSynchronizationEnabled",
             [](CardTree& tree) { return tree.Library().IsMeteredSynchronizationEnabled(); });
    // Without a cloud library there is nothing to attach, detach or recover
    // from it: each completes at once and changes nothing.
    c.Method("attachToCloudLibrary", [](CardTree& tree) { return tree.Library().AttachToCloudLibraryAsync(); });
    c.Method("syncCloudLibraryAsync", [](CardTree& tree) { return tree.Library().SyncCloudLibraryAsync(); });
    c.Method("reopenCloudLibrary", [](CardTree& tree) { return tree.Library().ReconnectLibraryAsync(); });
    // The page passes a number: 0 is no force, any other value is force.
    c.Method("detachFromArchive", [](CardTree& tree, int32_t force) { return tree.Library().DetachFromArchive(force != 0); });
    c.Method("downloadFromLibrary", [](CardTree& tree, std::string cardId) {
        // The download goes on after this call, so it receives the shared pointer to the library
        // and not a reference.
        return DownloadOneFromLibraryAsync(tree.LibraryPtr(), std::move(cardId));
    });
    c.Method("recoverVoiceRecords", [](CardTree& tree, std::shared_ptr<CardWrap> card) {
        // Without a wrapper an empty book is passed on; it is not refused here.
        return RecoverVoiceRecordsAsync(tree.shared_from_this(), card ? card->Book() : nullptr);
    });
    // The number is the library's error count, whatever the script name suggests.
    c.Method("getLibraryCounter", [](CardTree& tree) { return tree.Library().ErrorCount(); });
    // The three numbered values are the quota's total, what remains of it and the size of the
    // library. Each is read by its own call, so they can stem from different moments.
    c.Method("getQuotaValue1", [](CardTree& tree) { return tree.Library().QuotaTotal(); });
    c.Method("getQuotaValue2", [](CardTree& tree) { return tree.Library().QuotaRemaining(); });
    c.Method("getQuotaValue3", [](CardTree& tree) { return tree.Library().LibrarySize(); });
    // ---- Events: the page keeps one handler per event
    using E = CardTreeEvent;
    // Lists the events a page handler can be set for; EventValue turns each payload into a
    // CardTreeEvent for the page. The same nine names are constants of the CardTreeEvent class
    // below, so a new event belongs in both lists.
    AddScriptEvents<CardTree>(
        c,
        {E::DataChange, E::AfterUndoRedo, E::LibraryDeletionNotification, E::LibraryCrashNotification,
         E::LibrarySyncErrorNotification, E::LibraryOverflowNotification, E::LibraryThrottledNotification,
         E::BeforeFolderChange, E::AfterFolderChange},
        [](CardTree& tree) -> EventSource& { return tree.Events(); }, &EventValue);
});

// One script class serves groups and card entries. IsGroup decides which cast is valid, so each
// member that needs one of the two kinds tests it before its unchecked cast. For the wrong kind,
// childCount, displayName, cardId and rule give an empty or zero answer, whereas getChild and card
// throw.
[[maybe_unused]] const bool nodeRegistered =
    RegisterScriptClass<ACardTreeNode>("CardTreeNodeWrap", [](ScriptClassBuilder<ACardTreeNode>& c) {
        c.Property("isGroup", [](ACardTreeNode& node) { return node.IsGroup(); });
        c.Property("isRoot", [](ACardTreeNode& node) {
            // The first test must stay in front: it keeps a card entry from being cast to a group.
            return node.IsGroup() && static_cast<CardGroup&>(node).IsRoot();
        });
        c.Property("parent", [](ACardTreeNode& node) { return std::static_pointer_cast<ACardTreeNode>(node.Parent()); });
        c.Property("childCount", [](ACardTreeNode& node) {
            return node.IsGroup() ? static_cast<int32_t>(static_cast<CardGroup&>(node).Children().size()) : 0;
        });
        c.Method("getChild", [](ACardTreeNode& node, int32_t index) {
            if (!node.IsGroup()) throw std::invalid_argument("A card entry has no children");
            const auto& children = static_cast<CardGroup&>(node).Children();
            // With three children 0 to 2 are accepted, and -1 and 3 are refused. The sign is
            // tested before the cast, which would turn -1 into a huge number.
            if (index < 0 || static_cast<size_t>(index) >= children.size())
                throw std::invalid_argument("No child at that index");
            return children[static_cast<size_t>(index)];
        });
        c.Property("displayName", [](ACardTreeNode& node) {
            return node.IsGroup() ? static_cast<CardGroup&>(node).GetDisplayName() : std::string();
        });
        c.Property("isCard", [](ACardTreeNode& node) { return !node.IsGroup(); });
        c.Property("card", [](ACardTreeNode& node) {
            // A group is an error here but gives the empty text in cardId, so a page walking mixed
            // nodes can read cardId without testing the kind.
            if (node.IsGroup()) throw std::bad_cast();
            return WrapOf(static_cast<CardEntry&>(node).Card());
        });
        c.Property("cardId", [](ACardTreeNode& node) {
            return node.IsGroup() ? std::string() : static_cast<CardEntry&>(node).Card()->Id();
        });
        c.Property("rule", [](ACardTreeNode& node) {
            return node.IsGroup() ? static_cast<CardGroup&>(node).Rule() : QueryRulePtr();
        });
        // The page's name for the node's ElementNumber, which it can both read and set.
        c.Property("shownMark", [](ACardTreeNode& node) { return node.ElementNumber; },
                   [](ACardTreeNode& node, int32_t mark) { node.ElementNumber = mark; });
        // Setting it stores the flag and does nothing else.
        c.Property("upToDate", [](ACardTreeNode& node) { return node.UpToDate; },
                   [](ACardTreeNode& node, bool upToDate) { node.UpToDate = upToDate; });
        for (int index = 0; index < 4; ++index) {
            // Gives layoutA to layoutD for the slots 0 to 3: index 2 adds 2 to 'A' and so names
            // layoutC.
            std::string name = std::string("layout") + static_cast<char>('A' + index);
            // The index is captured by value because the accessors are called long after the loop
            // has ended; a reference to it would dangle.
            c.Property(name, [index](ACardTreeNode& node) { return node.Layout(index); },
                       [index](ACardTreeNode& node, int32_t value) { node.SetLayout(index, value); });
        }
        c.Method("getLayout", [](ACardTreeNode& node, int32_t index) {
            // The index comes from the page here, so it is checked; the named properties above
            // need no check, as theirs is fixed between 0 and 3.
            if (index < 0 || index > 3) throw std::invalid_argument("Layout slots are 0 to 3");
            return node.Layout(index);
        });
        c.Method("setLayout", [](ACardTreeNode& node, int32_t index, int32_t value) {
            if (index < 0 || index > 3) throw std::invalid_argument("Layout slots are 0 to 3");
            node.SetLayout(index, value);
        });
    });

[[maybe_unused]] const bool syncStatusRegistered =
    RegisterScriptClass<void>("BookSyncStatus", [](ScriptClassBuilder<void>& c) {
        // The values are single bits that the page tests with a bitwise and: a status of 20 holds
        // 16 and 4, so reading and removing are possible but deleting is not. None is 0 and has to
        // be compared, since masking with it always gives 0.
        c.Constant("none", BookSyncStatus::None);
        c.Constant("canDelete", BookSyncStatus::CanDelete);
        c.Constant("canDownload", BookSyncStatus::CanDownload);
        c.Constant("canRemoveFromDevice", BookSyncStatus::CanRemoveFromDevice);
        c.Constant("canUpload", BookSyncStatus::CanUpload);
        c.Constant("canStartReading", BookSyncStatus::CanStartReading);
    });

[[maybe_unused]] const bool readerRegistered =
    RegisterScriptClass<CardTreeReader>("CardTreeReaderWrap", [](ScriptClassBuilder<CardTreeReader>& c) {
        c.Property("isRecursive", [](CardTreeReader& reader) { return reader.IsRecursive(); });
        // The reader keeps its place between calls and gives no node at the end, so the page calls
        // this until it gets null.
        c.Method("next", [](CardTreeReader& reader) { return reader.Next(); });
    });

[[maybe_unused]] const bool ruleRegistered =
    RegisterScriptClass<QueryRule>("QueryRuleWrap", [](ScriptClassBuilder<QueryRule>& c) {
        // Both names answer the property's key as text, so the page can pass either on to the
        // members that take a key.
        c.Property("property", [](QueryRule& rule) { return rule.Property().Key(); });
        c.Property("propertyName", [](QueryRule& rule) { return rule.Property().Key(); });
        c.Property("sortOrder", [](QueryRule& rule) {
            // None is tested first because SortText would report it as "descending".
            return rule.SortOrder() == SortOrderEnum::None ? std::string("unexpected") : SortText(rule.SortOrder());
        });
        c.Property("grouping", [](QueryRule& rule) { return GroupingText(rule.GroupingKind()); });
        // The same number under two names; a change to one has to be made to the other.
        c.Property("combine", [](QueryRule& rule) { return static_cast<int32_t>(rule.CombineKind()); });
        c.Property("combineKind", [](QueryRule& rule) { return static_cast<int32_t>(rule.CombineKind()); });
    });

[[maybe_unused]] const bool eventRegistered =
    RegisterScriptClass<CardTreeEvent>("CardTreeEvent", [](ScriptClassBuilder<CardTreeEvent>& c) {
        // The properties have getters only, so handlers can read an event but not change it.
        c.Property("eventName", [](CardTreeEvent& event) { return event.EventName; });
        c.Property("errorText", [](CardTreeEvent& event) { return event.ErrorText; });
        c.Property("deletedIds", [](CardTreeEvent& event) { return event.DeletedIds; });
        c.Property("downloadErrorIds", [](CardTreeEvent& event) { return event.DownloadErrorIds; });
        c.Property("uploadErrorIds", [](CardTreeEvent& event) { return event.UploadErrorIds; });
        c.Property("marksErrorIds", [](CardTreeEvent& event) { return event.MarksErrorIds; });
        c.Property("otherErrorIds", [](CardTreeEvent& event) { return event.OtherErrorIds; });
        c.Property("changedCardIds", [](CardTreeEvent& event) {
            // Stays none when the event names no changed cards, so the page can tell that from an
            // empty list.
            std::optional<std::vector<std::string>> ids;
            if (event.ChangedCards) {
                ids.emplace();
                // Only the ids are passed on; the changed keys kept with each card do not reach
                // the page.
                for (const auto& [card, keys] : *event.ChangedCards) ids->push_back(card->Id());
            }
            return ids;
        });
        // Converted to the registered node type like the folders of the tree; a folder the event
        // does not carry stays empty.
        c.Property("oldFolder", [](CardTreeEvent& event) { return std::static_pointer_cast<ACardTreeNode>(event.OldFolder); });
        c.Property("newFolder", [](CardTreeEvent& event) { return std::static_pointer_cast<ACardTreeNode>(event.NewFolder); });
        // The page compares an event's name with these rather than spelling the names itself.
        using E = CardTreeEvent;
        // The left name is the member the page writes, the right one the text found in eventName.
        // The pairs hold views only, so each constant gets a string of its own.
        for (const auto& [member, name] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
                 {"libraryThrottledNotification", E::LibraryThrottledNotification},
                 {"librarySyncErrorNotification", E::LibrarySyncErrorNotification},
                 {"libraryOverflowNotification", E::LibraryOverflowNotification},
                 {"libraryDeletionNotification", E::LibraryDeletionNotification},
                 {"libraryCrashNotification", E::LibraryCrashNotification},
                 {"dataChange", E::DataChange},
                 {"beforeFolderChange", E::BeforeFolderChange},
                 {"afterUndoRedo", E::AfterUndoRedo},
                 {"afterFolderChange", E::AfterFolderChange}})
            c.Constant(member, std::string(name));
    });

}  // namespace

}  // namespace Folionix
