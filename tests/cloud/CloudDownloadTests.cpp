/*
 * Exercises bringing books from the cloud library back to the device, from the request through the
 * connection check and prompt to the finished package. One fixture works against a drive fake,
 * where books are first imported, uploaded and removed, so that a download has something real to
 * fetch. The other scripts sign-in and folder opening, to stop a download before it is queued.
 * Both record the page commands, which show what the user was told. The network level is forced
 * globally, so a fixture's teardown has to lift it again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "library/import/AddBook.h"
#include "library/package/BookManifest.h"
#include "library/package/PackageFolders.h"
#include "library/requests/CloudDownload.h"
#include "library/requests/LibraryRequests.h"
#include "library/script/CardTreeMembers.h"
#include "library/script/CardTreeScript.h"
#include "tests/cloud/CloudLibraryFixture.h"
#include "tests/cloud/OneDriveFixture.h"
#include "tests/support/ActionCounts.h"
#include "tests/views/page/PageCommandRecorder.h"
#include "views/library-view/OpenBook.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using Testing::GraphFake;
using Testing::TestEnvironment;

// The page commands of a download as one line each: the name and the
// fields the page reads.
std::vector<std::string> DownloadLines(const Testing::PageCommandRecorder& recorder) {
    // Flattens each command into one string, so a test compares the whole conversation with the
    // page, order included, in a single assertion.
    std::vector<std::string> lines;
    for (const auto& command : recorder.commands) {
        std::string line = command.name;
        if (command.name == "showOkMessage") {
            line += "|" + command.Text("message") + "|" + command.Text("argument");
        } else if (command.name == "showDialog") {
            line += "|" + command.Text("message") + "|" + command.Text("argument") + "|" +
                    (command.Field("showCancel").AsBool() ? "true" : "false");
            // Each of the three buttons adds four fields, and an unset one still adds its bar. A
            // dialog with a single button therefore ends in a run of bars: in kMeteredDialog three
            // of the twelve button fields are filled and nine are empty.
            for (const char* button : {"button1", "button2", "button3"})
                for (const char* field : {"Label", "Class", "Method", "Argument"})
                    line += "|" + command.Text(std::string(button) + field);
        } else if (command.name == "showCloudDialogIfInLibraryView") {
            line += "|" + std::to_string(command.Field("bookCount").AsInt32());
        } else if (command.name == "navigate") {
            line += "|" + command.Text("page") + "|" + command.Text("state");
        }
        // A command without a branch above is kept under its bare name, so an unexpected one still
        // makes a comparison fail.
        lines.push_back(line);
    }
    return lines;
}

const std::string kMeteredDialog =
    "showDialog|lib_msg_downloadOnMeteredConnection||true|btn_yes|CardTree|downloadFromLibraryConfirmed|||||||||";

// The answer of an asynchronous script member, once it is there.
bool AwaitAnswer(const TestEnvironment& env, const ScriptResult& started) {
    // A member that could not be started throws here at once. One that fails later passes its
    // error through the completion, and env.Run throws it from the finished task, so a test sees
    // both as exceptions.
    if (!started.IsOk()) throw std::runtime_error(started.error->message);
    Completion<bool> done;
    started.value.AsAsync()->OnCompleted([done](const ScriptResult& result) mutable {
        // An answer of none counts as true, which lets members that return nothing be awaited
        // through the same helper.
        if (result.IsOk())
            done.TrySetResult(result.value.IsNone() || result.value.AsBool());
        else
            done.TrySetException(std::make_exception_ptr(std::runtime_error(result.error->message)));
    });
    return env.Run(done.GetTask());
}

// The card tree's static member as the dialog's button calls it.
bool ConfirmThroughScript(const TestEnvironment& env) {
    // The card tree's script class registers itself where this lives.
    std::shared_ptr<CardTree> (*volatile linked)() = &CreateScriptCardTree;
    (void)linked;
    // The call finds its class by name at run time, so the compiler sees no dependency on it. The
    // volatile pointer above keeps a reference to the function in the program, and with it the
    // linker keeps the object that does the registering.
    return AwaitAnswer(env, ScriptRegistry::Global().CallStatic("Folionix.CardTree", "downloadFromLibraryConfirmed", {}));
}

// ---- Against the drive fake: books that were uploaded and then removed
// from the device come back and can be read.

class CloudDownloadTest : public Testing::OneDriveFixture {
protected:
    // A prompt left unanswered holds its library weakly: it goes with it.
    ~CloudDownloadTest() override { NetworkInformation::ForceLevel(std::nullopt); }

    // Adds text books to the device library, opens the cloud library,
    // uploads them and removes them from the device.
    std::vector<std::string> CloudOnlyBooks(std::initializer_list<std::string> titles) {
        // The keys come back in the order of the titles, so keys[1] belongs to the second title;
        // tests rely on this to pick a single book.
        std::vector<std::string> keys;
        std::shared_ptr<CardTree> tree = Tree().shared_from_this();
        for (const std::string& title : titles) {
            const fs::path file = env_.LocalFolder() / "incoming" / (title + ".txt");
            fs::create_directories(file.parent_path());
            std::ofstream(file) << title << "\n\nThe whole of " << title << ", in one paragraph.\n";
            // The import's answer serves as the book's key from here on. An answer starting with
            // "library_" is no key for these tests and is reported with its text.
            std::string key = env_.Run(DownloadBookAsync(std::nullopt, StorageFile(file), std::nullopt, tree,
                                                         tree->LibraryFolder(),
                                                         StorageFolder(env_.LocalFolder() / "downloads")));
            EXPECT_FALSE(key.starts_with("library_")) << key;
            keys.push_back(key);
        }
        // The folder's id is kept because FailFetchesOf looks up a book's package below it.
        libraryFolderId_ = OpenCloudLibrary();
        for (const std::string& key : keys) {
            // The upload has to finish before the removal, since afterwards the cloud holds the
            // copy that the test downloads. Each step is run to its end before the next one
            // starts.
            EXPECT_TRUE(env_.Run(Library().EnqueueUploadToLibrary(key))) << key;
            EXPECT_TRUE(env_.Run(Library().EnqueueRemoveFromDevice(key))) << key;
            EXPECT_FALSE(OnDevice(key)) << key;
        }
        // The setup's own uploads are forgotten here. Tests that expect no request at all would
        // otherwise see this traffic.
        fake_.ClearRequests();
        return keys;
    }

    std::shared_ptr<ABookCard> Card(const std::string& key) {
        // Null both for a key without a card and for a card that is not a book; OnDevice reads
        // null as not flagged.
        return std::dynamic_pointer_cast<ABookCard>(Tree().State().FindCard(key));
    }
    // The card says so and the package is there to read.
    bool OnDevice(const std::string& key) {
        std::shared_ptr<ABookCard> card = Card(key);
        const bool flagged = card && card->HasStatusFlag(ACard::IsAvailableOffLine);
        const bool package = fs::exists(Tree().LibraryFolder().Path() / key / "BookManifest.json");
        // The flag and the manifest file have to agree. A card that claims a missing package, or a
        // package its card denies, fails the test here, even where the caller expects false.
        EXPECT_EQ(flagged, package) << key;
        return flagged && package;
    }
    size_t Queued() const { return tree_->Library().Queue(RequestKind::DownloadFromLibrary).Count(); }

    // Every file of the book's cloud package answers 500 when fetched.
    void FailFetchesOf(const std::string& key) {
        // The assertion leaves just this helper when the folder is missing; the calling test runs
        // on, already marked as failed.
        std::optional<GraphFake::Item> folder = fake_.FindChild(libraryFolderId_, key);
        ASSERT_TRUE(folder) << key;
        // The faults are tied to item ids, so fetches for the other books in the same cloud
        // library still succeed.
        for (const GraphFake::Item& item : fake_.Children(folder->id))
            if (!item.isFolder)
                fake_.InjectFault("GET", "me/drive/items/" + item.id + "/content", GraphFake::Fault::Status(500));
    }

    std::string libraryFolderId_;
    Testing::PageCommandRecorder recorder_;
};

TEST_F(CloudDownloadTest, OnAFreeConnectionTheBooksComeAtOnceAndTheAnswerIsTrueOnlyWhenAllCame) {
    std::vector<std::string> keys = CloudOnlyBooks({"One", "Two", "Three"});
    // The second book's files cannot be fetched this time.
    FailFetchesOf(keys[1]);
    recorder_.Clear();

    // The card is held across both downloads, so the error flag is seen being set and later
    // cleared on the same object.
    std::shared_ptr<ABookCard> failing = Card(keys[1]);
    ASSERT_NE(failing, nullptr);
    // One failed book out of three is enough for the answer false, yet the third is still fetched:
    // a failure does not end the run for the books after it.
    EXPECT_FALSE(env_.Run(DownloadFromLibraryAsync(tree_->LibraryPtr(), keys)));
    // The notice comes once for the whole request, with the number of books asked for, not the
    // number that arrived.
    EXPECT_EQ(DownloadLines(recorder_), std::vector<std::string>{"showCloudDialogIfInLibraryView|3"});
    EXPECT_TRUE(OnDevice(keys[0]));
    EXPECT_FALSE(OnDevice(keys[1]));
    EXPECT_TRUE(failing->HasStatusFlag(ACard::SyncError_DownloadBook));
    EXPECT_TRUE(OnDevice(keys[2]));
    EXPECT_GT(tree_->Library().ErrorCount(), 0);

    // The user's next download starts the error count again.
    fake_.ClearFaults();
    EXPECT_TRUE(env_.Run(DownloadFromLibraryAsync(tree_->LibraryPtr(), {keys[1]})));
    EXPECT_TRUE(OnDevice(keys[1]));
    EXPECT_FALSE(failing->HasStatusFlag(ACard::SyncError_DownloadBook));
    EXPECT_EQ(tree_->Library().ErrorCount(), 0);
}

TEST_F(CloudDownloadTest, OnAMeteredConnectionOnlyTheLastPromptsBooksComeOnTheUsersYes) {
    std::vector<std::string> keys = CloudOnlyBooks({"First", "Second"});
    NetworkInformation::ForceLevel(NetworkLevel::Metered);
    recorder_.Clear();

    // Both calls end with a prompt and the answer false. The second prompt replaces the first, so
    // keys[0] no longer waits for an answer when keys[1] does.
    EXPECT_FALSE(env_.Run(DownloadFromLibraryAsync(tree_->LibraryPtr(), {keys[0]})));
    EXPECT_FALSE(env_.Run(DownloadFromLibraryAsync(tree_->LibraryPtr(), {keys[1]})));
    EXPECT_EQ(DownloadLines(recorder_), (std::vector<std::string>{kMeteredDialog, kMeteredDialog}));
    // Until the user agrees, nothing may be queued and no request may reach the drive, not even
    // one for signing in or listing.
    EXPECT_EQ(Queued(), 0u);
    EXPECT_TRUE(fake_.Requests().empty());
    EXPECT_FALSE(IsDownloadAwaitingConfirmation(tree_->Library(), keys[0]));
    EXPECT_TRUE(IsDownloadAwaitingConfirmation(tree_->Library(), keys[1]));

    // The yes signs in on the metered connection although metered
    // synchronisation is off: the user allowed this download.
    recorder_.Clear();
    ASSERT_FALSE(tree_->Library().IsMeteredSynchronizationEnabled());
    EXPECT_TRUE(ConfirmThroughScript(env_));
    // The count of 1 shows that the yes covers the second prompt alone; the first book is not
    // carried along.
    EXPECT_EQ(DownloadLines(recorder_), std::vector<std::string>{"showCloudDialogIfInLibraryView|1"});
    EXPECT_FALSE(OnDevice(keys[0]));
    EXPECT_TRUE(OnDevice(keys[1]));
    EXPECT_FALSE(IsDownloadAwaitingConfirmation(tree_->Library(), keys[1]));

    // Taken once: a second yes finds nothing and shows nothing.
    recorder_.Clear();
    EXPECT_FALSE(ConfirmThroughScript(env_));
    EXPECT_TRUE(recorder_.commands.empty());
}

TEST_F(CloudDownloadTest, OffTheNetworkTheUserIsToldAndNothingIsQueuedOrLeftPending) {
    std::vector<std::string> keys = CloudOnlyBooks({"Alone"});
    NetworkInformation::ForceLevel(NetworkLevel::Disconnected);
    recorder_.Clear();
    EXPECT_FALSE(env_.Run(DownloadFromLibraryAsync(tree_->LibraryPtr(), keys)));
    EXPECT_EQ(DownloadLines(recorder_), std::vector<std::string>{"showOkMessage|lib_msg_downloadNoConnection|"});
    EXPECT_EQ(Queued(), 0u);
    EXPECT_TRUE(fake_.Requests().empty());

    // The connection is made free before the yes, so that the network cannot be what stops it. A
    // book remembered by the failed attempt would now be downloaded, and the last check would find
    // it on the device.
    NetworkInformation::ForceLevel(NetworkLevel::Free);
    recorder_.Clear();
    EXPECT_FALSE(ConfirmThroughScript(env_));
    EXPECT_TRUE(recorder_.commands.empty());
    EXPECT_FALSE(OnDevice(keys[0]));
}

TEST_F(CloudDownloadTest, ACloudOnlyBookTappedInTheListIsDownloadedAndThenOpens) {
    std::vector<std::string> keys = CloudOnlyBooks({"Tapped"});
    recorder_.Clear();
    // Opening a book that is not on the device yields a single dialog instead of a navigation. Its
    // first button names the script member that the test then calls itself, in place of the page.
    StartReading(tree_, keys[0]);
    ASSERT_EQ(recorder_.commands.size(), 1u);
    EXPECT_EQ(recorder_.commands[0].Text("button1Method"), "startReading_DownloadBookFromLibrary");

    recorder_.Clear();
    // The argument list is a span over this local variable, so the variable has to live until the
    // call has been made.
    ScriptValue key = ScriptValue::Text(keys[0]);
    EXPECT_TRUE(AwaitAnswer(env_, ScriptRegistry::Global().CallStatic(
                                      "Folionix.MruList", "startReading_DownloadBookFromLibrary", std::span(&key, 1))));
    EXPECT_TRUE(OnDevice(keys[0]));

    recorder_.Clear();
    StartReading(tree_, keys[0]);
    // The last line is compared, as opening may send other commands before it. The state is
    // matched as exact text, spaces inside the braces included.
    EXPECT_EQ(DownloadLines(recorder_).back(),
              "navigate|/views/readingview/readingview.html|{ \"bookKey\": \"" + keys[0] + "\" }");
}

TEST_F(CloudDownloadTest, TheCardTreesDownloadMemberTakesOneBookThroughTheSameChecks) {
    std::vector<std::string> keys = CloudOnlyBooks({"Picked"});
    NetworkInformation::ForceLevel(NetworkLevel::Metered);
    recorder_.Clear();
    // The member belongs to an instance, unlike the static confirmation, so the tree is first
    // turned into the script object that stands for it.
    const ScriptObject tree = ScriptConvert<std::shared_ptr<CardTree>>::To(tree_).AsObject();
    ScriptValue key = ScriptValue::Text(keys[0]);
    // The member's answer is not checked; the prompt and the empty queue are the evidence.
    // Awaiting it still matters, because it lets the call finish first and turns a script error
    // into a test failure.
    AwaitAnswer(env_, ScriptRegistry::Global().Call(tree, "downloadFromLibrary", std::span(&key, 1)));
    EXPECT_EQ(DownloadLines(recorder_), std::vector<std::string>{kMeteredDialog});
    EXPECT_EQ(Queued(), 0u);
    EXPECT_TRUE(IsDownloadAwaitingConfirmation(tree_->Library(), keys[0]));

    EXPECT_TRUE(ConfirmThroughScript(env_));
    EXPECT_TRUE(OnDevice(keys[0]));
}

TEST_F(CloudDownloadTest, TheManifestOfABookOnlyInTheCloudIsReadFromItsCloudPackage) {
    std::vector<std::string> keys = CloudOnlyBooks({"Faraway"});
    // Makes sure no local package exists, so the title read below can come from the cloud copy
    // alone.
    ASSERT_FALSE(OnDevice(keys[0]));
    std::shared_ptr<BookManifest> manifest = env_.Run(CardTreeMembers::ReadCardManifestAsync(tree_, keys[0]));
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(manifest->Title(), "Faraway");
    EXPECT_EQ(Testing::ActionCount("e46"), 0);
}

// ---- Against a scripted cloud library: what stops a confirmed download
// before anything is queued.

class CloudDownloadStopsTest : public Testing::CloudLibraryFixture {
protected:
    // No cards are registered for these two keys. They just have to give a count of 2, since the
    // downloads here end before a book is looked at on the drive.
    bool Download() { return env_.Run(DownloadFromLibraryAsync(Tree().LibraryPtr(), {"a", "b"})); }
    size_t Queued() { return Library().Queue(RequestKind::DownloadFromLibrary).Count(); }

    Testing::PageCommandRecorder recorder_;
};

TEST_F(CloudDownloadStopsTest, NoTokenAClosedFolderOrAFailedOpeningAnswerFalseQueueNothingAndSayNothing) {
    AttachedBefore();
    // The scripted sign-in still answers true, as interactiveAnswer is untouched, but stores no
    // token. The download has to stop for want of a token, before the folder is opened.
    Library().interactiveGivesToken = false;
    EXPECT_FALSE(Download());
    EXPECT_EQ(Library().interactiveCalls, 1);
    EXPECT_EQ(Library().openRootCalls, 0);
    EXPECT_EQ(Queued(), 0u);

    Library().interactiveGivesToken = true;
    // A default-made SFolder plays the folder that did not open. The count of 1 below also
    // confirms that the first attempt never got this far.
    Library().openRoot = [](const std::string&) { return Task<SFolder>::FromResult(SFolder()); };
    EXPECT_FALSE(Download());
    EXPECT_EQ(Library().openRootCalls, 1);
    EXPECT_EQ(Queued(), 0u);

    // Here the opening ends in an exception. The download has to turn it into the answer false,
    // since an exception that came through would leave env_.Run and end the test.
    Library().openRoot = [](const std::string&) {
        return Task<SFolder>::FromException(std::make_exception_ptr(std::runtime_error("drive down")));
    };
    EXPECT_FALSE(Download());
    EXPECT_EQ(Queued(), 0u);

    // Only the library view's notice, once per confirmed download.
    EXPECT_EQ(DownloadLines(recorder_), std::vector<std::string>(3, "showCloudDialogIfInLibraryView|2"));
    EXPECT_TRUE(messages_.empty());
}

TEST_F(CloudDownloadStopsTest, APromptLeftForAClosedLibraryIsNotConfirmed) {
    NetworkInformation::ForceLevel(NetworkLevel::Metered);
    EXPECT_FALSE(Download());
    // The forced level is lifted before the confirmation, so a metered connection cannot be the
    // reason for the answer false.
    NetworkInformation::ForceLevel(std::nullopt);
    // Drops the fixture's hold on the tree. Work that is still scheduled may hold it too, so the
    // scheduler runs once before the prompt is confirmed.
    tree_.reset();
    env_.Scheduler().RunReady();
    recorder_.Clear();
    EXPECT_FALSE(env_.Run(DownloadFromLibraryConfirmedAsync()));
    EXPECT_TRUE(recorder_.commands.empty());
}

}  // namespace
}  // namespace Folionix
