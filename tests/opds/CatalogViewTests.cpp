/*
 * Shows fixture feeds through OpdsView and compares the page commands this raises. Show serves and
 * loads a feed and hands it to ShowFeed, which draws the title, layout and tiles. OpenEntry then
 * either fills the detail pane or navigates to another feed, and EntryCommand handles the buttons
 * drawn in that pane. Element ids end in the entry's index, from "opdsentry0" on. The current feed
 * and the selection are static, so each step builds on the last, and the recorder is cleared
 * between steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "opds/CatalogView.h"
#include "opds/FeedLoading.h"
#include "platform/FormatException.h"
#include "tests/opds/CatalogPageFixture.h"
#include "tests/support/ActionCounts.h"
#include "views/page/Window.h"

namespace Folionix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kPlaceholder = OpdsView::PlaceholderPicture;

class CatalogViewTest : public Testing::CatalogPageTest {
protected:
    std::shared_ptr<OpdsFeed> Show(const std::string& path, const std::string& fixture,
                                   std::shared_ptr<Window> window = nullptr) {
        // The answer must be registered before Load requests it.
        ServeFeed(path, fixture);
        std::shared_ptr<OpdsFeed> feed = Load(path);
        OpdsView::ShowFeed(window, feed, StorageFolder(env.LocalFolder() / "library"),
                           StorageFolder(env.DataFolder() / "downloads"), nullptr);
        return feed;
    }
    // The page's own commands, without the app bar's.
    std::vector<std::string> PageLines() const {
        // Showing a feed also redraws the app bar. Those lines are filtered out so that the rest
        // can be compared as a complete, ordered list.
        std::vector<std::string> lines;
        for (const std::string& line : Lines())
            if (!line.starts_with("insertAdjacentHtml|AppBar|") && line != "activateAppBar") lines.push_back(line);
        return lines;
    }
    // Expected addresses are built from the running server's own address and cannot be written out
    // as constants.
    std::string At(const std::string& path) const { return server.Url(path); }
};

TEST_F(CatalogViewTest, ABookFeedShowsItsTitleTilesAndDetailPaneEscaped) {
    Show("/books.xml", "catalog-books.xml");
    // The three tiles cover three cases each of picture and author. The pictures are the catalog
    // default, the entry's own thumbnail and the placeholder; the authors are none, an address
    // only and an e-mail only. Plain text is escaped in the description ("&lt;of&gt;"), while
    // markup content stays markup after it has been reduced.
    const std::string tiles =
        "<div class=\"feedentry\" id=\"opdsentry0\">    <img class=\"feedentry-image\" "
        "src=\"ms-appx-web:///images/catalogs/Books.jpg\" alt=\"Sea stories\" />    <div class=\"feedentry-info\">"
        "        <div class=\"feedentry-title win-type-base win-type-ellipsis\">Sea stories</div>        "
        "<h6 class=\"feedentry-subtitle win-h6 win-type-ellipsis\">Unknown author</h6>        "
        "<h4 class=\"feedentry-description win-h4\">Tales &lt;of&gt; the sea</h4>    </div></div>"
        "<div class=\"feedentry\" id=\"opdsentry1\">    <img class=\"feedentry-image\" src=\"" +
        At("/covers/moby.gif") +
        "\" alt=\"Moby-Dick &lt;b&gt;&amp;\" />    <div class=\"feedentry-info\">        "
        "<div class=\"feedentry-title win-type-base win-type-ellipsis\">Moby-Dick &lt;b&gt;&amp;</div>        "
        "<h6 class=\"feedentry-subtitle win-h6 win-type-ellipsis\">http://example.org/melville</h6>        "
        "<h4 class=\"feedentry-description win-h4\"><p>A <b>whale</b></p></h4>    </div></div>"
        "<div class=\"feedentry\" id=\"opdsentry2\">    <img class=\"feedentry-image\" src=\"" +
        std::string(kPlaceholder) +
        "\" alt=\"A web page\" />    <div class=\"feedentry-info\">        "
        "<div class=\"feedentry-title win-type-base win-type-ellipsis\">A web page</div>        "
        "<h6 class=\"feedentry-subtitle win-h6 win-type-ellipsis\">editor@example.org</h6>        "
        "<h4 class=\"feedentry-description win-h4\"></h4>    </div></div>";
    // The layout is set before the tiles go in, and focus comes last, when the list has its
    // content.
    EXPECT_THAT(PageLines(), ElementsAre("insertAdjacentHtml|pagetitle|innerHtml|New &lt;b&gt;&amp; noteworthy",
                                         "setStyleProperty|feedentrydetail|display|block",
                                         "removeClass|feedentrylist|horizontalgrid", "addClass|opdsview|aquisitionfeed",
                                         "insertAdjacentHtml|feedentrylist|innerHtml|" + tiles,
                                         "focus|feedentrylist"));
    EXPECT_EQ(Testing::ActionCount("c"), 1);
    // Showing a feed selects nothing by itself.
    EXPECT_EQ(OpdsView::CurrentEntry(), nullptr);

    // Selecting the book: thumbnails give the gif before the png, the cover
    // set holds only an unknown type, so the detail shows the thumbnail too.
    recorder.Clear();
    OpdsView::OpenEntry(OpdsView::CurrentFeed(), "opdsentry1");
    // Each format gets three buttons: copy, load and a state button that starts hidden. The
    // entryIndex and linkIndex attributes match the two numbers EntryCommand takes, here 1 and 0
    // for the EPUB, 1 and 1 for the PDF.
    const std::string buttons =
        "<button id=\"copywidgetepub\" class=\"copywidget epub\" entryIndex=\"1\" linkIndex=\"0\">\xEE\x85\xAF</button>"
        "<button id=\"loadepub\" class=\"load epub\" entryIndex=\"1\" linkIndex=\"0\">Add EPUB</button>"
        "<button id=\"stateepub\" class=\"state epub hidden\" entryIndex=\"1\" linkIndex=\"0\"></button>"
        "<button id=\"copywidgetpdf\" class=\"copywidget pdf\" entryIndex=\"1\" linkIndex=\"1\">\xEE\x85\xAF</button>"
        "<button id=\"loadpdf\" class=\"load pdf\" entryIndex=\"1\" linkIndex=\"1\">Add PDF</button>"
        "<button id=\"statepdf\" class=\"state pdf hidden\" entryIndex=\"1\" linkIndex=\"1\"></button>";
    // The pane has two content blocks: the first is inserted as markup, the second is plain text,
    // so its "<i>" shows as typed characters.
    const std::string detail =
        "<header class=\"header\"><div class=\"text\"><h2 class=\"feedentrydetail-title win-type-ellipsis\">"
        "Moby-Dick &lt;b&gt;&amp;</h2><h4 class=\"feedentrydetail-subtitle\">http://example.org/melville</h4></div>"
        "<img class=\"feedentrydetail-image\" src=\"" +
        At("/covers/moby.gif") +
        "\" alt=\"Moby-Dick &lt;b&gt;&amp;\" /></header><div class=\"feedentrydetail-commands\">" + buttons +
        "</div><div class=\"feedentrydetail-content\"><p>A <b>whale</b></p></div>"
        "<div class=\"feedentrydetail-content\">A whale &lt;i&gt;hunt&lt;/i&gt;</div>";
    // Selecting only marks the tile and fills the pane; the list is not drawn again.
    EXPECT_THAT(Lines(), ElementsAre("addClass|opdsentry1|selected",
                                     "insertAdjacentHtml|feedentrydetail|innerHtml|" + detail));
    ASSERT_NE(OpdsView::CurrentEntry(), nullptr);
    // The entry keeps its title unescaped. Escaping is done when HTML is built, so doing it
    // earlier would escape twice.
    EXPECT_EQ(OpdsView::CurrentEntry()->Title, "Moby-Dick <b>&");

    // Another entry moves the selection; its only file is a web page.
    recorder.Clear();
    OpdsView::OpenEntry(OpdsView::CurrentFeed(), "opdsentry2");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // The old mark goes before the new one is set, so two tiles are never marked at once.
    EXPECT_EQ(lines[0], "removeClass|opdsentry1|selected");
    EXPECT_EQ(lines[1], "addClass|opdsentry2|selected");
    // With no file that can be loaded, the pane still shows a button, but a disabled one.
    EXPECT_THAT(lines[2], ::testing::HasSubstr("<div class=\"feedentrydetail-commands\"><button class=\"load none\" "
                                               "disabled=\"disabled\">Not free</button></div>"));

    // The same entry again empties the pane.
    recorder.Clear();
    OpdsView::OpenEntry(OpdsView::CurrentFeed(), "opdsentry2");
    EXPECT_THAT(Lines(), ElementsAre("removeClass|opdsentry2|selected", "insertAdjacentHtml|feedentrydetail|innerHtml|"));
    EXPECT_EQ(OpdsView::SelectedElementId(), std::nullopt);
}

TEST_F(CatalogViewTest, ANavigationFeedIsAGridAndItsEntriesNavigateWithTheExactState) {
    std::shared_ptr<OpdsFeed> feed = Show("/sea.xml", "catalog-sea.xml");
    // A navigation feed has no use for the detail pane, so it is hidden and the list is laid out
    // as a grid.
    EXPECT_THAT(LinesOf({"setStyleProperty", "addClass", "removeClass"}),
                ElementsAre("setStyleProperty|feedentrydetail|display|none", "addClass|feedentrylist|horizontalgrid"));

    recorder.Clear();
    OpdsView::OpenEntry(feed, "opdsentry1");  // the feed shown now
    // An id that does not belong to an entry is ignored.
    OpdsView::OpenEntry(feed, "feedentrylist");
    EXPECT_THAT(Lines(), IsEmpty());

    // The state is compared character for character, including the blanks inside the braces.
    OpdsView::OpenEntry(feed, "opdsentry0");
    EXPECT_THAT(Lines(), ElementsAre("navigate|/views/opdsView/opdsView.html|{ \"feedUrl\": \"" + At("/books.xml") +
                                     "\" }|true"));

    // "subsection" wins over an earlier "related" link.
    Show("/books.xml", "catalog-books.xml");
    recorder.Clear();
    // An entry that links to another feed navigates even from a book feed, instead of being
    // selected.
    OpdsView::OpenEntry(OpdsView::CurrentFeed(), "opdsentry0");
    EXPECT_THAT(Lines(), ElementsAre("navigate|/views/opdsView/opdsView.html|{ \"feedUrl\": \"" + At("/sea.xml") +
                                     "\" }|true"));
}

TEST_F(CatalogViewTest, OnlyTheRegistryFeedOffersItsCommandsAndNotWhenSnapped) {
    // True only if both commands are visible and enabled. A false result does not tell which
    // condition failed, so Hidden is also checked on its own below.
    auto commandsShown = [&] {
        auto add = bar->GetCommand("cmdAddNewOpdsSource");
        auto edit = bar->GetCommand("cmdEditOpdsSourceList");
        return !add->Hidden() && !add->Disabled() && !edit->Hidden() && !edit->Disabled();
    };
    std::shared_ptr<OpdsFeed> registry =
        env.Run(OpdsFeed::LoadAsync(StorageFolder(env.LocalFolder()), std::string(RegistryFeedAddress)));
    // The two windows differ in width alone, 1366 against 300, so only that can make the
    // difference.
    auto wide = Window::Create("landscapePrimary", 0, 0, 0, 0, 1366, 768);
    auto snapped = Window::Create("landscapePrimary", 0, 0, 0, 0, 300, 768);

    OpdsView::ShowFeed(wide, registry, {}, {}, nullptr);
    EXPECT_TRUE(commandsShown());
    OpdsView::ShowFeed(snapped, registry, {}, {}, nullptr);
    EXPECT_FALSE(commandsShown());
    EXPECT_TRUE(bar->GetCommand("cmdAddNewOpdsSource")->Hidden());
    // The wide window again, but with another feed: now it is the feed that hides the commands.
    Show("/sea.xml", "catalog-sea.xml", wide);
    EXPECT_TRUE(bar->GetCommand("cmdEditOpdsSourceList")->Hidden());
}

TEST_F(CatalogViewTest, CopyingALinkPutsItsAddressOnTheClipboard) {
    std::shared_ptr<OpdsFeed> feed = Show("/books.xml", "catalog-books.xml");
    recorder.Clear();
    // The indexes arrive as text, as they stand in the button's attributes. Entry 1, link 1 is the
    // PDF.
    OpdsView::EntryCommand(feed, "copywidgetpdf", "1", "1");
    ASSERT_NE(clipboard->Content(), nullptr);
    EXPECT_EQ(clipboard->Content()->Text(), At("/books/moby.pdf"));
    EXPECT_THAT(Lines(), ElementsAre("showOkMessage|catalogview_relatedLink|" + At("/books/moby.pdf")));

    // Past the ends nothing happens; negative indexes and bad numbers fail.
    recorder.Clear();
    // Entry 1 has links 0 and 1, and the feed has entries 0 to 2, so each call is exactly one past
    // an end.
    OpdsView::CopyRelatedLink(feed, 1, 2);
    OpdsView::CopyRelatedLink(feed, 3, 0);
    // An unknown command is dropped before its numbers are read; otherwise "x" and "y" would
    // throw.
    OpdsView::EntryCommand(feed, "somethingelse", "x", "y");
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_THROW(OpdsView::CopyRelatedLink(feed, -1, 0), std::out_of_range);
    EXPECT_THROW(OpdsView::EntryCommand(feed, "copywidgetepub", "1", "first"), FormatException);
}

TEST_F(CatalogViewTest, BadEntryIdsFailWithoutChangingThePage) {
    std::shared_ptr<OpdsFeed> feed = Show("/books.xml", "catalog-books.xml");
    recorder.Clear();
    // A missing number and one with trailing characters are format errors. "3" and "-1" are proper
    // numbers outside the three entries, so they are range errors. OpenEntry is stricter here than
    // CopyRelatedLink, which ignores an index past the end.
    EXPECT_THROW(OpdsView::OpenEntry(feed, "opdsentry"), FormatException);
    EXPECT_THROW(OpdsView::OpenEntry(feed, "opdsentry1x"), FormatException);
    EXPECT_THROW(OpdsView::OpenEntry(feed, "opdsentry3"), std::out_of_range);
    EXPECT_THROW(OpdsView::OpenEntry(feed, "opdsentry-1"), std::out_of_range);
    // The id must be resolved before the selection is touched, or a failed call would leave a
    // half-changed page.
    EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(CatalogViewTest, AuthorsFallBackFromNameToAddressToEmail) {
    OpdsEntry entry;
    EXPECT_EQ(EntryAuthorText(entry), "Unknown author");
    // Fields holding only blanks or tabs count as missing, so this author is treated like the
    // absent one above.
    entry.Author = OpdsAuthor{"  ", "", "\t"};
    EXPECT_EQ(EntryAuthorText(entry), "Unknown author");
    // The address is preferred to the e-mail when both are there. The e-mail alone is covered by
    // the third tile of the book feed.
    entry.Author = OpdsAuthor{"", "http://example.org/a", "a@example.org"};
    EXPECT_EQ(EntryAuthorText(entry), "http://example.org/a");
    entry.Author = OpdsAuthor{"Ann", "http://example.org/a", ""};
    EXPECT_EQ(EntryAuthorText(entry), "Ann");
}

}  // namespace
}  // namespace Folionix
