/*
 * Turns a feed into the catalog page's HTML and answers clicks on its tiles and detail buttons.
 * ShowFeed writes title, tiles and layout and then replaces the remembered feed; a tile click
 * comes back through OpenEntry, which either navigates to this same page with another feed address
 * or toggles the selection and rewrites the detail pane. Button clicks go through EntryCommand to
 * the book functions. Everything remembered between calls sits in the one object CatalogState
 * returns, used under the recursive lock, and tiles are known by their position in the feed's
 * entry list.
 */
#include "opds/CatalogView.h"

#include <charconv>
#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "foundation/JsonWriter.h"
#include "foundation/Resources.h"
#include "opds/CatalogHtml.h"
#include "opds/CatalogViewState.h"
#include "opds/FeedLoading.h"
#include "platform/FormatException.h"
#include "platform/Text.h"
#include "views/page/AppBar.h"
#include "views/page/DataTransfer.h"
#include "views/page/Html.h"
#include "views/page/Window.h"

namespace Folionix {

namespace {

constexpr std::string_view kEntryTemplate =
    "<div class=\"feedentry\" id=\"{id}\">    <img class=\"feedentry-image\" src=\"{src}\" alt=\"{title}\" />    "
    "<div class=\"feedentry-info\">        <div class=\"feedentry-title win-type-base win-type-ellipsis\">{title}"
    "</div>        <h6 class=\"feedentry-subtitle win-h6 win-type-ellipsis\">{authorName}</h6>        "
    "<h4 class=\"feedentry-description win-h4\">{contentHtml}</h4>    </div></div>";
// This template ends inside the commands block and the tail template begins by closing it, so
// EntryDetailHtml must append the buttons between the two.
constexpr std::string_view kDetailHeaderTemplate =
    "<header class=\"header\"><div class=\"text\"><h2 class=\"feedentrydetail-title win-type-ellipsis\">{title}"
    "</h2><h4 class=\"feedentrydetail-subtitle\">{authorName}</h4></div><img class=\"feedentrydetail-image\" "
    "src=\"{imageUrl}\" alt=\"{title}\" /></header><div class=\"feedentrydetail-commands\">";
constexpr std::string_view kDetailTailTemplate =
    "</div><div class=\"feedentrydetail-content\">{contentHTML}</div><div class=\"feedentrydetail-content\">"
    "{summary}</div>";

constexpr std::string_view kKnownPictureTypes[] = {"image/gif", "image/png", "image/jpg", "image/jpeg"};
const std::vector<std::string> kRegistryCommands = {"cmdAddNewOpdsSource", "cmdEditOpdsSourceList"};

bool IsBlank(std::string_view text) { return Text::Trim(text).empty(); }

// The reference points into the feed, so the caller has to hold the feed for as long as it uses
// the entry.
const OpdsEntry& EntryAt(const OpdsFeed& feed, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= feed.Entries.size())
        throw std::out_of_range("The entry index " + std::to_string(index) + " is outside the feed's " +
                                std::to_string(feed.Entries.size()) + " entries");
    return *feed.Entries[static_cast<size_t>(index)];
}

// Index 3 gives "opdsentry3". EntryListHtml builds the same id for its tiles and OpenEntry cuts
// the number out again, so the three must agree.
std::string EntryId(int32_t index) { return std::string(OpdsView::EntryIdPrefix) + std::to_string(index); }

// Selecting the entry again deselects it.
void SelectEntry(const std::shared_ptr<OpdsFeed>& feed, int32_t index) {
    std::lock_guard lock(OpdsView::Lock());
    CatalogViewState& state = CatalogState();
    // Looked up before anything changes: an index outside the feed throws and leaves the old
    // selection as it was.
    const OpdsEntry& entry = EntryAt(*feed, index);
    if (state.selectedId) Html::RemoveClass(*state.selectedId, "selected");
    std::string id = EntryId(index);
    // An empty selection compares unequal to every id, so a first click selects. With "opdsentry3"
    // selected, a click on it clears the selection, while a click on "opdsentry5" moves it there.
    if (state.selectedId != id) {
        state.selectedId = id;
        state.entry = &entry;
        // The entry pointer refers into this feed; holding the feed beside it keeps the pointer
        // valid after ShowFeed has replaced the current feed elsewhere.
        state.entryFeed = feed;
        Html::AddClass(id, "selected");
    } else {
        state.selectedId.reset();
        state.entry = nullptr;
        state.entryFeed.reset();
    }
    Html::InsertAdjacentHtml("feedentrydetail", "innerHtml", state.entry ? EntryDetailHtml(entry, index) : "");
}

}  // namespace

CatalogViewState& CatalogState() {
    // Created at the first call, which the language makes thread-safe; later reads and changes
    // still need OpdsView::Lock().
    static CatalogViewState state;
    return state;
}

std::recursive_mutex& OpdsView::Lock() {
    static std::recursive_mutex lock;
    return lock;
}

std::optional<std::string> FirstKnownImage(const OpdsImage& images) {
    for (std::string_view type : kKnownPictureTypes) {
        auto found = images.ByType().find(std::string(type));
        if (found != images.ByType().end()) return found->second;
    }
    return std::nullopt;
}

namespace {

// The set tried first wins whatever its types. An entry with a GIF thumbnail and a PNG image shows
// the GIF on its tile, through PictureThumbnailFirst, and the PNG in the detail pane, through
// PictureImageFirst.
std::string PictureOf(const OpdsEntry& entry, const OpdsImage& first, const OpdsImage& second) {
    if (auto picture = FirstKnownImage(first)) return *picture;
    if (auto picture = FirstKnownImage(second)) return *picture;
    if (entry.HasAcquisitionLinks()) return std::string(OpdsView::PlaceholderPicture);
    return entry.DefaultImage;
}

}  // namespace

std::string PictureThumbnailFirst(const OpdsEntry& entry) { return PictureOf(entry, entry.Thumbnails, entry.Images); }
std::string PictureImageFirst(const OpdsEntry& entry) { return PictureOf(entry, entry.Images, entry.Thumbnails); }

std::string EntryAuthorText(const OpdsEntry& entry) {
    if (entry.Author) {
        const OpdsAuthor& author = *entry.Author;
        const std::string& text = !IsBlank(author.Name) ? author.Name : !IsBlank(author.Uri) ? author.Uri : author.Email;
        // The e-mail address is taken above without a test of its own, so the chosen text is
        // tested once more here.
        if (!IsBlank(text)) return text;
    }
    return GetResourceString("catalogview_noAuthor");
}

const OpdsLink* EntryNavigationLink(const OpdsEntry& entry) {
    // A link without a relation or with "subsection" is preferred to the first one: "alternate"
    // followed by "subsection" yields the second link, "alternate" alone yields itself. The
    // pointer refers into the entry.
    for (const OpdsLink& link : entry.NavigationLinks)
        if (IsBlank(link.Rel) || link.Rel == "subsection") return &link;
    return entry.NavigationLinks.empty() ? nullptr : &entry.NavigationLinks.front();
}

std::string EntryListHtml(const OpdsFeed& feed) {
    std::string html;
    for (size_t i = 0; i < feed.Entries.size(); ++i) {
        const OpdsEntry& entry = *feed.Entries[i];
        std::string index = std::to_string(i);
        std::string id = std::string(OpdsView::EntryIdPrefix) + index;
        // Texts are escaped before they enter the template, because the title also lands in an
        // attribute, where a quotation mark would end the value.
        std::string src = XmlEscape(PictureThumbnailFirst(entry));
        std::string title = XmlEscape(entry.Title);
        std::string author = XmlEscape(EntryAuthorText(entry));
        std::string content = EntryContentHtml(entry);
        AppendTemplate(html, kEntryTemplate,
                       {"id", id, "src", src, "title", title, "authorName", author, "contentHtml", content,
                        "opdsEntryIndex", index});
    }
    return html;
}

std::string EntryDetailHtml(const OpdsEntry& entry, int32_t entryIndex) {
    std::string html;
    std::string title = XmlEscape(entry.Title);
    std::string author = XmlEscape(EntryAuthorText(entry));
    std::string image = XmlEscape(PictureImageFirst(entry));
    AppendTemplate(html, kDetailHeaderTemplate, {"title", title, "authorName", author, "imageUrl", image});
    OpdsView::CommandButtonsHtml(html, entry, entryIndex);
    std::string content = EntryContentHtml(entry);
    std::string summary = XmlEscape(entry.Summary);
    AppendTemplate(html, kDetailTailTemplate, {"contentHTML", content, "summary", summary});
    return html;
}

int32_t ParseIndexText(std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed: "12" reads as 12, while "", "12a", " 12", "+12" and numbers
    // too large for 32 bits fail. "-1" reads as -1, so callers check the range themselves.
    if (text.empty() || error != std::errc() || next != end)
        throw FormatException("'" + std::string(text) + "' is not a decimal integer");
    return value;
}

void OpdsView::ShowFeed(const std::shared_ptr<Window>& window, std::shared_ptr<OpdsFeed> feed,
                        StorageFolder libraryFolder, StorageFolder downloadFolder, std::shared_ptr<CardTree> tree) {
    // Tested before the lock and the first assignment, so a call without a feed leaves page and
    // state untouched.
    if (!feed) throw std::invalid_argument("ShowFeed needs a feed");
    std::lock_guard lock(Lock());
    CatalogViewState& state = CatalogState();
    state.libraryFolder = std::move(libraryFolder);
    state.downloadFolder = std::move(downloadFolder);
    state.tree = std::move(tree);
    Analytics::LogAction("c");
    if (std::shared_ptr<AppBar> bar = AppBar::Current()) {
        bar->Initialize(AppBar::CatalogView);
        bool snapped = window && window->ViewState() == WindowViewStateEnum::Snapped;
        // Adding and editing sources makes sense only on the registry's own feed, and the commands
        // are hidden in a snapped window even there.
        if (feed->FeedUrl == RegistryFeedAddress && !snapped)
            bar->SetCommandsEnabled(true, kRegistryCommands);
        else
            bar->SetCommandsHidden(true, kRegistryCommands);
    }
    Html::InsertAdjacentHtml("pagetitle", "innerHtml", XmlEscape(feed->Title));
    if (feed->HasAcquisitions) {
        Html::SetStyleProperty("feedentrydetail", "display", "block");
        Html::RemoveClass("feedentrylist", "horizontalgrid");
        Html::AddClass("opdsview", "aquisitionfeed");
    } else {
        Html::SetStyleProperty("feedentrydetail", "display", "none");
        Html::AddClass("feedentrylist", "horizontalgrid");
    }
    Html::InsertAdjacentHtml("feedentrylist", "innerHtml", EntryListHtml(*feed));
    // Moved only now, since the lines above still read the feed. The selection must go with the
    // old feed, because an id such as "opdsentry0" now names another entry. The tables of loads,
    // downloads and failures are kept, so books begun from an earlier feed are still known.
    state.feed = std::move(feed);
    state.entry = nullptr;
    state.entryFeed.reset();
    state.selectedId.reset();
    Html::Focus("feedentrylist");
}

void OpdsView::OpenEntry(const std::shared_ptr<OpdsFeed>& feed, std::string_view elementId) {
    if (!elementId.starts_with(EntryIdPrefix)) return;
    if (!feed) throw std::invalid_argument("OpenEntry needs a feed");
    int32_t index = ParseIndexText(elementId.substr(EntryIdPrefix.size()));
    const OpdsEntry& entry = EntryAt(*feed, index);
    const OpdsLink* link = EntryNavigationLink(entry);
    // Files to acquire outrank a navigation link: an entry with both is selected, not followed.
    if (!link || entry.HasAcquisitionLinks()) {
        SelectEntry(feed, index);
        return;
    }
    // A link back to the feed being shown would only reload the same page.
    if (link->Href == feed->FeedUrl) return;
    std::string state = "{ \"feedUrl\": \"";
    JsonWriter::AppendEscaped(state, link->Href);
    state += "\" }";
    Html::Navigate(Page, state, true);
}

void OpdsView::EntryCommand(const std::shared_ptr<OpdsFeed>& feed, std::string_view elementId,
                            std::string_view entryIndexText, std::string_view linkIndexText) {
    enum class Kind { Load, State, Copy } kind;
    // The id is judged before the index texts are read, so a click on some other element is
    // ignored even when its index texts are not numbers.
    if (elementId.starts_with("load"))
        kind = Kind::Load;
    else if (elementId.starts_with("state"))
        kind = Kind::State;
    else if (elementId.starts_with("copywidget"))
        kind = Kind::Copy;
    else
        return;
    int32_t entryIndex = ParseIndexText(entryIndexText);
    int32_t linkIndex = ParseIndexText(linkIndexText);
    switch (kind) {
    case Kind::Load: LoadBook(feed, entryIndex, linkIndex); break;
    case Kind::State: StateCommand(feed, entryIndex, linkIndex); break;
    case Kind::Copy: CopyRelatedLink(feed, entryIndex, linkIndex); break;
    }
}

void OpdsView::CopyRelatedLink(const std::shared_ptr<OpdsFeed>& feed, int32_t entryIndex, int32_t linkIndex) {
    // Negative indexes fail even without a feed, as this test comes first.
    if (entryIndex < 0 || linkIndex < 0) throw std::out_of_range("A link index is negative");
    if (!feed || static_cast<size_t>(entryIndex) >= feed->Entries.size()) return;
    const OpdsEntry& entry = *feed->Entries[static_cast<size_t>(entryIndex)];
    if (static_cast<size_t>(linkIndex) >= entry.DownloadLinks.size()) return;
    const std::string& href = entry.DownloadLinks[static_cast<size_t>(linkIndex)].Href;
    DataTransfer::CopyToClipboard(href, "");
    Html::ShowOkMessageWithArgument("catalogview_relatedLink", href);
}

std::shared_ptr<OpdsFeed> OpdsView::CurrentFeed() {
    std::lock_guard lock(Lock());
    return CatalogState().feed;
}

const OpdsEntry* OpdsView::CurrentEntry() {
    std::lock_guard lock(Lock());
    // The bare pointer lives as long as the feed that holds the entry; a caller that uses it after
    // the selection may have changed must hold that feed itself.
    return CatalogState().entry;
}

std::optional<std::string> OpdsView::SelectedElementId() {
    std::lock_guard lock(Lock());
    return CatalogState().selectedId;
}

void OpdsView::ResetState() {
    std::lock_guard lock(Lock());
    // Assigning a fresh object resets every field together, so one added to the struct later is
    // covered too.
    CatalogState() = CatalogViewState();
}

}  // namespace Folionix
