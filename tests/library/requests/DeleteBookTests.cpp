/*
 * Runs the library's delete request for one book and checks what remains of its package directory,
 * its card and its cloud folder. The constructor adds the card and writes a small package, then
 * Delete() queues the request and runs it through env_ to its result. The tests vary the
 * connection level and whether the card points at a cloud folder, whose store refuses every
 * deletion.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/SFolder.h"
#include "library/requests/ALibrary.h"
#include "platform/FileSystem.h"
#include "tests/library/tree/CardTreeFixture.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/ConnectionScope.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "B635504400305000000";

// A cloud store whose deletions fail, as an unreachable drive would.
class RefusingStore : public IFolderStore {
public:
    // Counts the attempt before failing, so a test can tell a refused deletion from one never
    // tried. The error travels in the returned task instead of being thrown by the call.
    Task<void> DeleteFolderAsync(const SFolder&) override {
        ++deletions;
        return Task<void>::FromException(std::make_exception_ptr(std::runtime_error("drive unreachable")));
    }
    Task<std::vector<RemoteItem>> GetFolderItemsAsync(const SFolder&) override {
        return Task<std::vector<RemoteItem>>::FromResult({});
    }
    int deletions = 0;
};

class DeleteBookTest : public Testing::CardTreeFixture {
protected:
    DeleteBookTest() : book_(AddCard(kKey, "Title")) {
        fs::create_directories(Package());
        FileSystem::WriteFileAtomic(Package() / "BookManifest.json", std::string("{}"));
    }
    fs::path Package() const { return tree_->LibraryFolder().Path() / kKey; }
    bool Delete() { return env_.Run(tree_->Library().EnqueueDeleteBook(kKey)); }

    std::shared_ptr<ABookCard> book_;
};

TEST_F(DeleteBookTest, ABookOnlyOnTheDeviceLosesItsPackageAndItsCard) {
    Testing::ConnectionScope online(NetworkLevel::Free);
    // Taken as a baseline, so the checks hold whatever was counted before this test.
    const int64_t runs = Testing::ActionCount("rdb");
    EXPECT_TRUE(Delete());
    EXPECT_FALSE(fs::exists(Package()));
    EXPECT_FALSE(tree_->State().FindCard(kKey));
    EXPECT_EQ(Testing::ActionCount("rdb"), runs + 1);

    // A second run finds neither and still completes.
    EXPECT_TRUE(Delete());
    EXPECT_EQ(Testing::ActionCount("rdb"), runs + 2);
}

TEST_F(DeleteBookTest, AFailedCloudDeletionStillDeletesTheDeviceCopy) {
    Testing::ConnectionScope online(NetworkLevel::Free);
    auto store = std::make_shared<RefusingStore>();
    book_->SetRemoteFolder(SFolder(store, "cloud/" + std::string(kKey)));
    const int64_t cloudErrors = Testing::ActionCount("e56");
    EXPECT_TRUE(Delete());
    EXPECT_EQ(store->deletions, 1);
    EXPECT_EQ(Testing::ActionCount("e56"), cloudErrors + 1);
    // book_ still holds the card object, so its state can be read although the tree no longer
    // finds it.
    EXPECT_TRUE(book_->RemoteFolder().IsEmpty());
    EXPECT_FALSE(fs::exists(Package()));
    EXPECT_FALSE(tree_->State().FindCard(kKey));
}

TEST_F(DeleteBookTest, OfflineTheCloudFolderIsLeftForTheNextPass) {
    Testing::ConnectionScope offline(NetworkLevel::Disconnected);
    auto store = std::make_shared<RefusingStore>();
    book_->SetRemoteFolder(SFolder(store, "cloud/" + std::string(kKey)));
    EXPECT_TRUE(Delete());
    // Zero attempts shows the store was not asked at all, unlike the online case, which counts
    // one.
    EXPECT_EQ(store->deletions, 0);
    EXPECT_FALSE(fs::exists(Package()));
    EXPECT_FALSE(tree_->State().FindCard(kKey));
}

}  // namespace
}  // namespace Folionix
