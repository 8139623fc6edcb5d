#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/InsertionOrderedMap.h"
#include "library/cards/MruList.h"

namespace Folionix {

class ACard;
class ABookCard;

// The state of one library: the card index (every card under its id, in the
// order the cards were registered) and the most-recently-used list.
//
// Its lock is the library lock. It is reentrant, since the library's own
// operations nest (registering a card while filing, removing cards that
// queue saves). It guards the index and the list here and, held by callers,
// every walk over the cards that changes them. Take queue locks inside it,
// never the other way round, and await nothing while holding it.
// Every operation here takes the lock itself and may be called from any thread.
class LibraryState {
public:
    LibraryState() = default;
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    std::recursive_mutex& Lock() const { return lock_; }

    // The card registered under the id (exact match); none for an empty or unknown id.
    std::shared_ptr<ACard> FindCard(std::string_view id) const;
    // The card under its id, replacing a card of the same id. Throws
    // std::invalid_argument for a card without id.
    void RegisterCard(const std::shared_ptr<ACard>& card);
    // Stamps the card's date modified with the current time, drops its index
    // entry (when the index holds this very card under its id) and takes it
    // off the most-recently-used list.
    void RemoveCard(const std::shared_ptr<ACard>& card);
    void RemoveCardLocked(const std::shared_ptr<ACard>& card) { RemoveCard(card); }
    void RemoveCards(const std::vector<std::shared_ptr<ACard>>& cards);
    // Files the card of the old id under the new one. When a card is already
    // registered under the new id, that one stays and takes the moved card's
    // place in the most-recently-used list. Nothing happens when no card has
    // the old id. Throws std::invalid_argument, changing nothing, for an empty id.
    void ChangeCardId(std::string_view oldId, std::string_view newId);

    // Snapshots in index order.
    std::vector<std::shared_ptr<ACard>> Cards() const;
    std::vector<std::shared_ptr<ABookCard>> EnumerateBookCards() const;
    size_t CardCount() const;
    // Calls the function with every card in index order, under the lock,
    // without a snapshot: for walks that only read, such as writing the
    // library file. The function must not register or remove cards.
    template <typename Function>
    void ForEachCard(Function&& function) const {
        std::lock_guard lock(lock_);
        for (const auto& [id, card] : cards_) function(card);
    }

    // The card named by "activeDataItemKey"; none when there is none.
    std::shared_ptr<ACard> ActiveCard() const;
    void SetActiveCard(std::shared_ptr<ACard> card);

    // Empties the index, the list and the active card. The state object, and
    // with it the library lock, stays the same for runs that still hold it.
    void Clear();

    MruList& Mru() { return mru_; }
    const MruList& Mru() const { return mru_; }

private:
    mutable std::recursive_mutex lock_;
    InsertionOrderedMap<std::shared_ptr<ACard>> cards_;
    MruList mru_;
    std::shared_ptr<ACard> activeCard_;
};

}  // namespace Folionix
