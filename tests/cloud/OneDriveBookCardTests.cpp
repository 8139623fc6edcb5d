/*
 * Exercises a book card whose package folder lives on the drive, against a fake Graph server. The
 * fixture opens a cloud library and adds one card; its tests then run the card's checks,
 * transfers, writes and renames. They compare both sides afterwards: the handles, date and flags
 * the card remembers, and the items and requests the fake holds. Two rules that need no server,
 * the drive's form of a file name and the decision before a write, are tested as tables of cases.
 */
#include <gtest/gtest.h>

#include "cloud/DriveConventions.h"
#include "platform/Text.h"

#include <filesystem>
#include <fstream>

#include "cloud/OneDriveBookCard.h"
#include "cloud/RemoteChanges.h"
#include "platform/FileSystem.h"
#include "tests/cloud/OneDriveFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using Testing::ActionCount;
using Testing::GraphFake;

// The key doubles as the name of the package folder in the cloud; the tests below add endings such
// as .tmp, .deleted and .err to it.
constexpr std::string_view kKey = "B635504400305000000";

class OneDriveBookCardTest : public Testing::OneDriveFixture {
protected:
    void SetUp() override {
        archiveId_ = OpenCloudLibrary();
        card_ = AddCard(std::string(kKey));
    }

    // The book's package folder in the cloud, known to the card.
    std::string AddPackage() {
        const std::string id = fake_.AddFolder(archiveId_, std::string(kKey));
        // Setting the handle by hand stands in for the lookup by name that CheckCloudPackageAsync
        // makes while the card knows no folder.
        card_->SetRemoteFolder(SFolder(Tree().LibraryPtr(), id));
        return id;
    }

    std::filesystem::path LocalFolder(const std::string& name) {
        auto path = env_.LocalFolder() / name;
        std::filesystem::create_directories(path);
        return path;
    }

    static std::string Read(const std::filesystem::path& path) { return FileSystem::ReadFile(path); }

    std::string archiveId_;
    std::shared_ptr<ABookCard> card_;
};

TEST_F(OneDriveBookCardTest, TheLibraryMakesCardsThatReachTheDrive) {
    // The fixture holds the card by its base type, so the cast is what shows which class the
    // library created.
    EXPECT_NE(std::dynamic_pointer_cast<OneDriveBookCard>(card_), nullptr);
}

// A package may hold a file whose name the drive refuses: it is stored
// under the drive's form of the name and comes back under its own.
TEST_F(OneDriveBookCardTest, AFileNameTheDriveRefusesGoesUpInTheDrivesFormAndComesBackAsItWas) {
    const std::string folder = AddPackage();
    const std::filesystem::path local = LocalFolder("up");
    FileSystem::WriteFileAtomic(local / "Why: Not?.epub", std::string_view("book"));

    // Transfers return the number of bytes moved, here the 4 of "book". The colon and the question
    // mark each turn into an underscore on the drive.
    EXPECT_EQ(env_.Run(card_->UploadFileAsync(card_->RemoteFolder(), "Why: Not?.epub", StorageFolder(local))), 4);
    ASSERT_EQ(fake_.Children(folder).size(), 1u);
    EXPECT_EQ(fake_.Children(folder)[0].name, "Why_ Not_.epub");

    const std::filesystem::path down = LocalFolder("down");
    // The caller asks by the local name. The card has to apply the same conversion as the upload
    // to find the file, and then writes it under the name asked for.
    EXPECT_EQ(env_.Run(card_->DownloadFileAsync(card_->RemoteFolder(), std::nullopt, "Why: Not?.epub",
                                                StorageFolder(down))),
              4);
    EXPECT_EQ(Read(down / "Why: Not?.epub"), "book");
}

struct DriveNameCase {
    const char* local;
    const char* drive;
};
class DriveFileNameTest : public ::testing::TestWithParam<DriveNameCase> {};
// Characters the drive refuses, a tab among them, become underscores one for one, as do a leading
// space and a trailing dot or space. A reserved device name gets an underscore in front, whatever
// its case, but only if it is the whole name: CON gives _CON, while CON.epub stays.
TEST_P(DriveFileNameTest, GivesANameTheDriveTakes) { EXPECT_EQ(DriveFileName(GetParam().local), GetParam().drive); }
INSTANTIATE_TEST_SUITE_P(Names, DriveFileNameTest,
                         ::testing::Values(DriveNameCase{"Book.epub", "Book.epub"},
                                           DriveNameCase{"a\"b*c:d<e>f?g/h\\i|j.epub", "a_b_c_d_e_f_g_h_i_j.epub"},
                                           DriveNameCase{" lead.epub", "_lead.epub"},
                                           DriveNameCase{"trail.", "trail_"}, DriveNameCase{"trail ", "trail_"},
                                           DriveNameCase{"CON", "_CON"}, DriveNameCase{"com1", "_com1"},
                                           DriveNameCase{"CON.epub", "CON.epub"},
                                           DriveNameCase{"tab\tname", "tab_name"}));

// The drive matches names without regard to case: a package whose files
// (or whose folder) another client stored in other letters is the same one.
TEST_F(OneDriveBookCardTest, APackageStoredInOtherLettersIsTheSamePackage) {
    const std::string folder = fake_.AddFolder(archiveId_, Text::AsciiToUpper(std::string(kKey)));
    const std::string manifest = fake_.AddFile(folder, "bookmanifest.json", "{}");
    const std::string metadata = fake_.AddFile(folder, "BOOKMETADATA.JSON", "{}");
    const std::string marks = fake_.AddFile(folder, "marks.JSON", "[]");

    // The check finds the folder by the key, lists it and sorts the names it knows into the card's
    // handles. Comparing each handle shows that every file landed in its own slot.
    EXPECT_TRUE(env_.Run(card_->CheckCloudPackageAsync()));
    EXPECT_EQ(card_->RemoteFolder().Handle(), folder);
    EXPECT_EQ(card_->RemoteManifestItem().Handle(), manifest);
    EXPECT_EQ(card_->RemoteMetadataItem().Handle(), metadata);
    EXPECT_EQ(card_->RemoteMarksItem().Handle(), marks);
}

TEST_F(OneDriveBookCardTest, APackageWithoutItsCardIsIncompleteOnEveryCall) {
    const std::string folder = fake_.AddFolder(archiveId_, std::string(kKey));
    const std::string manifest = fake_.AddFile(folder, "BookManifest.json", "{}");
    const std::string marks = fake_.AddFile(folder, "Marks.json", "[]");
    // An extra file must not make up for the missing metadata.
    fake_.AddFile(folder, "cover.jpg", "x");

    // Found by name, listed, and not complete.
    EXPECT_FALSE(env_.Run(card_->CheckCloudPackageAsync()));
    EXPECT_EQ(card_->RemoteFolder().Handle(), folder);
    EXPECT_EQ(card_->RemoteManifestItem().Handle(), manifest);
    EXPECT_EQ(card_->RemoteMarksItem().Handle(), marks);
    EXPECT_TRUE(card_->RemoteMetadataItem().IsEmpty());
    // The folder's handle is known by now, but an incomplete result must not be remembered: the
    // next call has to list again, or the metadata added below would go unseen.
    EXPECT_FALSE(env_.Run(card_->CheckCloudPackageAsync()));

    const std::string metadata = fake_.AddFile(folder, "BookMetadata.json", "{}");
    EXPECT_TRUE(env_.Run(card_->CheckCloudPackageAsync()));
    EXPECT_EQ(card_->RemoteMetadataItem().Handle(), metadata);
    // The log is emptied so that it shows the next call alone. With the package complete, the card
    // answers from the handles it holds and sends nothing.
    fake_.ClearRequests();
    EXPECT_TRUE(env_.Run(card_->CheckCloudPackageAsync()));
    EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(OneDriveBookCardTest, ABookWithoutPackageIsNotInTheCloud) {
    // A missing package is an ordinary answer here, not an exception as it is in GetFolderAsync.
    EXPECT_FALSE(env_.Run(card_->CheckCloudPackageAsync()));
    EXPECT_TRUE(card_->RemoteFolder().IsEmpty());
}

// The pre-write check: the remote folder against the card, in 5-second steps.
struct PreWriteCase {
    const char* fileName;
    // How far the card's date lies before the folder's. A negative value only marks a newer card:
    // the test then uses a fixed lead of four seconds instead.
    int64_t cardOlderByMilliseconds;
    bool reload;
    bool mergeMarks;
    bool write;
};

class PreWriteTest : public ::testing::TestWithParam<PreWriteCase> {};

TEST_P(PreWriteTest, ANewerCloudCopyIsTakenAndNeverOverwrittenByAnOlderCard) {
    const PreWriteCase& c = GetParam();
    const DateTime remote(2014, 11, 1, 12, 0, 5);  // the start of a 5-second step
    // The decision rests on the card's date, the folder's date and the file name, so the card
    // needs no library.
    ABookCard card(nullptr, "k");
    card.RestoreDateModified(remote - TimeSpan(c.cardOlderByMilliseconds * DateTime::TicksPerMillisecond));
    // 12:00:05 plus 4 seconds is 12:00:09, still inside the step that runs from :05 to :10, so the
    // two dates count as equal and a plain write is expected.
    if (c.cardOlderByMilliseconds < 0) card.RestoreDateModified(remote + TimeSpan(4 * DateTime::TicksPerSecond));
    RemoteChangeDecision decision = DecideRemoteChanges(card, remote, c.fileName);
    EXPECT_EQ(decision.reloadCard, c.reload);
    EXPECT_EQ(decision.mergeMarks, c.mergeMarks);
    EXPECT_EQ(decision.write, c.write);
}

// For a card ten seconds older the file name decides. The metadata is not written, as that would
// put the older card over the newer copy; the marks file is written without asking for a merge;
// the cover is written, with both reload and merge asked for. Equal steps give a plain write.
INSTANTIATE_TEST_SUITE_P(Cases, PreWriteTest,
                         ::testing::Values(PreWriteCase{"Marks.json", 10'000, true, false, true},
                                           PreWriteCase{"BookMetadata.json", 10'000, true, true, false},
                                           PreWriteCase{"cover.jpg", 10'000, true, true, true},
                                           PreWriteCase{"BookMetadata.json", 0, false, false, true},
                                           PreWriteCase{"BookMetadata.json", -1, false, false, true},
                                           // 12:00:04.999 and 12:00:05 lie in different steps
                                           PreWriteCase{"Marks.json", 1, true, false, true}));

TEST_F(OneDriveBookCardTest, AWriteMovesTheFolderAndTheCardTakesItsDate) {
    const std::string folder = AddPackage();
    const DateTime remote = DateTime::FromLocalTime(fake_.Find(folder)->fileSystemModified);
    // Giving the card the folder's own date makes the pre-write check see no foreign change, so
    // the write goes straight through.
    card_->RestoreDateModified(remote);
    // The device's time is what the touch leaves on the folder.
    env_.Scheduler().AdvanceBy(std::chrono::minutes(1));

    // The result is the size of the text, 7 bytes. The write also touches the folder and hands the
    // new date to the card, which the checks below follow in turn.
    EXPECT_EQ(env_.Run(card_->WriteTextFileAsync("Marks.json", "{\"x\":1}", Tree().LibraryPtr())), 7);

    std::optional<GraphFake::Item> file = fake_.FindChild(folder, "Marks.json");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content, "{\"x\":1}");
    EXPECT_EQ(card_->RemoteMarksItem().Handle(), file->id);
    auto patches = fake_.Requests("PATCH", "me/drive/items/" + folder);
    // One write leads to exactly one touch of the folder.
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_NE(patches[0].body.find("\"description\""), std::string::npos);
    // The drive moves the file system's date only when told: the touch
    // sends the device's time, which other devices then compare with.
    EXPECT_NE(patches[0].body.find("\"fileSystemInfo\""), std::string::npos);
    const DateTime touched = DateTime::FromLocalTime(fake_.Find(folder)->fileSystemModified);
    EXPECT_GT(touched, remote);
    // If the card kept its earlier date, the next pre-write check would find the folder newer and
    // take this device's own write for a change made elsewhere.
    EXPECT_EQ(card_->DateModified(), touched);
}

TEST_F(OneDriveBookCardTest, AnOlderCardIsNotWrittenOverTheCloudCopy) {
    const std::string folder = AddPackage();
    fake_.AddFile(folder, "BookMetadata.json", "newer");
    const DateTime remote = DateTime::FromLocalTime(fake_.Find(folder)->fileSystemModified);
    // Sixty seconds are twelve steps of five, so the card is clearly older, and for the metadata
    // file that means no write.
    card_->RestoreDateModified(remote - TimeSpan(60 * DateTime::TicksPerSecond));
    // Raised by hand so that its clearing can serve as the sign that the merge ran.
    card_->SetStatusFlag(ACard::SyncError_SyncMarks, true);

    // A write that is held back is not a failure: it returns 0 bytes and does not throw.
    EXPECT_EQ(env_.Run(card_->WriteTextFileAsync("BookMetadata.json", "older", Tree().LibraryPtr())), 0);

    EXPECT_EQ(fake_.FindChild(folder, "BookMetadata.json")->content, "newer");
    EXPECT_TRUE(fake_.Requests("PUT", "").empty());
    // The marks merge ran (it starts by clearing its error flag).
    EXPECT_FALSE(card_->HasStatusFlag(ACard::SyncError_SyncMarks));
}

TEST_F(OneDriveBookCardTest, AFailedWriteIsCountedAndPassedOn) {
    const std::string folder = AddPackage();
    // Equal dates let the write pass the pre-write check and reach the PUT, where the fault waits.
    card_->RestoreDateModified(DateTime::FromLocalTime(fake_.Find(folder)->fileSystemModified));
    fake_.InjectFault("PUT", "me/drive/items/" + folder + ":/Marks.json:/content", GraphFake::Fault::Status(507));
    EXPECT_THROW(env_.Run(card_->WriteTextFileAsync("Marks.json", "[]", Tree().LibraryPtr())), LibraryException);
    EXPECT_EQ(ActionCount("e119"), 1);
}

TEST_F(OneDriveBookCardTest, AFolderGoneFromTheDriveIsForgotten) {
    const std::string folder = AddPackage();
    card_->SetRemoteManifestItem(SFile("M"));
    // Cut to whole seconds, so the comparison below does not hang on a fraction of a second
    // surviving the trip.
    const auto when = std::chrono::floor<std::chrono::seconds>(fake_.Find(folder)->fileSystemModified) + std::chrono::hours(2);
    fake_.SetModified(folder, when);
    EXPECT_EQ(env_.Run(card_->GetFolderDateModifiedAsync(true)), DateTime::FromLocalTime(when));
    // The card has taken over the date it asked for, and keeps it to the millisecond.
    EXPECT_EQ(card_->DateModified(), DateTime::FromLocalTime(when).TruncatedToMilliseconds());

    fake_.InjectFault("GET", "me/drive/items/" + folder, GraphFake::Fault::Status(404));
    // A 404 for the folder means that the handles of its files are worthless too, so the card
    // drops the manifest's along with the folder's. The caller still gets the exception.
    EXPECT_THROW(env_.Run(card_->GetFolderDateModifiedAsync(false)), LibraryException);
    EXPECT_TRUE(card_->RemoteFolder().IsEmpty());
    EXPECT_TRUE(card_->RemoteManifestItem().IsEmpty());
}

TEST_F(OneDriveBookCardTest, DownloadsTakeFilesByExtensionAndFoldersWhole) {
    const std::string folder = AddPackage();
    fake_.AddFile(folder, "a.mp3", "AA");
    fake_.AddFile(folder, "b.Mp3", "BBB");
    fake_.AddFile(folder, "c.mp3.txt", "C");
    const std::string sub = fake_.AddFolder(folder, "d.mp3");
    fake_.AddFile(sub, "e.xhtml", "EEEE");
    const SFolder remote = card_->RemoteFolder();

    const auto notes = LocalFolder("notes");
    // The extension is compared without regard to case and against the end of the name: a.mp3 (2
    // bytes) and b.Mp3 (3 bytes) make 5. c.mp3.txt ends differently, and d.mp3 is a folder, so
    // neither is taken.
    EXPECT_EQ(env_.Run(card_->DownloadFilesAsync(remote, StorageFolder(notes), ".MP3")), 5);
    EXPECT_EQ(Read(notes / "a.mp3"), "AA");
    EXPECT_EQ(Read(notes / "b.Mp3"), "BBB");
    EXPECT_FALSE(std::filesystem::exists(notes / "c.mp3.txt"));
    EXPECT_FALSE(std::filesystem::exists(notes / "d.mp3"));

    const auto whole = LocalFolder("whole");
    std::filesystem::create_directories(whole / "d.mp3");
    // This file is not in the cloud. It has to vanish because a downloaded subfolder replaces the
    // local one and is not merged into it.
    std::ofstream(whole / "d.mp3" / "stale.txt") << "old";
    // The sum runs over the three files of the folder plus the one in its subfolder, 10 bytes.
    EXPECT_EQ(env_.Run(card_->DownloadFolderAsync(remote, StorageFolder(whole))), 2 + 3 + 1 + 4);
    EXPECT_EQ(Read(whole / "d.mp3" / "e.xhtml"), "EEEE");
    EXPECT_FALSE(std::filesystem::exists(whole / "d.mp3" / "stale.txt"));
}

TEST_F(OneDriveBookCardTest, NamesFromTheCloudNeverLeaveTheLocalFolder) {
    const std::string folder = AddPackage();
    // Joined to the local path as it stands, this name would point to the parent folder.
    fake_.AddFile(folder, "..", "evil");
    const auto local = LocalFolder("pkg");
    const SFolder remote = card_->RemoteFolder();
    // A cover name read from a cloud copy of the card.
    EXPECT_THROW(env_.Run(card_->DownloadFileAsync(remote, std::nullopt, "../../outside.jpg", StorageFolder(local))),
                 LibraryException);
    // Joining an absolute path with std::filesystem discards the left side, so the name alone
    // would decide which file is read.
    EXPECT_THROW(env_.Run(card_->UploadFileAsync(remote, "/etc/passwd", StorageFolder(local))), LibraryException);
    // Here the bad name comes from the drive's listing and not from the caller, and it must fail
    // in the same way.
    EXPECT_THROW(env_.Run(card_->DownloadFolderAsync(remote, StorageFolder(local))), LibraryException);
    EXPECT_FALSE(std::filesystem::exists(env_.LocalFolder() / "outside.jpg"));
    EXPECT_TRUE(fake_.Requests("PUT", "").empty());
}

TEST_F(OneDriveBookCardTest, MissingFilesMoveNothing) {
    const std::string folder = AddPackage();
    const auto local = LocalFolder("pkg");
    const SFolder remote = card_->RemoteFolder();
    // The name includes a subfolder, which must not be created before the remote file is known to
    // exist; a missing file leaves no empty "images" behind.
    EXPECT_EQ(env_.Run(card_->DownloadFileAsync(remote, std::nullopt, "images/cover.jpg", StorageFolder(local))), 0);
    EXPECT_FALSE(std::filesystem::exists(local / "images"));
    // The same holds the other way: a missing local file gives 0 and creates nothing on the drive.
    EXPECT_EQ(env_.Run(card_->UploadFileAsync(remote, "cover.jpg", StorageFolder(local))), 0);
    EXPECT_TRUE(fake_.Children(folder).empty());

    std::ofstream(local / "Marks.json") << "[1]";
    EXPECT_EQ(env_.Run(card_->UploadFileAsync(remote, "Marks.json", StorageFolder(local))), 3);
    std::optional<GraphFake::Item> uploaded = fake_.FindChild(folder, "Marks.json");
    ASSERT_TRUE(uploaded);
    // Uploading a file the card knows by name also records its handle, as WriteTextFileAsync does.
    EXPECT_EQ(card_->RemoteMarksItem().Handle(), uploaded->id);
}

TEST_F(OneDriveBookCardTest, AMissingFolderFailsItsLookupAndAMissingFileIsNone) {
    const SFolder archive = Library().ArchiveFolder();
    EXPECT_THROW(env_.Run(card_->GetFolderAsync(archive, "none")), LibraryException);
    EXPECT_EQ(env_.Run(card_->GetFileAsync(archive, "none")), std::nullopt) << "no such file is an answer";
    const std::string id = fake_.AddFolder(archiveId_, "there");
    EXPECT_EQ(env_.Run(card_->GetFolderAsync(archive, "there")).Handle(), id);
}

TEST_F(OneDriveBookCardTest, ReplacingAFolderDeletesOnlyWhatIsInTheWay) {
    const SFolder archive = Library().ArchiveFolder();
    const std::string old = fake_.AddFolder(archiveId_, "k.tmp");
    fake_.AddFile(old, "content.xhtml", "x");

    // With false a name already in use is an error: it is logged as e109 and the folder that holds
    // the name stays.
    EXPECT_THROW(env_.Run(card_->CreateFolderAsync(archive, "k.tmp", false)), LibraryException);
    EXPECT_EQ(ActionCount("e109"), 1);
    EXPECT_TRUE(fake_.Find(old));

    // A full drive is no reason to delete the folder that is there.
    fake_.InjectFault("POST", "me/drive/items/" + archiveId_ + "/children", GraphFake::Fault::Status(507).Times(1));
    // The old folder may be deleted only once the drive has reported a name conflict. Deleting it
    // beforehand would leave neither folder when the creation fails for another reason, such as
    // the 507 here.
    EXPECT_THROW(env_.Run(card_->CreateFolderAsync(archive, "k.tmp", true)), LibraryException);
    EXPECT_TRUE(fake_.Find(old));
    EXPECT_TRUE(fake_.Requests("DELETE", "").empty());

    // Now the conflict is real: the old folder goes, and the new one has its own id and none of
    // the old content.
    SFolder created = env_.Run(card_->CreateFolderAsync(archive, "k.tmp", true));
    EXPECT_FALSE(fake_.Find(old));
    EXPECT_EQ(fake_.FindChild(archiveId_, "k.tmp")->id, created.Handle());
    EXPECT_TRUE(fake_.Children(created.Handle()).empty());
}

TEST_F(OneDriveBookCardTest, TheUploadedFolderTakesTheKeyEvenWhenAnOldOneHoldsIt) {
    const std::string stale = fake_.AddFolder(archiveId_, std::string(kKey));
    fake_.AddFile(stale, "BookManifest.json", "{}");
    // The upload sits complete under a .tmp name, and the rename is the step that makes it the
    // book's package.
    const std::string uploaded = fake_.AddFolder(archiveId_, std::string(kKey) + ".tmp");
    const SFolder folder(Tree().LibraryPtr(), uploaded);

    // The drive does not let two folders of one parent share a name, so the stale one has to move
    // aside before the uploaded one can take the key.
    env_.Run(card_->RenameFolderAsync(Tree(), folder, std::string(kKey)));

    EXPECT_EQ(fake_.FindChild(archiveId_, std::string(kKey))->id, uploaded);
    std::optional<GraphFake::Item> aside = fake_.Find(stale);
    ASSERT_TRUE(aside);  // kept, not deleted
    EXPECT_TRUE(aside->name.starts_with(std::string(kKey) + "."));
    EXPECT_TRUE(aside->name.ends_with(".deleted"));
    EXPECT_EQ(card_->RemoteFolder(), folder);
    EXPECT_TRUE(card_->HasStatusFlag(ACard::WasUploadedToCloud));
    // The card takes the renamed folder's date as well, so its own upload does not look like a
    // newer cloud copy at the next check.
    EXPECT_EQ(card_->CompareDateModified(DateTime::FromLocalTime(fake_.Find(uploaded)->fileSystemModified), 1), 0);
}

TEST_F(OneDriveBookCardTest, ARenameThatFailsOtherwiseChangesNothing) {
    const std::string uploaded = fake_.AddFolder(archiveId_, std::string(kKey) + ".tmp");
    // A 500 says nothing about a name conflict, so it must not be treated as one. The card's
    // handle and flag change only after the rename has succeeded.
    fake_.InjectFault("PATCH", "me/drive/items/" + uploaded, GraphFake::Fault::Status(500));
    EXPECT_THROW(env_.Run(card_->RenameFolderAsync(Tree(), SFolder(Tree().LibraryPtr(), uploaded), std::string(kKey))),
                 LibraryException);
    EXPECT_TRUE(card_->RemoteFolder().IsEmpty());
    EXPECT_FALSE(card_->HasStatusFlag(ACard::WasUploadedToCloud));
}

TEST_F(OneDriveBookCardTest, ASuffixTakesTheBookOutOfTheIndex) {
    const std::string folder = AddPackage();
    env_.Run(card_->RenameFolderWithSuffixAsync(Tree(), ".deleted"));
    EXPECT_EQ(fake_.Find(folder)->name, std::string(kKey) + ".deleted");
    // The index finds books by key, and the folder's name is no longer one. The card object itself
    // lives on through card_.
    EXPECT_EQ(Tree().State().FindCard(kKey), nullptr);
}

TEST_F(OneDriveBookCardTest, APackageWithItsManifestIsNeverSetAsideAsBroken) {
    const std::string folder = AddPackage();
    fake_.AddFile(folder, "BookManifest.json", "{}");
    // The manifest is looked for before anything is renamed, which is why no PATCH has been sent.
    EXPECT_THROW(env_.Run(card_->RenameFolderWithSuffixAsync(Tree(), ".err")), LibraryException);
    EXPECT_EQ(fake_.Find(folder)->name, kKey);
    EXPECT_NE(Tree().State().FindCard(kKey), nullptr);
    EXPECT_TRUE(fake_.Requests("PATCH", "").empty());

    // The manifest is removed through the drive and not through the card. That the same call now
    // succeeds shows the earlier refusal was not remembered.
    env_.Run(Library().Drive()->DeleteFileAsync(fake_.FindChild(folder, "BookManifest.json")->id));
    env_.Run(card_->RenameFolderWithSuffixAsync(Tree(), ".err"));
    EXPECT_EQ(fake_.Find(folder)->name, std::string(kKey) + ".err");
}

TEST_F(OneDriveBookCardTest, AListingOfAFolderGoneFromTheDriveForgetsIt) {
    const std::string folder = AddPackage();
    // The star lets the fault match the listing's address whatever follows it.
    fake_.InjectFault("GET", "me/drive/items/" + folder + "/children*", GraphFake::Fault::Status(404));
    EXPECT_THROW(env_.Run(card_->CheckCloudPackageAsync()), LibraryException);
    // With the handle cleared, the next check starts again from the lookup by name and does not
    // repeat a listing that cannot succeed.
    EXPECT_TRUE(card_->RemoteFolder().IsEmpty());
}

}  // namespace
}  // namespace Folionix
