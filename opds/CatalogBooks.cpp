/*
 * Draws the load and state buttons for a catalog entry's books and carries out their commands.
 * What a button shows is worked out from the view's shared state: running loads, library
 * downloads, failed addresses and the library's cards, with the link's address as the common key.
 * LoadBook and LoadBookDownloadFromLibrary register their work under the view's lock, release it,
 * start the task and let the ending handler update the state and refresh the buttons. The view's
 * lock must be re-entrant, since methods holding it call others that take it again.
 */
#include "opds/CatalogBooks.h"

#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "foundation/Resources.h"
#include "library/cards/ABookCard.h"
#include "library/import/AddBook.h"
#include "library/requests/ALibrary.h"
#include "library/requests/CloudDownload.h"
#include "library/tree/CardTree.h"
#include "opds/CatalogView.h"
#include "opds/CatalogViewState.h"
#include "platform/AppEnvironment.h"
#include "platform/FormatException.h"
#include "platform/Launcher.h"
#include "views/library-view/OpenBook.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

// Logged both when an address is refused and when the launch itself fails.
constexpr int32_t kErrorLaunch = 9;
constexpr std::string_view kCopyGlyph = "\xEE\x85\xAF";  // U+E16F

// The single-brace names are filled in by CommandButtonsHtml; the double-brace names are resource
// keys. The load button is disabled against a second start, while the state button stays enabled
// because pressing it cancels. RefreshBookButtons sets the same combinations on the finished page,
// so a change here has to be made there too.
constexpr std::string_view kLoadingTemplate =
    "<button {idLoad} disabled=\"disabled\">{loadBook}</button><button {idState}>{{catalogview_btn_loading}}</button>";
// The other way round from loading: the load button is enabled for another try, and the state
// button only shows the failure.
constexpr std::string_view kFailedTemplate =
    "<button {idLoad}>{loadBook}</button><button {idState} disabled=\"disabled\">{{catalogview_btn_loadfailed}}"
    "</button>";
constexpr std::string_view kInLibraryTemplate =
    "<button {idLoad} disabled=\"disabled\">{loadBook}</button><button {idState}>{bookIsLoaded}</button>";
// The state button is written even though it has nothing to show, because RefreshBookButtons only
// alters existing elements and finds them by id.
constexpr std::string_view kNotLoadedTemplate = "<button {idLoad}>{loadBook}</button><button {idStateHidden}></button>";
constexpr std::string_view kNotFreeButton =
    "<button class=\"load none\" disabled=\"disabled\">{{catalogview_btn_isnotfree}}</button>";

// Worked out anew by StateOf whenever it is needed and not stored, so it cannot fall out of step
// with the sets it comes from.
enum class LinkState { Loading, Failed, OnDevice, InCloud, NotLoaded };

bool IsOnDevice(const ABookCard& card) { return card.HasStatusFlag(ACard::IsAvailableOffLine); }

// Called under the view's lock.
LinkState StateOf(const std::string& href) {
    CatalogViewState& state = CatalogState();
    // The order of the tests matters. A retry leaves the address in the failed set until it
    // succeeds, so loading has to be asked first; if the user cancels that retry, the link shows
    // as failed again. The failed test in turn comes before the library, so a cloud book whose
    // download failed shows the failure.
    if (state.loading.contains(href) || state.downloads.contains(href)) return LinkState::Loading;
    if (state.failed.contains(href)) return LinkState::Failed;
    if (std::shared_ptr<ABookCard> card = FindBookCardBySource(state.tree, href))
        return IsOnDevice(*card) ? LinkState::OnDevice : LinkState::InCloud;
    return LinkState::NotLoaded;
}

std::string_view LoadedTextKey(LinkState state) {
    return state == LinkState::OnDevice ? "catalogview_btn_loaded" : "catalogview_btn_loaded_inCloud";
}

// The link of the feed's entry; none for indexes at or past the ends.
const OpdsLink* DownloadLinkAt(const std::shared_ptr<OpdsFeed>& feed, int32_t entryIndex, int32_t linkIndex,
                               const OpdsEntry** entryOut = nullptr) {
    // A negative index is a caller's error and throws, while one past the end just gives no link.
    // The sign is tested before the casts to size_t, which would turn -1 into a huge number.
    if (entryIndex < 0 || linkIndex < 0) throw std::out_of_range("A link index is negative");
    if (!feed || static_cast<size_t>(entryIndex) >= feed->Entries.size()) return nullptr;
    const OpdsEntry& entry = *feed->Entries[static_cast<size_t>(entryIndex)];
    if (static_cast<size_t>(linkIndex) >= entry.DownloadLinks.size()) return nullptr;
    if (entryOut) *entryOut = &entry;
    // Points into the feed, so the caller has to hold the feed for as long as it uses the link or
    // the entry.
    return &entry.DownloadLinks[static_cast<size_t>(linkIndex)];
}

// Runs when an add-book task has ended, well or badly. The number tells which load this is, since
// the same address may have been started again in the meantime.
void EndLoad(const std::string& href, uint64_t number, const CancellationSource& cancel, const Task<std::string>& task) {
    std::string result;
    try {
        result = task.Result();
    } catch (...) {
        result = std::string(AddBookResult::UnspecifiedError);
    }
    std::lock_guard lock(OpdsView::Lock());
    CatalogViewState& state = CatalogState();
    auto found = state.loading.find(href);
    // If load 7 was cancelled and load 8 started for the same address, the end of 7 must leave the
    // entry of 8 alone.
    if (found != state.loading.end() && found->second.number == number) state.loading.erase(found);
    // The user's own cancel has already put the buttons back; it is no failure.
    if (cancel.IsCancellationRequested()) return;
    // Results beginning with "library_" are message keys for failures. Any other result counts as
    // success and clears an earlier failure of this address.
    if (!result.starts_with("library_")) {
        state.failed.erase(href);
    } else if (result == AddBookResult::ResponseIsHtml) {
        state.failed.insert(href);
        Html::ShowDialogWithButtons(AddBookResult::ResponseIsHtml, href, false, "btn_yes", "OpdsView",
                                    "loadBook_ResponseIsHtml_Yes", href, "btn_no", std::nullopt, std::nullopt,
                                    std::nullopt);
    } else {
        state.failed.insert(href);
        // Three failures have a message of their own; the rest are shown as the unspecified error,
        // so only four different keys reach this dialog.
        if (result != AddBookResult::LoadCancelled && result != AddBookResult::BookIsEncrypted &&
            result != AddBookResult::UnknownFormat)
            result = std::string(AddBookResult::UnspecifiedError);
        Html::ShowOkMessageWithArgument(result, href);
    }
    OpdsView::RefreshBookButtons();
}

}  // namespace

// Compares the whole text exactly, case included, so a type with a parameter after
// "application/epub+zip" falls through to the last line. Results with known set to false get no
// buttons, yet their format name still serves for logging.
CatalogBookFormat MapBookMediaType(std::string_view mediaType) {
    if (mediaType == "application/epub+zip") return {"epub", "catalogview_btn_loadEpubBook", true};
    if (mediaType == "application/x-mobipocket-ebook") return {"mobi", "catalogview_btn_loadMobiBook", true};
    if (mediaType == "application/fb2+zip") return {"fb2", "catalogview_btn_loadFb2Book", true};
    if (mediaType == "application/txt+zip") return {"txtZip", "catalogview_btn_loadTextZipBook", true};
    if (mediaType == "text") return {"txt", "catalogview_btn_loadTextBook", true};
    if (mediaType == "application/pdf") return {"pdf", "catalogview_btn_loadPdfBook", true};
    if (mediaType == "html") return {"unknown", "catalogview_btn_loadHtmlBook", false};
    return {"unknown", "catalogview_btn_loadHtmlZipBook", false};
}

// Full images come before thumbnails; the result is empty when neither list yields a picture.
std::optional<std::string> CoverForBook(const OpdsEntry& entry) {
    if (auto picture = FirstKnownImage(entry.Images)) return picture;
    return FirstKnownImage(entry.Thumbnails);
}

// Scans the cards one by one and returns the first whose source equals the address exactly; cards
// without a source are passed over. It takes the tree's lock, often while the caller holds the
// view's. Code that already holds the tree's lock must not wait for the view's, or the two can
// deadlock.
std::shared_ptr<ABookCard> FindBookCardBySource(const std::shared_ptr<CardTree>& tree, std::string_view address) {
    if (!tree) return nullptr;
    std::lock_guard lock(tree->Lock());
    for (const std::shared_ptr<ABookCard>& card : tree->State().EnumerateBookCards()) {
        std::optional<std::string> source = card->SourceUrl();
        if (source && *source == address) return card;
    }
    return nullptr;
}

void OpdsView::CommandButtonsHtml(std::string& builder, const OpdsEntry& entry, int32_t entryIndex) {
    std::lock_guard lock(Lock());
    const std::string e = std::to_string(entryIndex);
    bool any = false;
    for (size_t i = 0; i < entry.DownloadLinks.size(); ++i) {
        const OpdsLink& link = entry.DownloadLinks[i];
        CatalogBookFormat format = MapBookMediaType(link.Type);
        // The index still counts skipped links, so linkIndex stays the position in DownloadLinks
        // that DownloadLinkAt looks up.
        if (!format.known) continue;
        any = true;
        const std::string f(format.format);
        // Begins with the quote that closes the class attribute, which lets idStateHidden slip in
        // one more class before it. An epub link at entry 3, link 0 gets the id "loadepub", the
        // classes "load epub", entryIndex 3 and linkIndex 0.
        const std::string tail = "\" entryIndex=\"" + e + "\" linkIndex=\"" + std::to_string(i) + "\"";
        builder += "<button id=\"copywidget" + f + "\" class=\"copywidget " + f + tail + ">";
        builder += kCopyGlyph;
        builder += "</button>";
        const std::string idLoad = "id=\"load" + f + "\" class=\"load " + f + tail;
        const std::string idState = "id=\"state" + f + "\" class=\"state " + f + tail;
        const std::string idStateHidden = "id=\"state" + f + "\" class=\"state " + f + " hidden" + tail;
        const std::string loadBook = XmlEscape(GetResourceString(format.buttonKey));
        LinkState state = StateOf(link.Href);
        std::string_view templateText = state == LinkState::Loading  ? kLoadingTemplate
                                        : state == LinkState::Failed ? kFailedTemplate
                                        : state == LinkState::NotLoaded ? kNotLoadedTemplate
                                                                        : kInLibraryTemplate;
        // Loading and Failed get a text here as well, but their templates have no place for it.
        const std::string loaded =
            state == LinkState::NotLoaded ? std::string() : XmlEscape(GetResourceString(LoadedTextKey(state)));
        AppendTemplate(builder, templateText,
                       {"idLoad", idLoad, "idState", idState, "idStateHidden", idStateHidden, "loadBook", loadBook,
                        "bookIsLoaded", loaded});
    }
    // Reached when the entry has no links and also when all its links are of unknown formats.
    if (!any) AppendTemplate(builder, kNotFreeButton, std::initializer_list<std::string_view>{});
}

bool OpdsView::IsLoading(const std::string& address) {
    std::lock_guard lock(Lock());
    return CatalogState().loading.contains(address) || CatalogState().downloads.contains(address);
}

void OpdsView::LoadBook(const std::shared_ptr<OpdsFeed>& feed, int32_t entryIndex, int32_t linkIndex) {
    const OpdsEntry* entry = nullptr;
    const OpdsLink* link = DownloadLinkAt(feed, entryIndex, linkIndex, &entry);
    if (!link) return;
    std::unique_lock lock(Lock());
    CatalogViewState& state = CatalogState();
    const std::string href = link->Href;
    // A second press while the book is loading or downloading does nothing.
    if (IsLoading(href)) return;
    StorageFolder libraryFolder = state.libraryFolder;
    // A folder set in the view's state wins over the tree's own. The missing tree is reported
    // before anything is registered, so a throw leaves no load behind.
    if (libraryFolder.Path().empty()) {
        if (!state.tree) throw std::logic_error("The catalog view has no library to add books to");
        libraryFolder = state.tree->LibraryFolder();
    }
    StorageFolder downloadFolder = state.downloadFolder;
    if (downloadFolder.Path().empty()) downloadFolder = StorageFolder(AppEnvironment::Current().DataFolder() / "temp");
    Analytics::LogWithArgument("ac.", MapBookMediaType(link->Type).format);
    const uint64_t number = state.nextNumber++;
    CancellationSource cancel;
    // Registered before the task starts, so that EndLoad finds the entry even if the task ends at
    // once. The tree and cover are also fetched before the lock is released.
    state.loading[href] = CatalogViewState::Load{number, cancel};
    RefreshBookButtons();
    std::shared_ptr<CardTree> tree = state.tree;
    std::optional<std::string> cover = CoverForBook(*entry);
    // The add-book operation may end at once; it takes the lock itself.
    lock.unlock();
    Task<std::string> task =
        DownloadBookAsync(href, std::nullopt, std::move(cover), tree, libraryFolder, downloadFolder, cancel.Token());
    // The handler holds copies of the task and the cancel source, so both outlive this call.
    OnDoneOnCallingThread(task, [href, number, cancel, task] { EndLoad(href, number, cancel, task); });
}

// What the press does depends on the link's state: it cancels a load, lets go of a library
// download, opens a book on the device, or asks what to do about one in the cloud. With none of
// these it does nothing.
void OpdsView::StateCommand(const std::shared_ptr<OpdsFeed>& feed, int32_t entryIndex, int32_t linkIndex) {
    const OpdsLink* link = DownloadLinkAt(feed, entryIndex, linkIndex);
    if (!link) return;
    const std::string href = link->Href;
    Analytics::LogWithArgument("ac.", MapBookMediaType(link->Type).format);
    std::unique_lock lock(Lock());
    CatalogViewState& state = CatalogState();
    std::shared_ptr<ABookCard> card = FindBookCardBySource(state.tree, href);
    if (auto found = state.loading.find(href); found != state.loading.end()) {
        // Copied because erasing the entry destroys the stored one. Cancel is called after the
        // unlock, so whatever it sets off does not run under this lock.
        CancellationSource cancel = found->second.cancel;
        state.loading.erase(found);
        RefreshBookButtons();
        lock.unlock();
        cancel.Cancel();
        return;
    }
    // Only the entry is dropped; the download itself is not stopped here.
    if (auto found = state.downloads.find(href); found != state.downloads.end()) {
        state.downloads.erase(found);
        RefreshBookButtons();
        return;
    }
    if (!card) return;
    std::shared_ptr<CardTree> tree = state.tree;
    lock.unlock();
    if (IsOnDevice(*card)) {
        StartReading(tree, card->Id());
        return;
    }
    // The first choice carries the address, the second the two indexes joined by a dot, such as
    // "3.0", which LoadBookImportNewCopy takes apart.
    Html::ShowDialogWithButtons("lib_msg_downloadOptions", std::nullopt, true, "bi_btn_downloadFromLibrary",
                                "OpdsView", "loadBook_DownloadFromLibrary", href, "lib_btn_importNewCopy", "OpdsView",
                                "loadBook_ImportNewCopy", std::to_string(entryIndex) + "." + std::to_string(linkIndex));
}

void OpdsView::RefreshBookButtons() {
    std::lock_guard lock(Lock());
    const OpdsEntry* entry = CatalogState().entry;
    if (!entry) return;
    for (const OpdsLink& link : entry->DownloadLinks) {
        CatalogBookFormat format = MapBookMediaType(link.Type);
        if (!format.known) continue;
        const std::string loadId = "load" + std::string(format.format);
        const std::string stateId = "state" + std::string(format.format);
        LinkState state = StateOf(link.Href);
        // The buttons may come from any earlier state, so a branch that shows the state button
        // sets its class, its disabled attribute and its text. NotLoaded can leave the old text in
        // place, because the button is hidden.
        switch (state) {
        case LinkState::Loading:
            Html::SetAttribute(loadId, "disabled", "disabled");
            Html::RemoveClass(stateId, "hidden");
            Html::RemoveAttribute(stateId, "disabled");
            Html::InsertAdjacentHtml(stateId, "innerHtml", XmlEscape(GetResourceString("catalogview_btn_loading")));
            break;
        case LinkState::Failed:
            Html::RemoveAttribute(loadId, "disabled");
            Html::SetAttribute(stateId, "disabled", "disabled");
            Html::RemoveClass(stateId, "hidden");
            Html::InsertAdjacentHtml(stateId, "innerHtml", XmlEscape(GetResourceString("catalogview_btn_loadfailed")));
            break;
        case LinkState::OnDevice:
        case LinkState::InCloud:
            Html::SetAttribute(loadId, "disabled", "disabled");
            Html::RemoveAttribute(stateId, "disabled");
            Html::RemoveClass(stateId, "hidden");
            Html::InsertAdjacentHtml(stateId, "innerHtml", XmlEscape(GetResourceString(LoadedTextKey(state))));
            break;
        case LinkState::NotLoaded:
            Html::RemoveAttribute(loadId, "disabled");
            Html::AddClass(stateId, "hidden");
            break;
        }
    }
}

void OpdsView::LoadBookResponseIsHtmlYes(const std::string& address) {
    // Only web pages go to the browser: a feed may name any scheme.
    std::optional<Url> url = Url::TryParse(address);
    if (!url || (url->Scheme() != "http" && url->Scheme() != "https")) {
        Analytics::LogError(kErrorLaunch);
        return;
    }
    Task<bool> launch = Launcher::LaunchUriAsync(url->AbsoluteUri());
    // The handler keeps its own copy of the task to read the result from. An exception counts as
    // not launched and leads to the same log entry.
    launch.OnDone([launch] {
        bool launched = false;
        try {
            launched = launch.Result();
        } catch (...) {
        }
        if (!launched) Analytics::LogError(kErrorLaunch);
    });
}

void OpdsView::LoadBookImportNewCopy(std::string_view text) {
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) throw FormatException("'" + std::string(text) + "' names no link");
    std::string_view rest = text.substr(dot + 1);
    int32_t entryIndex = ParseIndexText(text.substr(0, dot));
    // Cuts at a second dot, so "3.0.7" gives entry 3 and link 0, like "3.0".
    int32_t linkIndex = ParseIndexText(rest.substr(0, rest.find('.')));
    // The indexes are applied to the feed that is current when the answer arrives, not to one
    // remembered from the question.
    LoadBook(CurrentFeed(), entryIndex, linkIndex);
}

void OpdsView::LoadBookDownloadFromLibrary(const std::string& address) {
    std::unique_lock lock(Lock());
    CatalogViewState& state = CatalogState();
    std::shared_ptr<CardTree> tree = state.tree;
    std::shared_ptr<ABookCard> card = FindBookCardBySource(tree, address);
    // Also covers a missing tree, for which the search finds no card, so the tree can be used
    // below without a test.
    if (!card || IsOnDevice(*card)) return;
    const uint64_t number = state.nextNumber++;
    state.downloads[address] = number;
    lock.unlock();
    std::shared_ptr<ALibrary> library = tree->LibraryPtr();
    Task<bool> download = DownloadFromLibraryAsync(library, {card->Id()});
    // The library is held weakly, so a waiting download does not keep it alive through this
    // handler. The card is held strongly because its status is read at the end.
    download.OnDone([address, number, card, weakLibrary = std::weak_ptr<ALibrary>(library)] {
        std::lock_guard lock(OpdsView::Lock());
        CatalogViewState& state = CatalogState();
        // A download that waits for the user's yes on a metered connection
        // has not failed: the book stays offered from the cloud.
        std::shared_ptr<ALibrary> library = weakLibrary.lock();
        const bool awaitingYes = library && IsDownloadAwaitingConfirmation(*library, card->Id());
        // Success is judged by the card's status and not by the task's result, which is never read
        // here. If the library is already gone, awaitingYes is false and a book not on the device
        // counts as failed.
        if (!IsOnDevice(*card) && !awaitingYes) state.failed.insert(address);
        auto found = state.downloads.find(address);
        if (found != state.downloads.end() && found->second == number) state.downloads.erase(found);
        OpdsView::RefreshBookButtons();
    });
}

}  // namespace Folionix
