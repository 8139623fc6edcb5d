/*
 * Runs whole synchronization passes between a card tree and a cloud kept in a local folder, and
 * checks what they leave behind. AddCard sets up what the device knows, and List writes a cloud
 * package together with its listing entry; both come before the pass. Pass queues one run, and
 * Await moves virtual time until it answers. The outcome is then read from the calls recorded by
 * the fake cloud, the events collected by the fixture, the cards, the files and the stored sync
 * time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/marks/BookLocation.h"
#include "library/marks/MarkCard.h"
#include "library/marks/MarkCollection.h"
#include "library/requests/ALibrary.h"
#include "library/requests/CloudRequests.h"
#include "library/requests/LibraryRequests.h"
#include "library/requests/SyncPass.h"
#include "library/tree/CardTree.h"
#include "platform/FileSystem.h"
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

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kOther = "fedcba9876543210fedcba9876543210";
constexpr const char* kMark = "lmr://Section1.xhtml@/2:0-/2:5";

// Where the listed package folders live: it records the folders deleted.
struct ListedStore : IFolderStore {
    std::vector<std::string> deleted;
    Task<void> DeleteFolderAsync(const SFolder& folder) override {
        // Keeps the last part of the path only, so tests can compare plain names such as
        // "old.tmp".
        deleted.push_back(fs::path(folder.Handle()).filename().string());
        co_return;
    }
    Task<std::vector<RemoteItem>> GetFolderItemsAsync(const SFolder&) override { co_return std::vector<RemoteItem>{}; }
};

// The recording library with a listing of the cloud library folder that the
// test writes, and the last error text the cloud error rules would leave.
class ListingLibrary : public RecordingLibrary {
public:
    using RecordingLibrary::RecordingLibrary;

    // Needs a library already owned by a shared pointer, because the folder refers back to it; the
    // constructor would be too early.
    void OpenArchive(const fs::path& root) { SetArchiveFolder(SFolder(shared_from_this(), root.string())); }
    void Detach() { SetAttached(false); }

    Task<std::vector<RemoteItem>> GetFolderItemsAsync(const SFolder&) override {
        // Counted before the wait, so a test can see that a pass has reached its listing while the
        // gate holds it there. The failure comes after the gate, and the listing is returned as a
        // copy, which leaves it in place for the next pass.
        ++listings;
        if (gate) co_await gate->GetTask();
        if (listingFails) throw std::runtime_error("listing failed");
        co_return listing;
    }
    bool TryGetFolderInfo(const RemoteItem& item, std::string& name, SFolder& folder, DateTime& date,
                          int64_t& size) override {
        // Plain files are turned down. Folders are tied to the store and not to this library, so
        // that deleting one is recorded there.
        if (!item.isFolder) return false;
        name = item.name;
        folder = SFolder(store, item.id);
        date = item.dateModified;
        size = static_cast<int64_t>(item.size);
        return true;
    }
    Task<void> UpdateStorageQuota() override { co_return; }
    void HandleSyncError(std::exception_ptr error) override {
        // The base call has to come first: the text is taken from the last entry of errors
        // afterwards.
        RecordingLibrary::HandleSyncError(error);
        SetLastErrorText(errors.back());
    }

    std::vector<RemoteItem> listing;
    std::shared_ptr<ListedStore> store = std::make_shared<ListedStore>();
    // Empty means that listings answer at once. An opened gate stays open, so a repeated pass goes
    // straight through it.
    std::optional<Completion<bool>> gate;
    bool listingFails = false;
    int listings = 0;
};

class SyncPassTest : public ::testing::Test {
protected:
    // The cloud folder exists before the tree, whose factory builds the library on it. Listeners
    // are added for every event name, so a test can also check that an event did not come.
    SyncPassTest() {
        cloud_->root = env_.LocalFolder() / "cloud";
        fs::create_directories(cloud_->root);
        tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"),
                                 [cloud = cloud_](std::weak_ptr<CardTree> owner, StorageFolder folder,
                                                  std::shared_ptr<IScheduler> scheduler) {
                                     return std::make_shared<ListingLibrary>(owner, folder, scheduler, cloud);
                                 });
        library_ = std::dynamic_pointer_cast<ListingLibrary>(tree_->LibraryPtr());
        library_->OpenArchive(cloud_->root);
        for (std::string_view name : CardTreeEvent::EventNames) {
            tree_->Events().AddEventListener(name, "test", [this](const std::any&, const std::any& argument) {
                events_.push_back(std::any_cast<const CardTreeEvent&>(argument));
            });
        }
    }
    // Library and tree are released by hand because members go in reverse order: events_ would
    // otherwise be destroyed before the tree whose listeners write to it.
    ~SyncPassTest() override {
        library_.reset();
        tree_.reset();
        env_.Scheduler().RunReady();
    }

    DateTime Now() const { return env_.Scheduler().Now(); }

    // A package folder of the cloud library, listed with the date; its card
    // file and marks make each kind of request leave its own call.
    void List(const std::string& name, DateTime date, uint64_t size = 0) {
        const fs::path folder = cloud_->root / name;
        fs::create_directories(folder);
        FileSystem::WriteFileAtomic(folder / "BookManifest.json", R"({"title":"Title"})");
        // Serves only to produce the JSON text. It is not registered with the tree, so the package
        // stays unknown there unless AddCard is called for it as well.
        auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), name);
        card->SetTitle("Title");
        FileSystem::WriteFileAtomic(folder / "BookMetadata.json", card->ToJson());
        FileSystem::WriteFileAtomic(folder / "Marks.json", WriteMarksText({MarkCard::Create(kMark, "1", "q", "n")}));
        // Date and size are the ones given, not those of the files just written; the pass sees
        // what the test claims.
        library_->listing.push_back({folder.string(), name, true, size, date});
    }

    std::shared_ptr<ABookCard> AddCard(const std::string& id, uint32_t flags, DateTime modified = DateTime(2014, 1, 1)) {
        auto card = ABookCard::CreateBookCard(tree_->LibraryPtr(), id);
        card->SetTitle("Title");
        card->SetStatusFlag(flags, true);
        // Set after title and flags, so that the given date stands whatever those setters do to
        // it.
        card->RestoreDateModified(modified);
        tree_->State().RegisterCard(card);
        if (flags & ACard::IsAvailableOffLine) fs::create_directories(PackageOf(id));
        return card;
    }
    fs::path PackageOf(const std::string& id) const { return tree_->LibraryFolder().Path() / id; }

    // Runs the queued pass to its answer, letting the delayed saves it waits for run.
    bool Await(const Task<bool>& pass) {
        // Ready work runs first, so a pass that needs no delay finishes without moving the clock.
        // Otherwise each round advances 16 s, just past a save delay of 15 s. Twenty rounds, 320 s
        // at most, keep a stuck pass from looping forever.
        for (int round = 0; round < 20 && !pass.IsDone(); ++round) {
            env_.Scheduler().RunReady();
            if (!pass.IsDone()) env_.Scheduler().AdvanceBy(std::chrono::seconds(16));
        }
        return env_.Run(pass);
    }
    bool Pass(bool full) { return Await(library_->EnqueueSynchronizeLibrary(full)); }

    // The calls of the cloud requests that tell their kind apart.
    int Calls(std::string_view call) const {
        // Matches the whole text of a call and counts since the start of the test, not since the
        // last pass; a test with two passes sees the sum.
        return static_cast<int>(std::count(cloud_->calls.begin(), cloud_->calls.end(), call));
    }
    std::vector<CardTreeEvent> EventsNamed(std::string_view name) const {
        std::vector<CardTreeEvent> found;
        for (const CardTreeEvent& event : events_)
            if (event.EventName == name) found.push_back(event);
        return found;
    }

    Testing::TestEnvironment env_;
    // The connection for the whole fixture; a test can put a narrower scope on top of it for a
    // block.
    Testing::ConnectionScope connection_{NetworkLevel::Free};
    std::shared_ptr<FakeCloud> cloud_ = std::make_shared<FakeCloud>();
    std::shared_ptr<CardTree> tree_;
    std::shared_ptr<ListingLibrary> library_;
    std::vector<CardTreeEvent> events_;
};

constexpr uint32_t kOnDeviceUploaded = ACard::IsAvailableOffLine | ACard::WasUploadedToCloud;

// ---- Left-overs and unknown packages

TEST_F(SyncPassTest, StaleWorkFoldersAreDeletedByAFullPassOnlyAndNeverTakenForBooks) {
    List("old.tmp", Now() - std::chrono::hours(24 * 6));
    List("old.deleted", Now() - std::chrono::hours(24 * 6));
    List("recent.tmp", Now() - std::chrono::hours(24 * 4));
    List("aside.ERR", Now() - std::chrono::hours(24 * 30));

    EXPECT_TRUE(Pass(false));
    EXPECT_TRUE(library_->store->deleted.empty());
    EXPECT_TRUE(Pass(true));
    EXPECT_EQ(library_->store->deleted, (std::vector<std::string>{"old.tmp", "old.deleted"}));
    EXPECT_EQ(tree_->State().CardCount(), 0u);
    EXPECT_EQ(Calls("read BookMetadata.json"), 0);
}

TEST_F(SyncPassTest, AnUnknownPackageIsLoadedAsACloudOnlyCardAndCountedInTheShare) {
    for (const char* id : {"a", "b", "c"}) {
        AddCard(id, kOnDeviceUploaded, Now());
        List(id, Now(), 100);
    }
    // The one package without a card. Sizes add up over the listing, known or not: 3 * 100 + 1000
    // = 1300.
    List(kKey, Now() - std::chrono::hours(1), 1000);
    const int64_t passes = Testing::ActionCount("swa");

    EXPECT_TRUE(Pass(false));
    auto card = std::dynamic_pointer_cast<ABookCard>(tree_->State().FindCard(kKey));
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsFoundOnCloud | ACard::WasUploadedToCloud));
    // One read, for the new package; the three known ones are not loaded again.
    EXPECT_EQ(Calls("read BookMetadata.json"), 1);
    EXPECT_EQ(library_->LibrarySize(), 1300);
    EXPECT_EQ(Testing::ActionCount("swa"), passes + 1);
    EXPECT_EQ(Testing::ActionCount("A"), 4);
    // Four cards, three of them with a package on the device: 3 of 4 is 75 percent.
    EXPECT_EQ(Testing::ActionCount("R"), 75);
    EXPECT_EQ(library_->RemoteListing().size(), 0u);  // held for the pass only
}

// ---- The date rule

struct DateCase {
    // Becomes the end of the test's name, so it may hold letters and digits but no spaces.
    const char* name;
    uint32_t flags;
    int64_t cardMilliseconds;   // the card's date modified after the whole second
    int64_t remoteMilliseconds;  // the listed date's
    // Expected calls: writes of the card file, reads of the card file, and reads of the marks
    // file.
    int saves, loads, merges;
};

class SyncDateTest : public SyncPassTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(SyncDateTest, WholeSecondsDecideWhichSideIsNewer) {
    const DateCase& c = GetParam();
    const DateTime second(2020, 5, 5, 10, 0, 0);
    AddCard(kKey, c.flags, second + std::chrono::milliseconds(c.cardMilliseconds));
    List(kKey, second + std::chrono::milliseconds(c.remoteMilliseconds));

    // It has to be a full pass, as a partial one compares no dates and would leave all three
    // counts at 0.
    EXPECT_TRUE(Pass(true));
    EXPECT_EQ(Calls("write BookMetadata.json"), c.saves);
    EXPECT_EQ(Calls("read BookMetadata.json"), c.loads);
    EXPECT_EQ(Calls("read Marks.json"), c.merges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncDateTest,
    ::testing::Values(DateCase{"SameSecond", kOnDeviceUploaded, 100, 900, 0, 0, 0},
                      DateCase{"CardOneSecondNewer", kOnDeviceUploaded, 1000, 900, 1, 0, 1},
                      DateCase{"CloudOneSecondNewer", kOnDeviceUploaded, 900, 1000, 0, 1, 1},
                      DateCase{"CloudOnlyCardOlder", ACard::WasUploadedToCloud, 0, 5000, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The cloud is a year newer, and still nothing is read and no sync time is stored. The listing is
// walked all the same, as the flag for being found there shows.
TEST_F(SyncPassTest, APassThatIsNotFullComparesNoDates) {
    AddCard(kKey, kOnDeviceUploaded, DateTime(2020, 1, 1));
    List(kKey, DateTime(2021, 1, 1));

    EXPECT_TRUE(Pass(false));
    EXPECT_EQ(Calls("read BookMetadata.json"), 0);
    EXPECT_EQ(Calls("read Marks.json"), 0);
    EXPECT_EQ(Settings::GetLong(ALibrary::SyncTimeKey, 0), 0);
    EXPECT_TRUE(tree_->State().FindCard(kKey)->HasStatusFlag(ACard::IsFoundOnCloud));
}

// ---- Books on one side only

class SyncUploadTest : public SyncPassTest {
protected:
    // A book imported on this device and never uploaded.
    std::shared_ptr<ABookCard> AddBook(const std::string& key) {
        // Without the uploaded flag, the pass takes the missing cloud package for a book to upload
        // and not for one deleted there. AddCard also creates the folder that the files below are
        // written to.
        auto card = AddCard(key, ACard::IsAvailableOffLine);
        FileSystem::WriteFileAtomic(PackageOf(key) / "book.epub", "the book's bytes");
        // Names the book file written above, which the upload is expected to carry to the cloud.
        FileSystem::WriteFileAtomic(PackageOf(key) / "BookManifest.json",
                                    R"({"title":"Title","sourceFileName":"book.epub","sections":["Section1.xhtml"]})");
        return card;
    }
};

TEST_F(SyncUploadTest, ABookOnlyOnTheDeviceIsUploadedByAFullPassUnlessTheCloudRefusedIt) {
    auto card = AddBook(kKey);
    auto refused = AddBook(kOther);
    refused->SetUnauthorizedBook(true);

    EXPECT_TRUE(Pass(false));
    EXPECT_EQ(Calls(std::string("create ") + kKey + ".tmp"), 0);

    EXPECT_TRUE(Pass(true));
    // The upload goes to a folder with the .tmp ending and is then renamed to the key. Passes do
    // not take .tmp folders for books, so a half-finished upload is not listed as one.
    EXPECT_EQ(Calls(std::string("create ") + kKey + ".tmp"), 1);
    EXPECT_EQ(Calls(std::string("rename to ") + kKey), 1);
    EXPECT_TRUE(card->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_TRUE(fs::exists(cloud_->root / kKey / "book.epub"));
    EXPECT_EQ(Calls(std::string("create ") + kOther + ".tmp"), 0);
    EXPECT_TRUE(EventsNamed(CardTreeEvent::LibraryDeletionNotification).empty());
}

// The uploaded flag makes the difference to a new book: the package was in the cloud and is not
// listed now, so the user's copy stays, the deletion is reported and no upload follows. The stale
// remote folder is cleared.
TEST_F(SyncPassTest, ABookGoneFromTheCloudIsReportedAndKeepsItsPackage) {
    auto card = AddCard(kKey, kOnDeviceUploaded);
    card->SetRemoteFolder(SFolder(nullptr, "gone"));

    EXPECT_TRUE(Pass(true));
    auto notices = EventsNamed(CardTreeEvent::LibraryDeletionNotification);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].DeletedIds, (std::vector<std::string>{kKey}));
    EXPECT_EQ(tree_->State().FindCard(kKey), card);
    EXPECT_TRUE(fs::is_directory(PackageOf(kKey)));
    EXPECT_TRUE(card->RemoteFolder().IsEmpty());
    EXPECT_EQ(Calls(std::string("create ") + kKey + ".tmp"), 0);  // not uploaded again
}

TEST_F(SyncPassTest, ACloudOnlyCardWhosePackageWentIsRemovedAndTheLibraryFileSaved) {
    // Neither listed nor on the device, so nothing is left to open: the card goes without a
    // notice, even in a partial pass. The second card is listed and shows that only the missing
    // one is removed.
    AddCard(kKey, ACard::WasUploadedToCloud);
    AddCard(kOther, ACard::WasUploadedToCloud, Now());
    List(kOther, Now());
    const fs::path libraryFile = tree_->LibraryFolder().Path() / std::string(CardTree::LibraryMetadataFileName);

    EXPECT_TRUE(Pass(false));
    EXPECT_FALSE(tree_->State().FindCard(kKey));
    EXPECT_TRUE(tree_->State().FindCard(kOther));
    ASSERT_TRUE(fs::exists(libraryFile));
    // The file no longer holds the key, so it was written after the removal and not before.
    EXPECT_EQ(FileSystem::ReadFile(libraryFile).find(kKey), std::string::npos);
    EXPECT_TRUE(EventsNamed(CardTreeEvent::LibraryDeletionNotification).empty());
}

// ---- When a pass does nothing

TEST_F(SyncPassTest, WithoutConnectionOrWithSyncSwitchedOffNothingChanges) {
    // This card would not survive a pass unchanged: it is missing from the listing, and error
    // flags are cleared at the start. Finding both untouched shows that the pass stopped before
    // either step.
    auto card = AddCard(kKey, ACard::WasUploadedToCloud | ACard::SyncError_SaveBookCard);
    {
        // Ends with the block, so the second pass has its connection back and is held up by the
        // switch alone.
        Testing::ConnectionScope offline{NetworkLevel::Disconnected};
        EXPECT_TRUE(Pass(true));
    }
    library_->SetSynchronizationEnabled(false);
    EXPECT_TRUE(Pass(true));

    EXPECT_EQ(library_->listings, 0);
    EXPECT_EQ(tree_->State().FindCard(kKey), card);
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncError_SaveBookCard));
    EXPECT_EQ(Settings::GetLong(ALibrary::SyncTimeKey, 0), 0);
}

TEST_F(SyncPassTest, ALibraryNoLongerAttachedForgetsItsCloudOnlyCardsWithoutListing) {
    AddCard(kKey, ACard::WasUploadedToCloud);
    auto onDevice = AddCard(kOther, kOnDeviceUploaded);
    // Without an attached cloud the cloud-only card cannot be opened and is dropped; the book with
    // a package on the device stays. No listing is needed to decide this.
    library_->Detach();

    EXPECT_TRUE(Pass(true));
    EXPECT_FALSE(tree_->State().FindCard(kKey));
    EXPECT_EQ(tree_->State().FindCard(kOther), onDevice);
    EXPECT_EQ(library_->listings, 0);
}

TEST_F(SyncPassTest, AFullPassStampsItsStartAndIsNotDueAgainRightAfter) {
    const DateTime start = Now();
    EXPECT_TRUE(Pass(true));
    // The stored time is that of the start, not of the end, in ticks. SyncIfDue compares against
    // it and therefore queues nothing right after.
    EXPECT_EQ(Settings::GetLong(ALibrary::SyncTimeKey, 0), start.Ticks());
    library_->SyncIfDue();
    EXPECT_EQ(library_->Queue(RequestKind::SynchronizeLibrary).Count(), 0u);
}

// ---- Queue rules

TEST_F(SyncPassTest, APassAskedForWhileOneRunsRunsAgainAsAFullPass) {
    library_->gate.emplace();
    Task<bool> first = library_->EnqueueSynchronizeLibrary(false);
    env_.Scheduler().RunReady();
    // Proves that the first pass is held inside its listing, so the next ask meets a running
    // request and not a waiting one.
    ASSERT_EQ(library_->listings, 1);
    Task<bool> again = library_->EnqueueSynchronizeLibrary(false);
    const DateTime start = Now();
    library_->gate->TrySetResult(true);

    EXPECT_TRUE(Await(first));
    EXPECT_TRUE(Await(again));  // the same request's answer
    // Lets the repeat finish without moving the clock, so that its stamp can equal the start taken
    // above.
    for (int round = 0; round < 5; ++round) env_.Scheduler().RunReady();
    EXPECT_EQ(library_->Queue(RequestKind::SynchronizeLibrary).Count(), 0u);
    EXPECT_EQ(library_->listings, 2);
    EXPECT_EQ(Settings::GetLong(ALibrary::SyncTimeKey, 0), start.Ticks());  // only the copy was full
}

TEST_F(SyncPassTest, ACancelledPassAnswersTrueAndCancelsTheCloudRequests) {
    AddCard(kKey, ACard::WasUploadedToCloud);
    // The cloud is newer than the card's default date of 2014, so a full pass left alone would
    // load it. That makes the missing read below a sign of the cancellation.
    List(kKey, DateTime(2021, 1, 1));
    library_->gate.emplace();
    Task<bool> pass = library_->EnqueueSynchronizeLibrary(true);
    env_.Scheduler().RunReady();
    const int64_t cancels = Testing::ActionCount("rcs");

    (void)library_->CancelCloudRequestsAsync(std::nullopt);
    // Opened after the cancellation, so the pass resumes from its listing already cancelled.
    library_->gate->TrySetResult(true);
    EXPECT_TRUE(Await(pass));
    EXPECT_EQ(Testing::ActionCount("rcs"), cancels + 2);  // the caller's and the pass's own
    EXPECT_EQ(Calls("read BookMetadata.json"), 0);
    EXPECT_TRUE(tree_->State().FindCard(kKey));  // nothing walked after the cancellation
}

// ---- Errors

TEST_F(SyncPassTest, AFailedListingIsCountedAndTheAnswerIsThatOfTheRequestsQueued) {
    library_->listingFails = true;
    const int64_t failures = Testing::ActionCount("e71");
    // The failed listing queued no requests, so none could fail and the answer is true. The error
    // appears only in the count, without an event.
    EXPECT_TRUE(Pass(true));
    EXPECT_EQ(Testing::ActionCount("e71"), failures + 1);
    EXPECT_TRUE(EventsNamed(CardTreeEvent::LibrarySyncErrorNotification).empty());
    EXPECT_EQ(library_->RemoteListing().size(), 0u);
}

TEST_F(SyncPassTest, AFailedRequestIsReportedWithTheLastErrorTextWhichIsThenEmptied) {
    // Newer than its listing, 2022 against 2020, so the pass saves it and runs into the refused
    // write. The second card has equal dates and causes no request; its error flag is a leftover.
    AddCard(kKey, ACard::WasUploadedToCloud | ACard::IsAvailableOffLine, DateTime(2022, 1, 1));
    AddCard(kOther, ACard::SyncError_UploadBook | ACard::WasUploadedToCloud, DateTime(2020, 1, 1));
    List(kKey, DateTime(2020, 1, 1));
    List(kOther, DateTime(2020, 1, 1));
    cloud_->failingWrites.insert("BookMetadata.json");

    EXPECT_FALSE(Pass(true));
    auto reports = EventsNamed(CardTreeEvent::LibrarySyncErrorNotification);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].ErrorText, "write refused");
    EXPECT_EQ(reports[0].OtherErrorIds, (std::vector<std::string>{kKey}));
    // The bits of an earlier pass are cleared when a pass starts.
    EXPECT_EQ(reports[0].UploadErrorIds, std::vector<std::string>{});
    // Emptied after the report, so the same text is not carried into the next one.
    EXPECT_EQ(library_->LastErrorText(), "");
}

// ---- Voice notes

TEST_F(SyncPassTest, AVoiceNoteThatFailedToMoveIsRetriedByTheNextPass) {
    const DateTime date(2020, 5, 5);
    // Equal dates and a partial pass leave the pending voice action as the only reason for work.
    AddCard(kKey, kOnDeviceUploaded, date);
    List(kKey, date);
    const std::string recording = GetVoiceNoteFileName(kMark);
    FileSystem::WriteFileAtomic(PackageOf(kKey) / "Marks.json",
                                WriteMarksText({MarkCard::Create(kMark, "1", "q", "n")}));
    FileSystem::WriteFileAtomic(PackageOf(kKey) / recording, "mp3");
    // Stands for a move that failed earlier: the recording is in the device package and the list
    // names its mark.
    WritePendingVoiceActions(StorageFolder(PackageOf(kKey)), {{VoiceRecordActionType::UploadToLibrary, kMark}});

    EXPECT_TRUE(Pass(false));
    EXPECT_TRUE(fs::exists(cloud_->root / kKey / recording));
    // The list is deleted once its last action is done, so the next pass does not repeat it.
    EXPECT_FALSE(fs::exists(PackageOf(kKey) / std::string(PendingVoiceActionsFileName)));
}

}  // namespace
}  // namespace Folionix
