/*
 * Checks how the library lets go of its cloud account and folder. Detaching works in two stages:
 * the call itself refuses or, when it goes ahead, clears the settings and signs out at once, while
 * the cards are reset later, in the task that LastDetach hands out. The tests therefore look at
 * the state both before and after that task has run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Settings.h"
#include "library/requests/LibraryRequests.h"
#include "tests/cloud/CloudLibraryFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using Testing::ActionCount;

class CloudDetachTest : public Testing::CloudLibraryFixture {
protected:
    void SignedInBefore() {
        AttachedBefore();
        Settings::SetString(CloudLibrary::ProviderIdKey, "provider", "");
        Settings::SetString(CloudLibrary::AccountIdKey, "account", "");
    }
};

TEST_F(CloudDetachTest, ALibraryThatIsNotAttachedHasNothingToDetach) {
    // The answer is true although nothing was done, so true means "not refused" and does not prove
    // that a detach took place.
    EXPECT_TRUE(Library().DetachFromArchive(false));
    EXPECT_EQ(ActionCount("dfar"), 0);
    EXPECT_TRUE(Library().signedOut.empty());
}

TEST_F(CloudDetachTest, ABusyQueueRefusesUnlessForced) {
    SignedInBefore();
    // The scheduler is not run after this, so the save stays in its queue and keeps the library
    // busy.
    Task<bool> save = Library().EnqueueSaveCardTree();  // a device-side save counts as well
    EXPECT_FALSE(Library().DetachFromArchive(false));
    EXPECT_TRUE(Library().IsAttached());
    EXPECT_EQ(Settings::GetString(CloudLibrary::AccountIdKey, ""), "account");
    EXPECT_EQ(ActionCount("dfar"), 0);

    EXPECT_TRUE(Library().DetachFromArchive(true));
    EXPECT_FALSE(Library().IsAttached());
    EXPECT_TRUE(Library().ArchiveFolder().IsEmpty());
    // The store is asked directly, because GetString would answer its default for a missing key
    // and for one that holds that same default.
    for (std::string_view key : {ALibrary::ArchiveFolderNameKey, CloudLibrary::ProviderIdKey, CloudLibrary::AccountIdKey})
        EXPECT_FALSE(env_.Settings().Get(SettingsStore::Container::Local, key)) << key;
    // The sign-out was given the stored ids, though their keys are gone by now.
    EXPECT_EQ(Library().signedOut, (std::vector<std::pair<std::string, std::string>>{{"provider", "account"}}));
    EXPECT_EQ(ActionCount("dfar"), 1);
    // Only the cloud queues are cancelled.
    EXPECT_FALSE(Library().Queue(RequestKind::SaveCardTree).Requests().front()->IsCancelled());
}

TEST_F(CloudDetachTest, TheCardsForgetTheirCloudStateOnceTheCancelledRequestsHaveEnded) {
    SignedInBefore();
    // The three cards cover the three outcomes: one on both sides keeps only its offline flag, a
    // local one is left as it was, and one without a local copy leaves the tree.
    auto uploaded = AddCard("uploaded", ACard::IsAvailableOffLine | ACard::WasUploadedToCloud | ACard::SyncError_UploadBook);
    auto local = AddCard("local", ACard::IsAvailableOffLine);
    auto cloudOnly = AddCard("cloud", ACard::IsFoundOnCloud | ACard::WasUploadedToCloud);
    // Both folders exist beforehand, so a missing metadata file for "local" means that it was not
    // saved, not that it had nowhere to go.
    for (const char* key : {"uploaded", "local"}) std::filesystem::create_directories(env_.LocalFolder() / "library" / key);
    uploaded->SetRemoteFolder(SFolder(Library().shared_from_this(), "remote-uploaded"));
    uploaded->SetRemoteManifestItem(SFile("manifest"));
    // This gives the detach a cloud request to cancel and wait for.
    Task<bool> download = Library().EnqueueDownloadFromLibrary("cloud");

    ASSERT_TRUE(Library().DetachFromArchive(true));
    // The download has not ended yet: nothing is reset under it.
    EXPECT_TRUE(uploaded->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_NE(Tree().State().FindCard("cloud"), nullptr);

    env_.Run(Library().LastDetach());
    EXPECT_TRUE(download.IsDone());
    EXPECT_EQ(uploaded->StatusFlags(), ACard::IsAvailableOffLine);
    EXPECT_TRUE(uploaded->RemoteFolder().IsEmpty());
    EXPECT_TRUE(uploaded->RemoteManifestItem().IsEmpty());
    EXPECT_EQ(local->StatusFlags(), ACard::IsAvailableOffLine);
    EXPECT_EQ(Tree().State().FindCard("cloud"), nullptr);
    EXPECT_NE(Tree().State().FindCard("local"), nullptr);
    // The uploaded card's file is saved again, the local one's is not.
    env_.Scheduler().RunReady();
    EXPECT_TRUE(std::filesystem::exists(env_.LocalFolder() / "library" / "uploaded" / "BookMetadata.json"));
    EXPECT_FALSE(std::filesystem::exists(env_.LocalFolder() / "library" / "local" / "BookMetadata.json"));
    // The whole reset raises a single event, though it changed one card and removed another.
    EXPECT_EQ(events_, std::vector<std::string>{"datachange"});
}

}  // namespace
}  // namespace Folionix
