/*
 * Checks how the place in the library is kept between starts: the query's rules, the path to the
 * open folder, the first visible tile and the opened keys, all as one JSON text. Some tests call
 * the text's writer and reader directly, others go through a tree and its file. The tree applies
 * the rules first and then looks for the path among the groups they make, so the cards must be
 * there before the text is loaded. Text that the reader refuses raises an exception, which the
 * tree's load turns into the default query at the root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "foundation/JsonParserException.h"
#include "library/cards/PropertyRegistry.h"
#include "library/tree/FolderTreeFile.h"
#include "platform/FileSystem.h"
#include "tests/library/tree/CardTreeFixture.h"

namespace Folionix {
namespace {

using Testing::Values;

class FolderTreeTest : public Testing::CardTreeFixture {
protected:
    // Two authors' groups, a book without authors in the keyless group.
    void AuthorsTree() {
        AddCard("ann", "T1", Values({"Smith, Ann"}));
        AddCard("john", "T2", Values({"Doe, John"}));
        AddCard("none", "T3");
        // The authors rule goes in front of the default one, so the root gets three groups: "Doe,
        // John" at 0, "Smith, Ann" at 1 and the keyless one at 2. A failed assertion here ends
        // only this helper; the calling test runs on.
        ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Authors()));
    }

    // Loads the folder tree file as the library load does, with its fallback.
    void LoadFile(const std::string& text) {
        std::filesystem::create_directories(env_.LocalFolder() / "library");
        FileSystem::WriteFileAtomic(env_.LocalFolder() / "library" / std::string(CardTree::FolderTreeFileName), text);
        env_.Run(tree_->LoadLibraryFilesAsync());
    }
};

// A first visible tile of 0 and an empty set of opened keys are left out of the text, whereas the
// path is written even when it is empty.
TEST_F(FolderTreeTest, TheRootWithTheDefaultQueryWritesOnlyTheRulesAndAnEmptyPath) {
    EXPECT_EQ(*tree_->WriteFolderTree(),
              R"({"f_rules":[{"property":"d","sort":"descending","grouping":"noGrouping","combine":0}],)"
              R"("f_currentFolderPath":[]})");
}

TEST_F(FolderTreeTest, AFolderTheFirstVisibleTileAndTheOpenedKeysAreWrittenAndRestored) {
    AuthorsTree();
    tree_->OpenFolder(ChildGroup(tree_->Root(), 1));  // "Smith, Ann"
    tree_->SetFirstVisible(2);
    // Given out of order on purpose: the keys are kept as a sorted set, so the same state gives
    // the same text.
    tree_->SetOpenedKeys({"k2", "k1"});
    const std::string text = *tree_->WriteFolderTree();
    EXPECT_EQ(text,
              R"({"f_rules":[{"property":"A","sort":"ascending","grouping":"groupAll","combine":999999},)"
              R"({"property":"d","sort":"descending","grouping":"noGrouping","combine":0}],)"
              R"("f_currentFolderPath":[["A","Smith, Ann"]],"f_firstVisible":2,"f_opened":["k1","k2"]})");

    auto reopened = CardTree::Create(StorageFolder(env_.LocalFolder() / "other"));
    // The path is looked up among groups, so the cards must be registered before the text is
    // loaded; otherwise "Smith, Ann" would not be found and the root would stay open.
    for (const auto& card : tree_->State().EnumerateBookCards()) reopened->State().RegisterCard(card);
    reopened->LoadFolderTree(text);
    EXPECT_EQ(reopened->CurrentQuery().Rules.size(), 2u);
    EXPECT_EQ(Read(reopened->CurrentFolder()), std::vector<std::string>{"ann"});
    EXPECT_EQ(reopened->CurrentFolder()->FirstVisible, 2);
    EXPECT_EQ(reopened->OpenedKeys(), (std::set<std::string>{"k1", "k2"}));
    EXPECT_EQ(*reopened->WriteFolderTree(), text);
    // The tree goes first and the scheduler then runs, so that its waiting requests end while the
    // environment is still there.
    reopened.reset();
    env_.Scheduler().RunReady();
}

// The group of books without authors has no key, so its step in the path carries null, which must
// lead back to that group and not to one named by an empty string.
TEST_F(FolderTreeTest, AKeylessFolderIsWrittenWithNullAndOpenedAgain) {
    AuthorsTree();
    tree_->OpenFolder(ChildGroup(tree_->Root(), 2));
    const std::string text = *tree_->WriteFolderTree();
    EXPECT_NE(text.find(R"("f_currentFolderPath":[["A",null]])"), std::string::npos) << text;
    // Opening the folder has already raised events, so the list is emptied to count those of the
    // restoring alone.
    events_.clear();
    const size_t records = tree_->Undo().Records().size();
    tree_->LoadFolderTree(text);
    EXPECT_EQ(Read(tree_->CurrentFolder()), std::vector<std::string>{"none"});
    // Restoring raises each folder event once and records nothing to undo.
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "beforeFolderChange"), 1);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "afterFolderChange"), 1);
    EXPECT_EQ(tree_->Undo().Records().size(), records);
}

// The author in the path has no group, so the root stays open. The first visible tile is still
// taken over and applied to the root.
TEST_F(FolderTreeTest, APathThatNoLongerMatchesLeavesTheRootWithTheFirstVisibleRead) {
    AuthorsTree();
    tree_->LoadFolderTree(
        R"({"f_rules":[{"property":"A","sort":"ascending","grouping":"groupAll","combine":999999},)"
        R"({"property":"d","sort":"descending","grouping":"noGrouping","combine":0}],)"
        R"("f_currentFolderPath":[["A","Gone, Someone"]],"f_firstVisible":1})");
    EXPECT_EQ(tree_->CurrentFolder(), tree_->Root());
    EXPECT_EQ(tree_->Root()->FirstVisible, 1);
}

// Writing is not lossless here: a rule without a sort order comes back as a descending one.
TEST_F(FolderTreeTest, SortOrderNoneIsWrittenDescendingAndReadBackSo) {
    Query query;
    query.Rules.push_back(std::make_shared<const QueryRule>(PropertyRegistry::Title(), SortOrderEnum::None,
                                                           GroupingKindEnum::Disabled, CombineKindEnum::None));
    std::string text = WriteFolderTreeText(query, {}, 0, {});
    EXPECT_NE(text.find(R"("sort":"descending")"), std::string::npos);
    EXPECT_EQ(ReadFolderTreeText(text, CreateDefaultQuery()).query.Rules[0]->SortOrder(), SortOrderEnum::Descending);
}

// The root is already the current folder, and a null folder is ignored; neither call may raise an
// event or add an undo record.
TEST_F(FolderTreeTest, OpeningTheCurrentFolderDoesNothing) {
    tree_->OpenFolder(tree_->Root());
    tree_->OpenFolder(nullptr);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(tree_->Undo().Records().size(), 0u);
}

// A damaged file must never become the query: the library opens at the root
// with the default query, on this start and every later one.
struct BadFile {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    // The inside of the rules array, pasted between its brackets; an empty string gives an array
    // without rules.
    const char* rules;
    const char* message;
};

class BadFolderTreeTest : public FolderTreeTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFolderTreeTest, IsRefusedAndTheLibraryOpensWithTheDefaultQuery) {
    // Each case gets the same path of one step. It decides the outcome where there are no rules:
    // one step is longer than a query of none.
    const std::string text = std::string(R"({"f_rules":[)") + GetParam().rules + R"(],"f_currentFolderPath":[["A","Doe, John"]]})";
    try {
        ReadFolderTreeText(text, CreateDefaultQuery());
        FAIL() << "accepted";
    } catch (const JsonParserException& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
    AuthorsTree();
    // Takes the tree further from the default query, so that the single rule found after the load
    // shows the refused file led to a reset and did not just leave the query alone.
    ASSERT_TRUE(tree_->SetSortOrder(0, SortOrderEnum::Descending));
    LoadFile(text);
    EXPECT_EQ(RuleKeys(), std::vector<std::string>{"d"});
    EXPECT_EQ(tree_->CurrentFolder(), tree_->Root());
    EXPECT_EQ(Read(tree_->Root()).size(), 3u);
}

// Each case is wrong in one telling way and expects its own message. Names are compared with their
// case, so "Ascending" is refused. The combine value 4294967296 is 2 to the power of 32: cut to 32
// bits it would become 0, which is an accepted kind, so the range must be checked before the
// number is narrowed.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFolderTreeTest,
    ::testing::Values(
        BadFile{"WrongCaseSort",
                R"({"property":"A","sort":"Ascending","grouping":"groupAll","combine":999999},{"property":"d"})",
                "JSON: Unexpected value for sort order"},
        BadFile{"NoProperty", R"({"sort":"ascending","grouping":"noGrouping","combine":0})",
                "JSON: Missing property in query rule"},
        BadFile{"UnknownProperty", R"({"property":"zz","sort":"ascending"})", "JSON: Unexpected property in query rule"},
        BadFile{"GroupingLastRule", R"({"property":"A","sort":"ascending","grouping":"groupAll","combine":999999})",
                "JSON: Grouping last rule in query"},
        BadFile{"UnknownCombine",
                R"({"property":"A","sort":"ascending","grouping":"groupAll","combine":4294967296},{"property":"d"})",
                "JSON: Unexpected value for combine kind"},
        BadFile{"UnknownGrouping", R"({"property":"A","grouping":"all"})", "JSON: Unexpected value for grouping kind"},
        BadFile{"NoRulesForThePath", "", "JSON: Folder path longer than the query"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every query the card tree's members can make: the property at level 0,
// every property at level 1, then every grouping and combine kind they
// take at either level, in both sort orders. Each is written, read back as
// the same rules and written again as the same text.
std::string RulesText(const Query& query) {
    std::string text;
    for (const QueryRulePtr& rule : query.Rules) {
        // The file knows two sort orders; None is written as descending.
        const SortOrderEnum sort =
            rule->SortOrder() == SortOrderEnum::Ascending ? SortOrderEnum::Ascending : SortOrderEnum::Descending;
        text += rule->Property().Key() + "/" + std::to_string(static_cast<int32_t>(sort)) + "/" +
                std::to_string(static_cast<int32_t>(rule->GroupingKind())) + "/" +
                std::to_string(static_cast<int32_t>(rule->CombineKind())) + ";";
    }
    return text;
}

std::vector<Query> QueriesTheMembersMake(const AProperty& first) {
    // The empty choices stand for a caller who sets only the grouping, only the combine kind, or
    // neither.
    constexpr std::array<std::optional<GroupingKindEnum>, 3> groupings{std::nullopt, GroupingKindEnum::Disabled,
                                                                       GroupingKindEnum::GroupAll};
    constexpr std::array<std::optional<CombineKindEnum>, 6> combines{
        std::nullopt, CombineKindEnum::None, CombineKindEnum::Level1, CombineKindEnum::Level2, CombineKindEnum::Level3,
        CombineKindEnum::Unique};
    std::vector<Query> queries;
    Query start = CreateDefaultQuery();
    start.SetProperty(0, first);
    for (const AProperty* second : PropertyRegistry::All()) {
        Query two = start.Clone();
        // A query may have a single rule, and then there is no level 1 to set. The loop below is
        // bounded by the rule count for the same reason, and reaches at most levels 0 and 1.
        if (two.Rules.size() > 1) two.SetProperty(1, *second);
        for (size_t level = 0; level < std::min<size_t>(two.Rules.size(), 2); ++level)
            for (const auto& grouping : groupings)
                for (const auto& combine : combines) {
                    // Each variation starts from its own clone, so none builds on the one before.
                    // A level gives 3 groupings times 6 combine kinds times 2 sort orders, which
                    // is 36 queries, or 72 for two levels.
                    Query grouped = two.Clone();
                    grouped.SetGrouping(level, grouping, combine);
                    for (SortOrderEnum sort : {SortOrderEnum::Ascending, SortOrderEnum::Descending}) {
                        Query sorted = grouped.Clone();
                        sorted.SetSortOrder(level, sort);
                        queries.push_back(std::move(sorted));
                    }
                }
    }
    return queries;
}

class FolderTreeRoundTripTest : public ::testing::TestWithParam<const AProperty*> {};

TEST_P(FolderTreeRoundTripTest, EveryQueryTheMembersMakeReadsBackAsWritten) {
    for (const Query& query : QueriesTheMembersMake(*GetParam())) {
        const std::string text = WriteFolderTreeText(query, {}, 0, {});
        FolderTreeState read;
        // A query that cannot be read back is reported with its text and the loop goes on, so one
        // run shows all the failing queries.
        try {
            read = ReadFolderTreeText(text, CreateDefaultQuery());
        } catch (const std::exception& error) {
            ADD_FAILURE() << text << ": " << error.what();
            continue;
        }
        // Both comparisons are needed: a detail the writer drops would still give equal texts, and
        // only comparing the rules would show it.
        EXPECT_EQ(RulesText(read.query), RulesText(query)) << text;
        EXPECT_EQ(WriteFolderTreeText(read.query, {}, 0, {}), text);
    }
}

INSTANTIATE_TEST_SUITE_P(FirstLevels, FolderTreeRoundTripTest, ::testing::ValuesIn(PropertyRegistry::All()),
                         [](const ::testing::TestParamInfo<const AProperty*>& info) {
                             return "Property_" + info.param->Key();
                         });

// The reported case: a title level below a title level, grouped, survives
// the next start of the app.
TEST_F(FolderTreeTest, AGroupedLevelWithoutAKindLeftIsRestoredAtTheNextStart) {
    AddCard("a", "Alpha");
    AddCard("b", "Beta");
    ASSERT_TRUE(tree_->ChangeQueryRule(0, PropertyRegistry::Title()));
    ASSERT_TRUE(tree_->ChangeQueryRule(1, PropertyRegistry::Title()));
    // Asks for grouping together with combine kind 0, the pairing that must survive writing and
    // reading.
    ASSERT_TRUE(tree_->SetGrouping(1, "groupAll", 0));
    const std::string expected = RulesText(tree_->CurrentQuery());
    LoadFile(*tree_->WriteFolderTree());
    EXPECT_EQ(RulesText(tree_->CurrentQuery()), expected);
    const Query restored = tree_->CurrentQuery();
    // If the file were refused, the default query would be left with its one rule; this stops the
    // test before it reads a second one.
    ASSERT_GT(restored.Rules.size(), 1u);
    EXPECT_EQ(restored.Rules[1]->GroupingKind(), GroupingKindEnum::GroupAll);
}

// A kind the members never make is still taken as written.
TEST_F(FolderTreeTest, AnUnknownCombineKindIsTakenAsWritten) {
    const std::string text =
        R"({"f_rules":[{"property":"A","sort":"ascending","grouping":"groupAll","combine":7},)"
        R"({"property":"d","sort":"descending","grouping":"noGrouping","combine":0}],"f_currentFolderPath":[]})";
    FolderTreeState read = ReadFolderTreeText(text, CreateDefaultQuery());
    EXPECT_EQ(static_cast<int32_t>(read.query.Rules[0]->CombineKind()), 7);
    EXPECT_EQ(WriteFolderTreeText(read.query, {}, 0, {}), text);
}

// An empty rules array is an error even without a path, unlike a missing file, which simply gives
// the default query.
TEST_F(FolderTreeTest, AQueryWithoutRulesIsRefused) {
    EXPECT_THROW(ReadFolderTreeText(R"({"f_rules":[]})", CreateDefaultQuery()), JsonParserException);
}

TEST_F(FolderTreeTest, WithoutAFileTheLibraryOpensAtTheRootWithTheDefaultQuery) {
    AddCard("a", "A");
    env_.Run(tree_->LoadLibraryFilesAsync());
    EXPECT_EQ(RuleKeys(), std::vector<std::string>{"d"});
    EXPECT_EQ(Read(tree_->Root()), std::vector<std::string>{"a"});
}

TEST_F(FolderTreeTest, TheDelayedSaveWritesTheFile) {
    AuthorsTree();
    tree_->OpenFolder(ChildGroup(tree_->Root(), 0));
    // Goes past the delay of the save; the scheduler then runs whatever became ready, so the file
    // is complete when it is read.
    env_.Scheduler().AdvanceBy(std::chrono::seconds(16));
    env_.Scheduler().RunReady();
    EXPECT_EQ(FileSystem::ReadFile(env_.LocalFolder() / "library" / std::string(CardTree::FolderTreeFileName)),
              *tree_->WriteFolderTree());
}

}  // namespace
}  // namespace Folionix
