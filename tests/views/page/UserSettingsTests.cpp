/*
 * Checks the user's settings from the typed readers and writers down to the keys in the local
 * settings container. Each test starts from an empty container, so a reader's answer shows its
 * default until the test writes something. Many checks look at the container as well as the
 * reader, because a default is expressed by a missing key and the reader alone cannot tell the two
 * apart. Later tests cover migration of an older key, escaping of text that goes into CSS, and the
 * same members called through the script registry.
 */
#include "views/page/UserSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/Analytics.h"
#include "foundation/Settings.h"
#include "platform/SettingsStore.h"
#include "platform/script/ScriptRegistry.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

using Container = SettingsStore::Container;

class UserSettingsTest : public ::testing::Test {
protected:
    // Asks the store itself instead of a reader, so a key that is absent can be told from one that
    // holds the default value.
    bool Has(std::string_view key) const { return env.Settings().Get(Container::Local, key).has_value(); }

    // A fresh install: the settings container starts empty.
    Testing::TestEnvironment env{Testing::TestEnvironment::Options{.firstRun = true}};
};

TEST_F(UserSettingsTest, EveryReaderAnswersItsDefaultOnAnEmptyContainer) {
    EXPECT_EQ(UserSettings::GetUserProviderId(), "");
    EXPECT_EQ(UserSettings::GetVoice(), "");
    EXPECT_TRUE(UserSettings::GetUseOriginalStyle());
    EXPECT_TRUE(UserSettings::GetTurnOnClickEnabled());
    EXPECT_EQ(UserSettings::GetSpeechRate(), 1.0);
    EXPECT_EQ(UserSettings::GetSpacing(), "medium");
    EXPECT_EQ(UserSettings::GetSelectionUnit(), "sentence");
    // The default depends on the mode's index: 0 and 1 answer "corner", 2 answers "flipping". The
    // writer cases below rely on this, since the same text is kept for one index and removed for
    // another.
    EXPECT_EQ(UserSettings::GetPageTurningMode(0), "corner");
    EXPECT_EQ(UserSettings::GetPageTurningMode(1), "corner");
    EXPECT_EQ(UserSettings::GetPageTurningMode(2), "flipping");
    EXPECT_EQ(UserSettings::GetNoteStyle(), "9");
    EXPECT_EQ(UserSettings::GetNoteStyleDef(), "background-color: #c7c3c3; color: black;");
    EXPECT_EQ(UserSettings::GetLandscapePageCount(), 2);
    EXPECT_EQ(UserSettings::GetHighlightStyle(), "0");
    // The current definition follows from the selected style: highlight style "0" leads to this
    // yellow, as note style "9" leads to the grey above.
    EXPECT_EQ(UserSettings::GetCurrentHighlightStyleDef(), "background-color: #ffd800; color: black;");
    EXPECT_EQ(UserSettings::GetFontFace(), "Constantia");
    EXPECT_EQ(UserSettings::GetFontFaceCss(), "font-family: 'Constantia'; font-size:medium; ");
    EXPECT_EQ(UserSettings::GetDisplayTimeout(), 15);
    EXPECT_EQ(UserSettings::GetColorTheme(), "white");
    EXPECT_FALSE(UserSettings::GetShowDetails());
    EXPECT_TRUE(UserSettings::GetShowCloud());
    EXPECT_EQ(UserSettings::GetTileHeight(), 3);
    EXPECT_EQ(UserSettings::GetLayoutType(), "GridView");
    EXPECT_EQ(UserSettings::GetColumnCount(), 9999);
    EXPECT_EQ(UserSettings::GetSyncInterval(), UserSettings::TicksPerDay);
    EXPECT_EQ(UserSettings::GetLanguage(), "system");
    EXPECT_TRUE(UserSettings::GetSynchronizationEnabled());
    EXPECT_FALSE(UserSettings::GetMeteredSynchronizationEnabled());
    EXPECT_FALSE(UserSettings::GetInitialized());
    EXPECT_EQ(UserSettings::GetDisableRotation(), "never");
    EXPECT_EQ(UserSettings::JustifyCss(),
              "div { text-align: justify !important; } p { text-align: justify !important; }");
    EXPECT_EQ(UserSettings::HyphenationCss(), "* { -ms-hyphens: auto !important; }");
    EXPECT_EQ(UserSettings::GetFontFaces(),
              (std::vector<std::string>{"Constantia", "Garamond", "Georgia", "Trebuchet", "Tahoma", "Calibri",
                                        "Consolas", "Verdana"}));
    // Comes last on purpose: after all the reads above the container is still empty, so reading a
    // default does not store it.
    EXPECT_TRUE(env.Settings().Snapshot(Container::Local).empty());
}

// One row per writer: a value that is kept, then the default, which removes the key.
struct WriterCase {
    // The key is named here as a literal, so renaming it in the settings code fails the test
    // instead of silently losing values users have already stored.
    const char* key;
    // Plain function pointers, so the lambdas in the table must not capture anything.
    void (*writeOther)();
    void (*writeDefault)();
};

// Combines the fixture with the parameter interface, so each row runs as its own test with a
// fresh, empty container and no row sees another's keys.
class SettingsWriterTest : public UserSettingsTest, public ::testing::WithParamInterface<WriterCase> {};

// The check after writeOther matters: without it, a writer that stored nothing at all would pass
// the final check too.
TEST_P(SettingsWriterTest, WritingTheDefaultRemovesTheKey) {
    GetParam().writeOther();
    EXPECT_TRUE(Has(GetParam().key));
    GetParam().writeDefault();
    EXPECT_FALSE(Has(GetParam().key));
}

// Some rows remove the key with a value that is not the reader's default. Tile heights 7 and 0 are
// not kept while 1 and 6 are, and language "fr" is dropped just like "system". The sync interval
// is the reverse case: a written TicksPerDay is stored although it equals what the reader answers
// by default, and 0 is what removes the key.
INSTANTIATE_TEST_SUITE_P(
    Writers, SettingsWriterTest,
    ::testing::Values(
        WriterCase{"readingview_pageTurningMode1", [] { UserSettings::SetPageTurningMode(1, "flipping"); },
                   [] { UserSettings::SetPageTurningMode(1, "corner"); }},
        WriterCase{"readingview_pageTurningMode2", [] { UserSettings::SetPageTurningMode(2, "corner"); },
                   [] { UserSettings::SetPageTurningMode(2, "flipping"); }},
        WriterCase{"readingview_highlightStyleDef3", [] { UserSettings::SetHighlightStyleDef("3", "color: red;"); },
                   [] { UserSettings::SetHighlightStyleDef("3", "background-color: #ff00dc; color: black;"); }},
        WriterCase{"readingview_fontFace5", [] { UserSettings::SetFontFaceAt(5, "Arial"); },
                   [] { UserSettings::SetFontFaceAt(5, "Calibri"); }},
        WriterCase{"user_account_id", [] { UserSettings::SetUserAccountId("me"); },
                   [] { UserSettings::SetUserAccountId("null"); }},
        WriterCase{"readingview_useOriginalStyle", [] { UserSettings::SetUseOriginalStyle(false); },
                   [] { UserSettings::SetUseOriginalStyle(true); }},
        WriterCase{"readingview_speech_rate", [] { UserSettings::SetSpeechRate(1.5); },
                   [] { UserSettings::SetSpeechRate(1.0); }},
        WriterCase{"readingview_selectionunit", [] { UserSettings::SetSelectionUnit("word"); },
                   [] { UserSettings::SetSelectionUnit("sentence"); }},
        WriterCase{"readingview_landscapePageCount", [] { UserSettings::SetLandscapePageCount(1); },
                   [] { UserSettings::SetLandscapePageCount(2); }},
        WriterCase{"readingview_noteStyle", [] { UserSettings::SetNoteStyle("2"); },
                   [] { UserSettings::SetNoteStyle("9"); }},
        WriterCase{"readingview_fontFace", [] { UserSettings::SetFontFace("Georgia"); },
                   [] { UserSettings::SetFontFace("Constantia"); }},
        WriterCase{"readingview_displayTimeout", [] { UserSettings::SetDisplayTimeout(5); },
                   [] { UserSettings::SetDisplayTimeout(15); }},
        WriterCase{"readingview_autolaunchIncomplete", [] { UserSettings::SetAutolaunchIncomplete(true); },
                   [] { UserSettings::SetAutolaunchIncomplete(false); }},
        WriterCase{"libraryview_tileHeight", [] { UserSettings::SetTileHeight(1); },
                   [] { UserSettings::SetTileHeight(7); }},
        WriterCase{"libraryview_tileHeight", [] { UserSettings::SetTileHeight(6); },
                   [] { UserSettings::SetTileHeight(0); }},
        WriterCase{"libraryview_columncount", [] { UserSettings::SetColumnCount(4); },
                   [] { UserSettings::SetColumnCount(9999); }},
        WriterCase{"application_syncInterval", [] { UserSettings::SetSyncInterval(UserSettings::TicksPerDay); },
                   [] { UserSettings::SetSyncInterval(0); }},
        WriterCase{"application_language", [] { UserSettings::SetLanguage("es"); },
                   [] { UserSettings::SetLanguage("fr"); }},
        WriterCase{"application_language", [] { UserSettings::SetLanguage("zh-TW"); },
                   [] { UserSettings::SetLanguage("system"); }},
        WriterCase{"application_isMeteredSynchronizationEnabled",
                   [] { UserSettings::SetMeteredSynchronizationEnabled(true); },
                   [] { UserSettings::SetMeteredSynchronizationEnabled(false); }},
        WriterCase{"application_disablerotation", [] { UserSettings::SetDisableRotation("always"); },
                   [] { UserSettings::SetDisableRotation("never"); }}));

TEST_F(UserSettingsTest, ValuesReadBackAsWritten) {
    UserSettings::SetTileHeight(2);
    EXPECT_EQ(UserSettings::GetTileHeight(), 2);
    // 7 is not a height the writer keeps, so the earlier 2 is removed as well and the reader falls
    // back to 3 instead of staying at 2.
    UserSettings::SetTileHeight(7);
    EXPECT_EQ(UserSettings::GetTileHeight(), 3);
    // Puts a text under the key without going through SetTileHeight, to show that the reader also
    // checks what it finds: "height999" reads as 3.
    Settings::SetString("libraryview_tileHeight", "height999", "height250");
    EXPECT_EQ(UserSettings::GetTileHeight(), 3);

    // "fr" is not kept, so the reader answers "system" and not the language that was asked for.
    UserSettings::SetLanguage("fr");
    EXPECT_EQ(UserSettings::GetLanguage(), "system");
    UserSettings::SetLanguage("es");
    EXPECT_EQ(UserSettings::GetLanguage(), "es");

    UserSettings::SetSyncInterval(UserSettings::TicksPerDay * 2);
    EXPECT_EQ(UserSettings::GetSyncInterval(), UserSettings::TicksPerDay * 2);
    // Zero clears the stored two days, and the reader then answers one day, never a zero interval.
    UserSettings::SetSyncInterval(0);
    EXPECT_EQ(UserSettings::GetSyncInterval(), UserSettings::TicksPerDay);

    UserSettings::SetSpeechRate(0.75);
    EXPECT_EQ(UserSettings::GetSpeechRate(), 0.75);
    // A value of another type reads as the default.
    Settings::SetString("readingview_speech_rate", "fast", "");
    EXPECT_EQ(UserSettings::GetSpeechRate(), 1.0);

    // Switching these off still gives explicit rules and not empty text: left alignment and "none"
    // for hyphens.
    UserSettings::SetJustify(false);
    UserSettings::SetHyphenation(false);
    EXPECT_EQ(UserSettings::JustifyCss(), "div { text-align: left; } p { text-align: left; }");
    EXPECT_EQ(UserSettings::HyphenationCss(), "* { -ms-hyphens: none !important; }");

    // This value lives among the roaming settings, so it is read back with GetRoamingString and
    // not from the local container.
    UserSettings::SetUserDebug("on");
    EXPECT_EQ(Settings::GetRoamingString("userDebug", ""), "on");
}

// Definitions are stored per style number, while the highlight and the note each store only which
// number is selected.
TEST_F(UserSettingsTest, StyleDefinitionsAndColours) {
    UserSettings::SetHighlightStyleDef("3", "background-color: #ff00dc; color: black;");
    EXPECT_FALSE(Has("readingview_highlightStyleDef3"));
    EXPECT_EQ(UserSettings::GetHighlightStyleDef("3"), "background-color: #ff00dc; color: black;");

    // There is no style "12": the write stores nothing and the read answers the definition of
    // style "0". The snapshot is empty only because the write of style "3" above was its default
    // too.
    UserSettings::SetHighlightStyleDef("12", "color: red;");
    EXPECT_TRUE(env.Settings().Snapshot(Container::Local).empty());
    EXPECT_EQ(UserSettings::GetHighlightStyleDef("12"), "background-color: #ffd800; color: black;");

    UserSettings::SetHighlightStyleDef("4", "color: red;");
    EXPECT_EQ(UserSettings::GetHighlightStyleDef("4"), "color: red;");
    UserSettings::SetHighlightStyle("4");
    EXPECT_EQ(UserSettings::GetCurrentHighlightStyleDef(), "color: red;");
    // Highlights and notes share one set of definitions, so the text written for "4" shows up
    // through both selections.
    UserSettings::SetNoteStyle("4");
    EXPECT_EQ(UserSettings::GetNoteStyleDef(), "color: red;");

    EXPECT_EQ(UserSettings::GetHighlightStyleDef("null"), "background-color: #ffd800; color: black;");
    EXPECT_EQ(UserSettings::GetHighlightStyleDef("underline"), "text-decoration: underline;");
    // The default colour is #ffd800 taken apart: ff is 255, d8 is 216 and 00 is 0, with an opacity
    // of 0.5. The text "null" and unknown names both end up here.
    EXPECT_EQ(UserSettings::GetHighlightColor("null"), "rgba(255, 216, 0, 0.5)");
    EXPECT_EQ(UserSettings::GetHighlightColor("nonsense"), "rgba(255, 216, 0, 0.5)");
    EXPECT_EQ(UserSettings::GetHighlightColor("2"), "rgba(0, 0, 255, 0.5)");
    // A text decoration has no colour, so its name comes back with a semicolon in place of an rgba
    // value.
    EXPECT_EQ(UserSettings::GetHighlightColor("line-through"), "line-through;");
}

// Font face, font size and style definitions are free text that ends up inside CSS, so the tests
// feed in characters that would close a string, a rule or the surrounding element.
TEST_F(UserSettingsTest, TheUsersValuesCannotEndTheirRuleOrTheStyleElement) {
    UserSettings::SetFontFace("Evil'; } body { display:none } </style><img src=x onerror=alert(1)>");
    UserSettings::SetFontSize("large; } </style>");
    std::string css = UserSettings::GetFontFaceCss();
    EXPECT_EQ(css.find('<'), std::string::npos) << css;
    EXPECT_EQ(css.find('}'), std::string::npos) << css;
    // Finding the text at position 0 makes this a starts-with check. The quote has become a
    // backslash, its hex code 27 and a space; the space ends the escape, so a following letter or
    // digit is not read as part of the code.
    EXPECT_EQ(css.rfind("font-family: 'Evil\\27 ", 0), 0u) << css;
    // The closing separator must survive whatever the font size holds, because the next
    // declaration is written straight after it.
    EXPECT_EQ(css.substr(css.size() - 2), "; ");
    // A plain face is unchanged.
    UserSettings::SetFontFace("Times New Roman");
    UserSettings::SetFontSize("1.2em");
    EXPECT_EQ(UserSettings::GetFontFaceCss(), "font-family: 'Times New Roman'; font-size:1.2em; ");

    UserSettings::SetHighlightStyleDef("5", "color: red; } </style><script>x</script>");
    // Each '<' becomes a backslash, 3c and a space, so neither the closing style tag nor the
    // script tags remain in the text.
    EXPECT_EQ(UserSettings::GetHighlightStyleDef("5"), "color: red; } \\3c /style>\\3c script>x\\3c /script>");
}

// The list has eight positions, 0 to 7. Position 8 reads as the default face and a write to it is
// ignored, whereas a negative position throws for reader and writer alike.
TEST_F(UserSettingsTest, FontPositions) {
    EXPECT_EQ(UserSettings::GetFontFaceAt(2), "Georgia");
    EXPECT_EQ(UserSettings::GetFontFaceAt(8), "Constantia");
    UserSettings::SetFontFaceAt(8, "Arial");
    EXPECT_TRUE(env.Settings().Snapshot(Container::Local).empty());
    EXPECT_THROW(UserSettings::SetFontFaceAt(-1, "Arial"), std::out_of_range);
    EXPECT_THROW(UserSettings::GetFontFaceAt(-1), std::out_of_range);
}

// The flag decides what happens to a selected face that is not in the list: true puts it into the
// list, false gives up the selection. A listed face is left alone.
TEST_F(UserSettingsTest, EnsureFontFaceListedKeepsAListedFaceAndOtherwiseResetsOrAppends) {
    UserSettings::SetFontFace("Tahoma");
    UserSettings::EnsureFontFaceListed(false);
    EXPECT_EQ(UserSettings::GetFontFace(), "Tahoma");

    UserSettings::SetFontFace("Arial");
    UserSettings::EnsureFontFaceListed(true);
    // The new face takes the last position, 7, where the default list has "Verdana", so the list
    // keeps its length.
    EXPECT_EQ(UserSettings::GetFontFaceAt(7), "Arial");
    EXPECT_EQ(UserSettings::GetFontFace(), "Arial");

    UserSettings::SetFontFace("Helvetica");
    UserSettings::EnsureFontFaceListed(false);
    EXPECT_EQ(UserSettings::GetFontFace(), "Constantia");
    // Resetting to "Constantia" means writing the default, so the key is gone and not filled with
    // that name.
    EXPECT_FALSE(Has("readingview_fontFace"));
}

// Reading the selection unit is what triggers the migration; no separate step has to be called
// first.
TEST_F(UserSettingsTest, TheOlderSelectionSwitchMigratesOnce) {
    Settings::SetBool("readingview_selectionEnabled", false, true);
    EXPECT_EQ(UserSettings::GetSelectionUnit(), "none");
    EXPECT_FALSE(Has("readingview_selectionEnabled"));
    // Reads the stored text with an empty fallback, which shows that the migration wrote "none"
    // under the new key and did not merely answer it.
    EXPECT_EQ(Settings::GetString("readingview_selectionunit", ""), "none");

    UserSettings::SetSelectionUnit("sentence");
    // Writes to the store directly, so the old key is certain to exist with the value true. The
    // next read must then remove it and leave the unit at "sentence", without storing a unit.
    env.Settings().Set(Container::Local, "readingview_selectionEnabled", SettingsStore::Value(true));
    EXPECT_EQ(UserSettings::GetSelectionUnit(), "sentence");
    EXPECT_FALSE(Has("readingview_selectionEnabled"));
    EXPECT_FALSE(Has("readingview_selectionunit"));
}

TEST_F(UserSettingsTest, TheHardwareIdIsStableAndAFailureGivesNothing) {
    // The action counts are shared beyond this test, so they are cleared first to make the count
    // below exact, and again at the end so that the failure provoked here is not left behind.
    Analytics::Reset();
    Testing::TempFolder folder;
    auto path = (folder.Path() / "machine-id").string();
    std::ofstream(path) << "0123456789abcdef0123456789abcdef\n";
    std::string id = UserSettings::HardwareIdOfMachineIdFile(path);
    EXPECT_EQ(id, UserSettings::HardwareIdOfMachineIdFile(path));
    // Fifteen commas mean sixteen parts. The next check makes sure the first half of the machine
    // id does not appear in the result as it was read.
    EXPECT_EQ(std::count(id.begin(), id.end(), ','), 15);
    EXPECT_EQ(id.find("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(UserSettings::HardwareIdOfMachineIdFile((folder.Path() / "missing").string()), "");
    // Exactly one action is counted: the missing file reports itself once, and the two successful
    // reads before it report nothing.
    EXPECT_EQ(Testing::ActionCount("e160"), 1);
    Analytics::Reset();
}

// Calls the settings by the names the page's script uses, which checks the registration and the
// conversion of arguments and results as well as the members.
TEST_F(UserSettingsTest, ThePageReachesTheMembersThroughTheRegistry) {
    auto& registry = ScriptRegistry::Global();
    ASSERT_TRUE(registry.CallStatic("Folionix.Settings", "setTileHeight", std::vector{ScriptValue::Int32(5)}).IsOk());
    EXPECT_EQ(registry.CallStatic("Folionix.Settings", "getTileHeight", {}).value, ScriptValue::Int32(5));
    // An empty script value stands in for a style and gives the same default colour as the text
    // "null" does in C++.
    EXPECT_EQ(registry.CallStatic("Folionix.Settings", "getHighlightColor", std::vector{ScriptValue()}).value,
              ScriptValue::Text("rgba(255, 216, 0, 0.5)"));
    // Spans cross in milliseconds.
    ASSERT_TRUE(
        registry.CallStatic("Folionix.Settings", "setSyncInterval", std::vector{ScriptValue::Int64(3'600'000)}).IsOk());
    // One millisecond is 10,000 ticks, so the hour passed as 3,600,000 ms is stored as
    // 36,000,000,000 ticks. The registry's getter divides again and returns the original number.
    EXPECT_EQ(UserSettings::GetSyncInterval(), 36'000'000'000);
    EXPECT_EQ(registry.CallStatic("Folionix.Settings", "getSyncInterval", {}).value, ScriptValue::Int64(3'600'000));
    ScriptResult faces = registry.CallStatic("Folionix.Settings", "getFontFaces", {});
    ASSERT_TRUE(faces.IsOk());
    EXPECT_EQ(faces.value.AsArray().size(), 8u);
    EXPECT_EQ(registry.CallStatic("Folionix.Settings", "justifyCss", {}).value.AsText().substr(0, 5), "div {");
    // The same call throws std::out_of_range in C++; through the registry it comes back as a
    // failed result, so no exception reaches the caller.
    EXPECT_FALSE(registry.CallStatic("Folionix.Settings", "getFontFaceAt", std::vector{ScriptValue::Int32(-1)}).IsOk());
}

}  // namespace
}  // namespace Folionix
