// The markup of the library view's tiles in the grid and bookshelf layouts;
// the tree layout answers its own.
#include <cstdio>

#include "foundation/Escaping.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "library/tree/CardTreeNodes.h"
#include "platform/Text.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/TreeView.h"

namespace Folionix {

namespace {

// Characters that could end the quoted url(), the style attribute or the
// declaration, or that an HTML parser would read as the start of an entity.
bool NeedsEncoding(unsigned char c) {
    // The parameter is unsigned so that UTF-8 bytes from 0x80 up do not count as negative and fall
    // under the c < 0x20 test; they pass through unencoded.
    switch (c) {
        case '"': case '\'': case '(': case ')': case '\\': case '<': case '>': case '&': case ';': case ' ':
            return true;
        default:
            return c < 0x20 || c == 0x7F;
    }
}

// Picks a background colour from the key alone, so a book keeps its colour between redraws as long
// as the palette size stays the same. The UTF-16 units are added up and reduced by that size: "ab"
// gives 97 + 98 = 195, which would be index 5 in a palette of ten. An empty key gives index 0. The
// palette must not be empty, since the size is the divisor.
size_t ColorIndex(std::string_view key) {
    uint64_t sum = 0;
    for (char16_t unit : Text::ToUtf16(key)) sum += unit;
    return static_cast<size_t>(sum % FolderView::Colors().size());
}

}  // namespace

// The first matching condition wins, so an unauthorized book shows that state even if it has sync
// errors too. A card that is available offline and uploaded, with neither problem flag, gets an
// empty class.
std::string FolderView::SyncClassOf(const ABookCard& card, bool cloudAttached) {
    std::string_view syncClass;
    if (card.HasStatusFlag(ACard::UnauthorizedBook))
        syncClass = "sync-unauthorizedBook";
    else if (card.HasStatusFlag(ACard::SyncErrors))
        syncClass = "sync-not-synced";
    else if (!card.HasStatusFlag(ACard::IsAvailableOffLine))
        syncClass = "sync-cloud-only";
    else if (!card.HasStatusFlag(ACard::WasUploadedToCloud))
        syncClass = "sync-not-uploaded";
    // Without a cloud only the cloud-only class survives. The test looks at the class already
    // chosen and does not go back through the conditions above.
    if (!cloudAttached && syncClass != "sync-cloud-only") syncClass = {};
    return std::string(syncClass);
}

std::string FolderView::SyncClassOf(const ABookCard& card) const {
    // A view without a card tree counts as having no cloud attached, as does a library whose
    // archive folder is empty.
    const bool cloudAttached = cardTree_ && !cardTree_->Library().ArchiveFolder().IsEmpty();
    return SyncClassOf(card, cloudAttached);
}

// Encodes the address byte by byte for use inside url('...'): "a b(1).jpg" becomes
// "a%20b%281%29.jpg". The percent sign itself is left alone, so escapes already in the address are
// not encoded twice.
std::string FolderView::CoverUrlForStyle(const ABookCard& card) {
    const std::string url = card.GetCoverUrl();
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (!NeedsEncoding(c)) {
            out.push_back(ch);
            continue;
        }
        // Room for the percent sign, two hexadecimal digits and the terminating zero; an unsigned
        // byte never needs more than two digits.
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out.append(escaped);
    }
    return out;
}

std::string FolderView::GetSyncStateClass(const std::shared_ptr<ACardTreeNode>& node) const {
    // With a tree view present the tree layout answers for itself; the code below serves the grid
    // and the bookshelf.
    if (treeView_) return treeView_->GetSyncStateClass(node);
    std::shared_ptr<CardEntry> entry = EntryOf(node);
    if (!entry) return "treeitem ";
    return "treeitem " + SyncClassOf(*entry->Card());
}

// Position and size come from the node, so it must have been laid out before this is called. A
// node without a card entry gives an empty style.
std::string FolderView::GetBookTileStyle(const std::shared_ptr<ACardTreeNode>& node) const {
    std::shared_ptr<CardEntry> entry = EntryOf(node);
    if (!entry) return {};
    return "background-image: url('" + CoverUrlForStyle(*entry->Card()) + "'); width:" +
           std::to_string(node->Width()) + "px; height:" + std::to_string(node->Height()) +
           "px; left:" + std::to_string(node->Left()) + "px; top:" + std::to_string(node->Top()) + "px;";
}

std::string FolderView::GetBookItemHtml(const std::shared_ptr<ACardTreeNode>& node) {
    if (treeView_) return treeView_->GetBookItemHtml(node);
    std::shared_ptr<CardEntry> entry = EntryOf(node);
    if (!entry) return {};
    // Zero means that the node has no element yet. A number once given is kept, so markup made
    // again for the same book carries the same id.
    if (node->ElementNumber == 0) node->ElementNumber = NewElementNumber();
    const ABookCard& card = *entry->Card();
    std::string html = "<DIV id=\"";
    html += std::to_string(node->ElementNumber);
    html += "\" class=\"";
    // The class and style are made of the engine's own words and an address
    // whose quoting characters are encoded.
    html += GetSyncStateClass(node);
    html += "\" style=\"";
    html += GetBookTileStyle(node);
    html += "\"><DIV class=\"treeitem-check\"></DIV>";
    const std::optional<std::string> cover = card.CoverPageImage();
    // The text panel also stands in for the picture: it appears when details are switched on, when
    // the book is not available offline, or when the cover is missing or empty.
    if (showDetails_ || !card.HasStatusFlag(ACard::IsAvailableOffLine) || !cover || cover->empty()) {
        html += "<DIV class=\"book-information\" style=\"background:";
        html += Colors()[ColorIndex(card.Id())];
        html += "\"><DIV class=\"book-author\">";
        // Author and title are free text from the book, so they are escaped before they go into
        // the markup.
        html += HtmlEscapeText(card.GetAuthorText());
        html += "</DIV><DIV class=\"book-title\">";
        html += HtmlEscapeText(card.Title().value_or(std::string()));
        html += "</DIV></DIV>";
    }
    html += "</DIV>";
    return html;
}

std::string FolderView::GetFolderClass(const std::shared_ptr<ACardTreeNode>& node, bool overflown) const {
    if (treeView_) return treeView_->GetFolderClass(node);
    return overflown ? "treefolder overflown" : "treefolder";
}

std::string FolderView::GetFolderHtml(const std::shared_ptr<ACardTreeNode>& node) {
    if (treeView_) return treeView_->GetFolderHtml(node);
    // The group test guards the cast below, which does no check of its own.
    if (!node || !node->IsGroup()) return {};
    // A folder takes a new number on each call, unlike a book tile, so the id from earlier markup
    // no longer matches the node.
    node->ElementNumber = NewElementNumber();
    std::string title = HtmlEscapeText(static_cast<const CardGroup&>(*node).GetDisplayName());
    std::string spaced;
    spaced.reserve(title.size());
    // Puts a space after each slash, which gives the browser a place to break a long path:
    // "Books/New" becomes "Books/ New".
    for (char ch : title) {
        spaced.push_back(ch);
        if (ch == '/') spaced.push_back(' ');
    }
    // The canvas element is left empty; this markup holds only the folder's frame and header.
    return "<DIV id=\"" + std::to_string(node->ElementNumber) +
           "\" class=\"treefolder\" style=\"-ms-grid-rows:74px 1fr 11px;\"><DIV class=\"treefolder-header\">"
           "<SPAN class=\"treefolder-check\"></SPAN>" +
           spaced + "</DIV><DIV class=\"treefolder-canvas\"></DIV></DIV>";
}

}  // namespace Folionix
