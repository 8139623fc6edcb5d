/*
 * Pins the exact text and HTML produced for a book's marks: a single mark, the export of the whole
 * book and the panel that lists them. The helpers build marks without any file, and the fixture
 * supplies a book whose title and author need escaping, along with the translated labels. Most
 * tests hand marks to the card through Give and compare complete strings, so any change to the
 * markup, the labels or the order of the parts shows up here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Settings.h"
#include "library/cards/ABookCard.h"
#include "library/marks/MarkCard.h"
#include "library/script/CardWrap.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestResources.h"
#include "views/reading/MarksExport.h"

namespace Folionix {
namespace {

using namespace MarksExport;

// 2014-03-07, the day every mark here was made.
const DateTime kDay(2014, 3, 7, 9, 30, 0);

std::shared_ptr<MarkCard> Mark(int place, std::optional<std::string> style, std::optional<std::string> quote,
                               std::optional<std::string> note = std::nullopt) {
    auto mark = MarkCard::CreateEmpty();
    mark->SetId("lmr://Section1.xhtml@/" + std::to_string(place) + ":0-/" + std::to_string(place) + ":5");
    mark->SetTime(kDay + std::chrono::minutes(place));
    mark->SetQuote(std::move(quote));
    mark->SetStyle(std::move(style));
    mark->SetNote(std::move(note));
    return mark;
}

// A deleted mark stays in the list and is recognised by this special quote.
std::shared_ptr<MarkCard> Deleted(int place) { return Mark(place, std::nullopt, std::string(MarkCard::DeletedQuote)); }

std::string Key(const MarkCard& mark) { return std::to_string(CardWrap::TimeKey(mark.Time())); }

class MarksExportTest : public ::testing::Test {
protected:
    MarksExportTest() : book_(ABookCard::CreateBookCard(nullptr, "B1")) {
        // The characters &, ", < and > must appear unchanged in the text exports and as entities
        // in the HTML ones.
        book_->SetTitle("Tom & \"Jerry\" <1>");
        book_->SetAuthors(std::vector<SValue>{SValue{"Smith & <Sons>"}});
    }
    void Give(std::vector<std::shared_ptr<MarkCard>> marks) {
        book_->SetMarks(std::make_shared<ABookCard::MarkList>(std::move(marks)), std::nullopt);
    }

    Testing::TestEnvironment env_;
    // The help text starts with a space because the panel puts it directly after the empty text to
    // form one line.
    Testing::TestResources resources_{{{"en-US",
                                        {{"library_book", "Book"},
                                         {"library_author", "Author"},
                                         {"library_bookmark", "Bookmark"},
                                         {"library_highlight", "Highlight"},
                                         {"library_note", "Note"},
                                         {"readingview_marksEmpty", "No marks yet."},
                                         {"readingview_marksHelp", " Select text to add one."}}}}};
    std::shared_ptr<ABookCard> book_;
};

TEST(MarksExportFormTest, DatesAndParagraphs) {
    // Month and day have no leading zeros and the time is dropped, even one second before
    // midnight.
    EXPECT_EQ(MarkDate(DateTime(2014, 3, 7, 23, 59, 59)), "2014/3/7");
    EXPECT_EQ(MarkDate(DateTime(2015, 12, 31)), "2015/12/31");
    EXPECT_EQ(ParagraphHtml("a & \"b\"\n<c>"), "<div class=\"p\">a &amp; &quot;b&quot;</div><div class=\"p\">&lt;c&gt;</div>");
    // The limit adds "..." as soon as it is reached, not only when lines are left out: two lines
    // pass unmarked, while three and four lines both give three paragraphs and the dots.
    EXPECT_EQ(ParagraphHtml("1\n2", 3), "<div class=\"p\">1</div><div class=\"p\">2</div>");
    EXPECT_EQ(ParagraphHtml("1\n2\n3", 3),
              "<div class=\"p\">1</div><div class=\"p\">2</div><div class=\"p\">3</div><div class=\"p\">...</div>");
    EXPECT_EQ(ParagraphHtml("1\n2\n3\n4", 3),
              "<div class=\"p\">1</div><div class=\"p\">2</div><div class=\"p\">3</div><div class=\"p\">...</div>");
    // The input is taken as plain text, so something that looks like an entity is escaped again.
    EXPECT_EQ(ParagraphHtml("&amp;"), "<div class=\"p\">&amp;amp;</div>");
}

TEST_F(MarksExportTest, TextOfEachKind) {
    auto fiveLines = Mark(1, std::nullopt, std::string("l1\nl2\nl3\nl4\nl5"));
    EXPECT_EQ(ExportMarkText(*book_, *fiveLines, false), "### Bookmark 2014/3/7\nl1\nl2\nl3\n...\n");
    // A quote of exactly three lines is marked as cut too; two lines are not.
    auto threeLines = Mark(2, std::nullopt, std::string("l1\nl2\nl3"));
    EXPECT_EQ(ExportMarkText(*book_, *threeLines, false), "### Bookmark 2014/3/7\nl1\nl2\nl3\n...\n");
    auto twoLines = Mark(6, std::nullopt, std::string("l1\nl2"));
    EXPECT_EQ(ExportMarkText(*book_, *twoLines, false), "### Bookmark 2014/3/7\nl1\nl2\n");
    // Without a quote only the heading line remains.
    EXPECT_EQ(ExportMarkText(*book_, *Mark(3, std::nullopt, std::nullopt), false), "### Bookmark 2014/3/7\n");

    // A mark with a note keeps the highlight heading, and the note follows the quote under a
    // heading of its own. Passing true puts the book's title, its author and a rule in front.
    auto note = Mark(4, "2", std::string("a\nb"), std::string("my note"));
    EXPECT_EQ(ExportMarkText(*book_, *note, true),
              "Book: Tom & \"Jerry\" <1>\nAuthor: Smith & <Sons>\n========================================\n"
              "*** Highlight 2014/3/7\na\nb\n>>> Note:\nmy note\n");
    // Exporting a single mark does not filter. A deleted mark has no style, yet it comes out under
    // the highlight heading with the special quote as its text.
    EXPECT_EQ(ExportMarkText(*book_, *Deleted(5), false), "*** Highlight 2014/3/7\n?DELETED?\n");
}

TEST_F(MarksExportTest, HtmlOfOneMarkEscapesTheBookAndTheMark) {
    // A bookmark's quote is cut after three of its five lines, whereas the highlight below keeps
    // all four of its own.
    auto bookmark = Mark(1, std::nullopt, std::string("\"q\" & r\n2\n3\n4\n5"));
    EXPECT_EQ(ExportMarkHtml(*book_, *bookmark, true),
              "<h2>Book: Tom &amp; &quot;Jerry&quot; &lt;1&gt;</h2><h2>Author: Smith &amp; &lt;Sons&gt;</h2><br />"
              "<div><b>Bookmark</b> 2014/3/7</div><blockquote><div class=\"p\">&quot;q&quot; &amp; r</div>"
              "<div class=\"p\">2</div><div class=\"p\">3</div><div class=\"p\">...</div></blockquote>");
    auto note = Mark(2, "1", std::string("1\n2\n3\n4"), std::string("n <b>"));
    EXPECT_EQ(ExportMarkHtml(*book_, *note, false),
              "<div><b>Highlight</b> 2014/3/7</div><blockquote><div class=\"p\">1</div><div class=\"p\">2</div>"
              "<div class=\"p\">3</div><div class=\"p\">4</div></blockquote>"
              "<div style=\"border-top: 1px dashed black;\"><b>Note:</b> <i><div class=\"p\">n &lt;b&gt;</div></i>"
              "</div>");
    // The blockquote is written even when there is no quote to put in it.
    EXPECT_EQ(ExportMarkHtml(*book_, *Mark(3, std::nullopt, std::nullopt), false),
              "<div><b>Bookmark</b> 2014/3/7</div><blockquote></blockquote>");
}

TEST_F(MarksExportTest, TheBookExportsSkipDeletedMarks) {
    Give({Mark(1, std::nullopt, std::string("b")), Deleted(2), Mark(3, "4", std::string("h"))});
    // In the text every mark is closed by a rule, the last one included, so two live marks and the
    // book's heading give three rules.
    EXPECT_EQ(ExportBookMarksText(*book_),
              "Book: Tom & \"Jerry\" <1>\nAuthor: Smith & <Sons>\n========================================\n"
              "### Bookmark 2014/3/7\nb\n========================================\n"
              "*** Highlight 2014/3/7\nh\n========================================\n");
    // The HTML for the whole book puts title and author in quotation marks, which the export of a
    // single mark does not do.
    EXPECT_EQ(ExportBookMarksHtml(*book_),
              "<h2>Book: \"Tom &amp; &quot;Jerry&quot; &lt;1&gt;\"</h2><h2>Author: \"Smith &amp; &lt;Sons&gt;\"</h2>"
              "<br /><ol><li><div><b>Bookmark</b> 2014/3/7</div><blockquote><div class=\"p\">b</div></blockquote></li>"
              "<li><div><b>Highlight</b> 2014/3/7</div><blockquote><div class=\"p\">h</div></blockquote></li></ol>");
}

TEST_F(MarksExportTest, WithoutALiveMarkTheExportsAreEmptyAndThePanelHelps) {
    const std::string help = "No marks yet. Select text to add one.";
    EXPECT_EQ(ExportBookMarksText(*book_), "");  // not loaded
    EXPECT_EQ(MarksHtml(*book_), help);
    // Marks that are all deleted must count as none, with the same result as a list that was never
    // loaded. The exports are then empty, while the panel shows its help.
    Give({Deleted(1), Deleted(2)});
    EXPECT_EQ(ExportBookMarksText(*book_), "");
    EXPECT_EQ(ExportBookMarksHtml(*book_), "");
    EXPECT_EQ(MarksHtml(*book_), help);
}

TEST_F(MarksExportTest, ThePanel) {
    auto highlight = Mark(1, "2", std::string("q"));
    Give({highlight});
    // With nothing stored in the settings, the panel falls back to the Constantia face and the
    // medium size.
    EXPECT_EQ(MarksHtml(*book_),
              "<div style=\"font-family: 'Constantia'; font-size:medium;  color:black;\"><div class=\"mark\" "
              "data-lmr-mark=\"" + Key(*highlight) +
                  "\"><div class=\"mark-header\"><div class=\"mark-symbol\">\uE193</div>2014/3/7<b>\uE10C</b><b>"
                  "\uE0AE</b></div><div class=\"lmr-mark-style-2\"><div class=\"mark-quote\"><div class=\"p\">q</div>"
                  "</div></div></div></div>");

    Settings::SetString("readingview_fontFace", "Evil\"><script>", "Constantia");
    Settings::SetString("readingview_fontSize", "large", "medium");
    auto bookmark = Mark(2, std::nullopt, std::nullopt);
    auto note = Mark(3, "7", std::nullopt, std::string("a & b"));
    // The deleted mark stands between the two live ones and must leave no trace, not even an empty
    // div.
    Give({bookmark, Deleted(4), note});
    // The stored font name sits inside a style attribute, so its quote and brackets must come out
    // as entities or they would end the attribute. The symbol depends on the mark: a bookmark, a
    // highlight with a note and the plain highlight above each have their own. The style number
    // goes straight into the class name, so "7" gives "lmr-mark-style-7".
    EXPECT_EQ(MarksHtml(*book_),
              "<div style=\"font-family: 'Evil&quot;&gt;&lt;script&gt;'; font-size:large;  color:black;\">"
              "<div class=\"mark\" data-lmr-mark=\"" + Key(*bookmark) +
                  "\"><div class=\"mark-header\"><div class=\"mark-symbol symbol-tag\">\u26CA</div>2014/3/7"
                  "<b>\uE10C</b><b>\uE0AE</b></div><div class=\"bookmark\"></div></div>"
                  "<div class=\"mark\" data-lmr-mark=\"" + Key(*note) +
                  "\"><div class=\"mark-header\"><div class=\"mark-symbol\">\uE1C2</div>2014/3/7"
                  "<b>\uE10C</b><b>\uE0AE</b></div><div class=\"lmr-mark-style-7\"><div class=\"mark-note\">"
                  "<div class=\"p\">a &amp; b</div></div></div></div></div>");
}

}  // namespace
}  // namespace Folionix
