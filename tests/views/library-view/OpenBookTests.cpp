/*
 * Checks what happens when a book is opened and how the list of recently opened books follows.
 * StartReading looks at the card: a book on the device goes to the front of the list and the page
 * navigates, a deleted one drops off silently, and a cloud-only one leads to a message or a
 * download prompt, depending on the network level. The tests compare two things, the order kept in
 * the tree's state and the commands recorded for the page. The recorder is often cleared midway,
 * so that the checks see just the last step.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Resources.h"
#include "library/script/CardTreeMembers.h"
#include "platform/NetworkInformation.h"
#include "tests/views/library-view/LibraryViewFixture.h"
#include "views/library-view/MruView.h"
#include "views/library-view/OpenBook.h"

namespace Folionix {
namespace {

using Testing::Values;

class OpenBookTest : public Testing::LibraryViewFixture {
protected:
    // The forced level is static. Lifting it in the destructor also covers a test that an ASSERT
    // ended early, so the next test does not start offline.
    ~OpenBookTest() override { NetworkInformation::ForceLevel(std::nullopt); }

    // Gives the book ids from the front of the list to its end, the latest book first.
    std::vector<std::string> MruKeys() const {
        std::vector<std::string> keys;
        for (const auto& card : tree_->State().Mru().Cards()) keys.push_back(card->Id());
        return keys;
    }
};

// The book has no cover, hence the stub image. The order of the two commands matters: processAll
// creates the controls named in data-win-control, so the markup with the progress control has to
// be in the page before it.
TEST_F(OpenBookTest, TheListShowsEscapedTitlesAndThenLetsThePageBuildItsControls) {
    std::shared_ptr<ABookCard> card = AddBook("K", "A&B<x>", Values({"<i>Ann</i>"}));
    card->SetProgress(42);
    EXPECT_TRUE(MruView::MoveToFront(*tree_, card));
    ASSERT_EQ(recorder_.commands.size(), 2u);
    EXPECT_EQ(recorder_.commands[0].name, "insertAdjacentHtml");
    EXPECT_EQ(recorder_.commands[0].Text("elementId"), "MruList");
    EXPECT_EQ(recorder_.commands[0].Text("position"), "innerHtml");
    EXPECT_EQ(recorder_.commands[0].Text("html"),
              "<div id=\"mru-K\" class=\"win-item\"><img class=\"book-image\" src=\"ms-appx-web:///images/Stub.jpg\" />"
              "<div class=\"book-information\"><h4 class=\"book-title win-h4\">A&amp;B&lt;x&gt;</h4>"
              "<h6 class=\"book-author win-type-ellipsis win-h6\">&lt;i&gt;Ann&lt;/i&gt;</h6>"
              "<div class=\"reading-progress\" data-win-control=\"Library.BookProgress\" progress=\"42\"></div></div>"
              "<div id=\"mru-close-K\" class=\"close-book\"></div></div>");
    EXPECT_EQ(recorder_.commands[1].name, "processAll");
    EXPECT_EQ(recorder_.commands[1].Text("elementId"), "MruList");
}

TEST_F(OpenBookTest, TheListKeepsTwentyBooksAndReopeningTheFirstChangesNothing) {
    std::vector<std::shared_ptr<ABookCard>> cards;
    // Books k0 to k20 go to the front one after another. The 21st, k20, pushes out the oldest, k0,
    // which leaves k20 first and k1 last.
    for (int i = 0; i < 21; ++i) {
        cards.push_back(AddBook("k" + std::to_string(i), "T"));
        MruView::MoveToFront(*tree_, cards.back());
    }
    EXPECT_EQ(MruKeys().size(), 20u);
    EXPECT_EQ(MruKeys().front(), "k20");
    EXPECT_EQ(MruKeys().back(), "k1");
    recorder_.Clear();
    // The result tells whether the list changed. k20 is first already, so the answer is false and
    // the page is not redrawn.
    EXPECT_FALSE(MruView::MoveToFront(*tree_, cards.back()));
    EXPECT_TRUE(recorder_.commands.empty());
}

TEST_F(OpenBookTest, ABookOnTheDeviceGoesFirstAndOpensInTheReadingView) {
    AddBook("K", "One");
    AddBook("L", "Two");
    MruView::MoveToFront(*tree_, tree_->State().FindCard("L"));
    recorder_.Clear();
    // AddBook marks K as available on the device, so neither a prompt nor a message appears. K was
    // not in the list yet and is put ahead of L.
    StartReading(tree_, "K");
    EXPECT_EQ(MruKeys(), (std::vector<std::string>{"K", "L"}));
    const Testing::PageCommandRecorder::Command* navigate = Last("navigate");
    ASSERT_NE(navigate, nullptr);
    EXPECT_EQ(navigate->Text("page"), "/views/readingview/readingview.html");
    EXPECT_EQ(navigate->Text("state"), "{ \"bookKey\": \"K\" }");
    EXPECT_TRUE(navigate->Field("option").AsBool());
    // A key that would end the JSON string stays inside it.
    EXPECT_EQ(ReadingViewState("a\"b"), "{ \"bookKey\": \"a\\\"b\" }");
}

TEST_F(OpenBookTest, ADeletedBookShowsNothingAndLeavesTheList) {
    std::shared_ptr<ABookCard> gone = AddBook("K", "One");
    AddBook("L", "Two");
    MruView::MoveToFront(*tree_, gone);
    MruView::MoveToFront(*tree_, tree_->State().FindCard("L"));
    // The list was L, K up to here. With its card gone, K cannot be opened.
    tree_->State().RemoveCard(gone);
    recorder_.Clear();
    StartReading(tree_, "K");
    // Not even a message or a redrawn list is sent; the book just disappears from the stored list.
    EXPECT_TRUE(recorder_.commands.empty());
    EXPECT_EQ(MruKeys(), std::vector<std::string>{"L"});
}

TEST_F(OpenBookTest, DeletingABookTakesItOffTheListOnThePage) {
    std::shared_ptr<ABookCard> gone = AddBook("K", "One");
    AddBook("L", "Two");
    // AddBook fills in and registers a card in memory, so the folder belonging to K is made by
    // hand before the deletion runs.
    std::filesystem::create_directories(env_.LocalFolder() / "library" / "K");
    MruView::MoveToFront(*tree_, gone);
    MruView::MoveToFront(*tree_, tree_->State().FindCard("L"));
    recorder_.Clear();
    EXPECT_TRUE(env_.Run(CardTreeMembers::DeleteBooksAsync(tree_, std::vector<std::string>{"K"})));
    EXPECT_EQ(MruKeys(), std::vector<std::string>{"L"});
    // The deletion may send other commands too, so the test takes the last drawing, which shows
    // the list as it ends up.
    const Testing::PageCommandRecorder::Command* drawn = Last("insertAdjacentHtml");
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->Text("elementId"), "MruList");
    EXPECT_NE(drawn->Text("html").find("id=\"mru-L\""), std::string::npos);
    EXPECT_EQ(drawn->Text("html").find("id=\"mru-K\""), std::string::npos);
}

TEST_F(OpenBookTest, ABookRemovedFromTheDeviceLeavesTheListAtTheNextCleaning) {
    std::shared_ptr<ABookCard> local = AddBook("K", "One");
    std::filesystem::create_directories(env_.LocalFolder() / "library" / "K");
    MruView::MoveToFront(*tree_, local);
    // Removing the local copy clears the flag on the card but leaves the list alone. K stays
    // listed until RemoveUnavailable runs, whose result tells that it took something off.
    EXPECT_TRUE(env_.Run(tree_->Library().EnqueueRemoveFromDevice("K")));
    EXPECT_FALSE(local->HasStatusFlag(ACard::IsAvailableOffLine));
    EXPECT_EQ(MruKeys(), std::vector<std::string>{"K"});
    EXPECT_TRUE(MruView::RemoveUnavailable(*tree_));
    EXPECT_TRUE(MruKeys().empty());
}

TEST_F(OpenBookTest, ACloudOnlyBookAsksForADownloadOnlineAndCannotBeReadOffline) {
    std::shared_ptr<ABookCard> card = AddBook("K", "One");
    // The card still has its uploaded flag from AddBook, so the book exists in the cloud but not
    // on the device.
    card->SetStatusFlag(ACard::IsAvailableOffLine, false);

    // Offline the book can be neither read nor fetched. The user gets a plain message, and the
    // book does not enter the list.
    NetworkInformation::ForceLevel(NetworkLevel::Disconnected);
    StartReading(tree_, "K");
    ASSERT_EQ(recorder_.commands.size(), 1u);
    EXPECT_EQ(recorder_.commands[0].name, "showOkMessage");
    EXPECT_EQ(recorder_.commands[0].Text("message"), GetResourceString("lib_msg_cannotRead"));
    EXPECT_TRUE(MruKeys().empty());

    recorder_.Clear();
    // Online the same call asks first; it neither navigates nor starts a download by itself.
    NetworkInformation::ForceLevel(NetworkLevel::Free);
    StartReading(tree_, "K");
    ASSERT_EQ(recorder_.commands.size(), 1u);
    const auto& dialog = recorder_.commands[0];
    EXPECT_EQ(dialog.name, "showDialog");
    EXPECT_EQ(dialog.Text("message"), "lib_msg_downloadNeeded");
    EXPECT_EQ(dialog.Text("argument"), "");
    EXPECT_TRUE(dialog.Field("showCancel").AsBool());
    EXPECT_EQ(dialog.Text("button1Label"), "btn_yes");
    // Class, method and argument tell the page which static to call when the user agrees. The test
    // makes that same call by hand further down, with the same key.
    EXPECT_EQ(dialog.Text("button1Class"), "MruList");
    EXPECT_EQ(dialog.Text("button1Method"), "startReading_DownloadBookFromLibrary");
    EXPECT_EQ(dialog.Text("button1Argument"), "K");
    // There is no second button; the cancel choice checked above is the way to decline.
    EXPECT_EQ(dialog.Text("button2Label"), "");

    // The prompt's answer, through the page's static, goes to the cloud
    // library's download: offline it is told so.
    recorder_.Clear();
    // The connection is lost between the prompt and its answer, so the download has to check the
    // network again.
    NetworkInformation::ForceLevel(NetworkLevel::Disconnected);
    // The span below borrows this local value as an argument list of one, so the value must live
    // until the call returns.
    ScriptValue key = ScriptValue::Text("K");
    ScriptResult answer =
        ScriptRegistry::Global().CallStatic("Folionix.MruList", "startReading_DownloadBookFromLibrary", std::span(&key, 1));
    ASSERT_TRUE(answer.IsOk()) << answer.error->message;
    // Lets the work queued by the call finish before the commands are counted.
    env_.Scheduler().RunReady();
    ASSERT_EQ(recorder_.commands.size(), 1u);
    EXPECT_EQ(recorder_.commands[0].name, "showOkMessage");
    EXPECT_EQ(recorder_.commands[0].Text("message"), "lib_msg_downloadNoConnection");

    recorder_.Clear();
    // The text "null" in place of a key is turned down quietly: the result is false and the user
    // sees no message.
    EXPECT_FALSE(env_.Run(DownloadBookFromPrompt("null")));
    EXPECT_TRUE(recorder_.commands.empty());
}

TEST_F(OpenBookTest, ClicksOnTheListOpenOrTakeOffBooks) {
    AddBook("K", "One");
    AddBook("L", "Two");
    MruView::MoveToFront(*tree_, tree_->State().FindCard("K"));
    MruView::MoveToFront(*tree_, tree_->State().FindCard("L"));
    recorder_.Clear();

    // Three clicks that must do nothing: a listed book with 1 instead of 0 as the last argument, a
    // close mark whose book is unknown, and an element that does not belong to the list.
    MruView::ItemClicked(tree_, "mru-K", 1);
    MruView::ItemClicked(tree_, "mru-close-unknown", 0);
    MruView::ItemClicked(tree_, "elsewhere", 0);
    EXPECT_TRUE(recorder_.commands.empty());

    // The list was L, K. Opening K by a click also moves it to the front.
    MruView::ItemClicked(tree_, "mru-K", 0);
    EXPECT_NE(Last("navigate"), nullptr);
    EXPECT_EQ(MruKeys(), (std::vector<std::string>{"K", "L"}));

    recorder_.Clear();
    // This id begins with "mru-" as well. That no navigate follows shows that it is read as the
    // close mark of K and not as a book named "close-K".
    MruView::ItemClicked(tree_, "mru-close-K", 0);
    EXPECT_EQ(MruKeys(), std::vector<std::string>{"L"});
    EXPECT_EQ(Count("insertAdjacentHtml"), 1u);
    EXPECT_EQ(Count("navigate"), 0u);
}

}  // namespace
}  // namespace Folionix
