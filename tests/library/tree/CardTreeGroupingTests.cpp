/*
 * Tests how a query's rules shape the card tree and what a reader then lists. The first part
 * changes Query objects alone; the rest files cards in a tree, changes its rules level by level
 * and reads the entries back as strings. Two parameterized suites widen this: one compares filing
 * a whole library with filing card by card, the other tries each choosable property at each
 * combine kind allowed to it. Cards are registered before the query changes, and lists are
 * compared in full, so the order among equal keys matters too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Resources.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/CardTree.h"
#include "library/tree/Query.h"
#include "tests/library/tree/CardTreeFixture.h"
#include "tests/support/CultureScope.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

using CK = CombineKindEnum;

std::vector<SValue> Values(std::initializer_list<const char*> texts) {
    std::vector<SValue> values;
    for (const char* text : texts) values.push_back(SValue{text});
    return values;
}

// ---- Query rules

struct RuleShape {
    // The property's short key, such as A for authors or P for the date published.
    std::string property;
    SortOrderEnum sort;
    GroupingKindEnum grouping;
    CK combine;
    bool operator==(const RuleShape&) const = default;
};

// The query holds its rules by pointer, so the rules are copied into plain values that can be
// compared as a whole.
std::vector<RuleShape> Shape(const Query& query) {
    std::vector<RuleShape> shape;
    for (const auto& rule : query.Rules)
        shape.push_back({rule->Property().Key(), rule->SortOrder(), rule->GroupingKind(), rule->CombineKind()});
    return shape;
}

TEST(QueryTest, ChoosingAGroupingPropertyPutsItAboveTheSortRule) {
    Query query = CreateDefaultQuery();
    EXPECT_EQ(Shape(query), (std::vector<RuleShape>{{"d", SortOrderEnum::Descending, GroupingKindEnum::Disabled, CK::None}}));
    // The default query has one rule, which only sorts. A property that can group is put in above
    // it, so the old rule moves down to level 1 and still orders the cards within a group.
    EXPECT_TRUE(query.SetProperty(0, PropertyRegistry::Authors()));
    EXPECT_EQ(Shape(query), (std::vector<RuleShape>{
                                {"A", SortOrderEnum::Ascending, GroupingKindEnum::GroupAll, CK::Unique},
                                {"d", SortOrderEnum::Descending, GroupingKindEnum::Disabled, CK::None}}));
    // False means that nothing changed, as the level already has this property.
    EXPECT_FALSE(query.SetProperty(0, PropertyRegistry::Authors()));
}

TEST(QueryTest, APropertyThatCannotGroupEndsTheQuery) {
    Query query = CreateDefaultQuery();
    query.SetProperty(0, PropertyRegistry::Authors());
    query.SetProperty(1, PropertyRegistry::Series());
    // Authors, series and the default sort rule. Choosing the date published at level 0 then
    // removes both levels below, since there are no groups left for them to divide.
    ASSERT_EQ(query.Rules.size(), 3u);
    EXPECT_TRUE(query.SetProperty(0, PropertyRegistry::DatePublished()));
    EXPECT_EQ(Shape(query), (std::vector<RuleShape>{{"P", SortOrderEnum::Ascending, GroupingKindEnum::Disabled, CK::None}}));
}

TEST(QueryTest, TheLastLevelNeverGroups) {
    Query query = CreateDefaultQuery();
    // The only rule is also the last one, so the request is refused and the query stays as it was.
    Query::GroupingChange change = query.SetGrouping(0, GroupingKindEnum::GroupAll, CK::Unique);
    EXPECT_FALSE(change.changed);
    EXPECT_EQ(Shape(query), Shape(CreateDefaultQuery()));
}

TEST(QueryTest, ALevelBelowTheSamePropertyOnlyGroupsFiner) {
    Query query = CreateDefaultQuery();
    query.SetProperty(0, PropertyRegistry::Authors());
    // The nullopt leaves the grouping kind out, so only the combine kind is asked to change.
    ASSERT_TRUE(query.SetGrouping(0, std::nullopt, CK::Level1).changed);
    // Groups by first letter can still be divided by whole name, so Unique is the one kind left
    // for the level below.
    EXPECT_EQ(query.GetAllowedCombineKinds(1, PropertyRegistry::Authors()), std::vector<CK>{CK::Unique});
    query.SetProperty(1, PropertyRegistry::Authors());
    EXPECT_EQ(Shape(query)[1], (RuleShape{"A", SortOrderEnum::Ascending, GroupingKindEnum::GroupAll, CK::Unique}));

    Query unique = CreateDefaultQuery();
    unique.SetProperty(0, PropertyRegistry::Authors());
    unique.SetProperty(1, PropertyRegistry::Authors());
    // Here the level above already groups by whole name. Nothing finer remains, so the second
    // authors level only sorts.
    EXPECT_EQ(Shape(unique)[1], (RuleShape{"A", SortOrderEnum::Ascending, GroupingKindEnum::Disabled, CK::None}));
    // A combine kind not allowed at the level changes nothing.
    Query::GroupingChange refused = unique.SetGrouping(1, GroupingKindEnum::GroupAll, CK::Level1);
    EXPECT_FALSE(refused.changed);
}

TEST(QueryTest, LevelsOutsideTheRulesAreArgumentErrors) {
    Query query = CreateDefaultQuery();
    // The default query has level 0 only, so level 1 is already past the end here, though it is
    // valid once a grouping property was chosen.
    EXPECT_THROW(query.SetProperty(1, PropertyRegistry::Title()), std::out_of_range);
    EXPECT_THROW(query.SetSortOrder(3, SortOrderEnum::Ascending), std::out_of_range);
}

// ---- Filing and reading

class CardTreeGroupingTest : public ::testing::Test {
protected:
    CardTreeGroupingTest() : tree_(CardTree::Create(StorageFolder(env_.LocalFolder() / "library"))) {}
    // The saves still waiting end, cancelled, before the scheduler goes.
    ~CardTreeGroupingTest() override {
        tree_.reset();
        env_.Scheduler().RunReady();
    }

    std::shared_ptr<ABookCard> AddCard(const std::string& id, std::optional<std::string> title,
                                       std::optional<std::vector<SValue>> authors = std::nullopt,
                                       bool onDevice = true) {
        auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), id);
        card->SetTitle(std::move(title));
        card->SetAuthors(std::move(authors));
        // The card count sets the hour, so a card added later has a later time and comes first
        // under the default query.
        card->SetTime(DateTime(2014, 1, 1) + std::chrono::hours(static_cast<int>(tree_->State().CardCount())));
        card->SetDateModified(DateTime(2014, 1, 1));
        card->SetStatusFlag(ACard::IsAvailableOffLine, onDevice);
        // Registering does not file the card. It shows up in the groups after RebuildGroups or a
        // change of the query.
        tree_->State().RegisterCard(card);
        return card;
    }

    std::vector<std::string> Read(std::shared_ptr<CardGroup> group, bool recursive = false, bool includeAll = true) {
        return Testing::ReadNames(*tree_, std::move(group), recursive, includeAll);
    }

    std::shared_ptr<CardGroup> ChildGroup(size_t index) {
        return std::static_pointer_cast<CardGroup>(tree_->Root()->Children().at(index));
    }

    Testing::CultureScope culture_{"en-US"};
    Testing::TestEnvironment env_;
    std::shared_ptr<CardTree> tree_;
};

TEST_F(CardTreeGroupingTest, TheDefaultQueryListsTheNewestBookFirst) {
    AddCard("first", "A");
    AddCard("second", "B");
    AddCard("third", "C");
    tree_->RebuildGroups();
    // The times are 00:00, 01:00 and 02:00, and the default rule sorts them descending.
    EXPECT_EQ(Read(tree_->Root()), (std::vector<std::string>{"third", "second", "first"}));
}

TEST_F(CardTreeGroupingTest, TitlesGroupByTheirFirstLetterInTheCulturesOrder) {
    // A \x escape takes in every hex digit that follows, and c is one, so the literal has to be
    // split before clair.
    for (const char* title : {"Zebra", "apple", "\xC3\xA9" "clair", "\xD0\x95\xD0\xBB\xD1\x8C", "\xD1\x91\xD0\xB6"})
        AddCard(title, title);
    AddCard("untitled", std::nullopt);
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Title()));
    // Titles start out grouped by first letter and not by the whole title, which would give each
    // book a group of its own.
    ASSERT_EQ(tree_->CurrentQuery().Rules[0]->CombineKind(), CK::Level1);
    std::vector<std::string> groups = Read(tree_->Root());
    // Five letters and one group for the card without a title. The size is asserted first because
    // the lines below index up to 5.
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(groups.begin(), groups.begin() + 5),
              (std::vector<std::string>{"[A]", "[\xC3\x89]", "[Z]", "[\xD0\x95]", "[\xD0\x81]"}));
    EXPECT_EQ(groups[5], "[" + GetResourceString("pr_title_undef") + "]");
    EXPECT_EQ(Read(ChildGroup(5)), std::vector<std::string>{"untitled"});
}

TEST_F(CardTreeGroupingTest, ABookWithTwoAuthorsIsInBothGroupsAndOneWithoutInTheLast) {
    AddCard("both", "T", Values({"Smith, Ann", "Doe, John"}));
    AddCard("doe", "T", Values({"Doe, John"}));
    AddCard("none", "T");
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    EXPECT_EQ(Read(tree_->Root()),
              (std::vector<std::string>{"[Doe, John]", "[Smith, Ann]", "[" + GetResourceString("pr_authors_undef") + "]"}));
    // The default rule still sorts inside the group: doe was added an hour after both, so it comes
    // first.
    EXPECT_EQ(Read(ChildGroup(0)), (std::vector<std::string>{"doe", "both"}));
    // A recursive walk lists a card once for each group it is in, so three cards give four
    // entries.
    EXPECT_EQ(Read(tree_->Root(), true), (std::vector<std::string>{"doe", "both", "both", "none"}));
}

TEST_F(CardTreeGroupingTest, ReversingASortOrderReadsTheLevelFromTheOtherEndWithoutRefiling) {
    AddCard("a", "Alpha");
    AddCard("b", "Beta");
    AddCard("c", "Gamma");
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Title()));
    // With grouping off, the title level becomes a plain sort and the root holds the entries
    // themselves.
    ASSERT_TRUE(tree_->SetGroupingCore(0, GroupingKindEnum::Disabled, std::nullopt));
    EXPECT_EQ(Read(tree_->Root()), (std::vector<std::string>{"a", "b", "c"}));
    // A copy of the list of node pointers. It is equal afterwards only if the same nodes stand in
    // the same order, which shows that the reader turned round and the tree was not rebuilt.
    auto before = tree_->Root()->Children();
    ASSERT_TRUE(tree_->SetSortOrder(0, SortOrderEnum::Descending));
    EXPECT_EQ(Read(tree_->Root()), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(tree_->Root()->Children(), before);
}

TEST_F(CardTreeGroupingTest, AChangedCardMovesAndItsStaleEntryIsPrunedOnTheWalk) {
    AddCard("a", "Alpha");
    auto moving = AddCard("m", "Beta");
    AddCard("c", "Gamma");
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Title()));
    ASSERT_TRUE(tree_->SetGroupingCore(0, GroupingKindEnum::Disabled, std::nullopt));
    moving->SetTitle("Zeta");
    // Files a new entry under Zeta and leaves the one under Beta where it is, so three cards make
    // four children for a while.
    tree_->UpdateCard(moving, true);
    EXPECT_EQ(tree_->Root()->Children().size(), 4u);  // the old entry waits for the walk
    // The reader meets the entry under Beta first, finds that the card's title no longer matches
    // it, drops it and goes on. So m is listed once, at its new place.
    EXPECT_EQ(Read(tree_->Root()), (std::vector<std::string>{"a", "c", "m"}));
    EXPECT_EQ(tree_->Root()->Children().size(), 3u);
}

TEST_F(CardTreeGroupingTest, BooksOnlyInTheCloudAreSkippedAndReportedWhenShown) {
    AddCard("here", "T", Values({"Doe, John"}));
    AddCard("cloud", "T", Values({"Smith, Ann"}), false);
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    // Marks the group of Smith, Ann as one already on show. Such a group must be reported when a
    // walk leaves it out, so that its element can be taken away.
    ChildGroup(1)->ElementNumber = 1;
    EXPECT_EQ(Read(tree_->Root(), false, false), std::vector<std::string>{"[Doe, John]"});
    // The walk without cloud books skipped this group, because its only book is not on the device.
    auto removed = tree_->TakeRemovedNodes();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(static_cast<CardGroup&>(*removed[0]).GetDisplayName(), "Smith, Ann");
    EXPECT_EQ(Read(tree_->Root(), true, false), std::vector<std::string>{"here"});
}

TEST_F(CardTreeGroupingTest, GenresBelowAGenreLevelFileOnlyUnderTheirOwnBranch) {
    auto card = AddCard("book", "T");
    card->SetGenres(Values({"Fiction/Classic", "Science/Physics"}));
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Genres()));
    ASSERT_TRUE(tree_->ChangeQueryRule(1, PropertyRegistry::Genres()));
    // The genre path groups under itself, so each branch holds only its own genre.
    std::vector<std::string> all = Read(tree_->Root(), true);
    // Two branches with one entry each. If each branch took both genres of the book, the walk
    // would list it four times.
    EXPECT_EQ(all, (std::vector<std::string>{"book", "book"}));
    EXPECT_EQ(Read(ChildGroup(0)), std::vector<std::string>{"book"});
}

// Filing the whole library at once sorts the cards by the leaf level's key
// first; the tree must come out as filing the cards one at a time in the
// index's order makes it, equal keys included (pairs of cards here share
// their time loaded, their authors and their genres).
struct WholeFilingCase {
    const char* name;
    std::vector<std::string> properties;  // chosen level by level from the default query
    std::vector<std::string> expected;    // the entries of a recursive walk
};

// The fixture already derives from the test base class, so the parameter comes from
// WithParamInterface, which adds no second one.
class WholeFilingTest : public CardTreeGroupingTest, public ::testing::WithParamInterface<WholeFilingCase> {
protected:
    // Files the cards under the default query, as loading does, then
    // chooses the case's properties level by level.
    static void Choose(CardTree& tree) {
        tree.RebuildGroups();
        // Each choice puts its property above the default rule, which moves down one level every
        // time and stays last.
        for (size_t level = 0; level < GetParam().properties.size(); ++level)
            tree.ChangeQueryRule(level, PropertyRegistry::Get(GetParam().properties[level]));
    }
};

TEST_P(WholeFilingTest, ListsTheCardsAsFilingThemOneAtATimeDoes) {
    // With i % 4, cards 0 and 4 share an author, as do 1 and 5 and so on. Doe, John stands twice
    // in the table, so all even cards are his.
    const char* authors[] = {"Doe, John", "Smith, Ann", "Doe, John", "\xD0\x9F\xD1\x83\xD1\x88\xD0\xBA\xD0\xB8\xD0\xBD, A"};
    const char* genres[] = {"Fiction/Classic", "Science", "Fiction/Classic", "Fiction/Modern"};
    for (int i = 0; i < 8; ++i) {
        std::vector<SValue> cardAuthors{SValue{authors[i % 4]}};
        // Gives c5 two authors, so it is filed in two groups and the author cases list nine
        // entries for eight cards.
        if (i == 5) cardAuthors.push_back(SValue{"Doe, John"});
        auto card = AddCard("c" + std::to_string(i), std::string(1, static_cast<char>('a' + i % 3)), cardAuthors);
        card->SetGenres(std::vector<SValue>{SValue{genres[i % 4]}});
        // c0 and c1, c2 and c3, ... share a time loaded.
        card->SetTime(DateTime(2014, 1, 1) + std::chrono::hours(i / 2));
    }
    Choose(*tree_);
    const std::vector<std::string> whole = Read(tree_->Root(), true);
    EXPECT_EQ(whole, GetParam().expected);

    // The same cards, each filed into the tree of the cards before it.
    std::shared_ptr<CardTree> oneByOne = CardTree::Create(StorageFolder(env_.LocalFolder() / "other"));
    // The query is chosen while this tree is still empty, so each card below is filed under the
    // final rules from the start.
    Choose(*oneByOne);
    for (const auto& card : tree_->State().EnumerateBookCards()) {
        oneByOne->State().RegisterCard(card);
        // Called after every single card and not once at the end, as that would file them all
        // together again.
        oneByOne->RebuildGroups();
    }
    EXPECT_EQ(Testing::ReadNames(*oneByOne, oneByOne->Root(), true), whole);
    // This tree has to go before the scheduler runs, so that its waiting saves end here too; the
    // fixture's destructor does the same for tree_.
    oneByOne.reset();
    env_.Scheduler().RunReady();
}

// Authors as an example: Doe, John has c6, c4, c5, c2, c0, newest first, with c4 before c5 because
// they share an hour and c4 was registered earlier. Then come c5 and c1 for Smith, Ann, and c7 and
// c3 for the last author.
INSTANTIATE_TEST_SUITE_P(
    Queries, WholeFilingTest,
    ::testing::Values(
        WholeFilingCase{"Default", {}, {"c6", "c7", "c4", "c5", "c2", "c3", "c0", "c1"}},
        WholeFilingCase{"Authors", {"A"}, {"c6", "c4", "c5", "c2", "c0", "c5", "c1", "c7", "c3"}},
        WholeFilingCase{"Genres", {"G"}, {"c6", "c4", "c2", "c0", "c7", "c3", "c5", "c1"}},
        WholeFilingCase{"Titles", {"T"}, {"c6", "c3", "c0", "c7", "c4", "c1", "c5", "c2"}},
        WholeFilingCase{"AuthorsThenTitles", {"A", "T"}, {"c6", "c0", "c4", "c5", "c2", "c1", "c5", "c3", "c7"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every property that can be chosen, at every combine kind it allows: the
// groups come back in ascending key order (keyless last), every entry lies
// in the group of its key, and entries follow their sort order.
class EveryPropertyTest : public CardTreeGroupingTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryPropertyTest, GroupsAndSortsByEveryAllowedKind) {
    const AProperty& property = PropertyRegistry::Get(GetParam());
    // Alpha and alpha differ only in case, and the two texts with a slash share their first part,
    // which matters to properties that group by path.
    const std::vector<std::string> texts{"beta", "Alpha", "\xD0\xB1\xD0\xB5\xD1\x82\xD0\xB0", "\xC3\xA9t\xC3\xA9",
                                         "alpha", "Zulu/Misc", "Zulu/Alpha"};
    // Runs one step past the texts. That last card is registered but gets no value, so it has to
    // end up in the keyless group.
    for (size_t i = 0; i < texts.size() + 1; ++i) {
        auto card = AddCard("c" + std::to_string(i), std::nullopt);
        if (i == texts.size()) continue;  // one card has no value
        const std::string& text = texts[i];
        card->SetSubtitle(text);
        card->SetSeries(text);
        card->SetDescription(text);
        card->SetSourceUrl(text);
        card->SetTitle(text);
        card->SetHashText(text);
        card->SetFolderPathText(text);
        card->SetAuthors(std::vector<SValue>{SValue{text}});
        card->SetGenres(std::vector<SValue>{SValue{text}});
        card->SetCategories(std::vector<SValue>{SValue{text}});
        card->SetKeywords(std::vector<SValue>{SValue{text}});
        // Spreads the numbers out of step with the order of adding: for i from 0 to 6 they are 0,
        // 1000, 2000, 250, 1250, 2250 and 500.
        card->SetSeriesNumber(static_cast<int32_t>((i * 37) % 11) * 250);
        // Gives 0, 2, 4, 1, 3, 0, 2, so some cards share a value and equal keys are tested as
        // well.
        card->SetProgress(static_cast<int32_t>(i * 7 % 5));
        card->SetDatePublished(DateTime(2010 + static_cast<int>(i % 3), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i)));
        card->SetLastTimeOpened(DateTime(2013, 1 + static_cast<int>(i), 2));
        card->SetStatusFlag(ACard::WasUploadedToCloud, i % 2 == 0);
    }

    tree_->RebuildGroups();
    tree_->ChangeQueryRule(0, property);
    // A property that cannot group is tested once, as a plain sort.
    std::vector<CK> kinds{CK::None};
    if (property.CanGroup() == 1) kinds = tree_->CurrentQuery().GetAllowedCombineKinds(0, property);

    for (CK kind : kinds) {
        SCOPED_TRACE("combine kind " + std::to_string(static_cast<int>(kind)));
        if (kind != CK::None) tree_->SetGroupingCore(0, GroupingKindEnum::GroupAll, kind);
        const QueryRule& rule = *tree_->CurrentQuery().Rules[0];
        std::shared_ptr<CardGroup> root = tree_->Root();
        // Walk everything once, so stale entries are gone.
        Read(root, true);
        // Bound only after the walk, which may remove nodes from this very list.
        const auto& children = root->Children();
        ASSERT_FALSE(children.empty());
        int entries = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            const ACardTreeNode& node = *children[i];
            // Children are kept in ascending order even where the rule sorts descending, because
            // the reader turns round instead. So the sort order plays no part in this check.
            if (i + 1 < children.size() && node.HasKey() && children[i + 1]->HasKey()) {
                int order = property.Compare(node.Key(), children[i + 1]->Key(), rule.CombineKind());
                if (rule.Groups()) {
                    // Two groups with equal keys would be one group split in two, so the order
                    // must be strict here. Entries may well share a key.
                    EXPECT_LT(order, 0) << "groups " << i << " and " << i + 1;
                } else {
                    EXPECT_LE(order, 0) << "entries " << i << " and " << i + 1;
                }
            }
            if (node.IsGroup() && !node.HasKey()) {
                // A card without a value has no key to compare, so its group can only stand at the
                // end.
                EXPECT_EQ(i + 1, children.size()) << "the keyless group is last";
            }
            if (!node.IsGroup()) {
                ++entries;
                continue;
            }
            auto& group = static_cast<const CardGroup&>(node);
            for (const auto& child : group.Children()) {
                ++entries;
                // The groups hold entries directly, because only the default sort rule lies below
                // the tested level. With a second grouping level this cast would be wrong.
                const auto& entry = static_cast<const CardEntry&>(*child);
                GValue value = property.Get(*entry.Card());
                // The keyless group may hold only cards with no value at all or with an empty
                // list.
                if (!group.HasKey()) {
                    EXPECT_TRUE(value.IsNone() || (value.IsValues() && value.Values().empty()));
                    continue;
                }
                bool inGroup = false;
                std::vector<GValue> items;
                if (value.IsValues())
                    for (const SValue& item : value.Values()) items.emplace_back(item.value);
                else
                    items.push_back(value);
                for (const GValue& item : items)
                    inGroup |= property.Compare(property.GroupKey(item, rule.CombineKind()), group.Key(),
                                                rule.CombineKind()) == 0;
                EXPECT_TRUE(inGroup) << entry.Card()->Id() << " in " << group.GetDisplayName();
            }
        }
        // Seven texts and the empty card make at least 8 entries, so no card was lost. There may
        // be more where a card is filed in several groups.
        EXPECT_GE(entries, static_cast<int>(texts.size()) + 1);
    }
}

std::vector<std::string> ChoosableKeys() {
    std::vector<std::string> keys;
    for (const AProperty* property : PropertyRegistry::All())
        if (property->Key() != "key") keys.push_back(property->Key());
    return keys;
}

// The property's key becomes part of the test's name, so keys must be unique and hold only
// characters that GoogleTest allows in names.
INSTANTIATE_TEST_SUITE_P(Registry, EveryPropertyTest, ::testing::ValuesIn(ChoosableKeys()),
                         [](const auto& info) { return info.param; });

TEST(TextGroupKeyTest, TurkishUpperCasesTheDottedI) {
    Testing::CultureScope culture("tr-TR");
    // Under en-US the same title would be filed under a plain I. The first-letter key follows the
    // current culture, so groups made under one culture may not fit another.
    EXPECT_EQ(PropertyRegistry::Title().GroupKey(GValue("istanbul"), CK::Level1), GValue("\xC4\xB0"));
}

}  // namespace
}  // namespace Folionix
