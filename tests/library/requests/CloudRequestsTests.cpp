/*
 * Drives the library's cloud requests from end to end: marks with their voice notes, the book
 * card, downloads and uploads. The fixture builds a CardTree whose library is a RecordingLibrary
 * over a FakeCloud, and the cloud is a plain folder, so both sides are prepared and inspected as
 * files. A typical test registers a card, enqueues a request by key, runs it with env_.Run and
 * then checks files, the card's status flags, the recorded cloud calls and the action counts.
 * Counts are compared with a value taken just before the request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Import.h"
#include "foundation/JsonParser.h"
#include "library/cards/ABookCard.h"
#include "library/marks/BookLocation.h"
#include "library/marks/MarkCard.h"
#include "library/marks/MarkCollection.h"
#include "library/package/BookPackage.h"
#include "library/requests/ALibrary.h"
#include "library/requests/CloudRequests.h"
#include "library/tree/CardTree.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/library/requests/RecordingCloud.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/ConnectionScope.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using MarkCollection::VoiceRecordAction;
using MarkCollection::VoiceRecordActionType;
using Testing::FakeCloud;
using Testing::RecordingLibrary;

// Has the form of a digest key. That decides the path taken below: such a book is downloaded by
// converting its source again, while one with a time key is copied whole.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// Lies before kSecond in the same section, which is why merged lists are expected in the order
// kFirst, kSecond.
constexpr const char* kFirst = "lmr://Section1.xhtml@/2:0-/2:5";
constexpr const char* kSecond = "lmr://Section1.xhtml@/4:0-/4:5";

// Creates a mark whose times are counted from a fixed date, so merging does not depend on the
// clock. Its Id() is the location, which is what Ids() is compared with.
std::shared_ptr<MarkCard> Mark(const char* location, std::optional<std::string> note, int seconds) {
    auto mark = MarkCard::Create(location, "1", "quote", std::move(note));
    mark->SetTime(DateTime(2020, 1, 1) + std::chrono::seconds(seconds));
    mark->SetDateModified(DateTime(2020, 1, 1) + std::chrono::seconds(seconds));
    return mark;
}

class CloudRequestsTest : public ::testing::Test {
protected:
    CloudRequestsTest() {
        cloud_->root = env_.LocalFolder() / "cloud";
        fs::create_directories(cloud_->root);
        // The tree gets a factory instead of a library, because the library needs the tree's weak
        // pointer, folder and scheduler. The lambda holds its own share of cloud_, so the fake
        // lives as long as the library may call it.
        tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"),
                                 [cloud = cloud_](std::weak_ptr<CardTree> owner, StorageFolder folder,
                                                  std::shared_ptr<IScheduler> scheduler) {
                                     return std::make_shared<RecordingLibrary>(owner, folder, scheduler, cloud);
                                 });
        // The same library the tree holds, kept under its test type to reach errors, CloseArchive
        // and CancelRequests.
        library_ = std::dynamic_pointer_cast<RecordingLibrary>(tree_->LibraryPtr());
    }
    // Drops the extra reference first, so that resetting the tree can release the library too.
    // Whatever is then still ready runs while env_ and its scheduler exist; the members would be
    // destroyed too late for that.
    ~CloudRequestsTest() override {
        library_.reset();
        tree_.reset();
        env_.Scheduler().RunReady();
    }

    fs::path Package() const { return tree_->LibraryFolder().Path() / kKey; }
    fs::path CloudFolder() const { return cloud_->root / kKey; }

    // A book on the device that was uploaded to the cloud.
    std::shared_ptr<ABookCard> AddBook(bool inCloud = true) {
        auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), kKey);
        card->SetTitle("Title");
        card->SetDateModified(DateTime(2014, 1, 1));
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        // Set even when inCloud is false. The card then claims an upload of which the cloud holds
        // nothing, the state SavingTheCardWithoutACloudPackageFailsAndFlagsTheCard needs.
        card->SetStatusFlag(ACard::WasUploadedToCloud, true);
        // Requests name a book by its key, so the card has to be registered before anything is
        // enqueued for it.
        tree_->State().RegisterCard(card);
        fs::create_directories(Package());
        if (inCloud) {
            // An uploaded package: its manifest and its card file.
            fs::create_directories(CloudFolder());
            FileSystem::WriteFileAtomic(CloudFolder() / "BookManifest.json", R"({"title":"Title"})");
            FileSystem::WriteFileAtomic(CloudFolder() / "BookMetadata.json", card->ToJson());
        }
        return card;
    }

    void WriteMarks(const fs::path& folder, const MarkList& marks) {
        FileSystem::WriteFileAtomic(folder / "Marks.json", WriteMarksText(marks));
    }
    // A folder without marks reads as an empty list, so a test that needs to know the file is
    // absent checks Marks.json itself.
    MarkList ReadMarks(const fs::path& folder) {
        auto marks = env_.Run(MarkCollection::LoadAsync(StorageFolder(folder), std::nullopt));
        return marks ? *marks : MarkList();
    }
    static std::vector<std::string> Ids(const MarkList& marks) {
        std::vector<std::string> ids;
        for (const auto& mark : marks) ids.push_back(mark->Id());
        return ids;
    }

    // Passes false as second argument; the tests that use it have the marks in files already.
    // Where marks held by the card must first reach the device, EnqueueSaveMarks is called
    // directly with true.
    bool SaveMarks(bool localOnly = false) {
        return env_.Run(tree_->LibraryPtr()->EnqueueSaveMarks(kKey, false, localOnly));
    }

    // Declared first, so it is ready when the constructor asks for its folder and outlives the
    // other members.
    Testing::TestEnvironment env_;
    Testing::ConnectionScope connection_{NetworkLevel::Free};
    std::shared_ptr<FakeCloud> cloud_ = std::make_shared<FakeCloud>();
    std::shared_ptr<CardTree> tree_;
    std::shared_ptr<RecordingLibrary> library_;
};

// ---- Marks

TEST_F(CloudRequestsTest, MarksOnlyOnTheDeviceGoUpWithTheirVoiceNotes) {
    AddBook();
    WriteMarks(Package(), {Mark(kFirst, "note", 0)});
    FileSystem::WriteFileAtomic(Package() / GetVoiceNoteFileName(kFirst), "mp3");
    // The two counters tell the directions apart: sending marks up adds to rsma, bringing them
    // down adds to rsmd. Checking both proves that nothing went the other way.
    const int64_t up = Testing::ActionCount("rsma"), down = Testing::ActionCount("rsmd");

    EXPECT_TRUE(SaveMarks());
    EXPECT_EQ(Ids(ReadMarks(CloudFolder())), std::vector<std::string>{kFirst});
    // The recording is found by a file name derived from the mark's location, so it must arrive
    // under the same name.
    EXPECT_TRUE(fs::exists(CloudFolder() / GetVoiceNoteFileName(kFirst)));
    EXPECT_EQ(Testing::ActionCount("rsma"), up + 1);
    EXPECT_EQ(Testing::ActionCount("rsmd"), down);
}

TEST_F(CloudRequestsTest, MarksOnlyInTheCloudComeDownWithTheirVoiceNotes) {
    AddBook();
    // The device has a package folder but no marks file, so the cloud's list is taken over as it
    // is.
    WriteMarks(CloudFolder(), {Mark(kFirst, "note", 0)});
    FileSystem::WriteFileAtomic(CloudFolder() / GetVoiceNoteFileName(kFirst), "mp3");
    const int64_t up = Testing::ActionCount("rsma"), down = Testing::ActionCount("rsmd");

    EXPECT_TRUE(SaveMarks());
    EXPECT_EQ(Ids(ReadMarks(Package())), std::vector<std::string>{kFirst});
    EXPECT_TRUE(fs::exists(Package() / GetVoiceNoteFileName(kFirst)));
    EXPECT_EQ(Testing::ActionCount("rsmd"), down + 1);
    EXPECT_EQ(Testing::ActionCount("rsma"), up);
}

TEST_F(CloudRequestsTest, LocalOnlyOrWithoutSyncTheMarksStayOnTheDevice) {
    auto card = AddBook();
    // The marks are in the card and not yet in a file; the save has to write Marks.json first.
    card->SetMarks(std::make_shared<MarkList>(MarkList{Mark(kFirst, std::nullopt, 0)}), std::nullopt);
    EXPECT_TRUE(env_.Run(tree_->LibraryPtr()->EnqueueSaveMarks(kKey, true, true)));
    EXPECT_EQ(Ids(ReadMarks(Package())), std::vector<std::string>{kFirst});
    // Not even the check for the cloud package may be made.
    EXPECT_TRUE(cloud_->calls.empty());

    // Switching sync off must act like localOnly, although this save does not ask for it.
    tree_->LibraryPtr()->SetSynchronizationEnabled(false);
    EXPECT_TRUE(SaveMarks());
    EXPECT_TRUE(cloud_->calls.empty());
    EXPECT_FALSE(fs::exists(CloudFolder() / "Marks.json"));
}

// The app is going away: the saves of marks still queued run at once and
// keep to the device, also the repeat a save asked for twice queues, and
// nothing is left in any queue.
TEST_F(CloudRequestsTest, FinishingTheRequestsKeepsTheQueuedMarksSavesOnTheDevice) {
    auto card = AddBook();
    card->SetMarks(std::make_shared<MarkList>(MarkList{Mark(kFirst, std::nullopt, 0)}), std::nullopt);
    ALibrary& library = *tree_->LibraryPtr();
    // The task is kept so that its own result can be checked once the queues are finished.
    Task<bool> save = library.EnqueueSaveMarks(kKey, true, false);
    (void)library.EnqueueSaveMarks(kKey, true, false);
    (void)library.EnqueueSaveLibraryMetadata();
    (void)library.EnqueueSaveLibraryMetadata();

    // Finishing has to complete the queued save as well: running that task afterwards must give
    // true, not a cancellation.
    EXPECT_TRUE(env_.Run(library.FinishAllRequestsAsync()));
    EXPECT_TRUE(env_.Run(save));
    EXPECT_EQ(Ids(ReadMarks(Package())), std::vector<std::string>{kFirst});
    EXPECT_TRUE(cloud_->calls.empty());
    EXPECT_FALSE(fs::exists(CloudFolder() / "Marks.json"));
    // Goes through the kinds by number, so a newly added kind of request is checked without a
    // change here.
    for (size_t kind = 0; kind < RequestKindCount; ++kind)
        EXPECT_EQ(library.Queue(static_cast<RequestKind>(kind)).Count(), 0u) << "queue " << kind;
}

TEST_F(CloudRequestsTest, FinishRequestsSavesTheQueuedMarksOnTheDeviceOnly) {
    auto card = AddBook();
    card->SetMarks(std::make_shared<MarkList>(MarkList{Mark(kFirst, std::nullopt, 0)}), std::nullopt);
    Task<bool> save = tree_->LibraryPtr()->EnqueueSaveMarks(kKey, true, false);
    // The same promise as in the test before, reached through the tree instead of the library.
    EXPECT_TRUE(env_.Run(tree_->FinishRequestsAsync()));
    EXPECT_TRUE(env_.Run(save));
    EXPECT_EQ(Ids(ReadMarks(Package())), std::vector<std::string>{kFirst});
    EXPECT_TRUE(cloud_->calls.empty());
}

TEST_F(CloudRequestsTest, BothSidesAreMergedAndTheCardKeepsTheMergedList) {
    auto card = AddBook();
    card->SetMarks(std::make_shared<MarkList>(MarkList{Mark(kFirst, std::nullopt, 0)}), std::nullopt);
    WriteMarks(Package(), *card->Marks());
    // Each side now holds a mark the other lacks, so taking either list whole would lose one.
    WriteMarks(CloudFolder(), {Mark(kSecond, std::nullopt, 5)});

    EXPECT_TRUE(SaveMarks());
    const std::vector<std::string> both{kFirst, kSecond};
    EXPECT_EQ(Ids(ReadMarks(Package())), both);
    EXPECT_EQ(Ids(ReadMarks(CloudFolder())), both);
    // The card must show the merged list too; otherwise a later save from the card could remove
    // the mark that came from the cloud.
    EXPECT_EQ(Ids(*card->Marks()), both);
}

TEST_F(CloudRequestsTest, AVoiceNoteThatFailedToMoveIsSentAtTheNextSave) {
    auto card = AddBook();
    const std::string recording = GetVoiceNoteFileName(kFirst);
    WriteMarks(Package(), {Mark(kFirst, "voice", 0), Mark(kSecond, std::nullopt, 5)});
    // The cloud lacks the mark with the recording, so the merge asks for its upload, and that
    // upload is made to fail.
    WriteMarks(CloudFolder(), {Mark(kSecond, std::nullopt, 5)});
    FileSystem::WriteFileAtomic(Package() / recording, "mp3");
    cloud_->failingUploads.insert(recording);

    // The save still succeeds, because the marks themselves agree on both sides. The recording
    // left behind shows in the sync error flag alone.
    EXPECT_TRUE(SaveMarks());
    EXPECT_FALSE(fs::exists(CloudFolder() / recording));
    EXPECT_EQ(ReadMarks(CloudFolder()).size(), 2u);  // the marks agree now
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncError_SyncMarks));

    // The marks no longer differ, so no merge asks for the file again.
    cloud_->failingUploads.clear();
    // The second attempt therefore depends on what the first one stored in the package.
    EXPECT_TRUE(SaveMarks());
    EXPECT_TRUE(fs::exists(CloudFolder() / recording));
    // The list of pending actions is removed once nothing is left to do, and the error flag goes
    // with it.
    EXPECT_FALSE(fs::exists(Package() / PendingVoiceActionsFileName));
    EXPECT_FALSE(card->HasStatusFlag(ACard::SyncError_SyncMarks));
}

TEST_F(CloudRequestsTest, SwitchingSyncOffStillWritesTheMarksOnTheDevice) {
    auto card = AddBook();
    card->SetMarks(std::make_shared<MarkList>(MarkList{Mark(kFirst, std::nullopt, 0)}), std::nullopt);
    Task<bool> save = tree_->LibraryPtr()->EnqueueSaveMarks(kKey, true, false);
    // Comes after the save was enqueued, so a request accepted with sync on meets the switch on
    // its way.
    tree_->LibraryPtr()->SetSynchronizationEnabled(false);
    // The result is not checked: what counts is that the mark reaches the device and not the
    // cloud.
    env_.Run(save);
    env_.Run(tree_->FinishRequestsAsync());
    EXPECT_EQ(Ids(ReadMarks(Package())), std::vector<std::string>{kFirst});
    EXPECT_FALSE(fs::exists(CloudFolder() / "Marks.json"));
}

// ---- Voice-note actions

TEST_F(CloudRequestsTest, VoiceActionsRunInOrderAndAFailureDoesNotStopTheRest) {
    auto card = AddBook();
    // The actions are applied directly and not through a request, so the test itself has the card
    // look up its cloud package first.
    ASSERT_TRUE(env_.Run(card->CheckCloudPackageAsync()));
    const std::string second = GetVoiceNoteFileName(kSecond);
    FileSystem::WriteFileAtomic(Package() / second, "mp3");
    // An empty list of actions is allowed and reports no failures.
    EXPECT_TRUE(env_.Run(ApplyVoiceRecordActionsAsync({}, StorageFolder(Package()), card)).empty());

    std::vector<VoiceRecordAction> actions{
        {VoiceRecordActionType::DeleteFromLibrary, kFirst},    // already gone: nothing to do
        {VoiceRecordActionType::DownloadFromLibrary, kFirst},  // not in the cloud: fails
        {VoiceRecordActionType::UploadToLibrary, kSecond},
    };
    // The failing download stands in the middle, so the upload after it proves that the run goes
    // on.
    auto failed = env_.Run(ApplyVoiceRecordActionsAsync(actions, StorageFolder(Package()), card));
    // Just the failed action is returned, for a later attempt. Deleting a recording that is
    // already gone counts as done.
    EXPECT_EQ(failed, (std::vector<VoiceRecordAction>{actions[1]}));
    EXPECT_TRUE(fs::exists(CloudFolder() / second));
    // Counted from the start of the test: three actions lead to one touch in all, not one for
    // each.
    EXPECT_EQ(cloud_->touches, 1);

    auto removed = env_.Run(ApplyVoiceRecordActionsAsync(
        {{VoiceRecordActionType::DeleteFromLibrary, kSecond}, {VoiceRecordActionType::DeleteFromDevice, kSecond}},
        StorageFolder(Package()), card));
    EXPECT_TRUE(removed.empty());
    // Holds one name, so the earlier deletion of kFirst did not record a deletion either.
    EXPECT_EQ(cloud_->deleted, std::vector<std::string>{second});
    EXPECT_FALSE(fs::exists(Package() / second));
}

// ---- The card in the cloud

TEST_F(CloudRequestsTest, SavingTheCardSendsThePendingCoverBeforeTheCardFile) {
    auto card = AddBook();
    card->SetCoverPageImage("cover.jpg");
    card->SetStatusFlag(ACard::CoverPageImageNotUploaded, true);
    FileSystem::WriteFileAtomic(Package() / "cover.jpg", "jpg");
    cloud_->failingUploads.insert("cover.jpg");
    // Kept to prove below that the failed attempt left the cloud's card file as it was.
    const std::string cloudCard = FileSystem::ReadFile(CloudFolder() / "BookMetadata.json");

    // The cover fails, so the request fails before it writes the card. Otherwise the cloud would
    // hold a card that names a cover it does not have.
    EXPECT_FALSE(env_.Run(tree_->LibraryPtr()->EnqueueSaveBookCardInLibrary(kKey)));
    EXPECT_TRUE(card->HasStatusFlag(ACard::CoverPageImageNotUploaded));
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncError_SaveBookCard));
    EXPECT_EQ(FileSystem::ReadFile(CloudFolder() / "BookMetadata.json"), cloudCard) << "the card file stays as it was";
    EXPECT_EQ(library_->errors.size(), 1u);

    cloud_->failingUploads.clear();
    // Clears the calls of the first attempt, as the list below is compared in full.
    cloud_->calls.clear();
    EXPECT_TRUE(env_.Run(tree_->LibraryPtr()->EnqueueSaveBookCardInLibrary(kKey)));
    EXPECT_FALSE(card->HasStatusFlag(ACard::CoverPageImageNotUploaded));
    EXPECT_FALSE(card->HasStatusFlag(ACard::SyncError_SaveBookCard));
    // The order is the point: the pending cover goes up first and the card file comes last.
    EXPECT_EQ(cloud_->calls, (std::vector<std::string>{"check", "upload cover.jpg", "check", "write BookMetadata.json"}));
}

TEST_F(CloudRequestsTest, SavingTheCardWithoutACloudPackageFailsAndFlagsTheCard) {
    auto card = AddBook(false);
    const int64_t before = Testing::ActionCount("e118");
    // The request must not create a package just to hold the card. It counts e118, flags the card
    // and reports one error.
    EXPECT_FALSE(env_.Run(tree_->LibraryPtr()->EnqueueSaveBookCardInLibrary(kKey)));
    EXPECT_EQ(Testing::ActionCount("e118"), before + 1);
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncError_SaveBookCard));
    ASSERT_EQ(library_->errors.size(), 1u);
    EXPECT_EQ(library_->errors[0], std::string("Error in the cloud - ") + kKey);
}

TEST_F(CloudRequestsTest, ACloudPackageThatLostItsCardFileGetsItWithTheNextSave) {
    auto card = AddBook();
    // The manifest remains, and that is enough for the folder to count as a package; no e118 is
    // counted and the card file is written anew.
    fs::remove(CloudFolder() / "BookMetadata.json");
    const int64_t before = Testing::ActionCount("e118");
    EXPECT_TRUE(env_.Run(tree_->LibraryPtr()->EnqueueSaveBookCardInLibrary(kKey)));
    EXPECT_EQ(Testing::ActionCount("e118"), before);
    EXPECT_TRUE(fs::exists(CloudFolder() / "BookMetadata.json"));
    EXPECT_FALSE(card->HasStatusFlag(ACard::SyncError_SaveBookCard));
}

TEST_F(CloudRequestsTest, ACloudOnlyBookWithAManifestOnlyGetsACardThatIsWrittenBack) {
    fs::create_directories(CloudFolder());
    FileSystem::WriteFileAtomic(CloudFolder() / "BookManifest.json", R"({"title":"From the manifest"})");
    // Adds 1.234567 seconds, of which the card may keep 1.234.
    const DateTime remoteTime = DateTime(2021, 5, 1) + std::chrono::microseconds(1234567);

    // No card is registered for the key, so the request has to make one from the manifest and also
    // write the card file the cloud lacks.
    EXPECT_TRUE(env_.Run(tree_->LibraryPtr()->EnqueueLoadCardFromLibrary(
        kKey, SFolder(nullptr, CloudFolder().string()), remoteTime)));
    auto card = std::dynamic_pointer_cast<ABookCard>(tree_->State().FindCard(kKey));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->Title(), "From the manifest");
    // The book is known but not on the device, so it must not be offered as available offline.
    EXPECT_FALSE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_TRUE(card->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsFoundOnCloud));
    EXPECT_EQ(card->Time(), card->Time().TruncatedToMilliseconds());
    EXPECT_TRUE(fs::exists(CloudFolder() / "BookMetadata.json"));
}

// A drive answers dates finer than the millisecond. The card keeps whole
// milliseconds, as its file on the device does: read back, the file holds
// the same dates, and loading the same date again changes nothing (else
// every pass would find the card changed and save it once more).
TEST_F(CloudRequestsTest, ADriveDateFinerThanAMillisecondIsCutToTheCardFilesPrecision) {
    // The fraction is 0.1234567 seconds: 123456 microseconds and 7 ticks of 100 nanoseconds. Cut
    // to milliseconds, 0.123 remains.
    const DateTime remoteTime = DateTime(2021, 5, 1, 10, 20, 30) + std::chrono::microseconds(123'456) + TimeSpan(7);
    // Guards the test itself: with a date already in whole milliseconds the checks below would
    // prove nothing.
    ASSERT_NE(remoteTime, remoteTime.TruncatedToMilliseconds());
    auto written = ABookCard::CreateBookCard(tree_->LibraryPtr(), kKey);
    written->SetTitle("From the cloud");
    written->SetTime(DateTime(2020, 3, 4, 5, 6, 7) + std::chrono::milliseconds(89));
    fs::create_directories(CloudFolder());
    FileSystem::WriteFileAtomic(CloudFolder() / "BookManifest.json", R"({"title":"From the cloud"})");
    FileSystem::WriteFileAtomic(CloudFolder() / "BookMetadata.json", written->ToJson());

    EXPECT_TRUE(env_.Run(tree_->LibraryPtr()->EnqueueLoadCardFromLibrary(
        kKey, SFolder(nullptr, CloudFolder().string()), remoteTime)));
    auto card = std::dynamic_pointer_cast<ABookCard>(tree_->State().FindCard(kKey));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->DateModified(), remoteTime.TruncatedToMilliseconds());
    // The 89 milliseconds of the written time survive, so the cut is at the millisecond and not at
    // the second.
    EXPECT_EQ(card->Time(), written->Time());

    auto reread = ABookCard::CreateBookCard(tree_->LibraryPtr(), kKey);
    const std::string cardFile = card->ToJson();
    JsonParser parser(cardFile);
    ASSERT_TRUE(reread->ReadJson(parser));
    EXPECT_EQ(reread->DateModified(), card->DateModified());
    EXPECT_EQ(reread->Time(), card->Time());
    // False means that nothing changed, which is what keeps the next pass from saving the card
    // again.
    EXPECT_FALSE(card->UpdateFrom(*reread, remoteTime));
}

// A cancellation is no failure of the cloud: a reload cancelled while it
// writes the card file sets no sync error and tells the error rules nothing.
TEST_F(CloudRequestsTest, AReloadCancelledWhileItWritesTheCardFileFlagsNoSyncError) {
    auto card = AddBook();
    // Without its card file the cloud package gets one written during the load, and this is how
    // the test reaches beforeWrite.
    fs::remove(CloudFolder() / "BookMetadata.json");
    // Cancels the kind of request that is running at that moment, from inside its own write.
    cloud_->beforeWrite = [this](const std::string&) {
        (void)library_->CancelRequests(std::array{RequestKind::LoadCardFromLibrary}, std::nullopt);
    };
    const int64_t before = Testing::ActionCount("e60");
    EXPECT_TRUE(env_.Run(tree_->LibraryPtr()->EnqueueLoadCardFromLibrary(
        kKey, SFolder(nullptr, CloudFolder().string()), DateTime(2021, 5, 1))));
    // Proves that the write was reached; without this the checks for no error would pass for the
    // wrong reason.
    EXPECT_NE(std::find(cloud_->calls.begin(), cloud_->calls.end(), "write BookMetadata.json"), cloud_->calls.end());
    EXPECT_EQ(Testing::ActionCount("e60"), before);
    EXPECT_FALSE(card->HasStatusFlag(ACard::SyncError_SyncBookCard));
    EXPECT_TRUE(library_->errors.empty());
}

TEST_F(CloudRequestsTest, ACloudPackageWithoutManifestIsSetAside) {
    fs::create_directories(CloudFolder());
    const int64_t before = Testing::ActionCount("e110");
    // A cloud folder without a manifest is no usable book. It is renamed to .err, one error is
    // reported and no card is made.
    EXPECT_FALSE(env_.Run(tree_->LibraryPtr()->EnqueueLoadCardFromLibrary(
        kKey, SFolder(nullptr, CloudFolder().string()), DateTime(2021, 5, 1))));
    EXPECT_EQ(Testing::ActionCount("e110"), before + 1);
    EXPECT_NE(std::find(cloud_->calls.begin(), cloud_->calls.end(), "rename .err"), cloud_->calls.end());
    ASSERT_EQ(library_->errors.size(), 1u);
    EXPECT_EQ(library_->errors[0], std::string("BookManifest.json not found in the library for ") + kKey);
    EXPECT_FALSE(tree_->State().FindCard(kKey));
}

TEST_F(CloudRequestsTest, ALoadedCardFileUpdatesTheDeviceCard) {
    auto card = AddBook();
    auto remote = ABookCard::CreateBookCard(tree_->LibraryPtr(), kKey);
    remote->SetTitle("Renamed elsewhere");
    FileSystem::WriteFileAtomic(CloudFolder() / "BookMetadata.json", remote->ToJson());

    EXPECT_TRUE(env_.Run(tree_->LibraryPtr()->EnqueueLoadCardFromLibrary(
        kKey, SFolder(nullptr, CloudFolder().string()), DateTime(2021, 5, 1))));
    // The registered card is updated in place and not replaced, so whoever holds a pointer to it
    // sees the new title.
    EXPECT_EQ(tree_->State().FindCard(kKey), card);
    EXPECT_EQ(card->Title(), "Renamed elsewhere");

    // A file that cannot be read must leave the card as it was and set just the sync error.
    FileSystem::WriteFileAtomic(CloudFolder() / "BookMetadata.json", "not a card");
    EXPECT_FALSE(env_.Run(tree_->LibraryPtr()->EnqueueLoadCardFromLibrary(
        kKey, SFolder(nullptr, CloudFolder().string()), DateTime(2021, 6, 1))));
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncError_SyncBookCard));
    EXPECT_EQ(card->Title(), "Renamed elsewhere");
}

// ---- Downloads

class DownloadTest : public CloudRequestsTest {
protected:
    // A book known only from the cloud.
    std::shared_ptr<ABookCard> AddCloudBook(const std::string& key, const std::string& manifest) {
        // The card carries no offline flag and no package folder is made, so the device knows the
        // book by its card alone.
        auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), key);
        card->SetTitle("Title");
        card->SetStatusFlag(ACard::WasUploadedToCloud, true);
        tree_->State().RegisterCard(card);
        fs::create_directories(cloud_->root / key);
        FileSystem::WriteFileAtomic(cloud_->root / key / "BookManifest.json", manifest);
        FileSystem::WriteFileAtomic(cloud_->root / key / "BookMetadata.json", card->ToJson());
        return card;
    }
    bool Download(const std::string& key) { return env_.Run(tree_->LibraryPtr()->EnqueueDownloadFromLibrary(key)); }
};

TEST_F(DownloadTest, AnOlderPackageIsCopiedWholeFromTheCloud) {
    // A time key says nothing about the content, so such a package is copied with its sub-folders
    // and not converted again.
    const std::string key = "B635504400305000000";
    auto card = AddCloudBook(key, R"({"title":"Title","sections":["Section1.xhtml"]})");
    fs::create_directories(cloud_->root / key / "images");
    FileSystem::WriteFileAtomic(cloud_->root / key / "images" / "cover.jpg", "jpg");
    // A work folder a failed earlier try left behind does not block this one.
    fs::create_directories(tree_->LibraryFolder().Path() / (key + ".tmp"));
    const int64_t before = Testing::ActionCount("rdfa");

    EXPECT_TRUE(Download(key));
    EXPECT_TRUE(fs::exists(tree_->LibraryFolder().Path() / key / "images" / "cover.jpg"));
    // The copy is made in the .tmp folder, which must be gone once the package bears its final
    // name.
    EXPECT_FALSE(fs::exists(tree_->LibraryFolder().Path() / (key + ".tmp")));
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_EQ(card->DateModified(), DateTime(2022, 2, 2));
    EXPECT_EQ(Testing::ActionCount("rdfa"), before + 1);
}

TEST_F(DownloadTest, ABookNamedByItsDigestIsConvertedAgainFromItsSource) {
    // The manifest stores the name percent-encoded, while the file in the cloud is called "My
    // Book.epub"; the name has to be decoded before the lookup.
    auto card = AddCloudBook(kKey, R"({"title":"Title","sourceFileName":"My%20Book.epub"})");
    const std::vector<uint8_t> epub = Testing::SampleEpubBytes();
    FileSystem::WriteFileAtomic(CloudFolder() / "My Book.epub", std::span<const uint8_t>(epub));
    // Converting the source cannot bring back marks and recordings, so they have to be fetched
    // from the cloud separately.
    WriteMarks(CloudFolder(), {Mark(kFirst, "voice", 0)});
    FileSystem::WriteFileAtomic(CloudFolder() / GetVoiceNoteFileName(kFirst), "mp3");

    EXPECT_TRUE(Download(kKey));
    EXPECT_TRUE(fs::exists(Package() / "BookManifest.json"));
    EXPECT_EQ(Ids(ReadMarks(Package())), std::vector<std::string>{kFirst});
    EXPECT_TRUE(fs::exists(Package() / GetVoiceNoteFileName(kFirst)));
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_FALSE(card->HasStatusFlag(ACard::SyncError_DownloadBook));
    std::error_code error;
    // The folder the source was downloaded to must be left empty. With an error code, a missing
    // folder gives false and fails the check instead of throwing.
    EXPECT_TRUE(fs::is_empty(AppEnvironment::Current().DataFolder() / "DownloadTemp", error));
}

TEST_F(DownloadTest, ASourceNameFromTheCloudNeverLeavesItsFolder) {
    // The name would climb two folders up. The download must fail with one error and leave no
    // package folder behind.
    auto card = AddCloudBook(kKey, R"({"title":"Title","sourceFileName":"../../escape.epub"})");
    EXPECT_FALSE(Download(kKey));
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncError_DownloadBook));
    EXPECT_EQ(library_->errors.size(), 1u);
    EXPECT_FALSE(fs::exists(Package()));
}

TEST_F(DownloadTest, APackageAlreadyOnTheDeviceIsOnlyMarkedAvailable) {
    auto card = AddCloudBook(kKey, R"({"title":"Title"})");
    fs::create_directories(Package());
    const int64_t before = Testing::ActionCount("e115");
    // False here means that nothing was downloaded. It is no error to report: the card's offline
    // flag is put right and the existing folder stays.
    EXPECT_FALSE(Download(kKey));
    EXPECT_EQ(Testing::ActionCount("e115"), before + 1);
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_TRUE(library_->errors.empty());
}

TEST_F(DownloadTest, AClosedCloudLibraryRenamesNothing) {
    auto card = AddCloudBook(kKey, R"({"title":"Title"})");
    // The card already knows its cloud folder, so a rename would have a target if the request
    // tried one.
    card->SetRemoteFolder(SFolder(nullptr, CloudFolder().string()));
    library_->CloseArchive();
    const int64_t notOpen = Testing::ActionCount("e131"), unreachable = Testing::ActionCount("e120");
    EXPECT_FALSE(Download(kKey));
    // A closed library says nothing about the state of the package. If it were taken for a missing
    // manifest, good packages would be renamed to .err.
    EXPECT_EQ(Testing::ActionCount("e131"), notOpen + 1);
    EXPECT_EQ(Testing::ActionCount("e120"), unreachable + 1);
    EXPECT_EQ(std::count(cloud_->calls.begin(), cloud_->calls.end(), "rename .err"), 0);
    EXPECT_FALSE(card->HasStatusFlag(ACard::IsAvailableOffLine));
}

TEST_F(DownloadTest, ACloudFolderWithoutManifestIsSetAside) {
    auto card = AddCloudBook(kKey, R"({"title":"Title"})");
    // The library is open this time and the manifest really is gone, so the folder is set aside,
    // and exactly once.
    fs::remove(CloudFolder() / "BookManifest.json");
    EXPECT_FALSE(Download(kKey));
    EXPECT_EQ(std::count(cloud_->calls.begin(), cloud_->calls.end(), "rename .err"), 1);
}

// ---- Uploads

class UploadTest : public CloudRequestsTest {
protected:
    // A book package on the device that the cloud does not hold yet.
    std::shared_ptr<ABookCard> AddPackage(const std::string& key, const std::string& source = "book.epub") {
        auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), key);
        card->SetTitle("Title");
        // The flag for an uploaded book stays unset, so the request treats this package as new to
        // the cloud.
        card->SetStatusFlag(ACard::IsAvailableOffLine, true);
        tree_->State().RegisterCard(card);
        const fs::path package = tree_->LibraryFolder().Path() / key;
        fs::create_directories(package);
        // These bytes determine the key the package gets when it is uploaded; Digest() repeats
        // them and has to be changed together with them.
        FileSystem::WriteFileAtomic(package / source, "the book's bytes");
        FileSystem::WriteFileAtomic(package / "BookManifest.json",
                                    R"({"title":"Title","sourceFileName":")" + source + R"(","sections":["Section1.xhtml"]})");
        FileSystem::WriteFileAtomic(package / "Section1.xhtml", "<section><style id=\"lmz-original-css\">");
        return card;
    }
    bool Upload(const std::string& key) { return env_.Run(tree_->LibraryPtr()->EnqueueUploadToLibrary(key)); }
    // Lists the top level alone: a sub-folder appears by its name and its content has to be
    // checked separately.
    std::set<std::string> CloudNames(const std::string& key) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(cloud_->root / key)) names.insert(entry.path().filename().string());
        return names;
    }
    static std::string Digest() { return Import::ComputeMd5Hex(std::string_view("the book's bytes")); }
};

TEST_F(UploadTest, ADigestNamedPackageSendsOnlyTheFilesThatAreKept) {
    auto card = AddPackage(kKey);
    card->SetCoverPageImage("images/cover.jpg");
    card->SetCoverStamp(5);
    fs::create_directories(Package() / "images");
    FileSystem::WriteFileAtomic(Package() / "images" / "cover.jpg", "jpg");
    WriteMarks(Package(), {Mark(kFirst, "voice", 0)});
    FileSystem::WriteFileAtomic(Package() / "BookMetadata.json", card->ToJson());
    // The extension is in upper case on purpose, as recordings have to be recognised in any case.
    FileSystem::WriteFileAtomic(Package() / "Note.MP3", "mp3");
    const int64_t before = Testing::ActionCount("ruta");

    EXPECT_TRUE(Upload(kKey));
    // Section1.xhtml is missing from the set: a converted section can be made again from the
    // source and is not sent.
    EXPECT_EQ(CloudNames(kKey), (std::set<std::string>{"book.epub", "BookManifest.json", "Marks.json",
                                                       "BookMetadata.json", "Note.MP3", "images"}));
    EXPECT_TRUE(fs::exists(CloudFolder() / "images" / "cover.jpg"));
    // The upload goes through a .tmp folder in the cloud, which must not remain once the package
    // is complete.
    EXPECT_FALSE(fs::exists(cloud_->root / (std::string(kKey) + ".tmp")));
    EXPECT_TRUE(card->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_EQ(Testing::ActionCount("ruta"), before + 1);
}

TEST_F(UploadTest, AnOlderPackageIsNamedByItsDigestFirst) {
    auto card = AddPackage("B635504400305000000");
    EXPECT_TRUE(Upload("B635504400305000000"));
    EXPECT_EQ(card->Id(), Digest());
    // The card object stays and changes its key; the tree has to find it under the new key and no
    // longer under the old one.
    EXPECT_EQ(tree_->State().FindCard(Digest()), card);
    EXPECT_FALSE(tree_->State().FindCard("B635504400305000000"));
    EXPECT_TRUE(fs::is_directory(tree_->LibraryFolder().Path() / Digest()));
    EXPECT_TRUE(fs::exists(cloud_->root / Digest() / "book.epub"));
}

TEST_F(UploadTest, AnOlderPackageWhoseDigestTheCloudHoldsLeavesThatPackageAlone) {
    // Another device uploaded the book already; this device never synced.
    AddPackage("B635504400305000000");
    fs::create_directories(cloud_->root / Digest());
    // A manifest in the folder named by the digest makes it a package the cloud already holds.
    FileSystem::WriteFileAtomic(cloud_->root / Digest() / "BookManifest.json", R"({"title":"Title"})");
    FileSystem::WriteFileAtomic(cloud_->root / Digest() / "BookMetadata.json", "the other device's card");
    const int64_t before = Testing::ActionCount("e129");

    // True although nothing is sent: the book is in the cloud, which is what was asked for. The
    // package on the device is still renamed to its digest.
    EXPECT_TRUE(Upload("B635504400305000000"));
    EXPECT_EQ(Testing::ActionCount("e129"), before + 1);
    // No upload may even begin, or it could end by replacing the card file of the other device.
    EXPECT_EQ(std::count(cloud_->calls.begin(), cloud_->calls.end(), "create " + Digest() + ".tmp"), 0);
    EXPECT_EQ(FileSystem::ReadFile(cloud_->root / Digest() / "BookMetadata.json"), "the other device's card");
    EXPECT_TRUE(tree_->State().FindCard(Digest()));
    EXPECT_TRUE(fs::is_directory(tree_->LibraryFolder().Path() / Digest()));
}

TEST_F(UploadTest, ABookOnTheDeviceTwiceIsFoldedIntoOnePackageAndOneCard) {
    auto older = AddPackage("B635504400305000000");
    WriteMarks(tree_->LibraryFolder().Path() / "B635504400305000000", {Mark(kFirst, std::nullopt, 0)});
    // Holds the same bytes as the first package, so naming that one by its digest meets a folder
    // and a card that exist already.
    auto kept = AddPackage(Digest());
    WriteMarks(tree_->LibraryFolder().Path() / Digest(), {Mark(kSecond, std::nullopt, 5)});
    const int64_t before = Testing::ActionCount("e141");

    EXPECT_TRUE(Upload("B635504400305000000"));
    EXPECT_EQ(Testing::ActionCount("e141"), before + 1);
    EXPECT_FALSE(fs::exists(tree_->LibraryFolder().Path() / "B635504400305000000"));
    EXPECT_FALSE(tree_->State().FindCard("B635504400305000000"));
    // The card that already has the digest key survives; the older card and its folder go.
    EXPECT_EQ(tree_->State().FindCard(Digest()), kept);
    // The folder is dropped but its marks are not: both lists are merged into the package that
    // stays.
    EXPECT_EQ(Ids(ReadMarks(tree_->LibraryFolder().Path() / Digest())), (std::vector<std::string>{kFirst, kSecond}));
    // The request ends with the folding and sends nothing to the cloud.
    EXPECT_TRUE(fs::is_empty(cloud_->root));
}

TEST_F(UploadTest, ABookKnownFromTheCloudOnlyTakesThePackageWithoutAGhostCard) {
    AddPackage("B635504400305000000");
    // A card under the digest without a folder on the device. The renamed package must attach to
    // it instead of bringing a second card for the same book.
    auto cloudOnly = ABookCard::CreateBookCard(tree_->LibraryPtr(), Digest());
    cloudOnly->SetStatusFlag(ACard::WasUploadedToCloud, true);
    tree_->State().RegisterCard(cloudOnly);

    EXPECT_TRUE(Upload("B635504400305000000"));
    EXPECT_FALSE(tree_->State().FindCard("B635504400305000000"));
    EXPECT_EQ(tree_->State().FindCard(Digest()), cloudOnly);
    EXPECT_TRUE(cloudOnly->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_TRUE(fs::is_directory(tree_->LibraryFolder().Path() / Digest()));
}

TEST_F(UploadTest, ARefusedBookIsMarkedAndNeverOfferedAgain) {
    auto card = AddPackage(kKey);
    // A failed upload of the manifest is how this test makes the cloud refuse the book.
    cloud_->failingUploads.insert("BookManifest.json");
    const int64_t before = Testing::ActionCount("e157");

    EXPECT_FALSE(Upload(kKey));
    EXPECT_EQ(Testing::ActionCount("e157"), before + 1);
    EXPECT_TRUE(card->HasStatusFlag(ACard::UnauthorizedBook));
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncError_UploadBook));
    // The card must not keep pointing to the unfinished cloud folder, which is removed.
    EXPECT_TRUE(card->RemoteFolder().IsEmpty());
    // The removal of the .tmp folder may still be waiting when the request returns its result, so
    // the scheduler runs once more before the check.
    env_.Scheduler().RunReady();
    EXPECT_FALSE(fs::exists(cloud_->root / (std::string(kKey) + ".tmp")));

    // The cloud would accept the book now. That the second attempt makes no call at all shows that
    // the card's flag decides.
    cloud_->failingUploads.clear();
    cloud_->calls.clear();
    EXPECT_FALSE(Upload(kKey));
    EXPECT_TRUE(cloud_->calls.empty());
}

TEST_F(UploadTest, APackageWithoutManifestIsSetAside) {
    AddPackage(kKey);
    fs::remove(Package() / "BookManifest.json");
    // AddPackage writes no card file; removing one that does not exist is no error and makes plain
    // that neither file is there.
    fs::remove(Package() / "BookMetadata.json");
    // The request returns true although nothing was uploaded: the folder on the device is renamed
    // to .err and the cloud stays empty.
    EXPECT_TRUE(Upload(kKey));
    EXPECT_TRUE(fs::is_directory(tree_->LibraryFolder().Path() / (std::string(kKey) + ".err")));
    EXPECT_TRUE(fs::is_empty(cloud_->root));
}

}  // namespace
}  // namespace Folionix
