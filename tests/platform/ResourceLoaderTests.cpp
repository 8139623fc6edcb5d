/*
 * Checks how texts for the user interface are parsed from key=text files and looked up by
 * language, with English as the fallback. Parsing is tested alone with small inputs, then lookups
 * run against temporary language folders, and finally the language files of the package are read.
 * Tests of the shared loader depend on a fixture or environment object, which must stay alive
 * while the loader is used.
 */
#include "platform/ResourceLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestResources.h"

namespace Folionix {
namespace {

// One parser input with the entries and the number of problems it must give; name becomes part of
// the test's name.
struct ParseCase {
    const char* name;
    std::string text;
    std::map<std::string, std::string> texts;
    size_t problems;
};

class ResourceFileParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ResourceFileParseTest, ReadsEntriesAndReportsBadLines) {
    auto parsed = ResourceLoader::Parse(GetParam().text);
    // Copied into an ordered map so that the comparison does not depend on the container the
    // parser uses.
    std::map<std::string, std::string> texts(parsed.texts.begin(), parsed.texts.end());
    EXPECT_EQ(texts, GetParam().texts);
    EXPECT_EQ(parsed.problems.size(), GetParam().problems) << ::testing::PrintToString(parsed.problems);
}

// A bad line costs its own entry and one problem, while the other lines are still read:
// UnknownEscape loses k but keeps j. Splitting happens at the first equals sign, so later ones
// belong to the text, as does a # that does not start the line. In Escapes the file holds a
// doubled backslash before the last n, which gives a backslash and a plain n, not a line feed.
INSTANTIATE_TEST_SUITE_P(
    Lines, ResourceFileParseTest,
    ::testing::Values(
        ParseCase{"Plain", "a=Alpha\nb=Beta\n", {{"a", "Alpha"}, {"b", "Beta"}}, 0},
        ParseCase{"CommentsAndBlankLines", "# note\n\n   # indented note\n\t\na=x\n", {{"a", "x"}}, 0},
        ParseCase{"CrLfAndByteOrderMark", "\xEF\xBB\xBFk=v\r\nm=w\r\n", {{"k", "v"}, {"m", "w"}}, 0},
        ParseCase{"KeyTrimmedTextKeptAsWritten", "  key \t= text with = and # \n", {{"key", " text with = and # "}}, 0},
        ParseCase{"Escapes", "k=one\\ntwo\\tthree\\\\n", {{"k", "one\ntwo\tthree\\n"}}, 0},
        ParseCase{"PlaceholdersUntouched", "k={0} of {1}", {{"k", "{0} of {1}"}}, 0},
        ParseCase{"EmptyText", "k=\n", {{"k", ""}}, 0},
        ParseCase{"NoLastLineFeed", "k=v", {{"k", "v"}}, 0},
        ParseCase{"MissingEquals", "broken line\nk=v\n", {{"k", "v"}}, 1},
        ParseCase{"EmptyKey", "=v\n", {}, 1},
        ParseCase{"UnknownEscape", "k=a\\qb\nj=ok\n", {{"j", "ok"}}, 1},
        ParseCase{"TrailingBackslash", "k=a\\\n", {}, 1},
        ParseCase{"DuplicateKeepsFirst", "k=first\nk=second\n", {{"k", "first"}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class ResourceLoaderTest : public ::testing::Test {
protected:
    Testing::TestResources resources{{
        {"en-US", {{"greeting", "Hello"}, {"farewell", "Goodbye"}}},
        {"de-DE", {{"greeting", "Hallo"}}},
    }};
};

TEST_F(ResourceLoaderTest, AnswersTheLanguageThenEnglishThenEmpty) {
    ResourceLoader& loader = resources.Loader();
    EXPECT_EQ(loader.Language(), "en-US");
    EXPECT_EQ(loader.GetString("greeting"), "Hello");

    loader.SetLanguage("de-DE");
    EXPECT_EQ(loader.Language(), "de-DE");
    EXPECT_EQ(loader.GetString("greeting"), "Hallo");
    EXPECT_EQ(loader.GetString("farewell"), "Goodbye");
    // A key found in neither language gives an empty text rather than an error.
    EXPECT_EQ(loader.GetString("missing"), "");
}

TEST_F(ResourceLoaderTest, ALanguageWithoutFileFallsBackToEnglish) {
    resources.Loader().SetLanguage("fr-FR");
    EXPECT_EQ(resources.Loader().GetString("greeting"), "Hello");
    // A well-formed language without a folder is a normal case and is not recorded as a problem.
    EXPECT_TRUE(resources.Loader().Problems().empty());
}

TEST_F(ResourceLoaderTest, ALanguageThatIsNoTagReadsNoFileOutsideTheFolder) {
    // A texts file one level above the strings folder must stay unread.
    std::ofstream(resources.StringsFolder() / std::string(ResourceLoader::FileName)) << "greeting=Escaped\n";
    resources.Loader().SetLanguage("..");
    EXPECT_EQ(resources.Loader().GetString("greeting"), "Hello");
    // Unlike the absent fr-FR, a name that is not a language tag is recorded as a problem, though
    // lookups still answer in English.
    EXPECT_EQ(resources.Loader().Problems().size(), 1u);
}

TEST_F(ResourceLoaderTest, TheInstalledLoaderServesTheProcess) {
    // Compares addresses: the shared loader must be the fixture's own object, not an equal copy.
    EXPECT_EQ(ResourceLoader::GetForViewIndependentUse().get(), &resources.Loader());
}

TEST(ResourceLoaderDefaultTest, FollowsThePackageFolderOfTheInstalledEnvironment) {
    Testing::TempFolder package;
    // The folders come first because an output stream does not create missing directories, and the
    // file is in place before the loader is first asked for.
    std::filesystem::create_directories(package / "Strings" / "en-US");
    std::ofstream(package / "Strings" / "en-US" / "Resources.txt") << "only_here=From the test package\n";
    Testing::TestEnvironment::Options options;
    options.packageFolder = package.Path();
    Testing::TestEnvironment environment(options);

    auto loader = ResourceLoader::GetForViewIndependentUse();
    EXPECT_EQ(loader->StringsFolder(), package / "Strings");
    EXPECT_EQ(loader->GetString("only_here"), "From the test package");
    // A second request returns the same loader instead of building another.
    EXPECT_EQ(ResourceLoader::GetForViewIndependentUse(), loader);
}

// Every shipped language file must read without a problem, and English,
// the fallback, must hold every key another language has.
TEST(ShippedResourcesTest, EveryLanguageFileIsWellFormedAndEnglishHasEveryKey) {
    Testing::TestEnvironment environment;
    std::filesystem::path strings = environment.Environment().PackageFolder() / "Strings";
    ASSERT_TRUE(std::filesystem::exists(strings / "en-US" / "Resources.txt"));
    ResourceLoader english(strings);
    EXPECT_TRUE(english.Problems().empty()) << ::testing::PrintToString(english.Problems());
    // Guards against an English file that reads without problems but yields no texts.
    EXPECT_FALSE(english.GetString("lib_msg_cannotRead").empty());
    for (const auto& entry : std::filesystem::directory_iterator(strings)) {
        std::string language = entry.path().filename().string();
        // Each entry's folder name is used as the language to load.
        ResourceLoader loader(strings, language);
        EXPECT_TRUE(loader.Problems().empty()) << language << ": " << ::testing::PrintToString(loader.Problems());
        std::ifstream file(entry.path() / "Resources.txt", std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Parses the file directly because the loader's own lookup falls back to English and would
        // hide which keys this language has. GetString returns an empty text for a missing key, so
        // an English entry with an empty text fails here as well.
        for (const auto& [key, text] : ResourceLoader::Parse(content).texts)
            EXPECT_FALSE(english.GetString(key).empty()) << language << " has '" << key << "', en-US does not";
    }
}

}  // namespace
}  // namespace Folionix
