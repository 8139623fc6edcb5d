#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTreeNodes.h"
#include "library/tree/Query.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// A group answers whether it holds an entry of a card from a table of its
// own: random insertions, removals and clearings, checked after every step
// against counting the children, find every card the children hold and no
// other (removals shift colliding cards back; a wrong shift loses one).
TEST(CardGroupTest, KnowsWhichCardsItsEntriesHoldThroughInsertionsAndRemovals) {
    Testing::TestEnvironment env;
    std::vector<std::shared_ptr<ABookCard>> cards;
    for (int i = 0; i < 300; ++i) cards.push_back(ABookCard::CreateBookCard(nullptr, "card" + std::to_string(i)));
    auto rule = std::make_shared<QueryRule>(PropertyRegistry::TimeLoaded(), SortOrderEnum::Descending,
                                            GroupingKindEnum::Disabled, CombineKindEnum::None);
    auto group = std::make_shared<CardGroup>(std::weak_ptr<CardGroup>(), rule, GValue());
    std::mt19937 random(20141101);
    for (int step = 0; step < 4000; ++step) {
        const unsigned choice = random() % 100;
        const size_t size = group->Children().size();
        if (choice < 55 || size == 0) {
            // Mostly few cards, so that cards often have several entries.
            const size_t card = random() % (step % 2 == 0 ? 20 : cards.size());
            group->InsertCardEntry(random() % (size + 1), cards[card], GValue());
        } else if (choice < 99) {
            group->RemoveChildAt(random() % size);
        } else {
            group->ClearChildren();
        }
        std::map<const ABookCard*, int> held;
        for (const auto& child : group->Children()) ++held[static_cast<const CardEntry&>(*child).Card().get()];
        for (const auto& card : cards)
            ASSERT_EQ(group->HasEntryOf(*card), held.contains(card.get())) << "step " << step << ", " << card->Id();
    }
}

}  // namespace
}  // namespace Folionix
