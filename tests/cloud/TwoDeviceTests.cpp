/*
 * Plays two devices against one shared archive and checks how books, cards, marks, recordings,
 * covers and deletions travel between them, also after faults, edits on both sides and renamed
 * folders. Each task runs on one device until its queues are empty. On a drive the shared time
 * moves on ten minutes before each task, so the order of the steps is also the order of the dates.
 * The general tests run on every archive kind; those that need the drive's clock or injected
 * faults run on the two drive kinds, and one runs on a folder alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/GraphRequest.h"
#include "library/import/CoverImages.h"
#include "library/marks/BookLocation.h"
#include "library/requests/CloudRequests.h"
#include "platform/FileSystem.h"
#include "tests/cloud/TwoDeviceFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Testing::ArchiveKind;
using Testing::Device;
using Testing::GraphFake;

// Three places in reading order. A mark's id is its location, so these strings serve both to make
// marks and to find them again, and merged lists are expected in this order whatever the times of
// the marks.
constexpr const char* kFirst = "lmr://Section1.xhtml@/2:0-/2:5";
constexpr const char* kSecond = "lmr://Section1.xhtml@/4:0-/4:5";
constexpr const char* kThird = "lmr://Section2.xhtml@/2:0-/2:9";

// Makes a mark with a fixed quote. The time says when it was made and the modified date when it
// was last changed; the latter decides between two edits of the same mark. Without style and note
// it is a plain bookmark.
std::shared_ptr<MarkCard> Mark(const char* location, std::optional<std::string> style, std::optional<std::string> note,
                               DateTime time, DateTime modified) {
    auto mark = MarkCard::Create(location, std::move(style), "quote", std::move(note));
    mark->SetTime(time);
    mark->SetDateModified(modified);
    return mark;
}

// Keeps the order of the list, so comparing the result checks the order of the marks as well as
// their presence.
std::vector<std::string> Ids(const MarkList& marks) {
    std::vector<std::string> ids;
    for (const auto& mark : marks) ids.push_back(mark->Id());
    return ids;
}

// Answers null when no mark has the id, which is why the tests assert the result before they read
// a note through it. The pointer is owned by the list and must not outlive it.
const MarkCard* FindMark(const MarkList& marks, const std::string& id) {
    for (const auto& mark : marks)
        if (mark->Id() == id) return mark.get();
    return nullptr;
}

class TwoDeviceTest : public Testing::TwoDeviceFixture {
protected:
    // What a sync pass queues for the packages a device does not know yet:
    // their cards, loaded from the archive.
    void LoadNewCards(Device& device) {
        device.MakeCurrent();
        CloudLibrary& library = device.Library();
        // Run drains the device's queues as well, so whatever the listing set off is finished
        // before the loop starts.
        std::vector<RemoteItem> items = device.Run(library.GetFolderItemsAsync(library.ArchiveFolder()));
        for (const RemoteItem& item : items) {
            std::string name;
            SFolder folder;
            DateTime date;
            int64_t size = 0;
            if (!library.TryGetFolderInfo(item, name, folder, date, size)) continue;
            // Folders with these endings are not packages under a key: an upload works in a .tmp
            // folder, and a folder set aside ends in .deleted. Loading them would make cards for
            // books that do not exist. The check after this one passes over books the device
            // already has a card for.
            if (name.ends_with(".tmp") || name.ends_with(".deleted") || name.ends_with(".err")) continue;
            if (device.Card(name)) continue;
            EXPECT_TRUE(device.Run(library.EnqueueLoadCardFromLibrary(name, folder, date))) << name;
        }
    }

    // A book added on A and uploaded; answers its key.
    std::string AddedOnA(const std::string& title = "Two Devices") {
        // AddBook returns when the device has nothing left in its queues, so the upload that
        // follows an import has been tried by then. Tests that want it to fail must inject their
        // fault before this call.
        const std::string key = a_->AddBook(title);
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value. A key is 32 characters long.
        EXPECT_EQ(key.size(), 32u) << key;
        return key;
    }
};

TEST_P(TwoDeviceTest, ABookAddedOnOneDeviceArrivesOnTheOtherInTheCloudAndDownloadsOnRequest) {
    if (IsOneDrive()) Drive().ClearRequests();
    const std::string key = AddedOnA();
    ASSERT_EQ(ArchiveNames(), std::vector<std::string>{key});
    EXPECT_TRUE(a_->Card(key)->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_TRUE(a_->Card(key)->HasStatusFlag(ACard::IsAvailableOffLine));

    if (IsOneDrive()) {
        // The package goes up under a temporary name, file by file, and
        // takes the key only when it is whole.
        std::vector<std::string> sequence;
        // Reduces the request log to the steps that matter, for instance POST KEY.tmp, PUT, PUT,
        // PUT, PATCH name=KEY. A body that does not hold the expected name is kept as it is, so a
        // failure shows what was sent. A PATCH that sets no name is left out, since it is no
        // rename.
        for (const Testing::RecordedRequest& request : Drive().Requests()) {
            if (request.method == "POST" && request.path.ends_with("/children"))
                sequence.push_back("POST " + std::string(request.body.find(key + ".tmp") != std::string::npos
                                                             ? "KEY.tmp"
                                                             : request.body));
            else if (request.method == "PUT")
                sequence.push_back("PUT");
            else if (request.method == "PATCH" && request.body.find("\"name\"") != std::string::npos)
                sequence.push_back("PATCH " + std::string(request.body.find("\"" + key + "\"") != std::string::npos
                                                              ? "name=KEY"
                                                              : request.body));
        }
        // The range between the first and the last entry is used below. With fewer than three
        // entries it would be empty or invalid, and the check for PUT would prove nothing.
        ASSERT_GE(sequence.size(), 3u);
        EXPECT_EQ(sequence.front(), "POST KEY.tmp");
        EXPECT_EQ(sequence.back(), "PATCH name=KEY");
        EXPECT_TRUE(std::all_of(sequence.begin() + 1, sequence.end() - 1, [](const std::string& s) { return s == "PUT"; }))
            << testing::PrintToString(sequence);
    }
    const std::vector<std::string> files = ArchiveFiles(key);
    for (const char* name : {"BookManifest.json", "BookMetadata.json"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".epub"); }));

    LoadNewCards(*b_);
    std::shared_ptr<ABookCard> card = b_->Card(key);
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_TRUE(card->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_EQ(card->Title(), a_->Card(key)->Title());
    // Knowing a book and having it are separate: B has the card with its title, but no package
    // folder until the download is asked for.
    EXPECT_FALSE(fs::exists(b_->Package(key)));

    EXPECT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    // This is the card object taken before the download. It is updated in place, so a holder of
    // the pointer sees the new state.
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_FALSE(card->HasStatusFlag(ACard::SyncErrors));
    EXPECT_TRUE(fs::exists(b_->Package(key) / "BookManifest.json"));
    EXPECT_EQ(b_->CardIds(), a_->CardIds());
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{key});
    // With the drive's limits on, the devices met them and got on.
    if (GetParam() == ArchiveKind::LimitedDrive) {
        // Guards the test itself: if no request had been throttled, the LimitedDrive run would
        // show no more than the plain one.
        EXPECT_GT(Drive().ThrottledRequests(), 0);
    }
}

// A drive refuses ":" and "?" in a name; a book whose file held them comes
// to the other device under the name its package gives.
TEST_P(TwoDeviceTest, ABookWhoseFileNameTheDriveRefusesComesBackUnderItsOwnName) {
    const std::string key = a_->AddBook("Why: Not?", Testing::SampleEpubBytes("Why Not"));
    ASSERT_EQ(key.size(), 32u) << key;
    std::optional<std::string> source;
    // The source's name is read from A's package folder rather than built from the title, so the
    // test does not depend on how the import names the file.
    for (const auto& entry : fs::directory_iterator(a_->Package(key)))
        if (entry.path().extension() == ".epub") source = entry.path().filename().string();
    ASSERT_TRUE(source);
    ASSERT_TRUE(a_->Card(key)->HasStatusFlag(ACard::WasUploadedToCloud));
    const std::vector<std::string> files = ArchiveFiles(key);
    // The archive may hold the book under another name, so only the ending is checked here. The
    // name has to be right again in B's package, which the last check compares with A's.
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".epub"); }))
        << testing::PrintToString(files);

    LoadNewCards(*b_);
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    EXPECT_TRUE(b_->Card(key)->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_TRUE(fs::is_regular_file(b_->Package(key) / *source)) << *source;
}

TEST_P(TwoDeviceTest, MarksHighlightsNotesAndVoiceNotesMadeOnOneDeviceReachTheOther) {
    const std::string key = AddedOnA();
    LoadNewCards(*b_);
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));

    const DateTime t = a_->Env().Environment().Clock().Now();
    MarkList marks = {Mark(kFirst, std::nullopt, std::nullopt, t, t),        // a bookmark
                      Mark(kSecond, "1", std::nullopt, t, t),                // a highlight
                      Mark(kThird, "2", "a spoken note", t, t)};             // a voice note
    // The recording has to lie in the package before the marks are saved, because that save sends
    // it to the archive along with Marks.json.
    FileSystem::WriteFileAtomic(a_->Package(key) / GetVoiceNoteFileName(kThird), "mp3 bytes");
    ASSERT_TRUE(a_->SaveMarks(key, marks));
    EXPECT_FALSE(a_->Card(key)->HasStatusFlag(ACard::SyncErrors));
    const std::vector<std::string> files = ArchiveFiles(key);
    for (const std::string& name : {std::string("Marks.json"), GetVoiceNoteFileName(kThird)})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;

    // B has changed nothing, so the first flag is false where Device::SaveMarks passes true. The
    // request still reads the archive's marks and brings A's list and recording into B's package.
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueSaveMarks(key, false, false)));
    const MarkList onB = b_->Marks(key);
    EXPECT_EQ(Ids(onB), Ids(marks));
    ASSERT_TRUE(FindMark(onB, kThird));
    EXPECT_EQ(FindMark(onB, kThird)->Note(), "a spoken note");
    EXPECT_EQ(FindMark(onB, kSecond)->Style(), "1");
    EXPECT_EQ(FileSystem::ReadFile(b_->Package(key) / GetVoiceNoteFileName(kThird)), "mp3 bytes");
    EXPECT_FALSE(b_->Card(key)->HasStatusFlag(ACard::SyncErrors));
}

TEST_P(TwoDeviceTest, ABookDownloadedAfterMarksWereMadeElsewhereComesWithThem) {
    const std::string key = AddedOnA();
    LoadNewCards(*b_);  // B knows the package before it has marks
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);
    FileSystem::WriteFileAtomic(a_->Package(key) / GetVoiceNoteFileName(kFirst), "mp3 bytes");
    // The marks are made after B has read the card, so the download must take the package as it is
    // now and not as B first saw it.
    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, "1", "spoken", t, t)}));

    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    EXPECT_EQ(Ids(b_->Marks(key)), std::vector<std::string>{kFirst});
    EXPECT_EQ(FileSystem::ReadFile(b_->Package(key) / GetVoiceNoteFileName(kFirst)), "mp3 bytes");
}

TEST_P(TwoDeviceTest, ABookTakenOffTheDeviceAndDownloadedAgainKeepsItsMarksAndRecordings) {
    const std::string key = AddedOnA();
    ASSERT_TRUE(b_->Sync());
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);
    FileSystem::WriteFileAtomic(b_->Package(key) / GetVoiceNoteFileName(kFirst), "mp3 bytes");
    ASSERT_TRUE(b_->SaveMarks(key, {Mark(kFirst, "1", "spoken on B", t, t)}));

    // Removes the whole package folder, marks and recording included, but keeps the card. What the
    // second download brings back can therefore come from the archive alone.
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueRemoveFromDevice(key)));
    EXPECT_FALSE(fs::exists(b_->Package(key)));
    ASSERT_TRUE(b_->Card(key));
    EXPECT_FALSE(b_->Card(key)->HasStatusFlag(ACard::IsAvailableOffLine));
    ASSERT_TRUE(b_->Sync());
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    EXPECT_EQ(Ids(b_->Marks(key)), std::vector<std::string>{kFirst});
    EXPECT_EQ(FileSystem::ReadFile(b_->Package(key) / GetVoiceNoteFileName(kFirst)), "mp3 bytes");

    // A has not seen B's marks yet. Fetching them here shows that they really lie in the archive
    // and were not just kept on B.
    ASSERT_TRUE(a_->Run(a_->Library().EnqueueSaveMarks(key, false, false)));
    EXPECT_EQ(Ids(a_->Marks(key)), std::vector<std::string>{kFirst});
    EXPECT_EQ(FileSystem::ReadFile(a_->Package(key) / GetVoiceNoteFileName(kFirst)), "mp3 bytes");
}

TEST_P(TwoDeviceTest, AMarkChangedOnBothDevicesKeepsTheLaterChangeOnBoth) {
    const std::string key = AddedOnA();
    LoadNewCards(*b_);
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);
    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, "1", "first", t, t)}));
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueSaveMarks(key, false, false)));
    ASSERT_EQ(Ids(b_->Marks(key)), std::vector<std::string>{kFirst});

    // The same mark, edited on A and later on B, and a new mark on each.
    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, "1", "edited on A", t, t + std::chrono::minutes(1)),
                                    Mark(kThird, "1", std::nullopt, t + std::chrono::minutes(2),
                                         t + std::chrono::minutes(2))}));
    // A's edit of the first mark is dated 8:01 and B's 8:05, so B's note wins. The marks each
    // device added have different ids and are both kept. The merged list follows the places in the
    // book: the second mark, made at 8:03, stands before the third, made at 8:02.
    ASSERT_TRUE(b_->SaveMarks(key, {Mark(kFirst, "1", "edited on B", t, t + std::chrono::minutes(5)),
                                    Mark(kSecond, "3", std::nullopt, t + std::chrono::minutes(3),
                                         t + std::chrono::minutes(3))}));
    // B's save has merged A's changes and sent the result up. A sent its own list before that, so
    // it needs one more fetch to see the later edit.
    ASSERT_TRUE(a_->Run(a_->Library().EnqueueSaveMarks(key, false, false)));

    for (Device* device : {a_.get(), b_.get()}) {
        const MarkList marks = device->Marks(key);
        EXPECT_EQ(Ids(marks), (std::vector<std::string>{kFirst, kSecond, kThird})) << device->Name();
        ASSERT_TRUE(FindMark(marks, kFirst)) << device->Name();
        EXPECT_EQ(FindMark(marks, kFirst)->Note(), "edited on B") << device->Name();
    }
}

// ---- Through sync passes

// The flags a card must show when the archive holds its package and the
// device holds it too (or not).
void ExpectInArchive(const ABookCard& card, bool onDevice, const std::string& device) {
    EXPECT_TRUE(card.HasStatusFlag(ACard::IsFoundOnCloud)) << device;
    EXPECT_TRUE(card.HasStatusFlag(ACard::WasUploadedToCloud)) << device;
    EXPECT_EQ(card.HasStatusFlag(ACard::IsAvailableOffLine), onDevice) << device;
    // On failure this prints the flags in hex and the last error of the card's library, which says
    // more than the flag alone. A card may have no library, hence the null check.
    EXPECT_FALSE(card.HasStatusFlag(ACard::SyncErrors)) << device << " flags " << std::hex << card.StatusFlags()
                                                        << " " << (card.Library() ? card.Library()->LastErrorText() : "");
    EXPECT_FALSE(card.RemoteFolder().IsEmpty()) << device;
}

TEST_P(TwoDeviceTest, APassBringsTheOtherDevicesBookAsCloudOnlyAndTheNextPassesChangeNothing) {
    const std::string key = AddedOnA();
    ASSERT_TRUE(b_->Sync());
    std::shared_ptr<ABookCard> card = b_->Card(key);
    ASSERT_TRUE(card);
    ExpectInArchive(*card, false, "B");
    EXPECT_EQ(card->Title(), a_->Card(key)->Title());

    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    // A passes first and B afterwards, so both have seen the finished state before the quiet
    // passes below are measured.
    ASSERT_TRUE(a_->Sync());
    ASSERT_TRUE(b_->Sync());
    ExpectInArchive(*a_->Card(key), true, "A");
    ExpectInArchive(*b_->Card(key), true, "B");
    EXPECT_EQ(b_->CardIds(), std::vector<std::string>{key});
    EXPECT_EQ(a_->CardIds(), std::vector<std::string>{key});
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{key});

    if (IsOneDrive()) {
        // Both sides agree: a pass reads and writes nothing more.
        Drive().ClearRequests();
        ASSERT_TRUE(a_->Sync());
        ASSERT_TRUE(b_->Sync());
        // Listing the archive is how a pass finds out that nothing changed, so GET requests are
        // expected. Any other method would mean that a device sent something again.
        for (const Testing::RecordedRequest& request : Drive().Requests())
            EXPECT_EQ(request.method, "GET") << request.method << " " << request.target;
    }
}

// A package in the archive with the book's manifest but no card file (one
// put there by hand, or whose card file was lost): the pass makes the card
// from the manifest and writes it into the package.
TEST_P(TwoDeviceTest, APackageWithAManifestButNoCardFileGetsACardMadeFromTheManifest) {
    const std::string key = a_->AddBook("Half Packed");
    const std::string manifest = FileSystem::ReadFile(a_->Package(key) / "BookManifest.json");
    // A made-up key of the usual 32 characters. The manifest is copied from a real book on A, so
    // the card made from it must carry that book's title although no source file lies in the
    // folder.
    const std::string halfKey = "0123456789abcdef0123456789abcdef";
    if (IsOneDrive()) {
        const std::optional<GraphFake::Item> archive =
            Drive().FindChild(std::string(GraphFake::RootId), std::string(CloudLibrary::CloudFolderName));
        ASSERT_TRUE(archive);
        Drive().AddFile(Drive().AddFolder(archive->id, halfKey), "BookManifest.json", manifest);
    } else {
        fs::create_directories(shared_.ArchivePath() / halfKey);
        FileSystem::WriteFileAtomic(shared_.ArchivePath() / halfKey / "BookManifest.json", manifest);
    }

    ASSERT_TRUE(b_->Sync());
    std::shared_ptr<ABookCard> card = b_->Card(halfKey);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->Title(), a_->Card(key)->Title());
    EXPECT_FALSE(card->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_FALSE(card->HasStatusFlag(ACard::SyncErrors));
    // B's pass must write the card file back to the archive. A, which has not met this key, can
    // then read the card in its own pass.
    const std::vector<std::string> files = ArchiveFiles(halfKey);
    EXPECT_NE(std::find(files.begin(), files.end(), "BookMetadata.json"), files.end()) << testing::PrintToString(files);

    // The package is whole now: the next pass of the other device reads it.
    ASSERT_TRUE(a_->Sync());
    ASSERT_TRUE(a_->Card(halfKey));
    EXPECT_EQ(a_->Card(halfKey)->Title(), card->Title());
}

// A recording to delete from the archive that is no longer there (the other
// device deleted it first) is gone, as the deletion wants: it is not kept
// for the next save, and the book shows no marks error.
TEST_P(TwoDeviceTest, ARecordingToDeleteThatIsGoneFromTheArchiveIsDoneWith) {
    const std::string key = AddedOnA();
    const StorageFolder package(a_->Package(key));
    using Action = MarkCollection::VoiceRecordAction;
    // Leaves a deletion waiting for a recording that was never sent up, which for the archive
    // looks the same as one that the other device removed first.
    WritePendingVoiceActions(package, {Action{MarkCollection::VoiceRecordActionType::DeleteFromLibrary, kSecond}});
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);

    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, "1", std::nullopt, t, t)}));
    EXPECT_FALSE(a_->Card(key)->HasStatusFlag(ACard::SyncError_SyncMarks));
    EXPECT_TRUE(ReadPendingVoiceActions(package).empty());
    // A second save with a later modified date shows that the deletion does not come back from the
    // list of waiting actions and raise the error then.
    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, "2", std::nullopt, t, t + std::chrono::minutes(1))}));
    EXPECT_FALSE(a_->Card(key)->HasStatusFlag(ACard::SyncError_SyncMarks));
}

TEST_P(TwoDeviceTest, ADownloadOfABookTheOtherDeviceDeletedFailsCleanlyAndThePassDropsTheCard) {
    const std::string key = AddedOnA();
    ASSERT_TRUE(b_->Sync());
    ASSERT_TRUE(a_->Run(a_->Library().EnqueueDeleteBook(key)));

    // B still has the card from its last pass and cannot know of the deletion. The download fails
    // and leaves neither the package nor its .tmp work folder behind. The card stays until the
    // next pass compares it with the archive.
    EXPECT_FALSE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    EXPECT_FALSE(fs::exists(b_->Package(key)));
    EXPECT_FALSE(fs::exists(b_->Package(key + ".tmp")));
    ASSERT_TRUE(b_->Card(key));
    EXPECT_FALSE(b_->Card(key)->HasStatusFlag(ACard::IsAvailableOffLine));

    EXPECT_TRUE(b_->Sync());
    EXPECT_TRUE(b_->CardIds().empty());
    EXPECT_TRUE(ArchiveNames().empty());
    // A book that is gone is no reason to give up on the archive, so synchronisation stays
    // switched on.
    EXPECT_TRUE(b_->Library().IsSynchronizationEnabled());
}

TEST_P(TwoDeviceTest, ABookDeletedOnOneDeviceLeavesTheOtherAsTheArchiveSays) {
    const std::string downloaded = AddedOnA("Downloaded on B");
    const std::string cloudOnly = AddedOnA("Only in the cloud for B");
    ASSERT_TRUE(b_->Sync());
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(downloaded)));
    // The listener must be in place before B's pass, since that pass raises the event.
    b_->Record(CardTreeEvent::LibraryDeletionNotification);

    ASSERT_TRUE(a_->Run(a_->Library().EnqueueDeleteBook(downloaded)));
    ASSERT_TRUE(a_->Run(a_->Library().EnqueueDeleteBook(cloudOnly)));
    EXPECT_TRUE(ArchiveNames().empty());
    EXPECT_TRUE(a_->CardIds().empty());

    ASSERT_TRUE(b_->Sync());
    // The book only in the cloud is gone; the one on the device stays with
    // its package, and the user is told the archive no longer holds it.
    EXPECT_EQ(b_->CardIds(), std::vector<std::string>{downloaded});
    EXPECT_TRUE(fs::exists(b_->Package(downloaded) / "BookManifest.json"));
    std::shared_ptr<ABookCard> kept = b_->Card(downloaded);
    EXPECT_FALSE(kept->HasStatusFlag(ACard::IsFoundOnCloud));
    EXPECT_TRUE(kept->RemoteFolder().IsEmpty());
    ASSERT_EQ(b_->events.size(), 1u);
    // One event names the downloaded book alone. The book that was only in the cloud leaves B's
    // list without a notice, as B loses nothing of its own with it.
    EXPECT_EQ(b_->events[0].DeletedIds, std::optional<std::vector<std::string>>({downloaded}));
    // Nothing comes back on either side.
    ASSERT_TRUE(a_->Sync());
    EXPECT_TRUE(ArchiveNames().empty());
    EXPECT_TRUE(a_->CardIds().empty());
}

// Runs each test above once for each archive kind. The name function puts the kind at the end of
// the test's name, as in Archives/TwoDeviceTest.<test>/Folder, so a failure tells which archive it
// happened on.
INSTANTIATE_TEST_SUITE_P(Archives, TwoDeviceTest,
                         ::testing::Values(ArchiveKind::OneDrive, ArchiveKind::Folder, ArchiveKind::LimitedDrive),
                         Testing::ArchiveKindName);

// ---- On the drive, whose clock the test moves on between the devices'
// steps (a folder's dates are the file system's: steps a few milliseconds
// apart fall in one second, where a pass sees no change by design).

class TwoDeviceDriveTest : public TwoDeviceTest {
protected:
    // A book on both devices, in step with the drive.
    std::string OnBoth() {
        const std::string key = AddedOnA();
        EXPECT_TRUE(b_->Sync());
        EXPECT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
        // The last pass lets A take note of the state after B's download, so that requests seen
        // later in a test come from that test's own steps.
        EXPECT_TRUE(a_->Sync());
        return key;
    }
    std::string ArchiveId() {
        // Looks the folder up by its name at each call and expects it to be there. A test that
        // renames the folder must take the id beforehand.
        return Drive().FindChild(std::string(GraphFake::RootId), std::string(CloudLibrary::CloudFolderName))->id;
    }
    std::string PackageId(const std::string& key) { return Drive().FindChild(ArchiveId(), key)->id; }
};

TEST_P(TwoDeviceDriveTest, MarksMadeOnOneDeviceReachTheOtherAtItsPass) {
    const std::string key = OnBoth();
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);
    // A long recording goes up in an upload session.
    const std::string recording(4'194'304 + 1000, 'v');
    FileSystem::WriteFileAtomic(a_->Package(key) / GetVoiceNoteFileName(kThird), recording);
    Drive().ClearRequests();
    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, std::nullopt, std::nullopt, t, t), Mark(kSecond, "1", "a note", t, t),
                                    Mark(kThird, "2", "spoken", t, t)}));
    EXPECT_EQ(Drive().Requests("POST", "me/drive/items/" + PackageId(key) + ":/").size(), 1u);  // the session
    EXPECT_EQ(Drive().Requests("PUT", "up/").size(), 2u);                                     // its chunks

    // A pass alone is enough here: B does not ask for the marks of this book, the pass finds the
    // change in the archive and fetches list and recording.
    ASSERT_TRUE(b_->Sync());
    const MarkList onB = b_->Marks(key);
    EXPECT_EQ(Ids(onB), (std::vector<std::string>{kFirst, kSecond, kThird}));
    ASSERT_TRUE(FindMark(onB, kSecond));
    EXPECT_EQ(FindMark(onB, kSecond)->Note(), "a note");
    EXPECT_EQ(FileSystem::ReadFile(b_->Package(key) / GetVoiceNoteFileName(kThird)), recording);
    ExpectInArchive(*b_->Card(key), true, "B");
}

TEST_P(TwoDeviceDriveTest, ACardChangedOnOneDeviceIsChangedOnTheOtherAtItsPassAndNotSentBack) {
    const std::string key = OnBoth();
    a_->MakeCurrent();
    std::shared_ptr<ABookCard> card = a_->Card(key);
    card->SetTitle("Retitled on A");
    a_->Tree().UpdateCard(card, true);
    // The task itself is already done. Run is called for what it does besides: it moves the
    // world's time on and lets the delayed saves that UpdateCard queued run until the queues are
    // empty.
    a_->Run(Task<void>::CompletedTask());  // its saves run

    ASSERT_TRUE(b_->Sync());
    EXPECT_EQ(b_->Card(key)->Title(), "Retitled on A");
    Drive().ClearRequests();
    // B has just taken the new title over. If it took that for a change of its own, this pass
    // would send the card back and a method other than GET would show below.
    ASSERT_TRUE(b_->Sync());
    ASSERT_TRUE(a_->Sync());
    for (const Testing::RecordedRequest& request : Drive().Requests())
        EXPECT_EQ(request.method, "GET") << request.method << " " << request.target;
    EXPECT_EQ(a_->Card(key)->Title(), "Retitled on A");
}

// The devices' edits are stamped in their local time and the drive keeps
// UTC: in a zone east of Greenwich an earlier edit looked newer than the
// drive's copy of a later one, and west of it an edit looked older than the
// copy it had just sent.
TEST_P(TwoDeviceDriveTest, OfTwoDevicesCardChangesTheLaterWinsOnBoth) {
    const std::string key = OnBoth();
    // Changes the title the way the app does and waits until the save has run. MakeCurrent comes
    // first because the edit happens outside Run, and must happen in this device's environment.
    auto retitle = [&](Device& device, const std::string& title) {
        device.MakeCurrent();
        std::shared_ptr<ABookCard> card = device.Card(key);
        card->SetTitle(title);
        device.Tree().UpdateCard(card, true);
        device.Run(Task<void>::CompletedTask());
    };
    retitle(*a_, "First on A");
    ASSERT_TRUE(a_->Sync());
    // Two tasks of A ran since its own edit, the save and the pass, so by the world's clock B's
    // edit lies twenty minutes after it.
    retitle(*b_, "Later on B");
    ASSERT_TRUE(b_->Sync());

    ASSERT_TRUE(a_->Sync());
    EXPECT_EQ(a_->Card(key)->Title(), "Later on B");
    // One more pass on B, after A has taken the later title, shows that neither device turns it
    // back.
    ASSERT_TRUE(b_->Sync());
    EXPECT_EQ(b_->Card(key)->Title(), "Later on B");
}

TEST_P(TwoDeviceDriveTest, ACardChangedOffTheNetworkGoesUpAtTheNextPass) {
    const std::string key = OnBoth();
    a_->MakeCurrent();
    // The forced level holds for the whole process, not for A alone, so it must be lifted before B
    // takes its turn. NetworkConnection keeps what it last read, hence the Refresh after each
    // change.
    NetworkInformation::ForceLevel(NetworkLevel::Disconnected);
    NetworkConnection::Refresh();
    std::shared_ptr<ABookCard> card = a_->Card(key);
    card->SetTitle("Retitled off the network");
    a_->Tree().UpdateCard(card, true);
    // Runs the saves while there is no network. The new title is kept on the device, and the pass
    // after the reconnect has to notice that the archive's card is older.
    a_->Run(Task<void>::CompletedTask());
    NetworkInformation::ForceLevel(std::nullopt);
    NetworkConnection::Refresh();

    ASSERT_TRUE(a_->Sync());
    ASSERT_TRUE(b_->Sync());
    EXPECT_EQ(b_->Card(key)->Title(), "Retitled off the network");
    EXPECT_EQ(a_->Card(key)->Title(), "Retitled off the network");
}

TEST_P(TwoDeviceDriveTest, ACoverChosenOnOneDeviceComesToTheOtherWithItsCard) {
    const std::string key = OnBoth();
    const fs::path image = a_->Env().DataFolder() / "chosen.png";
    FileSystem::WriteFileAtomic(image, Testing::TinyPng());
    a_->MakeCurrent();
    // Run also waits for the upload that follows the choice. That is why the flag for a cover not
    // yet uploaded must be clear right after it.
    ASSERT_TRUE(a_->Run(SetBookCoverAsync(a_->TreePtr(), a_->Card(key), StorageFile(image))));
    const std::optional<std::string> cover = a_->Card(key)->CoverPageImage();
    ASSERT_TRUE(cover);
    EXPECT_FALSE(a_->Card(key)->HasStatusFlag(ACard::CoverPageImageNotUploaded));

    ASSERT_TRUE(b_->Sync());
    EXPECT_EQ(b_->Card(key)->CoverPageImage(), cover);
    EXPECT_EQ(b_->Card(key)->CoverStamp(), a_->Card(key)->CoverStamp());
    // The bytes are compared as well, because the card could carry the new name and stamp while
    // the image in the package is still the old one.
    EXPECT_EQ(FileSystem::ReadFile(b_->Package(key) / *cover), FileSystem::ReadFile(a_->Package(key) / *cover));
    ExpectInArchive(*b_->Card(key), true, "B");
}

TEST_P(TwoDeviceDriveTest, AMarkChangedOnBothDevicesWhileOneSyncedNotMergesAtThePasses) {
    const std::string key = OnBoth();
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);
    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, "1", "first", t, t)}));
    ASSERT_TRUE(b_->Sync());
    ASSERT_EQ(Ids(b_->Marks(key)), std::vector<std::string>{kFirst});

    // B edits with its sync off; A edits earlier and syncs at once.
    b_->MakeCurrent();
    // With synchronisation off B's save still succeeds, but stays on the device. The archive keeps
    // A's edit of 8:01 while B holds one of 8:05 that nobody else has seen.
    b_->Library().SetSynchronizationEnabled(false);
    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, "1", "edited on A", t, t + std::chrono::minutes(1)),
                                    Mark(kThird, "1", std::nullopt, t + std::chrono::minutes(2),
                                         t + std::chrono::minutes(2))}));
    ASSERT_TRUE(b_->SaveMarks(key, {Mark(kFirst, "1", "edited on B", t, t + std::chrono::minutes(5)),
                                    Mark(kSecond, "3", std::nullopt, t + std::chrono::minutes(3),
                                         t + std::chrono::minutes(3))}));
    // Switching on queues a full pass, which merges B's marks with those in the archive and sends
    // the result up. A receives it in the pass that follows.
    b_->SwitchSyncOn();
    ASSERT_TRUE(a_->Sync());

    for (Device* device : {a_.get(), b_.get()}) {
        const MarkList marks = device->Marks(key);
        EXPECT_EQ(Ids(marks), (std::vector<std::string>{kFirst, kSecond, kThird})) << device->Name();
        ASSERT_TRUE(FindMark(marks, kFirst)) << device->Name();
        EXPECT_EQ(FindMark(marks, kFirst)->Note(), "edited on B") << device->Name();
        ExpectInArchive(*device->Card(key), true, device->Name());
    }
}

TEST_P(TwoDeviceDriveTest, AFullDriveInTheMiddleOfAnUploadLeavesNoTraceAndTheNextPassUploads) {
    // Status 507 is HTTP's answer for insufficient storage. It strikes one PUT, after the work
    // folder has been created, and is set before the book is added because the upload starts with
    // the import.
    Drive().InjectFault("PUT", "me/drive/items/*", GraphFake::Fault::Status(507).Times(1));
    const std::string key = AddedOnA();
    std::shared_ptr<ABookCard> card = a_->Card(key);
    ASSERT_TRUE(card);
    // The import itself succeeds, so there is a key and a card. Only the upload fails: the card
    // says so, has no remote folder, and synchronisation is switched off, because further uploads
    // would meet the same full drive.
    EXPECT_TRUE(card->HasStatusFlag(ACard::SyncError_UploadBook));
    EXPECT_FALSE(card->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_TRUE(card->RemoteFolder().IsEmpty());
    EXPECT_FALSE(a_->Library().IsSynchronizationEnabled());
    EXPECT_TRUE(ArchiveNames().empty());  // the partial ".tmp" folder went too

    ASSERT_TRUE(b_->Sync());
    EXPECT_TRUE(b_->CardIds().empty());

    // The fault is used up after one request, so this stands for a drive with room again.
    // Synchronisation was switched off by the failure and has to be switched on before a pass can
    // upload.
    a_->SwitchSyncOn();
    ASSERT_TRUE(a_->Sync());
    ExpectInArchive(*a_->Card(key), true, "A");
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{key});
    ASSERT_TRUE(b_->Sync());
    ExpectInArchive(*b_->Card(key), false, "B");
}

// A failure while the other device's new book is read: B shows no card
// for it, keeps what it had, and the next pass brings it.
struct PassFault {
    const char* name;
    bool onLoad;  // else on the listing
    GraphFake::Fault fault;
    // Whether the failure switches B's synchronisation off, in which case the test must switch it
    // on again before the next pass.
    bool stopsSync;
};

TEST_P(TwoDeviceDriveTest, AFailureWhileANewBookIsReadLeavesNoGhostCardAndTheNextPassCompletes) {
    // The listing of the archive failing ends the pass quietly; a failing
    // read of the new package is the card load's, whose error rules apply.
    // A throttled request is sent again as the drive asks, so only a drive
    // that keeps throttling it fails it.
    const auto throttled = [] {
        // As many refusals as a request has attempts. With one fewer the last attempt would
        // succeed and the pass would see no failure at all.
        return GraphFake::Fault::Status(429, {}, {{"Retry-After", "1"}}).Times(MaxThrottledAttempts);
    };
    // A failed listing leaves the switch alone, whatever the cause. Of the failed loads only the
    // one throttled to the end switches synchronisation off; a cut connection or a server error
    // does not.
    const std::vector<PassFault> faults = {
        {"throttled listing", false, throttled(), false},
        {"throttled load", true, throttled(), true},
        {"cut listing", false, GraphFake::Fault::CutConnection(), false},
        {"cut load", true, GraphFake::Fault::CutConnection(), false},
        {"server error on load", true, GraphFake::Fault::Status(500), false},
    };
    const std::string first = OnBoth();
    for (const PassFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const std::string key = AddedOnA(std::string("Book with ") + fault.name);
        GraphFake::Fault once = fault.fault;
        // A fault without a count of its own has a negative one. It is limited to one request
        // here, while the throttling faults keep the count they were given.
        if (once.times < 0) once.times = 1;
        // The same kind of request reads both levels: the children of the archive folder are the
        // listing, and the children of the package folder are the load of the new card.
        Drive().InjectFault("GET", "me/drive/items/" + (fault.onLoad ? PackageId(key) : ArchiveId()) + "/children",
                            once);
        // The result is not checked, since what counts is the state that the pass leaves. Faults
        // not used up are cleared afterwards, so that they cannot strike the pass that must
        // succeed.
        b_->Sync();
        Drive().ClearFaults();
        EXPECT_EQ(b_->Card(key), nullptr);  // no card without its package
        EXPECT_EQ(b_->Library().IsSynchronizationEnabled(), !fault.stopsSync);
        const std::shared_ptr<ABookCard> kept = b_->Card(first);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->HasStatusFlag(ACard::IsAvailableOffLine));

        if (fault.stopsSync) b_->SwitchSyncOn();
        ASSERT_TRUE(b_->Sync());
        ASSERT_TRUE(b_->Card(key));
        ExpectInArchive(*b_->Card(key), false, "B");
        ExpectInArchive(*b_->Card(first), true, "B");
        // The books of earlier rounds stay on both devices, so this also shows that no round has
        // lost an earlier book.
        EXPECT_EQ(b_->CardIds(), a_->CardIds());
    }
}

TEST_P(TwoDeviceDriveTest, MarksWhoseUploadFailedReachTheOtherDeviceAfterTheNextPasses) {
    const std::string key = OnBoth();
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);
    FileSystem::WriteFileAtomic(a_->Package(key) / GetVoiceNoteFileName(kSecond), "mp3 bytes");
    // The fault strikes a PUT addressed by name inside this package, so it hits the files of the
    // save and no other upload.
    Drive().InjectFault("PUT", "me/drive/items/" + PackageId(key) + ":/*", GraphFake::Fault::Status(500).Times(1));
    EXPECT_FALSE(a_->SaveMarks(key, {Mark(kFirst, "1", std::nullopt, t, t), Mark(kSecond, "2", "spoken", t, t)}));
    EXPECT_TRUE(a_->Card(key)->HasStatusFlag(ACard::SyncError_SyncMarks));

    // A's marks are not touched again. The pass has to find the failed save by itself and send
    // what is still owed, or B would get an incomplete list or a mark without its recording.
    ASSERT_TRUE(a_->Sync());
    ASSERT_TRUE(b_->Sync());
    EXPECT_EQ(Ids(b_->Marks(key)), (std::vector<std::string>{kFirst, kSecond}));
    EXPECT_EQ(FileSystem::ReadFile(b_->Package(key) / GetVoiceNoteFileName(kSecond)), "mp3 bytes");
    ExpectInArchive(*a_->Card(key), true, "A");
    ExpectInArchive(*b_->Card(key), true, "B");
}

TEST_P(TwoDeviceDriveTest, AFailedRenameOfTheUploadedFolderLeavesNothingHalfAndTheNextPassUploads) {
    // The rename is the last step of an upload, so at this point the files are already on the
    // drive under the .tmp name. The failed upload must take that folder away again.
    Drive().InjectFault("PATCH", "me/drive/items/*", GraphFake::Fault::Status(500).Times(1));
    const std::string key = AddedOnA();
    EXPECT_TRUE(a_->Card(key)->HasStatusFlag(ACard::SyncError_UploadBook));
    EXPECT_FALSE(a_->Card(key)->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_TRUE(ArchiveNames().empty());
    ASSERT_TRUE(b_->Sync());
    EXPECT_TRUE(b_->CardIds().empty());

    // Unlike the full drive, a server error leaves synchronisation on, so a pass can try the
    // upload again without the switch being touched.
    ASSERT_TRUE(a_->Sync());
    ASSERT_TRUE(a_->Sync());
    ExpectInArchive(*a_->Card(key), true, "A");
    ASSERT_TRUE(b_->Sync());
    ExpectInArchive(*b_->Card(key), false, "B");
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{key});
}

TEST_P(TwoDeviceDriveTest, AHalfPackageUnderTheKeyIsSetAsideByTheNextUpload) {
    // What an upload cut off on another device may leave: the key's folder
    // with a manifest and no card.
    // One file added twice: a sample book made anew may carry another time.
    const std::vector<uint8_t> book = Testing::SampleEpubBytes("Two Devices");
    // The bytes are kept in a variable because the key depends on them: adding the same bytes
    // again later must give the same key.
    const std::string key = a_->AddBook("Two Devices", book);
    ASSERT_TRUE(a_->Run(a_->Library().EnqueueDeleteBook(key)));
    // Put in place after the deletion, so the next upload finds its own target name taken by a
    // folder that is no complete package.
    const std::string half = Drive().AddFolder(ArchiveId(), key);
    Drive().AddFile(half, "BookManifest.json", "{}");

    const std::string again = a_->AddBook("Two Devices", book);
    ASSERT_EQ(again, key);
    ASSERT_TRUE(a_->Sync());
    ExpectInArchive(*a_->Card(key), true, "A");
    const std::vector<std::string> names = ArchiveNames();
    ASSERT_EQ(names.size(), 2u);
    // The names are sorted and a name sorts before a longer one that begins with it, so the key
    // comes first. The old folder is renamed to the key, a dot, some text and .deleted, and is not
    // removed.
    EXPECT_EQ(names[0], key);
    EXPECT_TRUE(names[1].starts_with(key + ".") && names[1].ends_with(".deleted")) << names[1];

    ASSERT_TRUE(b_->Sync());
    // One card on B shows that the folder set aside is not taken for a second book.
    EXPECT_EQ(b_->CardIds(), std::vector<std::string>{key});
    ExpectInArchive(*b_->Card(key), false, "B");
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(key)));
    EXPECT_TRUE(fs::exists(b_->Package(key) / "BookMetadata.json"));
}

TEST_P(TwoDeviceDriveTest, ACloudLibraryFolderRenamedOnTheDriveLosesNothingOnEitherSide) {
    const std::string both = OnBoth();
    const std::string cloudOnlyOnB = AddedOnA("Only in the cloud for B");
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);
    ASSERT_TRUE(b_->SaveMarks(both, {Mark(kFirst, "1", "kept", t, t)}));
    ASSERT_TRUE(b_->Sync());
    // Taken before the rename, because ArchiveId looks for the standard name and would find
    // nothing afterwards.
    const std::string archive = ArchiveId();
    Drive().Rename(archive, "Renamed by the user");

    // The folder is the same item: a pass of a device that has it open
    // goes on there.
    ASSERT_TRUE(b_->Sync());
    ExpectInArchive(*b_->Card(both), true, "B");
    ExpectInArchive(*b_->Card(cloudOnlyOnB), false, "B");

    // Opened by its name at the next start, it is gone: the library
    // detaches, the books only in the cloud leave the device's list, the
    // others keep their packages and marks, and the drive keeps everything.
    ASSERT_TRUE(b_->Restart());
    // Opened with false, where Attach passes true: the start does not make a new folder when the
    // old name is gone, it answers false and the library detaches. LastDetach is then run to its
    // end before the cards are looked at.
    EXPECT_FALSE(b_->Run(b_->Library().OpenArchiveFolderAsync(false)));
    b_->Run(b_->Library().LastDetach());
    EXPECT_FALSE(b_->Library().IsAttached());
    EXPECT_EQ(b_->CardIds(), std::vector<std::string>{both});
    const std::shared_ptr<ABookCard> kept = b_->Card(both);
    EXPECT_TRUE(kept->HasStatusFlag(ACard::IsAvailableOffLine));
    // The upload mark and the remote folder have to go, as they belong to the old folder. Without
    // that the book would count as uploaded and would not go up after the next Attach.
    EXPECT_FALSE(kept->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_TRUE(kept->RemoteFolder().IsEmpty());
    EXPECT_EQ(Ids(b_->Marks(both)), std::vector<std::string>{kFirst});
    std::vector<std::string> onDrive;
    // Listed by id, since the folder no longer has the name that ArchiveNames looks for. Keys come
    // in no useful order, so both lists are sorted before they are compared.
    for (const auto& item : Drive().Children(archive)) onDrive.push_back(item.name);
    std::sort(onDrive.begin(), onDrive.end());
    std::vector<std::string> expected{both, cloudOnlyOnB};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(onDrive, expected);
    ASSERT_TRUE(b_->Sync());  // detached: the pass completes and changes nothing
    EXPECT_EQ(b_->CardIds(), std::vector<std::string>{both});

    // Attached again, the book goes up into the new cloud library folder.
    ASSERT_TRUE(b_->Attach());
    ASSERT_TRUE(b_->Sync());
    ASSERT_TRUE(b_->Sync());
    ExpectInArchive(*b_->Card(both), true, "B");
    // Only B's own book is in the new folder. The one that was only in the cloud stays behind in
    // the renamed folder.
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{both});
    const std::vector<std::string> files = ArchiveFiles(both);
    EXPECT_NE(std::find(files.begin(), files.end(), "Marks.json"), files.end());
}

TEST_P(TwoDeviceDriveTest, TheSameBookAddedOnBothDevicesIsOnePackageWithTheMarksOfBoth) {
    const std::vector<uint8_t> book = Testing::SampleEpubBytes("The same book");
    const std::string key = a_->AddBook("The same book", book);
    const DateTime t = DateTime(2014, 11, 1, 8, 0, 0);
    ASSERT_TRUE(a_->SaveMarks(key, {Mark(kFirst, "1", "from A", t, t)}));

    // The same bytes give the same key, so B's import meets the package that A has already
    // uploaded.
    ASSERT_EQ(b_->AddBook("The same book", book), key);
    ASSERT_TRUE(b_->Card(key));
    b_->MakeCurrent();
    b_->Card(key)->SetMarks(nullptr, std::nullopt);
    // B's mark has another id than A's, so the merge has nothing to decide between and must keep
    // both.
    ASSERT_TRUE(b_->SaveMarks(key, {Mark(kSecond, "1", "from B", t, t)}));
    // Three passes carry the marks around: B's brings its side up, A's fetches it, and B's last
    // one shows that the result holds.
    ASSERT_TRUE(b_->Sync());
    ASSERT_TRUE(a_->Sync());
    ASSERT_TRUE(b_->Sync());

    // The package of A stays where it is: it may hold what only the cloud has.
    EXPECT_EQ(ArchiveNames(), std::vector<std::string>{key});
    for (Device* device : {a_.get(), b_.get()}) {
        EXPECT_EQ(device->CardIds(), std::vector<std::string>{key}) << device->Name();
        EXPECT_EQ(Ids(device->Marks(key)), (std::vector<std::string>{kFirst, kSecond})) << device->Name();
        ExpectInArchive(*device->Card(key), true, device->Name());
    }
}

// The limited drive gives out access tokens for 30 minutes and each task takes ten, so the longer
// tests run past the life of a token and must go on with a new one.
INSTANTIATE_TEST_SUITE_P(Drive, TwoDeviceDriveTest, ::testing::Values(ArchiveKind::OneDrive, ArchiveKind::LimitedDrive),
                         Testing::ArchiveKindName);

// ---- On a folder, whose paths are its items' handles

using TwoDeviceFolderTest = TwoDeviceTest;

// The alias gives this test a suite name of its own while it uses the same fixture class, so the
// suite for all archive kinds does not run it and the one below runs it on a folder alone.
TEST_P(TwoDeviceFolderTest, ALibraryFolderRenamedBetweenPassesChangesNoCardAndTheNextPassCompletes) {
    const std::string downloaded = AddedOnA("Downloaded on B");
    const std::string cloudOnly = AddedOnA("Only in the cloud for B");
    ASSERT_TRUE(b_->Sync());
    ASSERT_TRUE(b_->Run(b_->Library().EnqueueDownloadFromLibrary(downloaded)));
    b_->Record(CardTreeEvent::LibraryDeletionNotification);
    const fs::path renamed = shared_.PickedFolder() / "Renamed by the user";
    // On a folder the handle is a path, so a rename makes the archive unreachable for a device
    // that has it open. On the drive the id would still lead there.
    fs::rename(shared_.ArchivePath(), renamed);

    // The folder cannot be listed: that is no empty archive.
    b_->Sync();
    std::vector<std::string> both{downloaded, cloudOnly};
    std::sort(both.begin(), both.end());
    // Both cards stay, even the one that has no copy on the device. Taking the failed listing for
    // an empty archive would drop that card and report the other book as deleted.
    EXPECT_EQ(b_->CardIds(), both);
    EXPECT_TRUE(b_->events.empty());
    EXPECT_TRUE(fs::exists(b_->Package(downloaded) / "BookManifest.json"));
    EXPECT_TRUE(b_->Card(cloudOnly)->HasStatusFlag(ACard::WasUploadedToCloud));

    fs::rename(renamed, shared_.ArchivePath());
    ASSERT_TRUE(b_->Sync());
    ExpectInArchive(*b_->Card(downloaded), true, "B");
    ExpectInArchive(*b_->Card(cloudOnly), false, "B");
    // Checked again after a pass that could read the archive: the failed pass must not leave a
    // notice behind that is raised later.
    EXPECT_TRUE(b_->events.empty());
    ASSERT_TRUE(a_->Sync());
    EXPECT_EQ(a_->CardIds(), both);
    EXPECT_EQ(ArchiveNames(), both);
}

INSTANTIATE_TEST_SUITE_P(Folder, TwoDeviceFolderTest, ::testing::Values(ArchiveKind::Folder), Testing::ArchiveKindName);

}  // namespace
}  // namespace Folionix
