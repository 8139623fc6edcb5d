/*
 * Checks the search through a book: how a start location is parsed, which hits come back and in
 * what order, what their snippets look like, and how errors and cancelling surface. A test writes
 * a small package into the environment's library folder, as HTML sections with a manifest or as
 * one PDF, and builds a search on it. Each SearchAsync call yields one hit as a location range, or
 * an empty string once the search has come round to its start. The task makes progress only while
 * the scheduler runs, which env_.Run sees to.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Cancellation.h"
#include "platform/FileSystem.h"
#include "tests/formats/pdf/TestPdf.h"
#include "tests/support/TestEnvironment.h"
#include "views/reading/PdfBook.h"
#include "views/reading/Search.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// Of a range only the start is kept: "/0/1/4.12-/0/1/4.15" gives the path 0, 1, 4 and offset 12.
// The offset may follow a dot or a colon, and "root" stands for the path 0.
TEST(SearchLocationTest, PositionsParseIntoPathAndOffset) {
    auto location = SearchLocation::Parse("lmr://s1.html@/0/1/4.12-/0/1/4.15");
    EXPECT_EQ(location.section, "s1.html");
    EXPECT_EQ(location.path, (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(location.offset, 12);
    auto root = SearchLocation::Parse("lmr://s1.html@root.0");
    EXPECT_EQ(root.path, (std::vector<int>{0}));
    // The dash belongs to the section's name here. Cutting the text at its first dash to drop a
    // range's end would break such names.
    auto dashed = SearchLocation::Parse("lmr://part-1.html@/0/2:3");
    EXPECT_EQ(dashed.section, "part-1.html");
    EXPECT_EQ(dashed.offset, 3);
    // An empty text parses to an empty location, while a path step that is no number and a
    // position without an offset throw.
    EXPECT_TRUE(SearchLocation::Parse("").Empty());
    EXPECT_THROW(SearchLocation::Parse("lmr://s1.html@/0/x.1"), std::invalid_argument);
    EXPECT_THROW(SearchLocation::Parse("lmr://s1.html@/0/1"), std::invalid_argument);
}

class SearchTest : public ::testing::Test {
protected:
    fs::path Package() const { return env_.LocalFolder() / "library" / "book1"; }

    // Writes the bodies as s1.html, s2.html and so on, and lists them in that order in the
    // manifest. The tests rely on this order when they expect the search to move from one section
    // to the next. Two bodies give the list "s1.html", "s2.html".
    void Sections(const std::vector<std::string>& bodies) {
        fs::create_directories(Package());
        std::string list;
        for (size_t i = 0; i < bodies.size(); ++i) {
            const std::string name = "s" + std::to_string(i + 1) + ".html";
            list += (i ? ", \"" : "\"") + name + "\"";
            FileSystem::WriteFileAtomic(Package() / name, "<html><body>" + bodies[i] + "</body></html>");
        }
        FileSystem::WriteFileAtomic(Package() / "BookManifest.json",
                                    "{\"title\": \"T\", \"sections\": [" + list + "], \"other\": []}");
    }

    // Without a PdfBook the search has to find the book's content in the package itself, which the
    // PDF tests below rely on too.
    std::unique_ptr<Search> Make(const std::string& text, const std::string& start, bool matchCase = false,
                                 std::shared_ptr<PdfBook> pdf = nullptr) {
        return std::make_unique<Search>(std::move(pdf), text, "book1", start, matchCase, false, env_.LocalFolder(),
                                        env_.Scheduler());
    }

    // Collects hits until the empty string. The limit of 100 rounds keeps a search that goes round
    // forever from hanging the test; it would then fail the check for being finished.
    std::vector<std::string> All(Search& search, std::vector<std::string>* snippets = nullptr) {
        std::vector<std::string> hits;
        for (int guard = 0; guard < 100; ++guard) {
            std::string hit = env_.Run(search.SearchAsync());
            if (hit.empty()) break;
            hits.push_back(hit);
            // A snippet belongs to the hit found last, so it has to be taken before the next
            // SearchAsync call.
            if (snippets) snippets->push_back(search.GetSnippet(5));
        }
        EXPECT_TRUE(search.IsFinished());
        // A finished search stays finished: asking again gives the empty string and does not start
        // another round.
        EXPECT_EQ(env_.Run(search.SearchAsync()), "");
        return hits;
    }

    Testing::TestEnvironment env_;
};

TEST_F(SearchTest, CaseIsMatchedOnlyWhenAsked) {
    Sections({"<p>The THE the</p>"});
    EXPECT_EQ(All(*Make("the", "lmr://s1.html@root.0")).size(), 3u);
    auto exact = All(*Make("the", "lmr://s1.html@root.0", true));
    ASSERT_EQ(exact.size(), 1u);
    // "The " and "THE " take characters 0 to 7, so the lower-case word lies at 8 to 11.
    EXPECT_EQ(exact[0], "lmr://s1.html@/0/1/0/0/0.8-/0/1/0/0/0.11");
}

TEST_F(SearchTest, APartialMatchDoesNotHideTheHitInsideIt) {
    Sections({"<p>aaab</p>"});
    auto hits = All(*Make("aab", "lmr://s1.html@root.0"));
    ASSERT_EQ(hits.size(), 1u);
    // From character 0 the text matches "aa" and then fails on the third a. The search has to go
    // back to character 1, not on from where it failed, to find "aab" at 1 to 4.
    EXPECT_EQ(hits[0], "lmr://s1.html@/0/1/0/0/0.1-/0/1/0/0/0.4");
}

TEST_F(SearchTest, HitsSpanMarkupAndEntitiesCountOneCharacter) {
    Sections({"<p>fo<i>o</i> a&amp;b c&nbsp;d</p>"});
    auto spanning = All(*Make("foo", "lmr://s1.html@root.0"));
    ASSERT_EQ(spanning.size(), 1u);
    EXPECT_EQ(spanning[0], "lmr://s1.html@/0/1/0/0/0.0-/0/1/0/0/0/0.1");  // ends inside <i>
    auto entity = All(*Make("a&b", "lmr://s1.html@root.0"));
    ASSERT_EQ(entity.size(), 1u);
    // The text behind the <i> element is addressed by that element's path with a colon, where a
    // dot means the text inside it. Decoded it starts with " a&b": the a is character 1, and with
    // the entity counted as one character the end is 4.
    EXPECT_EQ(entity[0], "lmr://s1.html@/0/1/0/0/0/0:1-/0/1/0/0/0/0:4");
    // The no-break space is given as its two UTF-8 bytes. The literal is split because a d right
    // after \xA0 would be read as another hex digit.
    EXPECT_EQ(All(*Make("c\xC2\xA0" "d", "lmr://s1.html@root.0")).size(), 1u);
}

TEST_F(SearchTest, StartsAtTheLocationAndWrapsAround) {
    Sections({"<p>x1 x2</p>", "<p>x3 x4</p>", "<p>x5</p>"});
    // From the second x of section 2.
    auto hits = All(*Make("x", "lmr://s2.html@/0/1/0/0/0.3"));
    // Five x in three sections make five hits: the rest of section 2, section 3, both of section
    // 1, and last the x of section 2 that lies before the start.
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_EQ(hits[0], "lmr://s2.html@/0/1/0/0/0.3-/0/1/0/0/0.4");  // the hit at the start, once
    EXPECT_EQ(hits[1].substr(0, 14), "lmr://s3.html@");
    EXPECT_EQ(hits[2], "lmr://s1.html@/0/1/0/0/0.0-/0/1/0/0/0.1");
    EXPECT_EQ(hits[3], "lmr://s1.html@/0/1/0/0/0.3-/0/1/0/0/0.4");
    EXPECT_EQ(hits[4], "lmr://s2.html@/0/1/0/0/0.0-/0/1/0/0/0.1");
}

TEST_F(SearchTest, SnippetsEscapeTheBookTextAndMarkOnlyTheHit) {
    Sections({"<p>a &lt;b&gt; needle &amp; <b>c</b></p>"});
    auto search = Make("needle", "lmr://s1.html@root.0");
    // Before the first hit there is nothing to show, and the snippet is empty instead of an error.
    EXPECT_EQ(search->GetSnippet(5), "");
    ASSERT_NE(env_.Run(search->SearchAsync()), "");
    // The context of 40 is longer than the paragraph, so the whole text shows. The book's own <b>
    // around c is dropped and its entities are escaped again, which leaves <bold> as the snippet's
    // one real tag.
    EXPECT_EQ(search->GetSnippet(40), "a &lt;b&gt; <bold>needle</bold> &amp; c");
}

TEST_F(SearchTest, ErrorsOfTheStartAndOfTheBook) {
    Sections({"<p>x</p>"});
    // An empty start is refused by the constructor already: no task is run here. The cases below
    // run theirs, and a missing section file counts as an error, not as a section without hits.
    EXPECT_THROW(Make("x", ""), std::invalid_argument);
    EXPECT_THROW(env_.Run(Make("x", "lmr://nowhere.html@root.0")->SearchAsync()), std::exception);
    EXPECT_THROW(env_.Run(Make("", "lmr://s1.html@root.0")->SearchAsync()), std::exception);
    fs::remove(Package() / "s1.html");
    EXPECT_THROW(env_.Run(Make("x", "lmr://s1.html@root.0")->SearchAsync()), std::exception);
}

// Reading and walking the sections runs on the scheduler: the caller (the
// page's interface thread) has its task back before the first section is read.
TEST_F(SearchTest, TheFirstStepRunsOnTheSchedulerNotOnTheCaller) {
    Sections({"<p>x</p>"});
    auto search = Make("x", "lmr://s1.html@root.0");
    Task<std::string> searching = search->SearchAsync();
    EXPECT_FALSE(searching.IsDone());
    EXPECT_EQ(env_.Run(searching), "lmr://s1.html@/0/1/0/0/0.0-/0/1/0/0/0.1");
}

TEST_F(SearchTest, CancellingStopsBetweenSections) {
    Sections({"<p>a</p>", "<p>b</p>", "<p>x</p>"});
    CancellationSource source;
    auto search = Make("x", "lmr://s1.html@root.0");
    // The first section has no hit: the search waits for its next step.
    Task<std::string> cancelled = search->SearchAsync(source.Token());
    // The scheduler has not been run since the call, so the token is cancelled before the search
    // can reach section 3, where the hit is. The exception comes out of the task, not out of
    // Cancel.
    source.Cancel();
    EXPECT_THROW(env_.Run(cancelled), OperationCanceledException);
    // Not cancelled, the same steps find the hit.
    EXPECT_EQ(env_.Run(Make("x", "lmr://s1.html@root.0")->SearchAsync()), "lmr://s3.html@/0/1/0/0/0.0-/0/1/0/0/0.1");
}

// --- PDF books --------------------------------------------------------------

std::string PdfOfPageTexts(const std::vector<std::string>& contents) {
    // Object n stands at index n - 1. The page tree, object 2, stays empty for now because its
    // list of pages is known only after the loop; the font is object 3 and shared by the pages.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const std::string& content : contents) {
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        // The content was just added, so the size is its object number and the page gets the next
        // one. The first page has content 4 and page object 5, the second 6 and 7.
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(objects.size()) + " 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
    return Testing::AssemblePdf(objects);
}

TEST_F(SearchTest, PdfPagesAreSearchedFromTheStartPageAndWrap) {
    fs::create_directories(Package());
    FileSystem::WriteFileAtomic(
        Package() / "book.pdf",
        PdfOfPageTexts({"BT /F1 10 Tf 100 700 Td (page zero key) Tj ET",
                        "BT /F1 10 Tf 100 700 Td (ke) Tj ET BT /F1 10 Tf 200 700 Td (y one <x>) Tj ET",
                        "BT /F1 10 Tf 100 700 Td (two key) Tj ET"}));
    auto search = Make("key", "lmr://PDF@/1/0.0");
    std::vector<std::string> snippets;
    auto hits = All(*search, &snippets);
    ASSERT_EQ(hits.size(), 2u);
    // The start is page 1, where "ke" and "y" are separate runs with a space between them, so
    // "key" is not found there. The search goes on to page 2 and wraps to page 0, where the k of
    // "page zero key" is character 10.
    EXPECT_EQ(hits[0], "lmr://PDF@/2/0.4-/2/0.7");
    EXPECT_EQ(hits[1], "lmr://PDF@/0/0.10-/0/0.13");
    // Across two runs of one line (the line pass put a space after "ke").
    EXPECT_EQ(All(*Make("ke y", "lmr://PDF@/1/0.0")), (std::vector<std::string>{"lmr://PDF@/1/0.0-/1/1.1"}));
    // A PDF snippet is the runs around the hit joined, escaped, the hit not marked.
    EXPECT_EQ(snippets[1], "page zero key");
    auto escaped = Make("one", "lmr://PDF@/1/0.0");
    ASSERT_NE(env_.Run(escaped->SearchAsync()), "");
    // With no context only the run holding the hit is shown, but the whole of it. Two characters
    // precede "one" in that run, so a context of 3 reaches back into the run before and adds "ke
    // ".
    EXPECT_EQ(escaped->GetSnippet(0), "y one &lt;x&gt;");
    EXPECT_EQ(escaped->GetSnippet(3), "ke y one &lt;x&gt;");
}

// The start page is the page's number: one past the book, or the largest
// 32-bit number, wraps to the first page instead of stepping past it.
TEST_F(SearchTest, AStartPagePastTheBookWrapsToTheFirstPage) {
    fs::create_directories(Package());
    FileSystem::WriteFileAtomic(Package() / "book.pdf", PdfOfPageTexts({"BT /F1 10 Tf 100 700 Td (key) Tj ET",
                                                                        "BT /F1 10 Tf 100 700 Td (key) Tj ET"}));
    // Two pages have the numbers 0 and 1, so 2 is the first number past the book. Both starts have
    // to give page 0 and then page 1, once each.
    for (const char* start : {"lmr://PDF@/2/0.0", "lmr://PDF@/2147483647/0.0"})
        EXPECT_EQ(All(*Make("key", start)), (std::vector<std::string>{"lmr://PDF@/0/0.0-/0/0.3", "lmr://PDF@/1/0.0-/1/0.3"}))
            << start;
}

}  // namespace
}  // namespace Folionix
