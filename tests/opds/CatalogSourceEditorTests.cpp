/*
 * Covers the form that adds or edits one catalog source. NormalizeSourceHref and SourceHostKey are
 * tested as plain functions, then OpdsSourceView is run against a registry of two sources. The
 * usual path is to set the address, let ValidateHref fetch it from the loopback server and fill in
 * the other fields, and then save, which changes the registry and navigates away. Setting the
 * address withdraws an earlier check and disables the save button until the address is checked
 * again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "opds/CatalogSourceEditor.h"
#include "opds/OpdsRegistry.h"
#include "tests/opds/CatalogPageFixture.h"
#include "tests/support/ActionCounts.h"

namespace Folionix {
namespace {

using ::testing::ElementsAre;

struct HrefCase {
    const char* name;
    // An absent value here is no input at all, while an absent normalized value means that no
    // usable address came out.
    std::optional<std::string> typed;
    std::optional<std::string> normalized;
};

class NormalizeSourceHrefTest : public ::testing::TestWithParam<HrefCase> {};

TEST_P(NormalizeSourceHrefTest, CompletesTheAddressAndKnowsBuiltInHostsByTheirEnd) {
    EXPECT_EQ(NormalizeSourceHref(GetParam().typed), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeSourceHrefTest,
    ::testing::Values(
        HrefCase{"None", std::nullopt, std::nullopt}, HrefCase{"Blank", std::string(" \t "), std::nullopt},
        HrefCase{"NoScheme", std::string(" 127.0.0.1:8080/opds "), std::string("http://127.0.0.1:8080/opds")},
        HrefCase{"Https", std::string("https://example.org/feed"), std::string("https://example.org/feed")},
        HrefCase{"BuiltInWithAnyPath", std::string("www.feedbooks.com/books/top"),
                 std::string("http://www.feedbooks.com/catalog.atom")},
        HrefCase{"BuiltInMobileHost", std::string("http://m.feedbooks.com/"),
                 std::string("http://www.feedbooks.com/catalog.atom")},
        HrefCase{"BuiltInBareDomain", std::string("feedbooks.com"), std::string("http://www.feedbooks.com/catalog.atom")},
        // "books" occurs after a dot in built-in hosts, but no built-in host ends with it.
        HrefCase{"KeyInsideALabel", std::string("http://books/"), std::string("http://books/")},
        HrefCase{"KeyAtTheStartOnly", std::string("litres"), std::string("http://litres/")},
        HrefCase{"NoHost", std::string("http://"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceHostKeyTest, DropsEachKnownPrefixOnceInOrder) {
    // The prefixes are tried in one fixed order, without regard to case, and here they stand in
    // exactly that order.
    EXPECT_EQ(SourceHostKey("http://WWW.Opds.stanza.data.m.Example.org/x"), "example.org");
    EXPECT_EQ(SourceHostKey("http://m.www.example.org/"), "www.example.org");
    EXPECT_EQ(SourceHostKey("not an address"), "");
}

class CatalogSourceEditorTest : public Testing::CatalogPageTest {
protected:
    // Leaves exactly A at index 0 and B at index 1. The tests rely on this: 2 is the first index
    // past the end.
    void SetUp() override {
        CatalogPageTest::SetUp();
        env.Run(LoadOpdsRegistryAsync(StorageFolder(env.LocalFolder())));
        ChangeCurrentOpdsRegistry([](OpdsRegistry& registry) {
            registry.Sources.clear();
            for (const char* title : {"A", "B"}) {
                OpdsSource source;
                source.Title = title;
                source.Href = std::string("http://example.org/") + title;
                source.Description = std::string("About ") + title;
                registry.Sources.push_back(source);
            }
        });
    }
    // Reads the app bar's button rather than the view, as that is what the user can press.
    bool SaveEnabled() const { return !bar->GetCommand("cmdSaveOpdsSource")->Disabled(); }
    // Ends each title with ';' because the titles here differ in length.
    std::string Titles() const {
        std::string titles;
        std::optional<OpdsRegistry> registry = CurrentOpdsRegistry();
        for (const OpdsSource& source : registry->Sources) titles += source.Title + ";";
        return titles;
    }
};

TEST_F(CatalogSourceEditorTest, ACheckedAddressFillsTheSourceAndSavesIt) {
    ServeFeed("/opds", "navigation.xml");
    // The -1 is the index passed when no source was selected on the registry page; true asks for a
    // new source.
    auto view = OpdsSourceView::Create(-1, true);
    EXPECT_EQ(Testing::ActionCount("ci"), 1);
    EXPECT_EQ(bar->ViewName(), "cataloginfoView");
    EXPECT_THAT(Lines(), ::testing::IsSupersetOf({"insertAdjacentHtml|pagetitle|innerHtml|Add a catalog",
                                                  "setValue|sourceurl|", "setValue|sourcetitle|",
                                                  "setAttribute|sourcelogo|src|ms-appx-web:///images/catalogs/Books.jpg"}));
    EXPECT_FALSE(SaveEnabled());

    // Blanks and a missing scheme are put in on purpose, so that the check must normalize the
    // address before it requests it.
    const std::string typed = " 127.0.0.1:" + std::to_string(server.Port()) + "/opds ";
    view->SetHref(typed);
    EXPECT_FALSE(SaveEnabled());
    recorder.Clear();
    env.Run(view->ValidateHref());
    EXPECT_EQ(server.LastRequest().target, "/opds");
    // The field now holds the normalized address, no longer the typed one.
    EXPECT_EQ(view->Href(), server.Url("/opds"));
    EXPECT_EQ(view->Title(), "Small Library");
    // With this feed the description becomes the address. It is then not empty, which matters
    // because a source with an empty description is refused on saving.
    EXPECT_EQ(view->Description(), server.Url("/opds"));
    EXPECT_TRUE(SaveEnabled());
    // The fields are written back before the dialog opens, so the user sees the filled form behind
    // the question whether to save or to go on editing.
    EXPECT_THAT(LinesOf({"setValue", "showDialog"}),
                ElementsAre("setValue|sourceurl|" + server.Url("/opds"), "setValue|sourcetitle|Small Library",
                            "setValue|sourcedescription|" + server.Url("/opds"),
                            "showDialog|cataloginfoview_validopdshref||false|cataloginfoview_saveandreturn_btn|"
                            "opdsSourceView|checkOpdsUrl_SaveSource||cataloginfoview_continueediting_btn|"
                            "opdsSourceView|checkOpdsUrl_ContinueEditing|"));

    // Nothing was selected on the registry page: the source goes last.
    recorder.Clear();
    EXPECT_TRUE(view->SaveAfterCheck());
    EXPECT_EQ(Testing::ActionCount("ca"), 1);
    // Runs the queued work, so that the navigation and the saved file can both be looked at below.
    env.Scheduler().RunReady();
    EXPECT_EQ(Titles(), "A;B;Small Library;");
    EXPECT_THAT(LinesOf({"navigate"}), ElementsAre("navigate|/views/opdsView/opdsView.html||true"));
    std::optional<OpdsRegistry> saved =
        ReadOpdsRegistry(Testing::ReadFileBytes(env.LocalFolder() / std::string(OpdsRegistry::FileName)));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->Sources.size(), 3u);
    EXPECT_EQ(saved->Sources[2].Href, server.Url("/opds"));
    EXPECT_EQ(saved->Sources[2].PromotionVersion, 1);
}

TEST_F(CatalogSourceEditorTest, TheCheckEndsOnThePagesThread) {
    ServeFeed("/opds", "navigation.xml");
    auto view = OpdsSourceView::Create(-1, true);
    view->SetHref(server.Url("/opds"));
    // The check starts on an interface thread while the test's own thread runs the engine's work.
    // The dialog must still be raised on the interface thread. The lambda holds its own reference
    // to the view for as long as it is posted.
    EXPECT_TRUE(RaisedOnCallingThread("showDialog", [view] { (void)view->ValidateHref(); }));
    EXPECT_TRUE(view->HrefChecked());
}

TEST_F(CatalogSourceEditorTest, AddressesThatGiveNoFeedAreRefused) {
    server.Respond("/page", 200, "<html><body>Hello</body></html>", "text/html");
    auto view = OpdsSourceView::Create(0, false);
    // Three ways to fail: nothing typed, an answer that is HTML instead of a feed, and a path the
    // server was given no answer for. All three end in the same message and leave saving disabled.
    for (const std::string& href : {std::string("   "), server.Url("/page"), server.Url("/missing")}) {
        view->SetHref(href);
        recorder.Clear();
        env.Run(view->ValidateHref());
        EXPECT_THAT(LinesOf({"showOkMessage", "showDialog"}), ElementsAre("showOkMessage|cataloginfoview_invalidopdshref|"))
            << href;
        EXPECT_FALSE(view->HrefChecked());
        EXPECT_FALSE(SaveEnabled());
    }
    EXPECT_EQ(server.RequestCount(), 2u) << "a blank address is not requested";
}

TEST_F(CatalogSourceEditorTest, EditingKeepsTheStoredAddressCheckedUntilItIsTouched) {
    auto view = OpdsSourceView::Create(1, false);
    EXPECT_THAT(LinesOf({"insertAdjacentHtml|pagetitle", "setValue"}),
                ElementsAre("insertAdjacentHtml|pagetitle|innerHtml|Edit the catalog",
                            "setValue|sourceurl|http://example.org/B", "setValue|sourcetitle|B",
                            "setValue|sourcedescription|About B"));
    // Nothing has changed yet, so there is nothing to save. Setting the title to the same text
    // does not count as a change either.
    EXPECT_FALSE(SaveEnabled());
    view->SetTitle("B");
    EXPECT_FALSE(SaveEnabled());
    view->SetTitle("Bee");
    // A new title alone is enough, because the stored address still counts as checked.
    EXPECT_TRUE(SaveEnabled());
    view->SetHref("http://example.org/B");  // the same text still asks for a check
    EXPECT_FALSE(SaveEnabled());
    EXPECT_FALSE(view->HrefChecked());

    // Saving does not look at the check: the page's command does.
    EXPECT_TRUE(view->Save(false));
    env.Scheduler().RunReady();
    EXPECT_EQ(Titles(), "A;Bee;");
    // Saving an edited source returns to the registry page, whereas the new source saved after its
    // check above led to the catalog view.
    EXPECT_THAT(LinesOf({"navigate"}), ElementsAre("navigate|/views/opdsRegistryView/opdsRegistryView.html||true"));

    view->SetDescription("");
    recorder.Clear();
    // An empty description stops the save: it answers false and shows a message, and there is no
    // navigation.
    EXPECT_FALSE(view->Save(true));
    EXPECT_THAT(Lines(), ElementsAre("showOkMessage|cataloginfoview_incompletedefinition|"));
    // Editing needs an existing source, so an index past the end throws. For a new source such an
    // index means the end of the list.
    EXPECT_THROW(OpdsSourceView::Create(2, false), std::out_of_range);
}

TEST_F(CatalogSourceEditorTest, ANewSourceGoesAtItsIndexOrAtTheEnd) {
    // The list grows from A;B as follows: 1 gives A;N1;B, then -1 and 7 are both outside and
    // append N-1 and N7, and 0 puts N0 in front. The order of the indexes matters, since each one
    // is applied to the list the previous save left.
    for (int32_t index : {1, -1, 7, 0}) {
        auto view = OpdsSourceView::Create(index, true);
        view->SetTitle("N" + std::to_string(index));
        view->SetDescription("d");
        view->SetHref("http://example.org/n");
        EXPECT_TRUE(view->Save(true));
    }
    EXPECT_EQ(Titles(), "N0;A;N1;B;N-1;N7;");
}

}  // namespace
}  // namespace Folionix
