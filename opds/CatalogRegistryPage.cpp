/*
 * Shows the user's catalog sources as a list and carries out the commands on the selected one. The
 * only state kept here is the selected index; the sources are read afresh from the current
 * registry for each draw and command. Reordering goes through Move, which changes the registry,
 * starts a save and redraws. Deletion takes two calls: DeleteOpdsSource asks, and the dialog hands
 * the index back to DeleteOpdsSourceOk. The element ids carry the index that SelectCatalog reads
 * back.
 */
#include "opds/CatalogRegistryPage.h"

#include <atomic>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "foundation/Resources.h"
#include "opds/CatalogView.h"
#include "opds/OpdsRegistry.h"
#include "views/page/AppBar.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

// The id ties the element to its place in the list, so it holds only until the next reordering or
// deletion, after which the list has to be drawn again.
constexpr std::string_view kSourceTemplate =
    "<div id=\"{id}\" class=\"cataloginfo {selected}\">    <img class=\"logo\" src=\"{logo}\" />    "
    "<div class=\"href win-type-ellipsis\">{href}</div>    <div class=\"title win-type-ellipsis\">{title}</div></div>";

// -1 means no selection. This is a position, not an identity, so code that reorders or removes
// sources has to adjust it as well.
std::atomic<int32_t> selected{-1};

// Index 3 gives "catalog3"; SelectCatalog strips the same prefix.
std::string ElementId(int32_t index) { return std::string(OpdsRegistryView::ElementPrefix) + std::to_string(index); }

// Hands out a separate list, empty without a registry. Changes must go through
// ChangeCurrentOpdsRegistry, since edits to this list do not reach the registry.
std::vector<OpdsSource> Sources() {
    std::optional<OpdsRegistry> registry = CurrentOpdsRegistry();
    return registry ? std::move(registry->Sources) : std::vector<OpdsSource>();
}

int32_t SourceCount() { return static_cast<int32_t>(Sources().size()); }

// s is the selection and n the number of sources. With n = 3, s = 0 can only move down, s = 1 both
// ways and s = 2 only up; a single source can be edited or deleted but not moved.
void UpdateCommands(int32_t s, int32_t n) {
    std::shared_ptr<AppBar> bar = AppBar::Current();
    if (!bar) return;
    if (s < 0) {
        bar->SetCommandsEnabled(false, {"cmdEditOpdsSource", "cmdDeleteOpdsSource", "cmdMoveUp", "cmdMoveDown",
                                        "cmdBringToBegin", "cmdBringToEnd"});
        return;
    }
    bar->SetCommandsEnabled(true, {"cmdEditOpdsSource", "cmdDeleteOpdsSource"});
    bar->SetCommandsEnabled(s > 0, {"cmdMoveUp", "cmdBringToBegin"});
    bar->SetCommandsEnabled(s < n - 1, {"cmdMoveDown", "cmdBringToEnd"});
}

void DrawList() {
    std::vector<OpdsSource> sources = Sources();
    const int32_t s = selected.load();
    std::string html;
    for (size_t i = 0; i < sources.size(); ++i) {
        const OpdsSource& source = sources[i];
        std::string id = ElementId(static_cast<int32_t>(i));
        // These texts come from the registry and go into markup, where a "<" or "&" in a title
        // would otherwise be read as HTML.
        std::string logo = XmlEscape(source.Logo.value_or(std::string(DefaultCatalogPicture)));
        std::string href = XmlEscape(source.Href);
        std::string title = XmlEscape(source.Title);
        std::string description = XmlEscape(source.Description);
        AppendTemplate(html, kSourceTemplate,
                       {"id", id, "logo", logo, "href", href, "title", title, "selected",
                        static_cast<int32_t>(i) == s ? "selected" : "", "description", description});
    }
    Html::InsertAdjacentHtml("cataloglist", "innerHtml", html);
    // The element exists only after the insertion above. Scrolling keeps a source in view after it
    // has moved.
    if (s >= 0) Html::ScrollIntoView(ElementId(s), "auto");
    UpdateCommands(s, static_cast<int32_t>(sources.size()));
}

void SaveInBackground() {
    // The page does not wait; a failed save leaves the list in memory, and
    // the next change writes it again.
    (void)SaveOpdsRegistryAsync();
}

// Applies a move of the selected source when it applies: logs, saves, draws.
void Move(bool (*applies)(int32_t s, int32_t n), int32_t (*apply)(std::vector<OpdsSource>&, int32_t s)) {
    // Stays false when the move does not apply or the callback is not run; then nothing is logged,
    // saved or drawn.
    bool moved = false;
    ChangeCurrentOpdsRegistry([&](OpdsRegistry& registry) {
        const int32_t s = selected.load();
        const int32_t n = static_cast<int32_t>(registry.Sources.size());
        // The check runs against the same list that apply then changes, so apply can index it
        // without checks of its own.
        if (!applies(s, n)) return;
        // apply returns the source's new index, so the selection follows the source: after moving
        // up from 2 it is 1.
        selected.store(apply(registry.Sources, s));
        moved = true;
    });
    if (!moved) return;
    Analytics::LogAction("cm");
    SaveInBackground();
    DrawList();
}

// Builds JSON such as {"createNewSource": true, "currentIndex": -1}. Only a boolean and a number
// go in, so nothing needs escaping.
void NavigateToEditor(bool createNew, int32_t index) {
    std::string state = std::string("{\"createNewSource\": ") + (createNew ? "true" : "false") +
                        ", \"currentIndex\": " + std::to_string(index) + "}";
    Html::Navigate(OpdsView::SourceViewPage, state, true);
}

}  // namespace

int32_t OpdsRegistryView::SelectedIndex() { return selected.load(); }
void OpdsRegistryView::ResetState() { selected.store(-1); }

void OpdsRegistryView::ShowRegistry() {
    Analytics::LogAction("cr");
    if (std::shared_ptr<AppBar> bar = AppBar::Current()) {
        bar->Initialize(AppBar::CatalogregistryView);
        bar->Show();
        bar->SetSticky(true);
    }
    // The selection outlives the page while the list may have shrunk: index 4 is past the end of
    // four sources. It is cleared before DrawList, which scrolls to it and sets the commands by
    // it.
    if (selected.load() >= SourceCount()) selected.store(-1);
    DrawList();
    Html::Focus("cataloglist");
}

void OpdsRegistryView::SelectCatalog(std::string_view elementId) {
    if (elementId == "null" || !elementId.starts_with(ElementPrefix)) return;
    // "catalog12" gives 12. Parsing comes before any change, so a number that fails to read leaves
    // the selection as it was.
    const int32_t k = ParseIndexText(elementId.substr(ElementPrefix.size()));
    const int32_t s = selected.load();
    if (s >= 0) Html::RemoveClass(ElementId(s), "selected");
    // A click on the selected source clears the selection. Only the class of the elements
    // concerned changes; the list is not drawn again.
    if (k == s) {
        selected.store(-1);
    } else {
        selected.store(k);
        Html::AddClass(ElementId(k), "selected");
        if (std::shared_ptr<AppBar> bar = AppBar::Current()) bar->Show();
    }
    UpdateCommands(selected.load(), SourceCount());
}

void OpdsRegistryView::MoveOpdsSourceUp() {
    // From s = 1 upwards there is a source before it to swap with; this also rules out -1.
    Move([](int32_t s, int32_t) { return s >= 1; },
         [](std::vector<OpdsSource>& sources, int32_t s) {
             std::swap(sources[static_cast<size_t>(s) - 1], sources[static_cast<size_t>(s)]);
             return s - 1;
         });
}

void OpdsRegistryView::MoveOpdsSourceDown() {
    // The last source has nothing below it; s >= 0 excludes the missing selection.
    Move([](int32_t s, int32_t n) { return s >= 0 && s < n - 1; },
         [](std::vector<OpdsSource>& sources, int32_t s) {
             std::swap(sources[static_cast<size_t>(s)], sources[static_cast<size_t>(s) + 1]);
             return s + 1;
         });
}

void OpdsRegistryView::BringOpdsSourceToBegin() {
    Move([](int32_t s, int32_t) { return s >= 1; },
         [](std::vector<OpdsSource>& sources, int32_t s) {
             // Moved out first because erase destroys the element. Unlike a swap this keeps the
             // others in order: C of A, B, C gives C, A, B.
             OpdsSource source = std::move(sources[static_cast<size_t>(s)]);
             sources.erase(sources.begin() + s);
             sources.insert(sources.begin(), std::move(source));
             return 0;
         });
}

void OpdsRegistryView::BringOpdsSourceToEnd() {
    Move([](int32_t s, int32_t n) { return s >= 0 && s < n - 1; },
         [](std::vector<OpdsSource>& sources, int32_t s) {
             OpdsSource source = std::move(sources[static_cast<size_t>(s)]);
             sources.erase(sources.begin() + s);
             sources.push_back(std::move(source));
             // The size is taken after push_back, so this is the moved source's own index: 2 in a
             // list of three.
             return static_cast<int32_t>(sources.size()) - 1;
         });
}

void OpdsRegistryView::DeleteOpdsSource() {
    const int32_t s = selected.load();
    if (s < 0) return;
    std::vector<OpdsSource> sources = Sources();
    if (s >= static_cast<int32_t>(sources.size())) return;
    // The index travels through the dialog as text, and the class and method named here must match
    // the script registration in CatalogScript.cpp.
    Html::ShowDialog("catalogregistryview_catalogDeletionWarning", sources[static_cast<size_t>(s)].Title, true,
                     "lib_btn_confirmDeletion", "OpdsRegistryView", "deleteOpdsSource_OK", std::to_string(s));
}

void OpdsRegistryView::DeleteOpdsSourceOk(std::string_view indexText) {
    int32_t k = 0;
    const char* end = indexText.data() + indexText.size();
    auto [next, error] = std::from_chars(indexText.data(), end, k);
    // The whole text must be a number: "3x" stops before the end and is ignored, as is an empty
    // text.
    if (indexText.empty() || error != std::errc() || next != end) return;
    bool removed = false;
    ChangeCurrentOpdsRegistry([&](OpdsRegistry& registry) {
        // Checked again because the list may have changed while the dialog was open. The exception
        // leaves before anything is erased.
        if (k < 0 || k >= static_cast<int32_t>(registry.Sources.size()))
            throw std::out_of_range("No catalog source at index " + std::to_string(k));
        registry.Sources.erase(registry.Sources.begin() + k);
        removed = true;
    });
    if (!removed) return;
    Analytics::LogAction("cd");
    SaveInBackground();
    // After the removal the old index would name the following source, or none.
    selected.store(-1);
    DrawList();
}

void OpdsRegistryView::EditOpdsSource() {
    const int32_t s = selected.load();
    if (s >= 0) NavigateToEditor(false, s);
}

// With a selection the new source takes that index, since the editor's Save inserts there and
// pushes the selected one down.
void OpdsRegistryView::InsertNewOpdsSource() {
    // Without a selection the editor is handed -1 and puts the new source at the end.
    NavigateToEditor(true, selected.load());
}

}  // namespace Folionix
