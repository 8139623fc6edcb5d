/*
 * Keeps the card index, the recently used list and the active card under one recursive lock.
 * Look-ups and snapshots copy shared pointers while holding it, so a card handed out stays alive
 * after it leaves the index, and a returned list does not follow later changes.
 */
#include "library/cards/LibraryState.h"

#include <stdexcept>

#include "library/cards/ABookCard.h"
#include "platform/AppEnvironment.h"

namespace Folionix {

std::shared_ptr<ACard> LibraryState::FindCard(std::string_view id) const {
    if (id.empty()) return nullptr;
    std::lock_guard lock(lock_);
    const std::shared_ptr<ACard>* card = cards_.Find(id);
    return card ? *card : nullptr;
}

void LibraryState::RegisterCard(const std::shared_ptr<ACard>& card) {
    if (!card) throw std::invalid_argument("No card to register");
    std::string id = card->Id();
    if (id.empty()) throw std::invalid_argument("A card without id cannot be registered");
    std::lock_guard lock(lock_);
    cards_.Set(id, card);
}

void LibraryState::RemoveCard(const std::shared_ptr<ACard>& card) {
    if (!card) return;
    card->SetDateModified(AppEnvironment::Current().Clock().Now());
    std::lock_guard lock(lock_);
    std::string id = card->Id();
    // A replacement registered under the same id stays.
    if (const std::shared_ptr<ACard>* registered = cards_.Find(id); registered && *registered == card)
        cards_.Erase(id);
    mru_.Remove(card);
}

void LibraryState::RemoveCards(const std::vector<std::shared_ptr<ACard>>& cards) {
    // Held over the whole batch, so no other thread that takes the lock sees it half done;
    // RemoveCard takes it again for each card.
    std::lock_guard lock(lock_);
    for (const auto& card : cards) RemoveCard(card);
}

void LibraryState::ChangeCardId(std::string_view oldId, std::string_view newId) {
    if (oldId.empty()) throw std::invalid_argument("The card's old id is missing");
    if (newId.empty()) throw std::invalid_argument("The card's new id is missing");
    std::lock_guard lock(lock_);
    const std::shared_ptr<ACard>* found = cards_.Find(oldId);
    if (!found) return;
    // A copy of the pointer, since found points into the index and must not be used after the
    // erase below.
    std::shared_ptr<ACard> card = *found;
    // Erased before the new id is looked up: with equal ids the look-up then finds nothing, and
    // the card is filed back instead of being taken for another one.
    cards_.Erase(oldId);
    card->SetId(std::string(newId));
    if (const std::shared_ptr<ACard>* registered = cards_.Find(newId)) {
        mru_.Replace(card, *registered);
        return;
    }
    // The recently used list holds the card itself, not its id, so it needs no change here.
    cards_.Set(newId, card);
}

std::vector<std::shared_ptr<ACard>> LibraryState::Cards() const {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<ACard>> cards;
    cards.reserve(cards_.Size());
    for (const auto& [id, card] : cards_) cards.push_back(card);
    return cards;
}

std::vector<std::shared_ptr<ABookCard>> LibraryState::EnumerateBookCards() const {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<ABookCard>> cards;
    cards.reserve(cards_.Size());
    for (const auto& [id, card] : cards_) {
        // Cards of other types are passed over, so the result can be shorter than CardCount().
        if (auto book = std::dynamic_pointer_cast<ABookCard>(card)) cards.push_back(std::move(book));
    }
    return cards;
}

std::shared_ptr<ACard> LibraryState::ActiveCard() const {
    std::lock_guard lock(lock_);
    return activeCard_;
}

void LibraryState::SetActiveCard(std::shared_ptr<ACard> card) {
    std::lock_guard lock(lock_);
    activeCard_ = std::move(card);
}

void LibraryState::Clear() {
    std::lock_guard lock(lock_);
    cards_.Clear();
    mru_.Clear();
    activeCard_.reset();
}

size_t LibraryState::CardCount() const {
    std::lock_guard lock(lock_);
    return cards_.Size();
}

}  // namespace Folionix
