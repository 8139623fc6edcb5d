/*
 * Draws the list of recently used books and handles clicks on it. Refresh builds the markup from
 * the card tree's list, and the element ids written there carry the book id back to ItemClicked,
 * which either starts reading or takes the book off the list. Changes to the list are made under
 * the card tree's lock, with saving and drawing left until it is released.
 */
#include "views/library-view/MruView.h"

#include "foundation/Analytics.h"
#include "foundation/Escaping.h"
#include "library/cards/ABookCard.h"
#include "library/tree/CardTree.h"
#include "platform/script/ScriptRegistry.h"
#include "views/library-view/OpenBook.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {
constexpr std::string_view kItemPrefix = "mru-";
// Begins with kItemPrefix, so any test for the two has to try this one first.
constexpr std::string_view kClosePrefix = "mru-close-";
}  // namespace

std::string MruView::ItemHtml(const ABookCard& card) {
    // Escaped once and used in both ids, of the item and of its close button, so that the two lead
    // to the same book.
    const std::string key = HtmlEscapeAttribute(card.Id());
    std::string html = "<div id=\"";
    html += kItemPrefix;
    html += key;
    html += "\" class=\"win-item\"><img class=\"book-image\" src=\"";
    html += HtmlEscapeAttribute(card.GetCoverUrl());
    html += "\" /><div class=\"book-information\"><h4 class=\"book-title win-h4\">";
    html += XmlEscape(card.Title().value_or(std::string()));
    html += "</h4><h6 class=\"book-author win-type-ellipsis win-h6\">";
    html += XmlEscape(card.GetAuthorText());
    html += "</h6><div class=\"reading-progress\" data-win-control=\"Library.BookProgress\" progress=\"";
    html += std::to_string(card.Progress());
    html += "\"></div></div><div id=\"";
    html += kClosePrefix;
    html += key;
    html += "\" class=\"close-book\"></div></div>";
    return html;
}

void MruView::Refresh(CardTree& cardTree) {
    std::string html;
    // Cards of any other kind than ABookCard are skipped without a trace in the markup.
    for (const std::shared_ptr<ACard>& card : cardTree.State().Mru().Cards())
        if (auto book = std::dynamic_pointer_cast<ABookCard>(card)) html += ItemHtml(*book);
    Html::InsertAdjacentHtml(ElementId, "innerHtml", html);
    // Has to follow the insertion, because the progress control exists only as an attribute in the
    // new markup.
    Html::ProcessAll(ElementId);
}

bool MruView::MoveToFront(CardTree& cardTree, const std::shared_ptr<ACard>& card) {
    if (!card) return false;
    {
        // The test and the move share one lock, so the list cannot change between them. A book
        // already in front returns early and causes neither a save nor a redraw.
        std::lock_guard lock(cardTree.Lock());
        std::vector<std::shared_ptr<ACard>> cards = cardTree.State().Mru().Cards();
        if (!cards.empty() && cards.front() == card) return false;
        cardTree.State().Mru().MoveToFront(card);
    }
    (void)cardTree.Library().EnqueueSaveLibraryMetadata();
    Refresh(cardTree);
    return true;
}

void MruView::Remove(CardTree& cardTree, const std::shared_ptr<ACard>& card) { cardTree.RemoveFromMru(card); }

bool MruView::RemoveUnavailable(CardTree& cardTree) {
    bool dropped;
    {
        std::lock_guard lock(cardTree.Lock());
        LibraryState& state = cardTree.State();
        // The test holds for a card that the library still finds under its id as the very same
        // object and that is available offline; an equal id on another object is not enough.
        dropped = state.Mru().RemoveUnavailable([&](const std::shared_ptr<ACard>& card) {
            return state.FindCard(card->Id()) == card && card->HasStatusFlag(ACard::IsAvailableOffLine);
        });
    }
    if (dropped) (void)cardTree.Library().EnqueueSaveLibraryMetadata();
    // The list is not redrawn here; the result tells the caller whether it changed.
    return dropped;
}

void MruView::ItemClicked(const std::shared_ptr<CardTree>& cardTree, std::string_view elementId, int32_t state) {
    if (state != 0 || !cardTree) return;
    // Tested before the shorter prefix, which would match as well: "mru-close-42" would otherwise
    // be opened as book "close-42" instead of removing book "42".
    if (elementId.starts_with(kClosePrefix)) {
        std::shared_ptr<ACard> card = cardTree->State().FindCard(elementId.substr(kClosePrefix.size()));
        if (!card) return;
        Analytics::LogAction("clb");
        Remove(*cardTree, card);
        return;
    }
    if (elementId.starts_with(kItemPrefix)) StartReading(cardTree, elementId.substr(kItemPrefix.size()));
}

namespace {

// The library takes books off the list too (a deleted book): it draws the
// list through this.
[[maybe_unused]] const bool mruDrawerInstalled = (CardTree::SetMruDrawer(&MruView::Refresh), true);

// Script entry points of the list. A null card tree may come in through itemClicked, since
// ItemClicked returns early on it.
[[maybe_unused]] const bool mruRegistered = RegisterScriptClass<void>("MruList", [](ScriptClassBuilder<void>& c) {
    c.StaticMethod("startReading_DownloadBookFromLibrary", [](std::string key) { return DownloadBookFromPrompt(std::move(key)); });
    c.StaticMethod("itemClicked", [](std::shared_ptr<CardTree> cardTree, std::string elementId, int32_t state) {
        MruView::ItemClicked(cardTree, elementId, state);
    });
});

}  // namespace

}  // namespace Folionix
