#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"

namespace Folionix {

class ACard;
class ABookCard;
class CardTree;
class MarkCard;

// The script-visible wrapper of one card: the script side holds cards only
// through it, so it keeps its card alive. One per card while it is held
// (ACard::Wrap).
//
// The reading view keeps a book's marks through the book's wrapper. Members
// meant for a mark answer false, "" or 0 on a book's wrapper; members meant
// for a book throw std::bad_cast on a mark's wrapper. The exports and the
// marks panel are built by the reading view's code (views/reading/MarksExport.h)
// from Book(); this class stays free of any view.
//
// The mark members are called on the user-interface thread. A change of the
// marks list never edits the list a reader may hold: it publishes a changed
// copy on the card, so the save-marks request, which runs on the thread pool,
// always reads a whole list (ABookCard::Marks() is that snapshot).
class CardWrap {
public:
    using Wraps = std::vector<std::shared_ptr<CardWrap>>;

    explicit CardWrap(std::shared_ptr<ACard> card) : card_(std::move(card)) {}

    const std::shared_ptr<ACard>& Card() const { return card_; }
    // The wrapped mark, none for a book.
    std::shared_ptr<MarkCard> Mark() const;
    // The wrapped book, none for a mark.
    std::shared_ptr<ABookCard> Book() const;

    // A mark's time key: its creation time in whole milliseconds from
    // 0001-01-01, cut to its low 32 bits as a signed number.
    static int64_t TimeKey(DateTime time);

    // ---- A mark's members

    bool IsHighlight() const;
    bool IsBookmark() const;
    bool HasNote() const;
    bool IsDeleted() const;
    // Also on a deleted mark. Stamps the mark and queues the book's save.
    void SetStyle(std::optional<std::string> style, CardWrap& book, CardTree& cardTree);
    std::string Style() const;
    // Nothing on a deleted mark; else stamps the mark and queues the save.
    void SetNote(std::optional<std::string> note, CardWrap& book, CardTree& cardTree);
    std::string Note() const;
    std::string Quote() const;
    std::string BookRef() const;
    int64_t Time() const;

    // ---- A book's members (the marks ones answer none, 0 or false until
    // LoadMarksAsync has run, except GetMark, which throws)

    // Marks whose start lies in the range: bookmarks only, or highlights and
    // notes only. None when none does; a point takes nothing.
    std::optional<Wraps> GetMarksInRange(std::string_view reference, bool bookmarks) const;
    // The first highlight or note that overlaps the reference.
    std::shared_ptr<CardWrap> GetStyledMarkAt(std::string_view reference) const;
    // The first mark not wholly before the reference, none when every mark
    // lies before it (a mark before the reference is never the next one).
    std::shared_ptr<CardWrap> GetNextMark(std::string_view reference, bool stylesOnly) const;
    std::shared_ptr<CardWrap> GetMarkByTime(int64_t key) const;
    // The list entry at the index, deleted marks included. std::out_of_range
    // outside the list, std::logic_error before the marks are loaded.
    std::shared_ptr<CardWrap> GetMark(int32_t index) const;
    // Marks not deleted whose reference holds the text (case-sensitive).
    // std::invalid_argument for none.
    std::optional<Wraps> FindMarks(const std::optional<std::string>& text) const;
    int32_t MarkCount() const;
    bool HasMarks() const;
    Task<void> DeleteMarkAsync(CardTree& cardTree, CardWrap& mark);
    // The new mark in its place in the list (a mark at exactly that
    // reference leaves it) and the save queued; none before the marks are
    // loaded. A reference that cannot be parsed throws and changes nothing.
    std::shared_ptr<CardWrap> AddMark(CardTree& cardTree, const std::string& reference,
                                      std::optional<std::string> style, std::optional<std::string> quote,
                                      std::optional<std::string> note);
    // Reads "Marks.json" into the marks list once and keeps the section list.
    Task<void> LoadMarksAsync(CardTree& cardTree, std::optional<std::vector<std::string>> sections);
    Task<bool> SetCoverImageAsync(CardTree& cardTree, StorageFile image);
    bool HasSyncErrors() const;
    bool IsAvailableOffLine() const;
    bool IsUnauthorizedBook() const;
    bool WasUploadedToCloud() const;
    std::string CoverUrl() const;
    std::string AuthorText() const;
    // Not on the device, or no cover image.
    bool HasPlaceholderCover() const;

    // ---- Any card

    // The card id: the book key or the mark reference.
    std::string Key() const;

private:
    ABookCard& BookOrThrow() const;
    std::shared_ptr<CardWrap> WrapOf(const std::shared_ptr<MarkCard>& mark) const;

    std::shared_ptr<ACard> card_;
};

}  // namespace Folionix
