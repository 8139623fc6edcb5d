/*
 * Checks that marks added or deleted through a card's wrap reach the marks file in the book's
 * package folder. A test changes marks, waits for the tree's requests to finish, and then reads
 * the file back or looks at the card's error flag. The save needs the package folder to exist, so
 * the first test creates it and the second leaves it out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "library/marks/MarkCollection.h"
#include "library/requests/ALibrary.h"
#include "library/script/CardWrap.h"
#include "platform/FileSystem.h"
#include "tests/library/tree/CardTreeFixture.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "B635504400305000000";
constexpr const char* kFirst = "lmr://Section1.xhtml@/2:0-/2:5";
constexpr const char* kSecond = "lmr://Section1.xhtml@/4:0-/4:5";

class SaveMarksTest : public Testing::CardTreeFixture {
protected:
    SaveMarksTest() : book_(AddCard(kKey, "Title")), wrap_(book_->Wrap()) {
        book_->SetMarks(std::make_shared<ABookCard::MarkList>(), std::vector<std::string>{"Section1.xhtml"});
    }

    fs::path Package() const { return tree_->LibraryFolder().Path() / kKey; }

    std::optional<MarkList> Stored() {
        return env_.Run(MarkCollection::LoadAsync(StorageFolder(Package()), std::nullopt));
    }

    std::shared_ptr<ABookCard> book_;
    std::shared_ptr<CardWrap> wrap_;
};

TEST_F(SaveMarksTest, EveryChangeReachesTheMarksFileOfThePackage) {
    fs::create_directories(Package());
    // Added in reverse on purpose: the stored list starts with the mark at /2, so its order
    // follows the place in the text and not the order of adding.
    wrap_->AddMark(*tree_, kSecond, "1", "second", std::nullopt);
    wrap_->AddMark(*tree_, kFirst, std::nullopt, "first", std::nullopt);
    env_.Run(tree_->FinishRequestsAsync());

    std::optional<MarkList> stored = Stored();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0]->Id(), kFirst);
    EXPECT_EQ((*stored)[1]->Quote(), "second");
    EXPECT_FALSE(book_->HasStatusFlag(ACard::SyncError_SyncMarks));

    env_.Run(wrap_->DeleteMarkAsync(*tree_, *wrap_->GetMark(0)));
    env_.Run(tree_->FinishRequestsAsync());
    stored = Stored();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);  // the tombstone is kept for the other copies
    EXPECT_TRUE((*stored)[0]->IsDeleted());
}

// The failed save does not surface while waiting for the requests; the flag on the card is what
// tells of it.
TEST_F(SaveMarksTest, AMissingPackageFailsTheSaveAndFlagsTheBook) {
    wrap_->AddMark(*tree_, kFirst, "1", "first", std::nullopt);
    env_.Run(tree_->FinishRequestsAsync());
    EXPECT_FALSE(fs::exists(Package() / "Marks.json"));
    EXPECT_TRUE(book_->HasStatusFlag(ACard::SyncError_SyncMarks));
}

}  // namespace
}  // namespace Folionix
