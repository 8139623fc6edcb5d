#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "opds/OpdsFeed.h"
#include "platform/Storage.h"
#include "views/library-view/OpenBook.h"

namespace Folionix {

class CardTree;
class Window;

// The catalog view page ("/views/opdsView/opdsView.html"): one feed's title,
// its entries as tiles and, for a feed that offers books, the detail pane of
// the selected entry with the buttons that bring its books into the library.
// A static class: the page state lives in process-wide statics and outlives
// the page; it describes the feed last shown.
//
// The page calls these on its interface thread. The ends of book loads
// (CatalogBooks.cpp) arrive on other threads and take the view's lock, which
// also guards the page state.
class OpdsView {
public:
    static constexpr std::string_view Page = "/views/opdsView/opdsView.html";
    static constexpr std::string_view ReadingViewPage = Folionix::ReadingViewPage;
    static constexpr std::string_view SourceViewPage = "/views/opdsSourceView/opdsSourceView.html";
    static constexpr std::string_view RegistryViewPage = "/views/opdsRegistryView/opdsRegistryView.html";
    static constexpr std::string_view EntryIdPrefix = "opdsentry";
    // A one-pixel PNG for book entries that bring no picture.
    static constexpr std::string_view PlaceholderPicture =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAAXNSR0IArs4c6QAAAARnQU1BAACxjwv8YQUAAAAJ"
        "cEhZcwAADsQAAA7EAZUrDhsAAAANSURBVBhXY3B0cPoPAANMAcOba1BlAAAAAElFTkSuQmCC";

    OpdsView() = delete;

    // Shows the feed on the freshly loaded page and remembers where its books
    // go. window may be none (treated as not snapped).
    static void ShowFeed(const std::shared_ptr<Window>& window, std::shared_ptr<OpdsFeed> feed,
                         StorageFolder libraryFolder, StorageFolder downloadFolder, std::shared_ptr<CardTree> tree);
    // A click on a tile: opens the entry's feed, or selects (or deselects) a
    // book entry of the current feed. An id of another kind is ignored; an id
    // whose number does not read fails with FormatException, an index outside
    // the feed with std::out_of_range.
    static void OpenEntry(const std::shared_ptr<OpdsFeed>& feed, std::string_view elementId);
    // A click on a button of the detail pane ("load...", "state...",
    // "copywidget..."); other ids are ignored.
    static void EntryCommand(const std::shared_ptr<OpdsFeed>& feed, std::string_view elementId,
                             std::string_view entryIndexText, std::string_view linkIndexText);
    // Copies a download link's address and tells the user so; indexes past
    // the ends do nothing, negative ones fail with std::out_of_range.
    static void CopyRelatedLink(const std::shared_ptr<OpdsFeed>& feed, int32_t entryIndex, int32_t linkIndex);

    // ---- Books from the catalog (CatalogBooks.cpp)

    // Appends the buttons of the entry's downloadable files.
    static void CommandButtonsHtml(std::string& builder, const OpdsEntry& entry, int32_t entryIndex);
    // Starts adding the book of the link to the library; nothing while a
    // load of the same address runs.
    static void LoadBook(const std::shared_ptr<OpdsFeed>& feed, int32_t entryIndex, int32_t linkIndex);
    // A click on a state button: cancels a running load, forgets a cloud
    // download, opens the book or offers its cloud copy.
    static void StateCommand(const std::shared_ptr<OpdsFeed>& feed, int32_t entryIndex, int32_t linkIndex);
    // Brings the buttons of the selected entry up to date.
    static void RefreshBookButtons();
    static bool IsLoading(const std::string& address);
    // The targets of the load dialogs.
    static void LoadBookResponseIsHtmlYes(const std::string& address);
    static void LoadBookImportNewCopy(std::string_view text);
    static void LoadBookDownloadFromLibrary(const std::string& address);

    // ---- The page state

    static std::shared_ptr<OpdsFeed> CurrentFeed();
    static const OpdsEntry* CurrentEntry();
    static std::optional<std::string> SelectedElementId();
    // Guards the page state and the book tables; re-entrant, so that a
    // change made under it may refresh the buttons.
    static std::recursive_mutex& Lock();
    // Forgets the page state and the tables, as at a new start of the process.
    static void ResetState();
};

// ---- The parts of the page shared by the entry tiles and the detail pane

// The address of the first known picture type the set holds ("image/gif",
// "image/png", "image/jpg", "image/jpeg", in this order); none otherwise.
std::optional<std::string> FirstKnownImage(const OpdsImage& images);
// Thumbnails, else images; else the placeholder for an entry that offers
// files, else the entry's default picture.
std::string PictureThumbnailFirst(const OpdsEntry& entry);
// The same with the images tried first.
std::string PictureImageFirst(const OpdsEntry& entry);
// The author's name, address or e-mail, the first that is not blank; the
// "catalogview_noAuthor" text otherwise.
std::string EntryAuthorText(const OpdsEntry& entry);
// The navigation link a click on the entry follows; none without one.
const OpdsLink* EntryNavigationLink(const OpdsEntry& entry);
// The HTML of the entry tiles and of one entry's detail pane.
std::string EntryListHtml(const OpdsFeed& feed);
std::string EntryDetailHtml(const OpdsEntry& entry, int32_t entryIndex);
// The decimal text as an index; FormatException for anything else.
int32_t ParseIndexText(std::string_view text);

}  // namespace Folionix
