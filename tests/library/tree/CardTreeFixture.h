/*
 * Lets tests build a card tree and compare what it lists as plain strings. AddCard only registers
 * a card with the tree's state; the groups take it in at the next RebuildGroups or change of the
 * query. Reading then goes through a tree reader, and the listeners added in the constructor note
 * what the tree raises meanwhile in events_ and lastEvent_.
 */
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/cards/ABookCard.h"
#include "library/tree/CardTree.h"
#include "tests/support/CultureScope.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix::Testing {

// The labels (groups, in brackets) or card ids (entries) a reader answers.
inline std::vector<std::string> ReadNames(CardTree& tree, std::shared_ptr<CardGroup> group, bool recursive = false,
                                          bool includeAll = true) {
    // The walk is more than a read: it also drops stale entries from the groups it passes, so
    // child counts taken before and after it can differ.
    std::vector<std::string> names;
    auto reader = tree.CreateCardTreeReader(std::move(group), recursive, includeAll);
    while (auto node = reader->Next()) {
        if (node->IsGroup())
            names.push_back("[" + static_cast<CardGroup&>(*node).GetDisplayName() + "]");
        else
            names.push_back(static_cast<CardEntry&>(*node).Card()->Id());
    }
    return names;
}

inline std::vector<SValue> Values(std::initializer_list<const char*> texts) {
    std::vector<SValue> values;
    for (const char* text : texts) values.push_back(SValue{text});
    return values;
}

// A value that is no list gives an empty result, just as an empty list does.
inline std::vector<std::string> Texts(const GValue& value) {
    std::vector<std::string> texts;
    if (value.IsValues())
        for (const SValue& item : value.Values()) texts.push_back(item.value);
    return texts;
}

// A card tree over an empty library folder, with cards added in memory and
// the events it raised by name.
class CardTreeFixture : public ::testing::Test {
protected:
    CardTreeFixture() : tree_(CardTree::Create(StorageFolder(env_.LocalFolder() / "library"))) {
        for (std::string_view name : CardTreeEvent::EventNames) {
            // The listener captures this, so the tree must not raise events once the fixture is
            // gone. The name is copied into a string of its own.
            tree_->Events().AddEventListener(name, "test", [this, name = std::string(name)](const std::any&, const std::any& argument) {
                events_.push_back(name);
                // The pointer form of any_cast gives null for another type, so then the name is
                // noted but lastEvent_ keeps its older value.
                if (const auto* event = std::any_cast<CardTreeEvent>(&argument)) lastEvent_ = *event;
            });
        }
    }
    // The saves still waiting end, cancelled, before the scheduler goes.
    ~CardTreeFixture() override {
        tree_.reset();
        env_.Scheduler().RunReady();
    }

    std::shared_ptr<ABookCard> AddCard(const std::string& id, std::optional<std::string> title,
                                       std::optional<std::vector<SValue>> authors = std::nullopt) {
        auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), id);
        card->SetTitle(std::move(title));
        card->SetAuthors(std::move(authors));
        // Each card is one hour younger than the one before: the first gets 00:00, the second
        // 01:00. The count must be read before the card is registered.
        card->SetTime(DateTime(2014, 1, 1) + std::chrono::hours(static_cast<int>(tree_->State().CardCount())));
        card->SetDateModified(DateTime(2014, 1, 1));
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        tree_->State().RegisterCard(card);
        return card;
    }

    std::vector<std::string> Read(std::shared_ptr<CardGroup> group) { return ReadNames(*tree_, std::move(group)); }

    std::shared_ptr<CardGroup> ChildGroup(const std::shared_ptr<CardGroup>& group, size_t index) {
        // The cast is unchecked, so the child at this index must be a group and not an entry; at()
        // throws for an index past the end.
        return std::static_pointer_cast<CardGroup>(group->Children().at(index));
    }

    std::vector<std::string> RuleKeys() {
        std::vector<std::string> keys;
        // Keys come in the order of the levels, the outermost first.
        for (const auto& rule : tree_->CurrentQuery().Rules) keys.push_back(rule->Property().Key());
        return keys;
    }

    Testing::CultureScope culture_{"en-US"};
    // Stands above tree_ because the constructor takes the library folder from it, and members are
    // built in the order they are declared.
    Testing::TestEnvironment env_;
    std::shared_ptr<CardTree> tree_;
    std::vector<std::string> events_;
    std::optional<CardTreeEvent> lastEvent_;
};

}  // namespace Folionix::Testing
