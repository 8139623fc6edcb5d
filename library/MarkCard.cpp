/*
 * Reads and replaces the three texts of a reading mark. Each call takes the one texts lock for a
 * single copy or move, so callers get their own copies, and a sequence of calls may see changes in
 * between.
 */
#include "library/MarkCard.h"

namespace Folionix {

std::optional<std::string> MarkCard::Quote() const {
    std::lock_guard lock(textsMutex_);
    return quote_;
}

void MarkCard::SetQuote(std::optional<std::string> quote) {
    std::lock_guard lock(textsMutex_);
    quote_ = std::move(quote);
}

std::optional<std::string> MarkCard::Style() const {
    std::lock_guard lock(textsMutex_);
    return style_;
}

void MarkCard::SetStyle(std::optional<std::string> style) {
    std::lock_guard lock(textsMutex_);
    style_ = std::move(style);
}

std::optional<std::string> MarkCard::Note() const {
    std::lock_guard lock(textsMutex_);
    return note_;
}

void MarkCard::SetNote(std::optional<std::string> note) {
    std::lock_guard lock(textsMutex_);
    note_ = std::move(note);
}

bool MarkCard::IsDeleted() const {
    std::lock_guard lock(textsMutex_);
    // A missing quote compares unequal, so a mark without one is not deleted.
    return quote_ == DeletedQuote;
}

}  // namespace Folionix
