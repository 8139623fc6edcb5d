/*
 * Checks how catalog markup is made fit to display, by two routes: SanitizeCatalogHtml takes a raw
 * string, and EntryContentHtml takes an entry of a parsed feed. The first is driven by a table of
 * inputs and exact outputs plus a test of very deep nesting. The second parses a small feed
 * written in the test itself. Nearly all results are compared as whole strings, so a change in the
 * written form, such as how a br is closed, fails here as well.
 */
#include <gtest/gtest.h>

#include "opds/CatalogHtml.h"
#include "opds/FeedLoading.h"
#include "opds/OpdsFeed.h"

namespace Folionix {
namespace {

struct SanitizeCase {
    // The generator at the end of the suite makes this the test's suffix, so it must be unique and
    // hold only characters gtest accepts in a test name.
    const char* name;
    std::string html;
    std::string expected;
};

class SanitizeCatalogHtmlTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeCatalogHtmlTest, KeepsTextMarkupOnly) { EXPECT_EQ(SanitizeCatalogHtml(GetParam().html), GetParam().expected); }

// Input that begins with bare text comes back inside a p, so "x", a comment and "y" give
// "<p>xy</p>". Input that begins with an element gets no wrapper, even if that element is a
// dropped link: only "link" remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeCatalogHtmlTest,
    ::testing::Values(
        SanitizeCase{"TextMarkup", "<p>A <b>bold</b> <i>tale</i><br/>of <em>the</em> sea</p><ul><li>one</li></ul>",
                     "<p>A <b>bold</b> <i>tale</i><br>of <em>the</em> sea</p><ul><li>one</li></ul>"},
        SanitizeCase{"AttributesGo", "<p class=\"x\" onclick=\"steal()\" style=\"color:red\">Hi</p>", "<p>Hi</p>"},
        SanitizeCase{"ScriptAndStyleGoWithTheirContent",
                     "a<script>alert(1)</script>b<style>p{}</style>c<iframe src=\"x\">d</iframe>e",
                     "<p>abce</p>"},
        SanitizeCase{"LinksAndImagesLeaveTheirText",
                     "<a href=\"javascript:alert(1)\">link</a><img src=x onerror=alert(1)>"
                     "<svg onload=alert(1)><text>s</text></svg>",
                     "link"},
        SanitizeCase{"TextIsEscaped", "1 &lt; 2 &amp;&amp; &lt;script&gt;", "<p>1 &lt; 2 &amp;&amp; &lt;script&gt;</p>"},
        SanitizeCase{"UnclosedMarkupIsClosed", "<div><b>open", "<div><b>open</b></div>"},
        SanitizeCase{"CommentsGo", "x<!-- <script>alert(1)</script> -->y", "<p>xy</p>"},
        SanitizeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SanitizeCatalogHtmlDepthTest, DeepNestingIsReadAsFarAsTheParserGoes) {
    auto nested = [](int depth) {
        std::string html;
        // Each round opens two elements and closes none, so a depth of 100 leaves 200 open and
        // 50000 leaves 100000.
        for (int i = 0; i < depth; ++i) html += "<div><span>";
        return html + "deep<script>x()</script>";
    };
    EXPECT_NE(SanitizeCatalogHtml(nested(100)).find("deep"), std::string::npos);
    // At this depth the text may be cut off, so the test asks only that the call returns and that
    // no script tag comes through.
    std::string out = SanitizeCatalogHtml(nested(50000));
    EXPECT_EQ(out.find("<script"), std::string::npos);
}

TEST(EntryContentHtmlTest, TextIsEscapedAndMarkupReduced) {
    // The XML parser undoes one level of escaping. The first entry's content is therefore
    // "<b>bold</b> &" in memory and has to be escaped again, while the html entry's content is
    // markup to be reduced. An entry with no type is treated as text.
    auto document = std::make_shared<XmlDocument>(ParseFeedXml(
        "<feed xmlns='http://www.w3.org/2005/Atom'>"
        "<entry><content type='text'>&lt;b&gt;bold&lt;/b&gt; &amp;</content></entry>"
        "<entry><content>&lt;script&gt;x&lt;/script&gt;</content></entry>"
        "<entry><content type='html'>&lt;b onmouseover='x()'&gt;bold&lt;/b&gt;</content></entry>"
        "<entry><content type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'>A <b>whale</b>"
        "<script>x()</script> &lt;i&gt;</div></content></entry>"
        "<entry><title>none</title></entry></feed>"));
    OpdsFeed feed("http://127.0.0.1/feed", document);
    ASSERT_EQ(feed.Entries.size(), 5u);
    EXPECT_EQ(EntryContentHtml(*feed.Entries[0]), "&lt;b&gt;bold&lt;/b&gt; &amp;");
    EXPECT_EQ(EntryContentHtml(*feed.Entries[1]), "&lt;script&gt;x&lt;/script&gt;");
    EXPECT_EQ(EntryContentHtml(*feed.Entries[2]), "<b>bold</b>");
    EXPECT_EQ(EntryContentHtml(*feed.Entries[3]), "<div>A <b>whale</b> &lt;i&gt;</div>");
    // An entry without a content element gives an empty string, not an error.
    EXPECT_EQ(EntryContentHtml(*feed.Entries[4]), "");
}

}  // namespace
}  // namespace Folionix
