/*
 * Keeps the recently used cards in a vector, newest first, compared by pointer and not by id. Each
 * method locks the list's own plain mutex, so none may be called from within another.
 */
#include "library/cards/MruList.h"

#include <algorithm>

namespace Folionix {

std::vector<std::shared_ptr<ACard>> MruList::Cards() const {
    std::lock_guard lock(mutex_);
    return cards_;
}

bool MruList::Contains(const std::shared_ptr<ACard>& card) const {
    std::lock_guard lock(mutex_);
    return std::find(cards_.begin(), cards_.end(), card) != cards_.end();
}

void MruList::MoveToFront(const std::shared_ptr<ACard>& card) {
    if (!card) return;
    std::lock_guard lock(mutex_);
    // Taken out first, so a card already listed only changes place; a new card makes a full list
    // 21 long, and the cut below drops the last.
    std::erase(cards_, card);
    cards_.insert(cards_.begin(), card);
    if (cards_.size() > MaxCount) cards_.resize(MaxCount);
}

bool MruList::Remove(const std::shared_ptr<ACard>& card) {
    std::lock_guard lock(mutex_);
    return std::erase(cards_, card) != 0;
}

bool MruList::Replace(const std::shared_ptr<ACard>& card, const std::shared_ptr<ACard>& replacement) {
    std::lock_guard lock(mutex_);
    auto found = std::find(cards_.begin(), cards_.end(), card);
    if (found == cards_.end()) return false;
    if (card == replacement) return true;
    *found = replacement;
    // A card stands in the list once.
    auto place = found - cards_.begin();
    // Replacing A by C in A, B, C gives C, B, C; the scan skips the new place and erases the old
    // C, leaving C, B.
    for (size_t i = 0; i < cards_.size(); ++i) {
        if (static_cast<ptrdiff_t>(i) != place && cards_[i] == replacement) {
            cards_.erase(cards_.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    }
    return true;
}

bool MruList::RemoveUnavailable(const std::function<bool(const std::shared_ptr<ACard>&)>& isAvailable) {
    std::lock_guard lock(mutex_);
    bool dropped = false;
    // Walking backwards, an erase shifts only cards already checked, so no card is skipped.
    for (size_t i = cards_.size(); i-- > 0;) {
        if (isAvailable(cards_[i])) continue;
        cards_.erase(cards_.begin() + static_cast<ptrdiff_t>(i));
        dropped = true;
    }
    return dropped;
}

void MruList::Clear() {
    std::lock_guard lock(mutex_);
    cards_.clear();
}

}  // namespace Folionix
