#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Folionix {

class ACard;

// The most-recently-used list of the library: cards in their own order, at
// most MaxCount, each at most once. Thread-safe; the library changes it while
// it holds the library lock, so that it agrees with the card index.
class MruList {
public:
    static constexpr size_t MaxCount = 20;

    std::vector<std::shared_ptr<ACard>> Cards() const;
    bool Contains(const std::shared_ptr<ACard>& card) const;

    // Puts the card first, taking it from its old place; the last card drops
    // off when the list is full.
    void MoveToFront(const std::shared_ptr<ACard>& card);
    // Answers whether the card was in the list.
    bool Remove(const std::shared_ptr<ACard>& card);
    // Puts the replacement in the card's place (and takes the replacement
    // from any other place); answers whether the card was in the list.
    bool Replace(const std::shared_ptr<ACard>& card, const std::shared_ptr<ACard>& replacement);

    // Drops, from the last card to the first, every card the predicate
    // answers false for (no longer in the card index, not on the device);
    // answers whether anything was dropped. The predicate runs under the
    // list's lock: a caller whose predicate reads the card index holds the
    // library lock first.
    bool RemoveUnavailable(const std::function<bool(const std::shared_ptr<ACard>&)>& isAvailable);
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ACard>> cards_;
};

}  // namespace Folionix
