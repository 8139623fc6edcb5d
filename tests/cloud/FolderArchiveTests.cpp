/*
 * Runs the folder-backed library on real directories, with a plain folder playing the part of the
 * cloud archive. The first fixture builds the card tree on demand and replaces the folder picker
 * with one the test controls; dropping the tree and asking for the library again acts as a
 * restart, since the settings stay. The second fixture attaches an archive first and registers one
 * book card, whose package is the archive subfolder named by the card's key. Its tests call the
 * card's transfer, check and rename methods, then compare the files on disk with what the card
 * remembers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/FolderArchive.h"
#include "cloud/FolderBookCard.h"
#include "cloud/LibraryException.h"
#include "cloud/RemoteChanges.h"
#include "foundation/Analytics.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Settings.h"
#include "library/cards/LibraryState.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/NetworkInformation.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "B635504400305000000";

// Handles are compared as UTF-8 text. Going through u8string gives those bytes on every platform,
// where path.string() would use the local code page on Windows.
std::string HandleOf(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Creates the missing parent folders too, so writing a file into a package also creates the
// package. An existing file is overwritten.
void Write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class FolderArchiveTest : public ::testing::Test {
protected:
    FolderArchiveTest() {
        // The e48 checks compare absolute counts, so they need counters that start from zero.
        Analytics::Reset();
        NetworkInformation::Install(std::make_shared<FakeNetworkInformation>(NetworkLevel::Free));
        // Must follow Install, so that the connection state is taken from the fake network and not
        // from the machine's.
        NetworkConnection::Refresh();
    }
    ~FolderArchiveTest() override {
        // The tree goes first, and work that its end leaves ready then runs while the environment
        // still exists. Left to the members' own destruction, that work would have no run of the
        // scheduler.
        tree_.reset();
        env_.Scheduler().RunReady();
        NetworkInformation::Install(nullptr);
    }

    // Builds the tree on first use and again after a test has reset tree_. References obtained
    // before such a reset are dangling afterwards, so tests call this each time instead of keeping
    // the result.
    DiskLibrary& Library() {
        if (!tree_) {
            DiskLibrary::Options options;
            // Reads the fixture's fields when the picker is shown, not when the tree is built, so
            // a test may change the choice or the failure at any later moment.
            options.pickFolder = [this]() -> std::optional<fs::path> {
                // Counted before the throw, so a picker that fails still counts as shown.
                ++pickerShown_;
                if (pickerFails_) throw std::runtime_error("The picker could not be shown");
                return picked_;
            };
            tree_ = CardTree::Create(StorageFolder(env_.LocalFolder() / "library"), DiskLibrary::Factory(options));
        }
        return static_cast<DiskLibrary&>(tree_->Library());
    }
    CardTree& Tree() {
        (void)Library();
        return *tree_;
    }

    // Picks a folder with another name and returns the library folder expected inside it. Creating
    // that subfolder is left to the code under test.
    fs::path Attach() {
        picked_ = env_.DataFolder() / "usb";
        fs::create_directories(*picked_);
        EXPECT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(true)));
        return *picked_ / "LumoraLibrary";
    }

    Testing::TestEnvironment env_;
    // Empty means that the user cancelled the picker.
    std::optional<fs::path> picked_;
    int pickerShown_ = 0;
    bool pickerFails_ = false;
    std::shared_ptr<CardTree> tree_;
};

TEST_F(FolderArchiveTest, TheFirstAttachCreatesTheLibraryFolderInThePickedOne) {
    const fs::path archive = Attach();
    EXPECT_TRUE(fs::is_directory(archive));
    EXPECT_EQ(Library().ArchiveFolder().Handle(), HandleOf(archive));
    EXPECT_EQ(Settings::GetString(DiskLibrary::FolderEntryKey, ""), HandleOf(archive));
    EXPECT_EQ(Settings::GetString(ALibrary::ArchiveFolderNameKey, ""), "LumoraLibrary");
    EXPECT_EQ(Library().QuotaTotal(), 0);
    EXPECT_EQ(Library().QuotaRemaining(), 0);
    // A folder needs no account: switching sync on keeps it on.
    Library().SetSynchronizationEnabled(false);
    Library().SetSynchronizationEnabled(true);
    // Switching on starts follow-up work. Waiting for it makes the next check see the settled
    // state, not the moment before something might switch it off again.
    env_.Run(Library().LastFollowUp());
    EXPECT_TRUE(Library().IsSynchronizationEnabled());
    EXPECT_TRUE(NetworkConnection::UsesFolderBackedLibrary());

    // After a restart the remembered folder opens without the picker.
    tree_.reset();
    pickerShown_ = 0;
    // With no choice left, a picker shown by mistake would act as a cancel and the opening would
    // fail, so success has to come from the remembered folder.
    picked_.reset();
    EXPECT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(false)));
    EXPECT_EQ(Library().ArchiveFolder().Handle(), HandleOf(archive));
    EXPECT_EQ(pickerShown_, 0);
}

TEST_F(FolderArchiveTest, APickedLibraryFolderIsUsedItselfAndACancelAttachesNothing) {
    // The picked folder already carries the library's name. Without the special case, a second
    // LumoraLibrary would be created inside the first.
    picked_ = env_.DataFolder() / "LumoraLibrary";
    fs::create_directories(*picked_);
    EXPECT_TRUE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(Library().ArchiveFolder().Handle(), HandleOf(*picked_));
    EXPECT_FALSE(fs::exists(*picked_ / "LumoraLibrary"));

    tree_.reset();
    Settings::SetString(ALibrary::ArchiveFolderNameKey, "", "");
    picked_.reset();
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_TRUE(Library().ArchiveFolder().IsEmpty());
}

TEST_F(FolderArchiveTest, AFailingOpeningIsError48AndNoFolder) {
    pickerFails_ = true;
    // The picker's exception is turned into a plain false and one e48 count; it doesn't reach the
    // caller.
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    EXPECT_EQ(Testing::ActionCount("e48"), 1);
    EXPECT_TRUE(Library().ArchiveFolder().IsEmpty());

    // A file where the library folder should be.
    pickerFails_ = false;
    picked_ = env_.DataFolder() / "usb";
    Write(*picked_ / "LumoraLibrary", "not a folder");
    EXPECT_FALSE(env_.Run(Library().OpenArchiveFolderAsync(true)));
    // The count goes on from the picker failure above, so 2 means one more error.
    EXPECT_EQ(Testing::ActionCount("e48"), 2);
}

TEST_F(FolderArchiveTest, OnlyFoldersOfTheListingArePackages) {
    const fs::path archive = Attach();
    fs::create_directories(archive / std::string(kKey));
    Write(archive / "notes.json", "{}");
    std::vector<RemoteItem> items = env_.Run(Library().ArchiveFolder().ListChildrenAsync());
    ASSERT_EQ(items.size(), 2u);
    int packages = 0;
    for (const RemoteItem& item : items) {
        std::string name;
        SFolder folder;
        DateTime date;
        // Starts at -1 so that the 0 expected below proves the call filled it in.
        int64_t size = -1;
        if (!Library().TryGetFolderInfo(item, name, folder, date, size)) continue;
        ++packages;
        EXPECT_EQ(name, kKey);
        EXPECT_EQ(folder.Handle(), HandleOf(archive / std::string(kKey)));
        EXPECT_GT(date, DateTime::MinValue());
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(packages, 1);
}

class FolderBookCardTest : public FolderArchiveTest {
protected:
    // The archive has to be attached before the card is created. Registering the card is what lets
    // the rename tests look it up in the state by its key.
    void SetUp() override {
        archive_ = Attach();
        card_ = ABookCard::CreateBookCard(Tree().LibraryPtr(), std::string(kKey));
        Tree().State().RegisterCard(card_);
    }
    // Creates the package and hands its folder straight to the card, so the card needs no search.
    // Tests about finding a package build the path themselves instead.
    fs::path Package() {
        fs::path package = archive_ / std::string(kKey);
        fs::create_directories(package);
        card_->SetRemoteFolder(SFolder(Tree().LibraryPtr(), HandleOf(package)));
        return package;
    }
    fs::path Local(const std::string& name) {
        fs::path path = env_.LocalFolder() / name;
        fs::create_directories(path);
        return path;
    }

    fs::path archive_;
    std::shared_ptr<ABookCard> card_;
};

TEST_F(FolderBookCardTest, TheLibraryMakesFolderCards) {
    EXPECT_NE(std::dynamic_pointer_cast<DiskBookCard>(card_), nullptr);
}

TEST_F(FolderBookCardTest, APackageWithoutItsCardIsIncomplete) {
    const fs::path package = archive_ / std::string(kKey);
    Write(package / "BookManifest.json", "{}");
    Write(package / "Marks.json", "[]");
    // BookMetadata.json is missing, so the answer is no, yet the folder and the two files that are
    // there are still remembered on the card.
    EXPECT_FALSE(env_.Run(card_->CheckCloudPackageAsync()));  // found by name
    EXPECT_EQ(card_->RemoteFolder().Handle(), HandleOf(package));
    EXPECT_EQ(card_->RemoteManifestItem().Handle(), HandleOf(package / "BookManifest.json"));
    EXPECT_EQ(card_->RemoteMarksItem().Handle(), HandleOf(package / "Marks.json"));
    // The second check starts with a known folder instead of a search by name and must give the
    // same answer.
    EXPECT_FALSE(env_.Run(card_->CheckCloudPackageAsync()));
    Write(package / "BookMetadata.json", "{}");
    EXPECT_TRUE(env_.Run(card_->CheckCloudPackageAsync()));
}

TEST_F(FolderBookCardTest, AWriteLeavesTheCardAsNewAsItsFolder) {
    const fs::path package = Package();
    const int64_t written = env_.Run(card_->WriteTextFileAsync("Marks.json", "[1,2]", Tree().LibraryPtr()));
    EXPECT_EQ(written, 5);
    EXPECT_EQ(FileSystem::ReadFile(package / "Marks.json"), "[1,2]");
    // The probe file must not stay behind, or it would turn up as part of the book's package.
    EXPECT_FALSE(fs::exists(package / std::string(DiskBookCard::ProbeFileName)));
    EXPECT_EQ(card_->RemoteMarksItem().Handle(), HandleOf(package / "Marks.json"));
    // What the next pass sees of the folder asks for nothing.
    const DateTime folderDate = env_.Run(card_->GetFolderDateModifiedAsync(false));
    // Adding a file moves the folder's date. If the card's date did not move along with it, the
    // next pass would take the card's own write for a change from elsewhere and reload it.
    EXPECT_FALSE(DecideRemoteChanges(*card_, folderDate, "Marks.json").reloadCard);
    EXPECT_EQ(card_->CompareDateModified(folderDate, 1), 0);
}

// The cards' dates are the device's local time, and so must be the dates
// of the archive's folders that they are compared with, in any zone.
TEST_F(FolderBookCardTest, TheFolderDateReadsAsTheDevicesLocalTime) {
    const fs::path package = Package();
    const SystemClock machine;
    // Two seconds of slack on each side allow for file systems with coarse timestamps. A mistaken
    // zone offset would be far larger and still fail.
    const DateTime before = machine.Now() - TimeSpan(std::chrono::seconds(2));
    env_.Run(card_->WriteTextFileAsync("Marks.json", "[]", Tree().LibraryPtr()));
    const DateTime folderDate = env_.Run(card_->GetFolderDateModifiedAsync(false));
    const DateTime after = machine.Now() + TimeSpan(std::chrono::seconds(2));
    EXPECT_LE(before, folderDate);
    EXPECT_LE(folderDate, after);
}

TEST_F(FolderBookCardTest, AnOlderCardIsNotWrittenOverTheArchiveCopy) {
    const fs::path package = Package();
    Write(package / "BookMetadata.json", "newer");
    // Has to come after the write above, which sets the folder's date. The card is then put 60
    // seconds behind it, so the archive's copy counts as newer.
    card_->RestoreDateModified(DiskLibrary::DateModifiedOf(package).value() - TimeSpan(60 * DateTime::TicksPerSecond));
    // Declining to write is reported as 0 bytes, not as an exception.
    EXPECT_EQ(env_.Run(card_->WriteTextFileAsync("BookMetadata.json", "older", Tree().LibraryPtr())), 0);
    EXPECT_EQ(FileSystem::ReadFile(package / "BookMetadata.json"), "newer");
}

TEST_F(FolderBookCardTest, TransfersCopyByNameAndExtension) {
    const fs::path package = Package();
    Write(package / "a.mp3", "AA");
    Write(package / "b.MP3", "BBB");
    Write(package / "c.txt", "C");
    Write(package / "images" / "d.mp3", "DDDD");
    const SFolder remote = card_->RemoteFolder();

    const fs::path notes = Local("notes");
    // The extension matches in either case: 2 bytes of a.mp3 and 3 of b.MP3 make 5. The d.mp3
    // below images is not taken, as this call stays on the top level.
    EXPECT_EQ(env_.Run(card_->DownloadFilesAsync(remote, StorageFolder(notes), ".MP3")), 5);
    EXPECT_TRUE(fs::exists(notes / "a.mp3"));
    EXPECT_TRUE(fs::exists(notes / "b.MP3"));
    EXPECT_FALSE(fs::exists(notes / "c.txt"));
    EXPECT_FALSE(fs::exists(notes / "images"));

    const fs::path whole = Local("whole");
    // Without a filter the copy goes into subfolders and returns the bytes of all four files, 10
    // in total.
    EXPECT_EQ(env_.Run(card_->DownloadFolderAsync(remote, StorageFolder(whole))), 2 + 3 + 1 + 4);
    EXPECT_EQ(FileSystem::ReadFile(whole / "images" / "d.mp3"), "DDDD");

    // A file missing from the archive gives 0 and leaves no empty local file that could pass for a
    // cover.
    EXPECT_EQ(env_.Run(card_->DownloadFileAsync(remote, std::nullopt, "none.jpg", StorageFolder(whole))), 0);
    EXPECT_FALSE(fs::exists(whole / "none.jpg"));
    Write(whole / "images" / "cover.jpg", "JPG");
    EXPECT_EQ(env_.Run(card_->UploadFileAsync(remote, "images/cover.jpg", StorageFolder(whole))), 3);
    EXPECT_EQ(FileSystem::ReadFile(package / "images" / "cover.jpg"), "JPG");
    EXPECT_EQ(env_.Run(card_->UploadFileAsync(remote, "missing.jpg", StorageFolder(whole))), 0);

    // A cover name from the archive's copy of the card stays inside the package.
    EXPECT_THROW(env_.Run(card_->DownloadFileAsync(remote, std::nullopt, "../../../x.jpg", StorageFolder(whole))),
                 LibraryException);
    // A missing local file gives 0, as above, and the test creates none at this path. The
    // exception therefore shows that the name is refused before the file is looked for.
    EXPECT_THROW(env_.Run(card_->UploadFileAsync(remote, "../BookMetadata.json", StorageFolder(whole))),
                 LibraryException);
}

TEST_F(FolderBookCardTest, CreatingAFolderFailsOrReplacesAsAsked) {
    const SFolder archive = Library().ArchiveFolder();
    Write(archive_ / "k.tmp" / "old.txt", "x");
    // Without permission to replace, an existing folder is an error and its content stays
    // untouched.
    EXPECT_THROW(env_.Run(card_->CreateFolderAsync(archive, "k.tmp", false)), LibraryException);
    EXPECT_TRUE(fs::exists(archive_ / "k.tmp" / "old.txt"));
    SFolder created = env_.Run(card_->CreateFolderAsync(archive, "k.tmp", true));
    EXPECT_EQ(created.Handle(), HandleOf(archive_ / "k.tmp"));
    EXPECT_TRUE(fs::is_empty(archive_ / "k.tmp"));
    EXPECT_THROW(env_.Run(card_->GetFolderAsync(archive, "none")), LibraryException);
    EXPECT_EQ(env_.Run(card_->GetFileAsync(archive, "none")), std::nullopt) << "no such file is an answer";
}

TEST_F(FolderBookCardTest, TheUploadedFolderTakesTheKeyEvenWhenAnOldOneHoldsIt) {
    Write(archive_ / std::string(kKey) / "BookManifest.json", "old");
    // The new package waits beside the old one under the key plus ".tmp", and the rename then has
    // to deal with a key that is already taken.
    const fs::path uploaded = archive_ / (std::string(kKey) + ".tmp");
    fs::create_directories(uploaded);
    env_.Run(card_->RenameFolderAsync(Tree(), SFolder(Tree().LibraryPtr(), HandleOf(uploaded)), std::string(kKey)));

    EXPECT_FALSE(fs::exists(uploaded));
    EXPECT_FALSE(fs::exists(archive_ / std::string(kKey) / "BookManifest.json"));
    EXPECT_EQ(card_->RemoteFolder().Handle(), HandleOf(archive_ / std::string(kKey)));
    EXPECT_TRUE(card_->HasStatusFlag(ACard::WasUploadedToCloud));
    int aside = 0;
    // The old folder's new name isn't fixed here, only its ".deleted" ending, so the test searches
    // the archive for it and checks that the old manifest moved along.
    for (const auto& entry : fs::directory_iterator(archive_)) {
        const std::string name = entry.path().filename().string();
        if (name != kKey && name.ends_with(".deleted") && fs::exists(entry.path() / "BookManifest.json")) ++aside;
    }
    EXPECT_EQ(aside, 1);  // kept, not deleted
}

TEST_F(FolderBookCardTest, ASuffixTakesTheBookOutOfTheIndex) {
    const fs::path package = Package();
    // Renames the package on disk and also drops the card from the state, so the key no longer
    // leads to a book whose folder has moved.
    env_.Run(card_->RenameFolderWithSuffixAsync(Tree(), ".err"));
    EXPECT_FALSE(fs::exists(package));
    EXPECT_TRUE(fs::is_directory(archive_ / (std::string(kKey) + ".err")));
    EXPECT_EQ(Tree().State().FindCard(kKey), nullptr);
}

TEST_F(FolderBookCardTest, APackageWithItsManifestIsNeverSetAsideAsBroken) {
    const fs::path package = Package();
    Write(package / "BookManifest.json", "{}");
    // The manifest marks a package that is still usable, so the rename is refused and both the
    // folder and the card stay where they were.
    EXPECT_THROW(env_.Run(card_->RenameFolderWithSuffixAsync(Tree(), ".err")), LibraryException);
    EXPECT_TRUE(fs::exists(package / "BookManifest.json"));
    EXPECT_NE(Tree().State().FindCard(kKey), nullptr);
}

TEST_F(FolderBookCardTest, AnUnreadableFolderFailsTheCheckInsteadOfAnsweringNoPackage) {
    const fs::path package = Package();
    Write(package / "BookManifest.json", "{}");
    // Fails directory listings only; an empty error code lets other operations go through. The
    // hook is global, so the previous one is put back below, which still happens when the check
    // throws because the macro catches the exception.
    FileFaultHook previous = FileSystem::SetFaultHook(
        [](FileOperation operation, const fs::path&) -> std::error_code {
            if (operation == FileOperation::List) return std::make_error_code(std::errc::io_error);
            return {};
        });
    EXPECT_ANY_THROW(env_.Run(card_->CheckCloudPackageAsync()));
    FileSystem::SetFaultHook(previous);
    EXPECT_TRUE(card_->RemoteManifestItem().IsEmpty());
}

TEST_F(FolderBookCardTest, AFolderGoneFromTheArchiveIsForgotten) {
    const fs::path package = Package();
    fs::remove_all(package);
    // Besides throwing, the call clears the remembered folder, so later calls don't keep using a
    // handle that leads nowhere.
    EXPECT_THROW(env_.Run(card_->GetFolderDateModifiedAsync(true)), LibraryException);
    EXPECT_TRUE(card_->RemoteFolder().IsEmpty());
}

}  // namespace
}  // namespace Folionix
