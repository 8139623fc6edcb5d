/*
 * Checks the conversion of an NCX table of contents into nested div elements, first from a string
 * and then from a book's file below a library folder. The string cases build their input with two
 * small helpers and compare the complete HTML. The file cases go through the asynchronous reader,
 * which needs the test environment to run its work, and the last one takes the script route to the
 * same reader. Failures are never thrown to the caller: they give empty text, and the reader
 * counts them as action "e73".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestEnvironment.h"
#include "views/reading/ContentsList.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;
using ContentsList::ContentsHtml;

// Passing an empty string gives a well-formed document without a navMap, which one of the cases
// needs.
std::string Ncx(const std::string& navMap) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head/>"
           "<docTitle><text>T</text></docTitle>" +
           navMap + "</ncx>";
}

// Label and source go into the XML as they are, so a caller has to escape them. Children are
// placed inside the navPoint before it closes, which is how nesting is built. All points share one
// id and one playOrder, so the expected HTML cannot depend on either.
std::string Point(const std::string& label, const std::string& src, const std::string& children = "") {
    return "<navPoint id=\"n\" playOrder=\"1\"><navLabel><text>" + label + "</text></navLabel><content src=\"" + src +
           "\"/>" + children + "</navPoint>";
}

struct ContentsCase {
    const char* name;
    std::string ncx;
    std::string html;
    // GoogleTest finds this by argument-dependent lookup and prints the short name in place of the
    // long XML and HTML texts.
    friend void PrintTo(const ContentsCase& c, std::ostream* out) { *out << c.name; }
};

class ContentsHtmlTest : public ::testing::TestWithParam<ContentsCase> {};

// Input without usable points, such as a missing map or elements outside the NCX namespace, must
// give an empty string.
TEST_P(ContentsHtmlTest, Converts) { EXPECT_EQ(ContentsHtml(GetParam().ncx), GetParam().html); }

// Labels are decoded by the XML parser and escaped again on output, so "&lt;1&gt;" becomes "<1>"
// and then "&lt;1&gt;" once more. A quote in a source becomes "&#39;" because the title attribute
// is delimited by single quotes. Where the decoded label itself holds markup, the tags go, the
// line break leaves a space and "&amp;" is decoded a second time before the final escaping.
// Siblings share one sublist: One.a and One.b sit in the same div, and only One.a has a further
// one for its child.
INSTANTIATE_TEST_SUITE_P(
    Entries, ContentsHtmlTest,
    ::testing::Values(
        ContentsCase{"EscapedLabelAndSource", Ncx("<navMap>" + Point("Ch &lt;1&gt; &amp;", "a'b.xhtml") + "</navMap>"),
                     "<div class='navpoint'><div class='navpoint-link' title='a&#39;b.xhtml'>Ch &lt;1&gt; &amp;</div>"
                     "</div>"},
        // A book imported before kept the title's markup in its label.
        ContentsCase{"LabelMarkupShowsAsText",
                     Ncx("<navMap>" +
                         Point("&lt;span class=\"p\"&gt;GNU GPL v3&lt;/span&gt;&lt;br /&gt;"
                               "&lt;span class=\"p\"&gt;Tom &amp;amp; &lt;i&gt;Jerry&lt;/i&gt;&lt;/span&gt;",
                               "s.xhtml") +
                         "</navMap>"),
                     "<div class='navpoint'><div class='navpoint-link' title='s.xhtml'>GNU GPL v3 Tom &amp; Jerry</div>"
                     "</div>"},
        ContentsCase{"OneSublistAroundAllChildren",
                     Ncx("<navMap>" +
                         Point("One", "s1.xhtml", Point("One.a", "s1.xhtml#a", Point("deep", "s1.xhtml#d")) +
                                                      Point("One.b", "s1.xhtml#b")) +
                         Point("Two", "s2.xhtml") + "</navMap>"),
                     "<div class='navpoint'><div class='navpoint-link' title='s1.xhtml'>One</div>"
                     "<div class='navpoint-sublist'>"
                     "<div class='navpoint'><div class='navpoint-link' title='s1.xhtml#a'>One.a</div>"
                     "<div class='navpoint-sublist'><div class='navpoint'><div class='navpoint-link' "
                     "title='s1.xhtml#d'>deep</div></div></div></div>"
                     "<div class='navpoint'><div class='navpoint-link' title='s1.xhtml#b'>One.b</div></div>"
                     "</div></div>"
                     "<div class='navpoint'><div class='navpoint-link' title='s2.xhtml'>Two</div></div>"},
        ContentsCase{"NoContentNoLabel",
                     Ncx("<navMap><navPoint><navLabel><text>L</text></navLabel></navPoint>"
                         "<navPoint><content src=\"x.xhtml\"/></navPoint></navMap>"),
                     "<div class='navpoint'><div class='navpoint-link' title=''>L</div></div>"
                     "<div class='navpoint'><div class='navpoint-link' title='x.xhtml'></div></div>"},
        ContentsCase{"EmptyMap", Ncx("<navMap><navInfo><text>i</text></navInfo></navMap>"), ""},
        ContentsCase{"NoMap", Ncx(""), ""},
        ContentsCase{"NoNamespace",
                     "<ncx><navMap><navPoint><navLabel><text>L</text></navLabel></navPoint></navMap></ncx>", ""},
        ContentsCase{"PointsOfAnotherNamespaceAreSkipped",
                     Ncx("<navMap><navPoint xmlns=\"urn:other\"><navLabel><text>x</text></navLabel></navPoint>" +
                         Point("Y", "y.xhtml") + "</navMap>"),
                     "<div class='navpoint'><div class='navpoint-link' title='y.xhtml'>Y</div></div>"}),
    [](const ::testing::TestParamInfo<ContentsCase>& info) { return info.param.name; });

class ContentsFileTest : public ::testing::Test {
protected:
    // library_ is computed from env_, so env_ must stay declared before it: members are
    // initialised in the order of their declaration.
    ContentsFileTest() : library_(env_.LocalFolder() / "library") {
        fs::create_directories(library_ / "B1" / "toc");
        FileSystem::WriteFileAtomic(library_ / "B1" / "toc" / "TableOfContents.ncx",
                                    Ncx("<navMap>" + Point("A", "a.xhtml") + "</navMap>"));
        // The elements are never closed, so this file exists but cannot be parsed.
        FileSystem::WriteFileAtomic(library_ / "B1" / "Broken.ncx", "<ncx><navMap>");
        // A valid file just outside the library. Empty text for a path that leads here therefore
        // means the path was refused, not that the file was missing or malformed.
        FileSystem::WriteFileAtomic(env_.LocalFolder() / "Secret.ncx", Ncx("<navMap>" + Point("S", "s") + "</navMap>"));
    }
    std::string Contents(std::optional<std::string> key, std::optional<std::string> path) {
        return env_.Run(ContentsList::GetContentsHtmlAsync(StorageFolder(library_), std::move(key), std::move(path)));
    }

    Testing::TestEnvironment env_;
    fs::path library_;
};

TEST_F(ContentsFileTest, ReadsThePackagesFile) {
    EXPECT_EQ(Contents("B1", "toc/TableOfContents.ncx"),
              "<div class='navpoint'><div class='navpoint-link' title='a.xhtml'>A</div></div>");
}

TEST_F(ContentsFileTest, TheFileIsReadOnThePoolNotOnTheCaller) {
    Task<std::string> reading =
        ContentsList::GetContentsHtmlAsync(StorageFolder(library_), std::string("B1"), std::string("toc/TableOfContents.ncx"));
    // The call only starts the task. The read happens once the environment runs it, so a slow disk
    // would not hold up the caller.
    EXPECT_FALSE(reading.IsDone());
    EXPECT_NE(env_.Run(reading), "");
}

TEST_F(ContentsFileTest, FailuresGiveEmptyTextAndError73) {
    // This fixture does not reset the counts, so the test compares with the number found at the
    // start.
    const int64_t errors = Testing::ActionCount("e73");
    EXPECT_EQ(Contents("B1", std::nullopt), "");  // no path: no error
    EXPECT_EQ(Testing::ActionCount("e73"), errors);
    // In order: no such file, no such book folder, malformed XML, no key although a path is given,
    // a key that climbs out of the library, a path that does so, and an absolute path.
    const std::vector<std::pair<std::optional<std::string>, std::string>> failing{
        {"B1", "toc/Missing.ncx"}, {"B2", "toc/TableOfContents.ncx"}, {"B1", "Broken.ncx"},
        {std::nullopt, "toc/TableOfContents.ncx"}, {"..", "Secret.ncx"}, {"B1", "../../Secret.ncx"},
        {"B1", "/etc/passwd"}};
    for (const auto& [key, path] : failing) EXPECT_EQ(Contents(key, path), "") << path;
    // Seven rows must raise the count by seven, so a failure that gave empty text without being
    // counted would show here.
    EXPECT_EQ(Testing::ActionCount("e73"), errors + static_cast<int64_t>(failing.size()));
}

TEST_F(ContentsFileTest, TheScriptReachesItAsNcx) {
    ScriptRegistry& registry = ScriptRegistry::Global();
    // The script names the library by a folder name, "library", which matches the folder the
    // fixture made below the local folder. EXPECT is used because the lambda returns a value,
    // which ASSERT does not allow.
    auto call = [&](std::string folder, std::string key, std::string path) {
        ScriptResult result =
            registry.CallStatic("Folionix.Ncx", "getContentsHtmlAsync",
                                std::vector{ScriptValue::Text(folder), ScriptValue::Text(key), ScriptValue::Text(path)});
        EXPECT_TRUE(result.IsOk());
        auto operation = result.value.AsAsync();
        while (!operation->IsDone()) env_.Scheduler().RunReady();
        // The operation ends without an error even when the contents cannot be read; a script only
        // sees empty text.
        EXPECT_TRUE(operation->Result()->IsOk());
        return operation->Result()->value;
    };
    EXPECT_EQ(call("library", "B1", "toc/TableOfContents.ncx"),
              ScriptValue::Text("<div class='navpoint'><div class='navpoint-link' title='a.xhtml'>A</div></div>"));
    // As text from a script, "null" means that there is no path.
    EXPECT_EQ(call("library", "B1", "null"), ScriptValue::Text(""));
    EXPECT_EQ(call("..", "B1", "toc/TableOfContents.ncx"), ScriptValue::Text(""));
}

}  // namespace
}  // namespace Folionix
