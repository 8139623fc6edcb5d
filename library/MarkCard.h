#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <string>

#include "library/ACard.h"

namespace Folionix {

// One reading mark of a book: a bookmark, a highlight, a note or a voice
// note. Its id is the mark's location in the book ("lmr://" + key + "@" ...),
// its Time the creation time. The status flags are not used. A deleted mark
// stays as a tombstone whose quote is DeletedQuote. The texts are safe to
// read and change from any thread.
class MarkCard : public ACard {
public:
    static constexpr std::string_view DeletedQuote = "?DELETED?";

    std::optional<std::string> Quote() const;
    void SetQuote(std::optional<std::string> quote);
    // The highlight style number as text; none for a bookmark.
    std::optional<std::string> Style() const;
    void SetStyle(std::optional<std::string> style);
    std::optional<std::string> Note() const;
    void SetNote(std::optional<std::string> note);

    bool IsDeleted() const;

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
