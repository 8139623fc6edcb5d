/*
 * Runs a card tree against a real library folder on disk and checks which cards it ends up with,
 * what becomes of the files and which requests wait. A test first lays out packages, leftovers and
 * a library file, then makes a tree and loads it, since making a tree reads nothing. Delayed work
 * moves only when a test drives the environment's scheduler, so a save due in fifteen seconds is
 * reached by advancing its clock. Tests about persistence make a second tree over the same folder
 * and read back what the first one wrote.
 */
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "library/import/ImportPipeline.h"
#include "library/requests/LibraryRequests.h"
#include "library/requests/PackageRecovery.h"
#include "library/tree/CardTree.h"
#include "platform/DataChanged.h"
#include "platform/FileSystem.h"
#include "platform/NetworkInformation.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Testing::TestEnvironment::Options NowOptions() {
    Testing::TestEnvironment::Options options;
    // The library compares folder dates with its clock: both tell the same time.
    options.start = DateTime::FromLocalTime(std::chrono::system_clock::now());
    return options;
}

// Dates a file or folder relative to now; a negative age lies in the future, so -1 hour gives a
// date one hour ahead. Call it after the last write into a folder, because adding an entry renews
// the folder's own date.
void SetDateModified(const fs::path& path, std::chrono::hours age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Each test gets its own environment, library folder and event list. A test may make several
// trees; they share the folder and append to the same list.
class CardTreeLibraryTest : public ::testing::Test {
protected:
    CardTreeLibraryTest() : folder_(env_.LocalFolder() / "library") {
        fs::create_directories(folder_);
        NetworkInformation::Install(std::make_shared<FakeNetworkInformation>(NetworkLevel::Free));
    }
    ~CardTreeLibraryTest() override {
        // The trees' requests still waiting end, cancelled, before the scheduler goes.
        env_.Scheduler().RunReady();
        // Takes away the network information installed by the constructor, so that it does not
        // outlive the test.
        NetworkInformation::Install(nullptr);
    }

    // Makes a tree over the shared folder and records the name of each event it raises, in order.
    // The handlers capture the fixture, so a tree must not raise events after the fixture has
    // gone.
    std::shared_ptr<CardTree> MakeTree() {
        auto tree = CardTree::Create(StorageFolder(folder_));
        for (std::string_view name : CardTreeEvent::EventNames) {
            tree->Events().AddEventListener(name, "handler", [this](const std::any&, const std::any& argument) {
                events_.push_back(std::any_cast<const CardTreeEvent&>(argument).EventName);
            });
        }
        return tree;
    }

    // A package whose card file holds the title.
    fs::path MakePackage(const std::string& key, const std::string& title, const std::string& more = "") {
        fs::path package = folder_ / key;
        fs::create_directories(package);
        // The title is pasted in unescaped, so it must not hold quotes or backslashes, and extra
        // members must bring their own leading comma. With the title Kept and nothing more, the
        // file reads {"T":"Kept"}.
        FileSystem::WriteFileAtomic(package / "BookMetadata.json", R"({"T":")" + title + "\"" + more + "}");
        return package;
    }

    // Follows the order of a start: the library's files are read first, then the packages are
    // matched against them. The answer is that of the second step alone.
    bool Load(CardTree& tree, bool reloadAll = false) {
        env_.Run(tree.LoadLibraryFilesAsync());
        return env_.Run(tree.LoadLibraryAsync(reloadAll));
    }

    // Lists the titles in reading order, with an empty string for a card without one. The cast
    // relies on this reader returning card entries and no groups.
    std::vector<std::string> Titles(CardTree& tree) {
        std::vector<std::string> titles;
        auto reader = tree.CreateCardTreeReader(tree.Root(), true, false);
        while (auto node = reader->Next()) titles.push_back(static_cast<CardEntry&>(*node).Card()->Title().value_or(""));
        return titles;
    }

    // Must stay the first member: the folder's path is built from it, and it is destroyed after
    // the members below it.
    Testing::TestEnvironment env_{NowOptions()};
    fs::path folder_;
    std::vector<std::string> events_;
};

TEST_F(CardTreeLibraryTest, ANewTreeReadsNothingAndRaisesNothing) {
    auto tree = MakeTree();
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(tree->State().CardCount(), 0u);
    ASSERT_EQ(tree->CurrentQuery().Rules.size(), 1u);
    EXPECT_EQ(tree->CurrentQuery().Rules[0]->Property().Key(), "d");
    EXPECT_EQ(tree->CurrentQuery().Rules[0]->SortOrder(), SortOrderEnum::Descending);
    EXPECT_TRUE(tree->Root()->Children().empty());
    EXPECT_EQ(tree->CurrentFolder(), tree->Root());
    EXPECT_FALSE(tree->Library().CanSynchronize());
    EXPECT_FALSE(fs::exists(folder_ / "LibraryMetadata.json"));
}

// Two updates raise two events but share one waiting save. Looking at 14 seconds and again at 15
// pins the delay from both sides.
TEST_F(CardTreeLibraryTest, TheLibraryFileIsSavedOnceFifteenSecondsAfterAChange) {
    auto tree = MakeTree();
    auto card = ABookCard::CreateBookCard(tree->LibraryPtr(), "k1");
    card->SetTitle("One");
    tree->State().RegisterCard(card);
    tree->UpdateCard(card, true);
    tree->UpdateCard(card, true);
    EXPECT_EQ(events_, (std::vector<std::string>{"datachange", "datachange"}));
    // Neither on the device nor uploaded: only the library file is saved.
    EXPECT_EQ(tree->Library().Queue(RequestKind::SaveBookCardOnDevice).Count(), 0u);
    EXPECT_EQ(tree->Library().Queue(RequestKind::SaveLibraryMetadata).Count(), 1u);
    env_.Scheduler().AdvanceBy(14s);
    EXPECT_FALSE(fs::exists(folder_ / "LibraryMetadata.json"));
    env_.Scheduler().AdvanceBy(1s);
    ASSERT_TRUE(fs::exists(folder_ / "LibraryMetadata.json"));
    EXPECT_NE(FileSystem::ReadFile(folder_ / "LibraryMetadata.json").find(R"("k1":{)"), std::string::npos);
}

TEST_F(CardTreeLibraryTest, LoadingMatchesPackagesToCardsAndCleansStaleFolders) {
    MakePackage("aaaa", "Kept");
    MakePackage("bbbb", "New");
    fs::create_directories(folder_ / "old.tmp");
    SetDateModified(folder_ / "old.tmp", 24h * 6);
    fs::create_directories(folder_ / "young.tmp");
    SetDateModified(folder_ / "young.tmp", 24h * 4);
    fs::create_directories(folder_ / "gone.deleted");
    SetDateModified(folder_ / "gone.deleted", 24h * 6);
    fs::create_directories(folder_ / "broken.err");
    SetDateModified(folder_ / "broken.err", 24h * 60);
    fs::create_directories(folder_ / "empty");
    // Three entries with three fates: "aaaa" has its package, "lost" has none and is dropped, and
    // "cloud" has none either but is marked by its "c" member and stays. The package "bbbb" has no
    // entry here, so its card must come from the package.
    FileSystem::WriteFileAtomic(folder_ / "LibraryMetadata.json",
                                R"({"dataItems":{"aaaa":{"T":"Kept"},"lost":{"T":"No package"},)"
                                R"("cloud":{"T":"In the cloud","c":1}},"mruList":["lost","aaaa"],"activeDataItemKey":"aaaa"})");
    SetDateModified(folder_ / "LibraryMetadata.json", 1h * -1);  // newer than the packages
    // Set before the tree is made, so that the tree starts with the cloud folder attached; the
    // card without a package is kept on that ground.
    Settings::SetString("ArchiveFolderName", "LumoraLibrary", "");
    // The count is read beforehand and compared as a difference, so that earlier tests cannot
    // disturb the check.
    const int64_t noCard = Testing::ActionCount("e72");

    auto tree = MakeTree();
    EXPECT_TRUE(Load(*tree));
    EXPECT_FALSE(fs::exists(folder_ / "old.tmp"));
    EXPECT_TRUE(fs::exists(folder_ / "young.tmp"));
    EXPECT_FALSE(fs::exists(folder_ / "gone.deleted"));
    EXPECT_TRUE(fs::exists(folder_ / "broken.err"));
    EXPECT_TRUE(fs::exists(folder_ / "empty.err"));
    EXPECT_EQ(Testing::ActionCount("e72"), noCard + 1);

    EXPECT_TRUE(tree->State().FindCard("aaaa"));
    EXPECT_TRUE(tree->State().FindCard("bbbb"));
    EXPECT_FALSE(tree->State().FindCard("lost"));
    auto cloud = tree->State().FindCard("cloud");
    ASSERT_TRUE(cloud);  // uploaded, and the cloud folder is attached
    EXPECT_FALSE(cloud->HasStatusFlag(ACard::IsAvailableOffLine));
    // The saved list named "lost" first and "aaaa" second; the dropped card leaves the list too,
    // so one of the two remains.
    ASSERT_EQ(tree->State().Mru().Cards().size(), 1u);
    EXPECT_EQ(tree->State().Mru().Cards()[0]->Id(), "aaaa");
    ASSERT_TRUE(tree->State().ActiveCard());
    EXPECT_EQ(tree->State().ActiveCard()->Id(), "aaaa");
    // Cards only in the cloud are not listed by a reader of the device's books.
    // Without times loaded, the card filed last reads last.
    EXPECT_EQ(Titles(*tree), (std::vector<std::string>{"Kept", "New"}));
}

// The package is two hours old and the library file has just been written, so a plain load
// believes the library file. The second load runs on the same tree and must replace the title of a
// card already there.
TEST_F(CardTreeLibraryTest, ReloadingEveryCardReadsPackagesOlderThanTheLibraryFile) {
    MakePackage("aaaa", "From the package", R"(,"dm":1414872030000)");
    SetDateModified(folder_ / "aaaa", 2h);
    FileSystem::WriteFileAtomic(folder_ / "LibraryMetadata.json",
                                R"({"dataItems":{"aaaa":{"T":"From the library file","dm":1}}})");
    auto tree = MakeTree();
    Load(*tree);
    EXPECT_EQ(Titles(*tree), std::vector<std::string>{"From the library file"});
    Load(*tree, true);
    EXPECT_EQ(Titles(*tree), std::vector<std::string>{"From the package"});
}

// A card file that is missing turns the folder into an .err folder, but one that merely cannot be
// read now must not: the trouble may pass, and a renamed package would be lost to the library. The
// card then comes from the library file and still counts as on the device.
TEST_F(CardTreeLibraryTest, APackageThatCannotBeReadNowKeepsItsNameAndItsCard) {
    fs::path package = folder_ / "aaaa";
    fs::create_directories(package);
    // The system refuses the file (a loop of links stands for any error but "missing").
    fs::create_symlink("BookMetadata.json", package / "BookMetadata.json");
    FileSystem::WriteFileAtomic(folder_ / "LibraryMetadata.json", R"({"dataItems":{"aaaa":{"T":"Kept"}}})");
    const int64_t before = Testing::ActionCount("e70");
    auto tree = MakeTree();
    // Reloading every card forces the package to be opened, although the library file was written
    // after it.
    Load(*tree, true);
    EXPECT_TRUE(fs::is_directory(package));
    EXPECT_FALSE(fs::exists(folder_ / "aaaa.err"));
    EXPECT_EQ(Testing::ActionCount("e70"), before + 1);
    auto card = tree->State().FindCard("aaaa");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsAvailableOffLine));
}

TEST_F(CardTreeLibraryTest, WhatACrashLeftIsDealtWithAtLoad) {
    // A package moved aside with nothing in its place goes back.
    MakePackage("aaaa.old.tmp", "Aside");
    // One whose place was taken gives its reader's files to the new package.
    MakePackage("bbbb", "New");
    fs::path aside = MakePackage("bbbb.old (2).tmp", "Old");
    FileSystem::WriteFileAtomic(aside / "Marks.json", "{}");
    FileSystem::WriteFileAtomic(aside / "note.mp3", "mp3");
    // Thirty days is well past the age at which an ordinary .tmp folder is removed, so the test
    // also shows that the reader's files are moved out before the folder goes.
    SetDateModified(aside, 24h * 30);
    // Temporary files of writes that never finished.
    FileSystem::WriteFileAtomic(folder_ / ".LibraryMetadata.json.0123abcd.tmp", "partial");
    SetDateModified(folder_ / ".LibraryMetadata.json.0123abcd.tmp", 2h);
    FileSystem::WriteFileAtomic(folder_ / "bbbb" / ".Marks.json.89abcdef.tmp", "partial");
    SetDateModified(folder_ / "bbbb" / ".Marks.json.89abcdef.tmp", 2h);

    auto tree = MakeTree();
    Load(*tree);
    EXPECT_FALSE(fs::exists(folder_ / "aaaa.old.tmp"));
    ASSERT_TRUE(fs::exists(folder_ / "aaaa" / "BookMetadata.json"));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(FileSystem::ReadFile(folder_ / "bbbb" / "Marks.json"), "{}");
    EXPECT_TRUE(fs::exists(folder_ / "bbbb" / "note.mp3"));
    // The aside package has a card file as well, but it must not replace that of the new package;
    // only files the new one lacks are carried over here.
    EXPECT_NE(FileSystem::ReadFile(folder_ / "bbbb" / "BookMetadata.json").find("New"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / ".LibraryMetadata.json.0123abcd.tmp"));
    EXPECT_FALSE(fs::exists(folder_ / "bbbb" / ".Marks.json.89abcdef.tmp"));
    // The two cards are the package put back and the new one; the old copy of "bbbb" must not
    // appear as a third.
    EXPECT_EQ(Titles(*tree).size(), 2u);
}

// An aside name is a key that is not empty, then ".old", an optional number in brackets, then
// ".tmp". An ordinary .tmp folder gives no key, so it cannot be mistaken for a package to put
// back.
TEST(AsideKeyTest, TellsTheAsideNamesOfAReplacingImport) {
    EXPECT_EQ(AsideKeyOfFolderName("abc.old.tmp"), "abc");
    EXPECT_EQ(AsideKeyOfFolderName("abc.old (12).tmp"), "abc");
    EXPECT_EQ(AsideKeyOfFolderName("B635504400305000000.tmp"), std::nullopt);
    EXPECT_EQ(AsideKeyOfFolderName("abc.old"), std::nullopt);
    EXPECT_EQ(AsideKeyOfFolderName(".old.tmp"), std::nullopt);
    EXPECT_EQ(AsideKeyOfFolderName("abc.old (x).tmp"), std::nullopt);
}

TEST_F(CardTreeLibraryTest, ChangedApplicationDataQueuesOneReloadAndEndsWithTheTree) {
    auto tree = MakeTree();
    // A value other than zero, so that the later check shows the signal has cleared it.
    Settings::SetLong("application_syncTime", 42, 0);
    const int64_t before = Testing::ActionCount("sdc");
    ApplicationData::SignalDataChanged();
    // The second signal arrives while the first reload still waits: both are counted, but the
    // queue keeps a single request.
    ApplicationData::SignalDataChanged();
    EXPECT_EQ(Testing::ActionCount("sdc"), before + 2);
    EXPECT_EQ(Settings::GetLong("application_syncTime", 0), 0);
    auto requests = tree->Library().Queue(RequestKind::LoadLibrary).Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(static_cast<RequestLoadLibrary&>(*requests[0]).ReloadAllCards());
    env_.Scheduler().RunReady();
    EXPECT_EQ(tree->Library().Queue(RequestKind::LoadLibrary).Count(), 0u);

    // Dropping the tree must end its listening, so the next signal leaves the count where it was.
    tree.reset();
    ApplicationData::SignalDataChanged();
    EXPECT_EQ(Testing::ActionCount("sdc"), before + 2);
}

// The three trees differ only in the settings present when each was made: no cloud folder, a cloud
// folder never synchronized, and one synchronized at this very moment. Only the second has a pass
// due.
TEST_F(CardTreeLibraryTest, TheTickQueuesASyncPassOnlyWhenOneIsDue) {
    auto tree = MakeTree();
    tree->Tick();
    EXPECT_EQ(tree->Library().Queue(RequestKind::SynchronizeLibrary).Count(), 0u);  // not attached
    Settings::SetString("ArchiveFolderName", "LumoraLibrary", "");
    auto attached = MakeTree();
    attached->Tick();
    EXPECT_EQ(attached->Library().Queue(RequestKind::SynchronizeLibrary).Count(), 1u);
    Settings::SetLong("application_syncTime", env_.Scheduler().Now().Ticks(), 0);
    auto synced = MakeTree();
    synced->Tick();
    EXPECT_EQ(synced->Library().Queue(RequestKind::SynchronizeLibrary).Count(), 0u);
}

TEST_F(CardTreeLibraryTest, AResetCancelsEverythingAndKeepsTheLibraryLock) {
    auto tree = MakeTree();
    auto card = ABookCard::CreateBookCard(tree->LibraryPtr(), "k1");
    tree->State().RegisterCard(card);
    tree->UpdateCard(card, true);
    // Puts a second rule in front of the default one, so that the single rule found after the
    // reset proves the query was reset as well.
    tree->ChangeQueryRule(0, PropertyRegistry::Authors());
    // The address is compared because code may hold or wait for this lock across a reset; a new
    // mutex in its place would let two threads in at once.
    std::recursive_mutex* lock = &tree->Lock();
    const int64_t before = Testing::ActionCount("rca");
    tree->ResetLibraryState();
    EXPECT_EQ(Testing::ActionCount("rca"), before + 1);
    EXPECT_EQ(&tree->Lock(), lock);
    EXPECT_EQ(tree->State().CardCount(), 0u);
    EXPECT_EQ(tree->CurrentQuery().Rules.size(), 1u);
    // The cancelled requests get their turn to end; after that neither the queue nor a timer may
    // hold anything of the old state.
    env_.Scheduler().RunReady();
    EXPECT_EQ(tree->Library().Queue(RequestKind::SaveLibraryMetadata).Count(), 0u);
    EXPECT_EQ(env_.Scheduler().PendingTimers(), 0u);
}

TEST_F(CardTreeLibraryTest, AnImportedPackageIsFiledAndSavedWithTheLibrary) {
    auto tree = MakeTree();
    Load(*tree);
    // Created after the load, so the tree can know the package only through its registration.
    fs::path package = MakePackage("cccc", "Imported");
    auto card = env_.Run(tree->RegisterPackageAsync(StorageFolder(package)));
    ASSERT_TRUE(card);
    EXPECT_EQ(Titles(*tree), std::vector<std::string>{"Imported"});
    EXPECT_FALSE(events_.empty());
    EXPECT_EQ(events_.back(), "datachange");
    // Lets the delayed save of the library file run before a second tree reads the folder.
    env_.Scheduler().AdvanceBy(15s);
    auto second = MakeTree();
    Load(*second);
    EXPECT_EQ(Titles(*second), std::vector<std::string>{"Imported"});
}

// The card of a converted package comes from its manifest; its file is
// written once, whole, and a second write would only repeat the same bytes
// behind one more pair of syncs.
TEST_F(CardTreeLibraryTest, AConvertedPackageWritesItsCardFileOnce) {
    auto tree = MakeTree();
    Load(*tree);
    fs::path book = env_.LocalFolder() / "small.epub";
    std::vector<uint8_t> bytes = Testing::SampleEpubBytes("Written Once");
    FileSystem::WriteFileAtomic(book, std::span<const uint8_t>(bytes));
    LocalSource source{std::nullopt, StorageFile(book), std::string("application/epub+zip")};
    StorageFolder package = env_.Run(ImportBookAsync(std::nullopt, DateTime(2014, 11, 1, 9, 0, 0), source, std::nullopt,
                                                     StorageFolder(folder_), false, false, false));
    int cardWrites = 0;
    // An atomic write ends with a rename onto the final name, so counting renames counts finished
    // writes. The empty error code lets each operation go ahead. The hook is set after the import,
    // so only writes from the registration onwards are counted.
    FileFaultHook previous = FileSystem::SetFaultHook([&](FileOperation operation, const fs::path& target) {
        if (operation == FileOperation::Rename && target.filename() == "BookMetadata.json") ++cardWrites;
        return std::error_code();
    });
    auto card = env_.Run(tree->RegisterPackageAsync(package));
    // Waits for the queued requests too, since a repeated write could come from one of them.
    EXPECT_TRUE(env_.Run(tree->Library().FinishAllRequestsAsync()));
    // Put back before the first assertion that can leave the test, because the hook refers to a
    // local counter.
    FileSystem::SetFaultHook(previous);

    ASSERT_TRUE(card);
    EXPECT_EQ(cardWrites, 1);
    auto second = MakeTree();
    Load(*second);
    EXPECT_EQ(Titles(*second), std::vector<std::string>{"Written Once"});
    EXPECT_NE(FileSystem::ReadFile(package.Path() / "BookMetadata.json").find("\"Written Once\""), std::string::npos);
}

}  // namespace
}  // namespace Folionix
