// The catalog classes as the page reaches them. The page of this host holds
// no storage folders: where the page would hand one, the engine takes the
// app's own (the local folder for the registry, the card tree's library and
// the app's download folder for books), and whatever the page passes there
// is not read.
#include "library/package/PackageFolders.h"
#include "library/tree/CardTree.h"
#include "opds/CatalogRegistryPage.h"
#include "opds/CatalogSourceEditor.h"
#include "opds/CatalogView.h"
#include "opds/OpdsFeed.h"
#include "platform/AppEnvironment.h"
#include "platform/script/ScriptRegistry.h"
#include "views/page/Window.h"

namespace Folionix {

namespace {

// Asks the environment on each call, so no folder is fixed while the registrations below run at
// start-up.
StorageFolder AppLocalFolder() { return StorageFolder(AppEnvironment::Current().LocalFolder()); }

// The constant exists for its initializer, which registers the class during static initialization;
// its value is not read again. Since nothing refers to these constants by name, a linker may leave
// this object out when it comes from a static library, and the page would then miss the classes.
[[maybe_unused]] const bool feedRegistered = RegisterScriptClass<OpdsFeed>("OpdsFeed", [](ScriptClassBuilder<OpdsFeed>& c) {
    // The first argument only holds its place, so that the address stays second in the page's
    // call. A missing address is passed on as an empty optional.
    c.StaticMethod("loadAsync", [](const ScriptValue&, std::optional<std::string> address) {
        return OpdsFeed::LoadAsync(AppLocalFolder(), address);
    });
    // The page reads its addresses from the engine's own constants, so a changed path needs no
    // second edit in the script.
    c.Constant("readingViewPage", OpdsView::ReadingViewPage);
    c.Constant("opdsViewPage", OpdsView::Page);
    c.Constant("opdsSourceViewPage", OpdsView::SourceViewPage);
    c.Constant("registryAddress", Url::RegistryFallback);
    c.Constant("opdsRegistryViewPage", OpdsView::RegistryViewPage);
    // Both properties have a getter only, and it returns a copy: the page cannot alter the feed
    // through them.
    c.Property("feedUrl", [](OpdsFeed& feed) { return feed.FeedUrl; });
    c.Property("title", [](OpdsFeed& feed) { return feed.Title; });
});

// Registered for void because the class has static methods only and no instance reaches the page.
[[maybe_unused]] const bool viewRegistered = RegisterScriptClass<void>("OpdsView", [](ScriptClassBuilder<void>& c) {
    c.StaticMethod("loadBook_ResponseIsHtml_Yes", [](std::string address) { OpdsView::LoadBookResponseIsHtmlYes(address); });
    c.StaticMethod("loadBook_ImportNewCopy", [](std::string text) { OpdsView::LoadBookImportNewCopy(text); });
    c.StaticMethod("loadBook_DownloadFromLibrary", [](std::string address) { OpdsView::LoadBookDownloadFromLibrary(address); });
    c.StaticMethod("showFeed", [](std::shared_ptr<Window> window, std::shared_ptr<OpdsFeed> feed, const ScriptValue&,
                                  const ScriptValue&, std::shared_ptr<CardTree> tree) {
        // The library folder follows the tree when the page has one, otherwise it is derived from
        // the local folder. It must be read before the call below moves the tree away.
        StorageFolder library = tree ? tree->LibraryFolder() : LibraryFolderOf(AppLocalFolder());
        // Downloads go to "temp" in the app's data folder, not to the folder argument from the
        // page.
        StorageFolder downloads(AppEnvironment::Current().DataFolder() / "temp");
        OpdsView::ShowFeed(window, std::move(feed), library, downloads, std::move(tree));
    });
    // The indexes arrive here as numbers, whereas entryCommand below takes them as text and leaves
    // the reading to OpdsView.
    c.StaticMethod("copyRelatedLink", [](std::shared_ptr<OpdsFeed> feed, int32_t entryIndex, int32_t linkIndex) {
        OpdsView::CopyRelatedLink(feed, entryIndex, linkIndex);
    });
    c.StaticMethod("openEntry", [](std::shared_ptr<OpdsFeed> feed, std::string elementId) {
        OpdsView::OpenEntry(feed, elementId);
    });
    c.StaticMethod("entryCommand", [](std::shared_ptr<OpdsFeed> feed, std::string elementId, std::string entryIndex,
                                      std::string linkIndex) {
        OpdsView::EntryCommand(feed, elementId, entryIndex, linkIndex);
    });
});

// Methods without parameters are registered by address. Those taking a string_view go through a
// lambda whose own std::string keeps the text alive during the call.
[[maybe_unused]] const bool registryRegistered =
    RegisterScriptClass<void>("OpdsRegistryView", [](ScriptClassBuilder<void>& c) {
        c.StaticMethod("moveOpdsSourceUp", &OpdsRegistryView::MoveOpdsSourceUp);
        c.StaticMethod("moveOpdsSourceDown", &OpdsRegistryView::MoveOpdsSourceDown);
        c.StaticMethod("insertNewOpdsSource", &OpdsRegistryView::InsertNewOpdsSource);
        c.StaticMethod("showRegistry", &OpdsRegistryView::ShowRegistry);
        c.StaticMethod("editOpdsSource", &OpdsRegistryView::EditOpdsSource);
        // DeleteOpdsSource gives the confirmation dialog this exact name; renaming one without the
        // other breaks the deletion.
        c.StaticMethod("deleteOpdsSource_OK", [](std::string index) { OpdsRegistryView::DeleteOpdsSourceOk(index); });
        c.StaticMethod("deleteOpdsSource", &OpdsRegistryView::DeleteOpdsSource);
        c.StaticMethod("selectCatalog", [](std::string elementId) { OpdsRegistryView::SelectCatalog(elementId); });
        c.StaticMethod("bringOpdsSourceToEnd", &OpdsRegistryView::BringOpdsSourceToEnd);
        c.StaticMethod("bringOpdsSourceToBegin", &OpdsRegistryView::BringOpdsSourceToBegin);
    });

[[maybe_unused]] const bool editorRegistered =
    RegisterScriptClass<OpdsSourceView>("OpdsSourceView", [](ScriptClassBuilder<OpdsSourceView>& c) {
        // Instances come from Create, which makes them with make_shared; ValidateHref calls
        // shared_from_this and throws on an object no shared_ptr owns.
        c.Factory(&OpdsSourceView::Create);
        c.Method("goBack", &OpdsSourceView::GoBack);
        c.Method("save", &OpdsSourceView::Save);
        c.Method("openHelp", &OpdsSourceView::OpenHelp);
        c.Method("continueAfterCheck", &OpdsSourceView::ContinueAfterCheck);
        c.Method("saveAfterCheck", &OpdsSourceView::SaveAfterCheck);
        // The task is dropped and the page gets no return value. ValidateHref reports its outcome
        // itself, as a dialog or a message.
        c.Method("validateHref", [](OpdsSourceView& view) { (void)view.ValidateHref(); });
        c.Method("setHref", [](OpdsSourceView& view, std::string text) { view.SetHref(text); });
        c.Method("setDescription", [](OpdsSourceView& view, std::string text) { view.SetDescription(text); });
        c.Method("setTitle", [](OpdsSourceView& view, std::string text) { view.SetTitle(text); });
    });

}  // namespace

}  // namespace Folionix
