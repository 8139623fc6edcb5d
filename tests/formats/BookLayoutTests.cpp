/*
 * Checks both directions of a book's layout: character counts and a style flag become JSON text,
 * and JSON text becomes a BookLayout. The text tests compare the writer's output with golden
 * files. The read tests hand strings to the parser through Parse, where malformed input throws
 * JsonParserException. The file tests go through a storage folder instead, where bad input yields
 * no layout and one logged error. The original-style golden file serves the writer, truncation and
 * file tests alike, so a change to the written form must be made there too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/BookLayout.h"
#include "foundation/Analytics.h"
#include "foundation/JsonParserException.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

std::string Golden(const char* name) {
    return Testing::ReadFileBytes(Testing::TestDataFolder() / "formats" / name);
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it. Binary mode keeps line endings as given, and opening for output
    // drops any earlier content.
    std::ofstream(path, std::ios::binary) << content;
}

// Starts from a default BookLayout, so members the text doesn't mention keep their defaults.
// Parser exceptions pass through to the caller, which the failure tests rely on.
BookLayout Parse(std::string_view text) {
    JsonParser parser(text);
    BookLayout layout;
    layout.Read(parser);
    return layout;
}

TEST(BookLayoutTextTest, MatchesTheGoldenFiles) {
    EXPECT_EQ(BookLayoutText({5, 0, 17}, false), Golden("BookLayout.json"));
    EXPECT_EQ(BookLayoutText({120, 3400}, true), Golden("BookLayout-original-style.json"));
}

// Covers the spacing of the list: an empty one is written as [], while a filled one has a space
// after the opening bracket and after each comma, as in [ 5, 0, 17]. The value 4000000000 is above
// the 32-bit signed maximum of 2147483647, so the writer must keep 64-bit counts whole.
TEST(BookLayoutTextTest, WritesTheCountsLine) {
    struct Case {
        std::vector<int64_t> counts;
        const char* line;
    };
    const Case cases[] = {
        {{}, "        \"characterCounts\": []\r\n"},
        {{7}, "        \"characterCounts\": [ 7]\r\n"},
        {{5, 0, 17}, "        \"characterCounts\": [ 5, 0, 17]\r\n"},
        {{4'000'000'000LL}, "        \"characterCounts\": [ 4000000000]\r\n"},
    };
    for (const Case& c : cases) {
        for (bool style : {false, true}) {
            std::string text = BookLayoutText(c.counts, style);
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
            // The style member is left out altogether when the flag is false, not written as
            // false.
            EXPECT_EQ(text.find("hasOriginalStyle") != std::string::npos, style) << text;
            // Every line ends in CR LF, the last one included, and no LF stands alone.
            ASSERT_TRUE(text.ends_with("}\r\n"));
            for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
                EXPECT_EQ(text[at - 1], '\r') << text;
        }
    }
}

// An expected std::nullopt means the layout holds no list at all, which differs from holding an
// empty one. The name becomes part of the generated test's name, so it must be unique and made of
// letters, digits or underscores.
struct ReadCase {
    const char* name;
    const char* json;
    bool hasOriginalStyle;
    std::optional<std::vector<int32_t>> counts;
    std::optional<std::vector<std::string>> sections;
    std::optional<std::string> tableOfContents;
};

class BookLayoutReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BookLayoutReadTest, ReadsTheMembersInsideSectionMeasures) {
    const ReadCase& c = GetParam();
    BookLayout layout = Parse(c.json);
    EXPECT_EQ(layout.HasOriginalStyle, c.hasOriginalStyle);
    EXPECT_EQ(layout.CharacterCounts, c.counts);
    EXPECT_EQ(layout.Sections, c.sections);
    EXPECT_EQ(layout.TableOfContents, c.tableOfContents);
}

using Counts = std::vector<int32_t>;
using Names = std::vector<std::string>;

// Members count only directly inside the top-level sectionMeasures, so the style flag nested under
// "x" stays false. When a list appears twice the later one wins, and an empty later one clears the
// earlier. Counts keep their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BookLayoutReadTest,
    ::testing::Values(
        ReadCase{"Full",
                 R"({"layoutFormatVersion": "1.0", "sectionMeasures": {"hasOriginalStyle": true, "characterCounts": [120, 4096]}})",
                 true, Counts{120, 4096}, std::nullopt, std::nullopt},
        ReadCase{"EmptyCountsGiveNone", R"({"sectionMeasures": {"characterCounts": []}})", false, std::nullopt,
                 std::nullopt, std::nullopt},
        ReadCase{"LaterCountsReplaceEarlier",
                 R"({"sectionMeasures": {"characterCounts": [1, 2, 3], "characterCounts": [9]}})", false, Counts{9},
                 std::nullopt, std::nullopt},
        ReadCase{"EmptyListDropsEarlierCounts",
                 R"({"sectionMeasures": {"characterCounts": [1], "characterCounts": []}})", false, std::nullopt,
                 std::nullopt, std::nullopt},
        ReadCase{"SectionsAndContentsInside",
                 R"({"sectionMeasures": {"sections": ["Section0.xhtml", "Section1.xhtml"], "tableOfContents": "toc.ncx"}})",
                 false, std::nullopt, Names{"Section0.xhtml", "Section1.xhtml"}, std::string("toc.ncx")},
        ReadCase{"SectionsAndContentsAtTopLevelSkipped",
                 R"({"sections": ["a"], "tableOfContents": "t", "sectionMeasures": {"hasOriginalStyle": false}})",
                 false, std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"UnknownMembersOfAnyKindSkipped",
                 R"({"x": {"sectionMeasures": {"hasOriginalStyle": true}}, "y": [1, {"z": null}],
                     "sectionMeasures": {"future": {"a": [1, 2]}, "characterCounts": [3], "n": -1.5e3}, "w": "v"})",
                 false, Counts{3}, std::nullopt, std::nullopt},
        ReadCase{"NegativeAndWideCountsKeptAs32Bits",
                 R"({"sectionMeasures": {"characterCounts": [-1, 4294967297]}})", false, Counts{-1, 1},
                 std::nullopt, std::nullopt},
        ReadCase{"EmptyObjects", R"({})", false, std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"WrittenForm", "{ \"layoutFormatVersion\": \"1.0\",\r\n    \"sectionMeasures\": {\r\n"
                                "        \"hasOriginalStyle\": true,\r\n        \"characterCounts\": [ 5, 0, 17]\r\n"
                                "    }\r\n}\r\n",
                 true, Counts{5, 0, 17}, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A number, a bare word and a quoted "true" are all refused as booleans with the same message. A
// comma at the end of the text promises another item, so the parser reports the end of the file
// even after a complete list or object.
TEST(BookLayoutReadFailureTest, RejectsMalformedMeasures) {
    struct Case {
        const char* json;
        const char* message;  // "" when any parser message will do
    };
    const Case cases[] = {
        {R"({"sectionMeasures": {"hasOriginalStyle": 1}})", "JSON: Boolean value expected"},
        {R"({"sectionMeasures": {"hasOriginalStyle": yes}})", "JSON: Boolean value expected"},
        {R"({"sectionMeasures": {"hasOriginalStyle": "true"}})", "JSON: Boolean value expected"},
        {R"({"sectionMeasures": {"characterCounts": [1,)", "JSON: Unexpected end of file."},
        {R"({"sectionMeasures": {"characterCounts": [1]},)", "JSON: Unexpected end of file."},
        {R"({"sectionMeasures": {"characterCounts": [1],)", "JSON: Unexpected end of file."},
        {R"({"sectionMeasures": {"characterCounts": ["1"]}})", ""},
        {R"({"sectionMeasures": {"characterCounts": 5}})", ""},
        {R"({"sectionMeasures": [1]})", ""},
        {R"([])", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        try {
            Parse(c.json);
            // Non-fatal, so the remaining cases still run after one parses unexpectedly.
            ADD_FAILURE() << "parsed: " << c.json;
        } catch (const JsonParserException& error) {
            if (*c.message) {
                EXPECT_STREQ(error.what(), c.message) << c.json;
            }
        }
    }
}

TEST(BookLayoutReadFailureTest, EveryCutOfAWrittenFileFails) {
    std::string text = Golden("BookLayout-original-style.json");
    size_t end = text.rfind('}');
    // The longest cut has length end, which drops just the final closing brace. Longer cuts would
    // lose only the line ending after it and still hold a complete object.
    for (size_t length = 0; length <= end; ++length)
        EXPECT_THROW(Parse(std::string_view(text).substr(0, length)), JsonParserException) << length;
}

class BookLayoutFileTest : public ::testing::Test {
protected:
    std::optional<BookLayout> ReadLayout() { return env.Run(ReadBookLayoutAsync(folder)); }
    std::filesystem::path LayoutPath() const { return folder.Path() / std::string(BookLayout::FileName); }

    Testing::TestEnvironment env;
    Testing::TempFolder temp;
    // Must stay declared after temp, because members are initialised in declaration order and this
    // one takes its path from temp.
    StorageFolder folder{temp.Path()};
};

TEST_F(BookLayoutFileTest, StoredLayoutReadsBack) {
    // Existing content makes the store replace a file, not just create one; the byte comparison
    // below shows that nothing of it remains.
    WriteFile(LayoutPath(), "stale");
    env.Run(StoreBookLayoutFile(folder, {120, 3400}, true));
    EXPECT_EQ(Testing::ReadFileBytes(LayoutPath()), Golden("BookLayout-original-style.json"));

    std::optional<BookLayout> layout = ReadLayout();
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->HasOriginalStyle);
    EXPECT_EQ(layout->CharacterCounts, (Counts{120, 3400}));

    // The second store must also clear what the first one set: the flag reads back false because
    // its member is absent, and the empty list reads back as no counts.
    env.Run(StoreBookLayoutFile(folder, {}, false));
    layout = ReadLayout();
    ASSERT_TRUE(layout);
    EXPECT_FALSE(layout->HasOriginalStyle);
    EXPECT_FALSE(layout->CharacterCounts);
}

TEST_F(BookLayoutFileTest, UnreadableLayoutGivesNoneAndLogsError41) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"boolean as number", R"({"sectionMeasures": {"hasOriginalStyle": 1}})"},
        {"truncated", R"({"sectionMeasures": {"characterCounts": [1, )"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        // Gives each case a clean start. Removing a file that isn't there returns false without
        // throwing, so the first case passes through here too.
        std::filesystem::remove(LayoutPath());
        if (c.content) WriteFile(LayoutPath(), *c.content);
        // Resetting per case keeps the expected count at 1; without it the errors of earlier cases
        // would add up.
        Analytics::Reset();
        EXPECT_FALSE(ReadLayout()) << c.name;
        EXPECT_EQ(Testing::ActionCount("e41"), 1) << c.name;
        EXPECT_EQ(Analytics::Total(), 1) << c.name << ": nothing but error 41 is logged";
    }
}

TEST_F(BookLayoutFileTest, FolderInPlaceOfTheFileGivesNone) {
    // The path exists but can't be read as a file, which must end like a missing file: no layout
    // and error 41.
    std::filesystem::create_directory(LayoutPath());
    Analytics::Reset();
    EXPECT_FALSE(ReadLayout());
    EXPECT_EQ(Testing::ActionCount("e41"), 1);
}

}  // namespace
}  // namespace Folionix
