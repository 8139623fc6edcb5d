/*
 * Clicks the download buttons of a catalog entry against a local test server and compares the page
 * calls that the recorder collects. A click enters through EntryCommand, LoadBook or StateCommand,
 * the transfer runs on the HTTP client's threads, and its end is handled once the scheduler is
 * run, either by RunUntil on the test's thread or by a Pump on its own. The fixture loads an empty
 * library, shows a feed and opens entry 1, whose link 0 is the EPUB and link 1 the PDF. Each
 * redraw covers the buttons of both links, so the expected lines are joined from one block per
 * link.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "library/cards/ABookCard.h"
#include "library/tree/CardTree.h"
#include "opds/CatalogBooks.h"
#include "opds/CatalogView.h"
#include "platform/FormatException.h"
#include "tests/library/import/SampleEpub.h"
#include "tests/opds/CatalogPageFixture.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/ConnectionScope.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds the answers of a path until released, so that a test can click
// while the download runs.
class Gate {
public:
    // Announces the arrival before blocking, so a test can learn that a request has reached the
    // server while its answer is still held. The wait ends after 20 seconds in any case, so a test
    // that forgets to release cannot hang the server's thread.
    void Wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        // The predicate is checked before sleeping, so a release that came first is not lost.
        // After a timeout released_ is still 0, and the check on the next line keeps it from going
        // negative.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ > 0; });
        if (released_ > 0) --released_;
    }
    // Adds one permit, which one waiter takes. All waiters are woken, but those that find the
    // count back at 0 go on waiting.
    void Release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    // Lets every held and later answer go (before the server stops).
    void Open() {
        std::lock_guard lock(mutex_);
        // Sets 1,048,576 permits instead of a separate open flag, so Wait needs no second case and
        // goes on taking one each time.
        released_ = 1 << 20;
        changed_.notify_all();
    }
    // The total of arrivals so far, not of those held now: it does not fall on release, so a value
    // of 2 means that a second request has come in.
    int Waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int released_ = 0;
};

class CatalogBooksTest : public Testing::CatalogPageTest {
protected:
    // The order matters: the library folder and the loaded tree must be there before ShowFeed
    // receives them, and the recorder is cleared last so that each test sees only the lines its
    // own clicks cause.
    CatalogBooksTest() {
        fs::create_directories(library);
        tree = CardTree::Create(StorageFolder(library));
        env.Run(tree->LoadLibraryFilesAsync());
        ServeFeed("/books.xml", "catalog-books.xml");
        feed = Load("/books.xml");
        OpdsView::ShowFeed(nullptr, feed, StorageFolder(library), StorageFolder(env.DataFolder() / "downloads"), tree);
        OpdsView::OpenEntry(feed, "opdsentry1");
        recorder.Clear();
        epubHref = server.Url("/books/moby.epub");
        pdfHref = server.Url("/books/moby.pdf");
    }
    ~CatalogBooksTest() override {
        // Handlers may still be blocked in Wait. The gate is a member of this class and is
        // destroyed before the base class, so they have to be let go first.
        gate.Open();
        env.Scheduler().RunReady();
        // The library cancels its delayed saves as it goes; the cancels run
        // on the scheduler, which must still be there to drop them.
        OpdsView::ResetState();
        tree.reset();
        env.Scheduler().RunReady();
    }

    // Serves the same EPUB bytes and media type whatever the path or file name says, which lets a
    // test answer a PDF link with an EPUB. The handler runs later on a server thread, so it copies
    // the name and the flag. A gated answer waits before anything is sent.
    void ServeBook(const std::string& path, const std::string& fileName, bool gated = false) {
        server.On(path, [this, fileName, gated](const httplib::Request&, httplib::Response& response) {
            if (gated) gate.Wait();
            std::vector<uint8_t> book = Testing::SampleEpubBytes("Moby-Dick");
            response.set_header("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
            response.set_content(std::string(book.begin(), book.end()), "application/epub+zip");
        });
    }
    // Runs the engine's work until the condition holds (the transfers run on
    // the HTTP client's own threads).
    template <typename Condition>
    void RunUntil(Condition condition) {
        // The scheduler runs on the calling thread here, so the end of a load is handled there
        // too. A failed ASSERT returns only from this helper: after a timeout the test itself
        // carries on with its next checks.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the load never ended";
            env.Scheduler().RunReady();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The engine's work runs on a thread of its own meanwhile, so that the
    // test can click while a transfer waits for its answer.
    class Pump {
    public:
        // Destroying the jthread requests a stop and joins, so once the Pump is gone no more
        // engine work runs behind the test. The scheduler is held by reference and must outlive
        // it.
        explicit Pump(ManualScheduler& scheduler)
            : thread_([&scheduler](std::stop_token stop) {
                  while (!stop.stop_requested()) {
                      scheduler.RunReady();
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  }
              }) {}

    private:
        std::jthread thread_;
    };
    // Unlike RunUntil this only watches and does not run the scheduler. A condition that depends
    // on engine work needs a live Pump, or it runs into the 20 second limit.
    template <typename Condition>
    static void WaitFor(Condition condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the condition never held";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The comparison adds 1 for each request whose path matches exactly and 0 for the others.
    size_t RequestsFor(const std::string& path) const {
        size_t count = 0;
        for (const auto& request : server.Requests()) count += request.path == path;
        return count;
    }
    std::shared_ptr<ABookCard> CardOf(const std::string& href) const { return FindBookCardBySource(tree, href); }

    // The format completes the element ids: "epub" gives loadepub and stateepub. While loading,
    // the load button is disabled against a second click and the state button is enabled, since a
    // click on it cancels.
    static std::vector<std::string> LoadingLines(const std::string& f) {
        return {"setAttribute|load" + f + "|disabled|disabled", "removeClass|state" + f + "|hidden",
                "removeAttribute|state" + f + "|disabled",
                "insertAdjacentHtml|state" + f + "|innerHtml|Loading… (tap to cancel)"};
    }
    // Only two lines: the state button is hidden, so its text and its disabled mark need no
    // change.
    static std::vector<std::string> NotLoadedLines(const std::string& f) {
        return {"removeAttribute|load" + f + "|disabled", "addClass|state" + f + "|hidden"};
    }
    // The load button is enabled for another try, and the state button only shows the result and
    // cannot be clicked.
    static std::vector<std::string> FailedLines(const std::string& f) {
        return {"removeAttribute|load" + f + "|disabled", "setAttribute|state" + f + "|disabled|disabled",
                "removeClass|state" + f + "|hidden", "insertAdjacentHtml|state" + f + "|innerHtml|Not loaded"};
    }
    // The state button stays clickable, because it opens the book or offers its download. It is
    // enabled before it is shown, the reverse of the loading lines, and the comparisons depend on
    // that order.
    static std::vector<std::string> InLibraryLines(const std::string& f, const std::string& text) {
        return {"setAttribute|load" + f + "|disabled|disabled", "removeAttribute|state" + f + "|disabled",
                "removeClass|state" + f + "|hidden", "insertAdjacentHtml|state" + f + "|innerHtml|" + text};
    }
    static std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    // Initialised from the base class's env before the constructor body runs, so the path is ready
    // when the folder is created there.
    fs::path library = env.LocalFolder() / "library";
    std::shared_ptr<CardTree> tree;
    std::shared_ptr<OpdsFeed> feed;
    std::string epubHref, pdfHref;
    Gate gate;
};

TEST_F(CatalogBooksTest, AFormatTableNamesTheButtons) {
    // The lookup is by exact text, not by prefix or meaning: "text" is in the table while "html"
    // is not, and a known type followed by a charset parameter is not recognised.
    EXPECT_EQ(MapBookMediaType("application/epub+zip").format, "epub");
    EXPECT_EQ(MapBookMediaType("application/x-mobipocket-ebook").buttonKey, "catalogview_btn_loadMobiBook");
    EXPECT_EQ(MapBookMediaType("application/txt+zip").format, "txtZip");
    EXPECT_EQ(MapBookMediaType("text").format, "txt");
    EXPECT_FALSE(MapBookMediaType("html").known);
    EXPECT_EQ(MapBookMediaType("application/html+zip").buttonKey, "catalogview_btn_loadHtmlZipBook");
    EXPECT_FALSE(MapBookMediaType("application/epub+zip; charset=x").known);
}

TEST_F(CatalogBooksTest, ALoadAddsTheBookAndItsButtonsFollow) {
    ServeBook("/books/moby.epub", "moby.epub");
    // The indexes arrive as text, as the button attributes hold them. Redrawing gives four lines
    // for the loading EPUB and two for the untouched PDF.
    OpdsView::EntryCommand(feed, "loadepub", "1", "0");
    EXPECT_THAT(Lines(), ElementsAre(LoadingLines("epub")[0], LoadingLines("epub")[1], LoadingLines("epub")[2],
                                     LoadingLines("epub")[3], NotLoadedLines("pdf")[0], NotLoadedLines("pdf")[1]));
    EXPECT_EQ(Testing::ActionCount("ac.epub"), 1);
    RunUntil([&] { return !OpdsView::IsLoading(epubHref); });

    std::shared_ptr<ABookCard> card = CardOf(epubHref);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->Title(), "Moby-Dick");
    EXPECT_TRUE(fs::exists(library / card->Id() / "BookManifest.json"));
    EXPECT_EQ(LinesOf({"showDialog", "showOkMessage"}), std::vector<std::string>());
    std::vector<std::string> lines = Lines();
    // The load may record other lines before it ends, so only the last redraw is compared: 4 lines
    // for the EPUB in the library plus 2 for the PDF make 6.
    std::vector<std::string> last(lines.end() - 6, lines.end());
    EXPECT_EQ(last, Join({InLibraryLines("epub", "Read"), NotLoadedLines("pdf")}));

    // The book on the device opens from the state button, first in the recent list.
    recorder.Clear();
    OpdsView::EntryCommand(feed, "stateepub", "1", "0");
    EXPECT_THAT(Lines(), Contains("navigate|/views/readingview/readingview.html|{ \"bookKey\": \"" + card->Id() +
                                  "\" }|true"));
    {
        // The tree's state is read under its lock. The block ends the lock before the buttons are
        // drawn below.
        std::lock_guard lock(tree->Lock());
        ASSERT_FALSE(tree->State().Mru().Cards().empty());
        EXPECT_EQ(tree->State().Mru().Cards().front(), card);
    }

    // The detail pane drawn again shows the book as loaded.
    std::string html;
    OpdsView::CommandButtonsHtml(html, *feed->Entries[1], 1);
    EXPECT_NE(html.find("<button id=\"loadepub\" class=\"load epub\" entryIndex=\"1\" linkIndex=\"0\" "
                        "disabled=\"disabled\">Add EPUB</button><button id=\"stateepub\" class=\"state epub\" "
                        "entryIndex=\"1\" linkIndex=\"0\">Read</button>"),
              std::string::npos)
        << html;
}

TEST_F(CatalogBooksTest, ASecondClickSendsNoSecondRequestAndTheStateButtonCancels) {
    ServeBook("/books/moby.epub", "moby.epub", true);
    // Held in an optional so that the test can stop the pump before the final checks instead of at
    // the end of the scope.
    std::optional<Pump> pump(std::in_place, env.Scheduler());
    OpdsView::LoadBook(feed, 1, 0);
    // From here on the request is held inside the server's handler, so the following clicks surely
    // come during the transfer.
    WaitFor([&] { return gate.Waiting() >= 1; });
    // Once directly and once through the button command: an address already loading is not
    // requested again by either way.
    OpdsView::LoadBook(feed, 1, 0);
    OpdsView::EntryCommand(feed, "loadepub", "1", "0");
    EXPECT_EQ(RequestsFor("/books/moby.epub"), 1u);
    std::string html;
    OpdsView::CommandButtonsHtml(html, *feed->Entries[1], 1);
    EXPECT_NE(html.find("<button id=\"loadepub\" class=\"load epub\" entryIndex=\"1\" linkIndex=\"0\" "
                        "disabled=\"disabled\">Add EPUB</button><button id=\"stateepub\" class=\"state epub\" "
                        "entryIndex=\"1\" linkIndex=\"0\">Loading… (tap to cancel)</button>"),
              std::string::npos)
        << html;

    // The cancel puts the buttons back at once, and is no failure.
    recorder.Clear();
    OpdsView::StateCommand(feed, 1, 0);
    EXPECT_FALSE(OpdsView::IsLoading(epubHref));
    EXPECT_THAT(Lines(), ElementsAre(NotLoadedLines("epub")[0], NotLoadedLines("epub")[1], NotLoadedLines("pdf")[0],
                                     NotLoadedLines("pdf")[1]));

    // A new load of the same book while the cancelled one winds down: the
    // old end must leave the new load alone.
    recorder.Clear();
    OpdsView::LoadBook(feed, 1, 0);
    // One thread runs the engine's work: the new request reaches the server
    // only after the cancelled load has ended.
    WaitFor([&] { return gate.Waiting() >= 2; });
    // The count is already 1 before the second load finishes, and the same check at the end shows
    // that its success adds nothing.
    EXPECT_EQ(Testing::ActionCount("e62"), 1);
    EXPECT_TRUE(OpdsView::IsLoading(epubHref));
    // Two permits, because the handler of the cancelled request is still waiting as well. A single
    // one could go to it and leave the new load without an answer.
    gate.Release();
    gate.Release();
    WaitFor([&] { return !OpdsView::IsLoading(epubHref); });
    pump.reset();
    EXPECT_NE(CardOf(epubHref), nullptr);
    EXPECT_THAT(LinesOf({"showDialog", "showOkMessage"}), IsEmpty());
    EXPECT_EQ(RequestsFor("/books/moby.epub"), 2u);
    EXPECT_EQ(Testing::ActionCount("e62"), 1);
}

// The add-book operation runs on the pool; the end of the load belongs to
// the page's thread that started it.
TEST_F(CatalogBooksTest, TheEndOfALoadRunsOnThePagesThread) {
    // This answer makes the load end in a dialog, which gives the test a call whose thread it can
    // check.
    server.Respond("/books/moby.pdf", 200, "<html><body>Sign in</body></html>", "text/html");
    EXPECT_TRUE(RaisedOnCallingThread("showDialog", [this] { OpdsView::LoadBook(feed, 1, 1); }));
    EXPECT_FALSE(OpdsView::IsLoading(pdfHref));
}

TEST_F(CatalogBooksTest, AWebPageAnswerFailsWithADialogAndALaterLoadForgetsTheFailure) {
    server.Respond("/books/moby.pdf", 200, "<html><body>Sign in</body></html>", "text/html");
    OpdsView::LoadBook(feed, 1, 1);
    RunUntil([&] { return !OpdsView::IsLoading(pdfHref); });
    // The address appears twice: as the argument of the message and as the one handed back to the
    // Yes handler. No has no handler. Status 200 does not make the load succeed, as a web page is
    // no book.
    EXPECT_THAT(LinesOf({"showDialog", "showOkMessage"}),
                ElementsAre("showDialog|library_responseIsHtml|" + pdfHref + "|false|btn_yes|OpdsView|"
                            "loadBook_ResponseIsHtml_Yes|" + pdfHref + "|btn_no|||"));
    std::vector<std::string> lines = Lines();
    std::vector<std::string> last(lines.end() - 6, lines.end());
    EXPECT_EQ(last, Join({NotLoadedLines("epub"), FailedLines("pdf")}));

    // Yes opens the address in the browser; only web addresses go there.
    OpdsView::LoadBookResponseIsHtmlYes(pdfHref);
    // Neither of these two reaches the launcher; they account for the e9 count of 2. The launch
    // that fails further down adds the third.
    OpdsView::LoadBookResponseIsHtmlYes("javascript:alert(1)");
    OpdsView::LoadBookResponseIsHtmlYes("file:///etc/passwd");
    EXPECT_THAT(launcher->launched, ElementsAre(pdfHref));
    EXPECT_EQ(Testing::ActionCount("e9"), 2);
    launcher->succeed = false;
    OpdsView::LoadBookResponseIsHtmlYes(pdfHref);
    EXPECT_EQ(Testing::ActionCount("e9"), 3);

    // The address answers with the book now.
    recorder.Clear();
    // The path and the link say PDF but the answer is an EPUB, and the load still succeeds. The
    // result shows on the PDF buttons, because their state follows the address of the link and not
    // the format of the book received.
    ServeBook("/books/moby.pdf", "moby.epub");
    OpdsView::LoadBook(feed, 1, 1);
    RunUntil([&] { return !OpdsView::IsLoading(pdfHref); });
    lines = Lines();
    last.assign(lines.end() - 6, lines.end());
    EXPECT_EQ(last, Join({NotLoadedLines("epub"), InLibraryLines("pdf", "Read")}));
}

TEST_F(CatalogBooksTest, OtherFailuresShowTheirMessageWithTheAddress) {
    // The media type promises an EPUB, but the bytes are none, so the failure shows up only when
    // the content is examined. There is nothing to choose here, hence a plain message in place of
    // the dialog with Yes and No.
    server.Respond("/books/moby.epub", 200, "not a book at all", "application/epub+zip");
    OpdsView::LoadBook(feed, 1, 0);
    RunUntil([&] { return !OpdsView::IsLoading(epubHref); });
    EXPECT_THAT(LinesOf({"showDialog", "showOkMessage"}),
                ElementsAre("showOkMessage|library_unknownFormat|" + epubHref));
    std::string html;
    OpdsView::CommandButtonsHtml(html, *feed->Entries[1], 1);
    EXPECT_NE(html.find("<button id=\"loadepub\" class=\"load epub\" entryIndex=\"1\" linkIndex=\"0\">Add EPUB"
                        "</button><button id=\"stateepub\" class=\"state epub\" entryIndex=\"1\" linkIndex=\"0\" "
                        "disabled=\"disabled\">Not loaded</button>"),
              std::string::npos)
        << html;
}

TEST_F(CatalogBooksTest, ABookOnlyInTheCloudOffersItsDownloadOrANewCopy) {
    ServeBook("/books/moby.epub", "moby.epub");
    OpdsView::LoadBook(feed, 1, 0);
    RunUntil([&] { return !OpdsView::IsLoading(epubHref); });
    std::shared_ptr<ABookCard> card = CardOf(epubHref);
    ASSERT_NE(card, nullptr);
    // Clearing this flag on the loaded card is enough to make the book count as being only in the
    // cloud. The card itself stays in the tree and is still found by its address.
    card->SetStatusFlag(ACard::IsAvailableOffLine, false);

    recorder.Clear();
    OpdsView::RefreshBookButtons();
    EXPECT_EQ(Lines(), Join({InLibraryLines("epub", "In your cloud library"), NotLoadedLines("pdf")}));
    recorder.Clear();
    OpdsView::StateCommand(feed, 1, 0);
    // The download is identified by the book's address, the new copy by "1.0": entry index, a dot,
    // link index. LoadBookImportNewCopy takes that text apart again.
    EXPECT_THAT(Lines(), ElementsAre("showDialog|lib_msg_downloadOptions||true|bi_btn_downloadFromLibrary|OpdsView|"
                                     "loadBook_DownloadFromLibrary|" + epubHref + "|lib_btn_importNewCopy|OpdsView|"
                                     "loadBook_ImportNewCopy|1.0"));

    // On a metered connection the download waits for the user's yes: no
    // failure, the book is still offered from the cloud.
    {
        // The connection level lasts for the block only. The metered case goes first because it
        // leaves the book as it was, so the next block starts from the same state.
        Testing::ConnectionScope metered(NetworkLevel::Metered);
        recorder.Clear();
        OpdsView::LoadBookDownloadFromLibrary(epubHref);
        RunUntil([&] { return !OpdsView::IsLoading(epubHref); });
        EXPECT_EQ(Lines(), Join({{"showDialog|lib_msg_downloadOnMeteredConnection||true|btn_yes|CardTree|"
                                  "downloadFromLibraryConfirmed|||||"},
                                 InLibraryLines("epub", "In your cloud library"),
                                 NotLoadedLines("pdf")}));
    }

    // The device library cannot bring it: the download leaves the book in
    // the cloud and the address is marked failed.
    {
        Testing::ConnectionScope free(NetworkLevel::Free);
        recorder.Clear();
        OpdsView::LoadBookDownloadFromLibrary(epubHref);
        RunUntil([&] { return !OpdsView::IsLoading(epubHref); });
        // The failure now takes precedence over the cloud text: the card still exists, but the
        // button reads "Not loaded" and the load button can be clicked again.
        EXPECT_EQ(Lines(), Join({{"showCloudDialogIfInLibraryView"}, FailedLines("epub"), NotLoadedLines("pdf")}));
    }

    // A new copy goes through the load again.
    EXPECT_THROW(OpdsView::LoadBookImportNewCopy("1"), FormatException);
    EXPECT_THROW(OpdsView::LoadBookImportNewCopy("1.x"), FormatException);
    const size_t before = RequestsFor("/books/moby.epub");
    OpdsView::LoadBookImportNewCopy("1.0");
    RunUntil([&] { return !OpdsView::IsLoading(epubHref); });
    // The address is requested again although the library already has a card from it, which is
    // what sets a new copy apart from the cloud download.
    EXPECT_EQ(RequestsFor("/books/moby.epub"), before + 1);
}

TEST_F(CatalogBooksTest, IndexesPastTheEndsDoNothingAndNegativeOnesFail) {
    // Indexes that are too high are ignored without a page line or a request, for entries and
    // links alike. Negative ones throw out_of_range to the caller, whichever of the two they are.
    OpdsView::LoadBook(feed, 1, 2);
    OpdsView::LoadBook(feed, 3, 0);
    OpdsView::StateCommand(feed, 1, 5);
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_EQ(server.RequestCount(), 1u);  // the feed's
    EXPECT_THROW(OpdsView::LoadBook(feed, -1, 0), std::out_of_range);
    EXPECT_THROW(OpdsView::StateCommand(feed, 0, -1), std::out_of_range);
}

}  // namespace
}  // namespace Folionix
