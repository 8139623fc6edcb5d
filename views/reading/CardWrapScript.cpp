// A card as the page reaches it: a mark's texts and kinds, a book's marks,
// their exports and panel, and a few questions about a book card.
#include "views/reading/CardWrapScript.h"

#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/marks/MarkCard.h"
#include "library/script/CardWrap.h"
#include "library/tree/CardTree.h"
#include "platform/Storage.h"
#include "platform/script/ScriptRegistry.h"
#include "views/reading/MarksExport.h"

namespace Folionix {

namespace {

using Tree = std::shared_ptr<CardTree>;
using Wrap = std::shared_ptr<CardWrap>;
using Texts = std::optional<std::vector<std::string>>;

// Turns an empty pointer from a script into an exception before it is dereferenced.
CardTree& Required(const Tree& tree) {
    if (!tree) throw std::invalid_argument("A card tree is required");
    return *tree;
}

// The overload is picked by pointer type, so a missing card and a missing tree give different
// messages.
CardWrap& Required(const Wrap& card) {
    if (!card) throw std::invalid_argument("A card is required");
    return *card;
}

// The exports are the reading view's: the card in the library knows no view.
const ABookCard& BookOf(const CardWrap& wrap) {
    // The pointer form of dynamic_cast yields null both for a card of another kind and for a wrap
    // without a card, so both end in the same bad_cast.
    auto* book = dynamic_cast<const ABookCard*>(wrap.Card().get());
    if (!book) throw std::bad_cast();
    return *book;
}

// Takes the shared pointer, not a reference as BookOf does, because the mark is an argument and
// may be empty. No mark throws invalid_argument; a book passed as the mark throws bad_cast.
const MarkCard& MarkOf(const Wrap& wrap) {
    auto* mark = dynamic_cast<const MarkCard*>(Required(wrap).Card().get());
    if (!mark) throw std::bad_cast();
    return *mark;
}

// Runs during static initialization. One script class serves marks and books alike, so the card's
// kind is checked when a method is called, through BookOf and MarkOf, and not here. Members whose
// signature already fits are bound directly; the lambdas check or convert arguments first. The
// quoted names are what scripts call, so renaming a C++ method must leave them unchanged.
const bool registered = RegisterScriptClass<CardWrap>("CardWrap", [](ScriptClassBuilder<CardWrap>& c) {
    // ---- A mark
    c.Method("isHighlight", &CardWrap::IsHighlight);
    c.Method("isBookmark", &CardWrap::IsBookmark);
    c.Method("hasNote", &CardWrap::HasNote);
    c.Method("isDeleted", &CardWrap::IsDeleted);
    // A missing style is handed on as none, whereas a missing book or tree throws before SetStyle
    // is entered.
    c.Method("setStyle", [](CardWrap& mark, std::optional<std::string> style, Wrap book, Tree tree) {
        mark.SetStyle(std::move(style), Required(book), Required(tree));
    });
    c.Method("style", &CardWrap::Style);
    c.Method("setNote", [](CardWrap& mark, std::optional<std::string> note, Wrap book, Tree tree) {
        mark.SetNote(std::move(note), Required(book), Required(tree));
    });
    c.Method("note", &CardWrap::Note);
    c.Method("quote", &CardWrap::Quote);
    c.Method("bookRef", &CardWrap::BookRef);
    c.Method("time", &CardWrap::Time);
    // ---- A book
    c.Method("marksHtml", [](CardWrap& book) { return MarksExport::MarksHtml(BookOf(book)); });
    // Both kinds are checked before the export starts: the object called must be a book and the
    // argument a mark.
    c.Method("exportMarkHtml", [](CardWrap& book, Wrap mark, bool withHeader) {
        return MarksExport::ExportMarkHtml(BookOf(book), MarkOf(mark), withHeader);
    });
    c.Method("exportMarkText", [](CardWrap& book, Wrap mark, bool withHeader) {
        return MarksExport::ExportMarkText(BookOf(book), MarkOf(mark), withHeader);
    });
    c.Method("exportBookMarksHtml", [](CardWrap& book) { return MarksExport::ExportBookMarksHtml(BookOf(book)); });
    c.Method("exportBookMarksText", [](CardWrap& book) { return MarksExport::ExportBookMarksText(BookOf(book)); });
    c.Method("getMarksInRange", [](CardWrap& book, std::string reference, bool bookmarks) {
        return book.GetMarksInRange(reference, bookmarks);
    });
    c.Method("getStyledMarkAt", [](CardWrap& book, std::string reference) { return book.GetStyledMarkAt(reference); });
    c.Method("getNextMark", [](CardWrap& book, std::string reference, bool stylesOnly) {
        return book.GetNextMark(reference, stylesOnly);
    });
    c.Method("getMarkByTime", &CardWrap::GetMarkByTime);
    c.Method("getMark", &CardWrap::GetMark);
    // An absent text is passed on as it is, so FindMarks decides what that means.
    c.Method("findMarks", [](CardWrap& book, std::optional<std::string> text) { return book.FindMarks(text); });
    c.Method("markCount", &CardWrap::MarkCount);
    c.Method("hasMarks", &CardWrap::HasMarks);
    // The tree comes first here, while setStyle and setNote take it last.
    c.Method("deleteMarkAsync",
             [](CardWrap& book, Tree tree, Wrap mark) { return book.DeleteMarkAsync(Required(tree), Required(mark)); });
    // Besides the tree, the reference is the one value that must be given; style, quote and note
    // may each be none.
    c.Method("addMark", [](CardWrap& book, Tree tree, std::string reference, std::optional<std::string> style,
                           std::optional<std::string> quote, std::optional<std::string> note) {
        return book.AddMark(Required(tree), reference, std::move(style), std::move(quote), std::move(note));
    });
    // No list of sections reaches LoadMarksAsync as none, which stays distinct from an empty list.
    c.Method("loadMarksAsync", [](CardWrap& book, Tree tree, Texts sections) {
        return book.LoadMarksAsync(Required(tree), std::move(sections));
    });
    // The image arrives as the path of the file the user picked.
    c.Method("setCoverImageAsync", [](CardWrap& book, Tree tree, std::string image) {
        return book.SetCoverImageAsync(Required(tree), StorageFile(image));
    });
    // Bound without BookOf, so for a card that is not a book the answer is whatever CardWrap
    // itself gives.
    c.Method("hasSyncErrors", &CardWrap::HasSyncErrors);
    c.Method("isAvailableOffLine", &CardWrap::IsAvailableOffLine);
    c.Method("isUnauthorizedBook", &CardWrap::IsUnauthorizedBook);
    c.Method("wasUploadedToCloud", &CardWrap::WasUploadedToCloud);
    c.Method("coverUrl", &CardWrap::CoverUrl);
    c.Method("authorText", &CardWrap::AuthorText);
    c.Method("hasPlaceholderCover", &CardWrap::HasPlaceholderCover);
    // ---- Any card
    c.Method("key", &CardWrap::Key);
});

}  // namespace

// A linker may drop an object file from a static library when none of its symbols is used, and its
// static initializers with it; calling this function keeps the registration. Called from another
// static initializer that runs earlier, it still answers false.
bool CardWrapScriptRegistered() { return registered; }

}  // namespace Folionix
