#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <string>

#include "library/cards/ACard.h"
#include "library/marks/BookLocation.h"

namespace Folionix {

// One reading mark of a book: a bookmark, a highlight, a note or a voice
// note. Its id is the mark's location in the book ("lmr://" + key + "@" ...),
// its Time the creation time. The status flags are not used. A deleted mark
// stays as a tombstone whose quote is DeletedQuote. The texts are safe to
// read and change from any thread.
class MarkCard : public ACard {
public:
    static constexpr std::string_view DeletedQuote = "?DELETED?";

    // A mark the reader makes now. Marks made within two seconds of each
    // other get times two seconds apart (some before now), so that no two
    // marks of a session share a time: the time identifies a mark together
    // with its location. The quote is cleaned (CleanQuote), the note trimmed.
    static std::shared_ptr<MarkCard> Create(std::string location, std::optional<std::string> style,
                                            std::optional<std::string> quote, std::optional<std::string> note);
    // An empty mark for ReadJson.
    static std::shared_ptr<MarkCard> CreateEmpty();
    // Trimmed, line feeds followed by blanks or more line feeds made one line
    // feed; a quote that would read as a tombstone's is put in parentheses.
    static std::string CleanQuote(std::string_view quote);

    std::optional<std::string> Quote() const;
    void SetQuote(std::optional<std::string> quote);
    // The highlight style number as text; none for a bookmark.
    std::optional<std::string> Style() const;
    void SetStyle(std::optional<std::string> style);
    std::optional<std::string> Note() const;
    void SetNote(std::optional<std::string> note);

    bool IsDeleted() const;
    // No style and not deleted.
    bool IsBookmark() const;
    bool HasNote() const;
    // Turns the mark into a tombstone stamped now.
    void MakeTombstone(DateTime now);

    // One object of "Marks.json": "time" and "dm" as dates, then "bookref",
    // "quote", "style" and "note" when not blank. Reading leaves the quote as
    // it is and never lets "dm" be earlier than "time".
    bool ReadJson(JsonParser& parser) override;
    void WriteJson(JsonWriter& writer) const override;

    // Marks have no property values to register.
    void RegisterValues() override {}

protected:
    explicit MarkCard(std::string location) : ACard(std::move(location)) {}

private:
    mutable std::mutex textsMutex_;  // guards the three texts
    std::optional<std::string> quote_;
    std::optional<std::string> style_;
    std::optional<std::string> note_;
};

}  // namespace Folionix
