/*
 * Lets a caller handle a mark or a book through one wrapper around a shared card, finding out the
 * card's kind by a cast on each call. Mark members fall back to false, zero, an empty string or no
 * action on another kind of card, while book members throw std::bad_cast. Lookups walk the book's
 * mark list, which is null until loaded, and hand back the wrap belonging to each mark found.
 * Edits change the card or the list in memory first and then queue a save under the book's id.
 */
#include "library/script/CardWrap.h"

#include <stdexcept>
#include <typeinfo>

#include "foundation/Analytics.h"
#include "library/cards/ABookCard.h"
#include "library/import/CoverImages.h"
#include "library/marks/BookLocation.h"
#include "library/marks/MarkCard.h"
#include "library/marks/MarkCollection.h"
#include "library/requests/ALibrary.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"

namespace Folionix {

namespace {

bool Set(const std::optional<std::string>& text) { return text && !text->empty(); }

// Marks are saved from the device's list first and merged with the cloud's
// copy afterwards.
void QueueSaveMarks(CardTree& cardTree, const std::string& bookKey) {
    (void)cardTree.Library().EnqueueSaveMarks(bookKey, true, false);
}

// Fails with the parse error before anything is changed.
void CheckReference(std::string_view reference) {
    (void)ParseMarkStartLocation(reference);
    (void)ParseMarkEndLocation(reference);
}

}  // namespace

// Null both when there is no card and when the card is of another kind, so callers need a single
// check.
std::shared_ptr<MarkCard> CardWrap::Mark() const { return std::dynamic_pointer_cast<MarkCard>(card_); }

std::shared_ptr<ABookCard> CardWrap::Book() const { return std::dynamic_pointer_cast<ABookCard>(card_); }

// Folds a time into the low 32 bits of its millisecond count, read as signed. For example,
// 3,000,000,000 ms becomes -1,294,967,296. Times exactly 4,294,967,296 ms apart share a key, so a
// key is neither unique nor usable for ordering.
int64_t CardWrap::TimeKey(DateTime time) {
    const int64_t milliseconds = time.Ticks() / 10'000;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(milliseconds)));
}

// An empty wrap fails here too, since the cast of a null pointer gives null. The reference is good
// only while something still owns the card.
ABookCard& CardWrap::BookOrThrow() const {
    auto* book = dynamic_cast<ABookCard*>(card_.get());
    if (!book) throw std::bad_cast();
    return *book;
}

std::shared_ptr<CardWrap> CardWrap::WrapOf(const std::shared_ptr<MarkCard>& mark) const {
    return mark ? mark->Wrap() : nullptr;
}

// ---- A mark's members

bool CardWrap::IsHighlight() const {
    auto mark = Mark();
    // A highlight is what remains once deleted marks, bookmarks and marks with a note are ruled
    // out.
    return mark && !mark->IsDeleted() && !mark->IsBookmark() && !mark->HasNote();
}

bool CardWrap::IsBookmark() const {
    auto mark = Mark();
    return mark && mark->IsBookmark();
}

bool CardWrap::HasNote() const {
    auto mark = Mark();
    return mark && mark->HasNote();
}

bool CardWrap::IsDeleted() const {
    auto mark = Mark();
    return mark && mark->IsDeleted();
}

void CardWrap::SetStyle(std::optional<std::string> style, CardWrap& book, CardTree& cardTree) {
    auto mark = Mark();
    if (!mark) return;
    // Taken before the mark is touched, so a wrap that holds no book throws and leaves the mark
    // unchanged.
    const std::string bookKey = book.BookOrThrow().Id();
    mark->SetStyle(std::move(style));
    mark->SetDateModified(AppEnvironment::Current().Clock().Now());
    QueueSaveMarks(cardTree, bookKey);
}

std::string CardWrap::Style() const {
    auto mark = Mark();
    return mark ? mark->Style().value_or(std::string()) : std::string();
}

void CardWrap::SetNote(std::optional<std::string> note, CardWrap& book, CardTree& cardTree) {
    auto mark = Mark();
    // A deleted mark keeps its note and its date, and no save is queued.
    if (!mark || mark->IsDeleted()) return;
    const std::string bookKey = book.BookOrThrow().Id();
    mark->SetNote(std::move(note));
    mark->SetDateModified(AppEnvironment::Current().Clock().Now());
    QueueSaveMarks(cardTree, bookKey);
}

std::string CardWrap::Note() const {
    auto mark = Mark();
    return mark ? mark->Note().value_or(std::string()) : std::string();
}

std::string CardWrap::Quote() const {
    auto mark = Mark();
    return mark ? mark->Quote().value_or(std::string()) : std::string();
}

// The mark's id doubles as its reference: the range and position lookups parse this same string as
// a location.
std::string CardWrap::BookRef() const {
    auto mark = Mark();
    return mark ? mark->Id() : std::string();
}

int64_t CardWrap::Time() const {
    auto mark = Mark();
    return mark ? TimeKey(mark->Time()) : 0;
}

// ---- A book's members

std::optional<CardWrap::Wraps> CardWrap::GetMarksInRange(std::string_view reference, bool bookmarks) const {
    // Takes marks whose start lies in the half-open range from start to end: one starting exactly
    // at the start is in, one starting exactly at the end is not. A mark that begins earlier and
    // reaches into the range is left out. An empty optional means either that the marks are not
    // loaded or that none matched.
    ABookCard& book = BookOrThrow();
    auto marks = book.Marks();
    if (!marks) return std::nullopt;
    const SectionList sections = book.MarkSections();
    const BookLocation start = ParseMarkStartLocation(reference);
    const BookLocation end = ParseMarkEndLocation(reference);
    Wraps taken;
    for (const auto& mark : *marks) {
        if (mark->IsDeleted() || mark->IsBookmark() != bookmarks) continue;
        const BookLocation markStart = ParseMarkStartLocation(mark->Id());
        if (CompareMarkLocations(end, markStart, sections) > 0 && CompareMarkLocations(start, markStart, sections) <= 0)
            taken.push_back(WrapOf(mark));
    }
    if (taken.empty()) return std::nullopt;
    return taken;
}

std::shared_ptr<CardWrap> CardWrap::GetStyledMarkAt(std::string_view reference) const {
    ABookCard& book = BookOrThrow();
    auto marks = book.Marks();
    if (!marks) return nullptr;
    const SectionList sections = book.MarkSections();
    // Relies on the list being in reading order: skips everything before the reference, then looks
    // only at the first mark that is neither deleted nor a bookmark. With a bookmark and a
    // highlight both at the reference, the bookmark is stepped over and the highlight returned. If
    // that first candidate lies further on, the result is null.
    size_t index = 0;
    while (index < marks->size() && CompareMarkReferences(reference, (*marks)[index]->Id(), sections) > 0) ++index;
    for (; index < marks->size(); ++index) {
        const auto& mark = (*marks)[index];
        if (mark->IsDeleted() || mark->IsBookmark()) continue;
        return CompareMarkReferences(mark->Id(), reference, sections) == 0 ? WrapOf(mark) : nullptr;
    }
    return nullptr;
}

std::shared_ptr<CardWrap> CardWrap::GetNextMark(std::string_view reference, bool stylesOnly) const {
    ABookCard& book = BookOrThrow();
    auto marks = book.Marks();
    if (!marks) return nullptr;
    const SectionList sections = book.MarkSections();
    // Checked up front so that a malformed reference fails even when the list is empty or every
    // mark is skipped.
    CheckReference(reference);
    // Past the last mark the reading view still gets somewhere to go: the last candidate.
    std::shared_ptr<MarkCard> last;
    for (const auto& mark : *marks) {
        if (mark->IsDeleted() || (stylesOnly && mark->IsBookmark())) continue;
        // A mark at the reference itself counts as next, so a caller stepping forward must pass a
        // position beyond the current mark.
        if (CompareMarkReferences(reference, mark->Id(), sections) <= 0) return WrapOf(mark);
        last = mark;
    }
    return last ? WrapOf(last) : nullptr;
}

// Expects a key made by TimeKey; a value outside the 32-bit signed range matches nothing. Deleted
// marks are not skipped, and when keys collide the first in list order wins.
std::shared_ptr<CardWrap> CardWrap::GetMarkByTime(int64_t key) const {
    ABookCard& book = BookOrThrow();
    auto marks = book.Marks();
    if (!marks) return nullptr;
    for (const auto& mark : *marks)
        if (TimeKey(mark->Time()) == key) return WrapOf(mark);
    return nullptr;
}

std::shared_ptr<CardWrap> CardWrap::GetMark(int32_t index) const {
    ABookCard& book = BookOrThrow();
    auto marks = book.Marks();
    // Unlike the lookups that return null, access by index treats an unloaded list as an error.
    // Valid indexes run from 0 to MarkCount() - 1 and include deleted marks.
    if (!marks) throw std::logic_error("The marks of the book are not loaded");
    if (index < 0 || static_cast<size_t>(index) >= marks->size())
        throw std::out_of_range("No mark at index " + std::to_string(index));
    return WrapOf((*marks)[static_cast<size_t>(index)]);
}

// Searches the marks' references, not their quotes or notes, with an exact, case-sensitive
// substring match.
std::optional<CardWrap::Wraps> CardWrap::FindMarks(const std::optional<std::string>& text) const {
    ABookCard& book = BookOrThrow();
    if (!text) throw std::invalid_argument("A text to find is required");
    auto marks = book.Marks();
    if (!marks) return std::nullopt;
    Wraps found;
    for (const auto& mark : *marks)
        if (!mark->IsDeleted() && mark->Id().find(*text) != std::string::npos) found.push_back(WrapOf(mark));
    if (found.empty()) return std::nullopt;
    return found;
}

// Counts deleted marks as well, to agree with the indexes of GetMark. A book whose only two marks
// are deleted gives 2 here and false from HasMarks.
int32_t CardWrap::MarkCount() const {
    auto marks = BookOrThrow().Marks();
    return marks ? static_cast<int32_t>(marks->size()) : 0;
}

bool CardWrap::HasMarks() const {
    auto marks = BookOrThrow().Marks();
    if (!marks) return false;
    for (const auto& mark : *marks)
        if (!mark->IsDeleted()) return true;
    return false;
}

// Not a coroutine itself, so a wrong card kind throws at the call rather than through the task.
// The task is given shared pointers to the tree, book and mark; the tree must already be owned by
// a shared_ptr for shared_from_this to work.
Task<void> CardWrap::DeleteMarkAsync(CardTree& cardTree, CardWrap& mark) {
    BookOrThrow();
    auto markCard = mark.Mark();
    if (!markCard) throw std::bad_cast();
    return DeleteMarksAsync(cardTree.shared_from_this(), Book(), std::move(markCard));
}

std::shared_ptr<CardWrap> CardWrap::AddMark(CardTree& cardTree, const std::string& reference,
                                            std::optional<std::string> style, std::optional<std::string> quote,
                                            std::optional<std::string> note) {
    ABookCard& book = BookOrThrow();
    auto marks = book.Marks();
    if (!marks) return nullptr;
    CheckReference(reference);
    const SectionList sections = book.MarkSections();
    // Finds the first mark not ordered before the new one; inserting there keeps the order that
    // the position lookups depend on.
    size_t place = 0;
    while (place < marks->size() && CompareMarkOrder(reference, (*marks)[place]->Id(), sections) > 0) ++place;

    if (style && note) Analytics::LogAction("noa");
    else if (style) Analytics::LogAction("hia");
    else Analytics::LogAction("bma");

    auto mark = MarkCard::Create(reference, std::move(style), std::move(quote), std::move(note));
    // A reader on the thread pool may hold the present list: the change goes
    // into a copy that then takes its place.
    auto changed = std::make_shared<ABookCard::MarkList>(*marks);
    // An identical reference is replaced, not duplicated. With marks A and C, adding B gives place
    // 1 and the list A, B, C; adding C also gives place 1 but swaps the old C for the new card.
    // Wraps of the old card no longer refer to a mark in the list.
    if (place < changed->size() && (*changed)[place]->Id() == reference) {
        (*changed)[place] = mark;
    } else {
        changed->insert(changed->begin() + static_cast<std::ptrdiff_t>(place), mark);
    }
    book.SetMarks(std::move(changed), sections);
    // Queued only after the new list is set, because the request carries just the book's id and
    // not the marks.
    QueueSaveMarks(cardTree, book.Id());
    return mark->Wrap();
}

Task<void> CardWrap::LoadMarksAsync(CardTree& cardTree, std::optional<std::vector<std::string>> sections) {
    BookOrThrow();
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return Folionix::LoadMarksAsync(cardTree.LibraryFolder(), Book(), std::move(sections));
}

Task<bool> CardWrap::SetCoverImageAsync(CardTree& cardTree, StorageFile image) {
    BookOrThrow();
    return SetBookCoverAsync(cardTree.shared_from_this(), Book(), std::move(image));
}

bool CardWrap::HasSyncErrors() const { return BookOrThrow().HasStatusFlag(ACard::SyncErrors); }

bool CardWrap::IsAvailableOffLine() const { return BookOrThrow().HasStatusFlag(ACard::IsAvailableOffLine); }

bool CardWrap::IsUnauthorizedBook() const { return BookOrThrow().HasStatusFlag(ACard::UnauthorizedBook); }

bool CardWrap::WasUploadedToCloud() const { return BookOrThrow().HasStatusFlag(ACard::WasUploadedToCloud); }

std::string CardWrap::CoverUrl() const { return BookOrThrow().GetCoverUrl(); }

std::string CardWrap::AuthorText() const { return BookOrThrow().GetAuthorText(); }

bool CardWrap::HasPlaceholderCover() const {
    const ABookCard& book = BookOrThrow();
    // A book not available offline counts as having a placeholder even if a cover image is
    // recorded for it.
    return !book.HasStatusFlag(ACard::IsAvailableOffLine) || !Set(book.CoverPageImage());
}

// Works for either kind of card, and gives an empty string when there is none.
std::string CardWrap::Key() const { return card_ ? card_->Id() : std::string(); }

}  // namespace Folionix
