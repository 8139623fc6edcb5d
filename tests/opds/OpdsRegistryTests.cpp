/*
 * Checks the catalog list as text, as the registry held in memory, and as the file between runs.
 * The usual path starts with a text written to OpdsRegistry.json, which loading turns into the
 * current registry with promotions merged in; a test then compares a copy of it. Changes are made
 * to the current registry and reach the file through a separate save. Before a second load in the
 * same test the registry state is reset, so that the file is what decides the result. Action
 * counters show which path a load took: "cp" rises by one for each catalog promoted into an
 * existing list, "e91" when a file is rejected.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/Analytics.h"
#include "foundation/JsonParser.h"
#include "opds/OpdsRegistry.h"
#include "platform/FileSystem.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestData.h"
#include "tests/opds/OpdsTestFixture.h"

namespace Folionix {
namespace {

namespace fs = std::filesystem;

// Spelled as UTF-8 bytes, so comparing it with registry titles does not depend on the encoding the
// compiler assumes for this source.
const std::string kLitRes = "\xD0\x9B\xD0\xB8\xD1\x82\xD0\xA0\xD0\xB5\xD1\x81";

std::vector<std::string> Titles(const OpdsRegistry& registry) {
    std::vector<std::string> titles;
    for (const OpdsSource& source : registry.Sources) titles.push_back(source.Title);
    return titles;
}

class OpdsRegistryTest : public Testing::OpdsStateTest {
protected:
    fs::path File() const { return env.LocalFolder() / "OpdsRegistry.json"; }
    // The folder is created first because opening a stream does not create parent folders. The
    // stream is a temporary, closed at the end of its statement, so the text is complete on disk
    // before a following load. Binary mode keeps the bytes exact for the tests that compare the
    // file afterwards.
    void WriteFile(const std::string& text) const {
        fs::create_directories(env.LocalFolder());
        std::ofstream(File(), std::ios::binary) << text;
    }
    // Returns a copy of the current registry, so a later ChangeCurrentOpdsRegistry does not show
    // in a result already taken. Tests that call this twice reset the registry state in between.
    OpdsRegistry Load() {
        env.Run(LoadOpdsRegistryAsync(StorageFolder(env.LocalFolder())));
        return *CurrentOpdsRegistry();
    }
    // Rows count from zero here, while the message about rows 17 and 18 counts from one: row 16
    // here is row 17 there. The reference points into the built-in registry, which is one shared
    // object.
    const std::string& PromotedAddress(size_t row) const { return GetBuiltInOpdsRegistry().Sources.at(row).Href; }
};

TEST_F(OpdsRegistryTest, TheFileHasItsExactFormGolden) {
    OpdsRegistry registry;
    registry.FormatVersion = "2.5";  // always written as 1.0
    // Set with b before a, so the golden bytes also pin the order in which promotions are written.
    registry.Promotions.Set("http://b.example/opds", 1);
    registry.Promotions.Set("http://a.example/opds", 3);
    registry.Sources.push_back(OpdsSource{"  Spaced title  ", "http://a.example/opds",
                                          std::string("ms-appx-web:///images/catalogs/Books.jpg"),
                                          "Say \"hi\" </script>\n", false, 3});
    // A title of nothing but spaces comes back empty, yet the source itself is kept; a missing
    // logo stays missing and does not become an empty text.
    registry.Sources.push_back(OpdsSource{"   ", "http://b.example/opds?x=1&y=2", std::nullopt, "", true, 0});
    std::string written = WriteOpdsRegistry(registry);
    EXPECT_EQ(written, Testing::ReadFileBytes(Testing::TestDataFolder() / "opds" / "OpdsRegistry.json"));

    std::optional<OpdsRegistry> read = ReadOpdsRegistry(written);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->FormatVersion, "1.0");
    ASSERT_EQ(read->Sources.size(), 2u);
    EXPECT_EQ(read->Sources[0].Title, "Spaced title");
    EXPECT_EQ(read->Sources[0].Description, "Say \"hi\" </script>");
    EXPECT_EQ(read->Sources[0].PromotionVersion, 3);
    EXPECT_EQ(read->Sources[1].Title, "");
    EXPECT_EQ(read->Sources[1].Logo, std::nullopt);
    EXPECT_TRUE(read->Sources[1].NotRecommended);
    // Writing what was read must give the same bytes. As the title was read without its outer
    // spaces, this also proves that they were already removed in the first writing and not just on
    // reading.
    EXPECT_EQ(WriteOpdsRegistry(*read), written);

    // No promotions, no sources: the members that are always written.
    EXPECT_EQ(WriteOpdsRegistry(OpdsRegistry{}), "{\"opdsRegistryFormatVersion\":\"1.0\",\"opdsSources\":[]}");
}

TEST_F(OpdsRegistryTest, TheBuiltInListAndANewUsersList) {
    const OpdsRegistry& builtIn = GetBuiltInOpdsRegistry();
    // Compares addresses, not contents: repeated calls must hand out the same object.
    EXPECT_EQ(&builtIn, &GetBuiltInOpdsRegistry());
    ASSERT_EQ(builtIn.Sources.size(), 39u);
    EXPECT_EQ(builtIn.FormatVersion, "1.0");
    EXPECT_TRUE(builtIn.Promotions.Empty());
    EXPECT_EQ(builtIn.Sources[16].Href, builtIn.Sources[17].Href) << "rows 17 and 18 share an address";
    for (const OpdsSource& source : builtIn.Sources) {
        EXPECT_TRUE(source.Logo && source.Logo->starts_with("ms-appx-web:///images/catalogs/")) << source.Title;
        EXPECT_TRUE(source.Href.starts_with("http://")) << source.Title;
    }

    // No file exists yet, so this is the new user's path: 18 of the 39 built-in rows are taken,
    // none of them marked as not recommended.
    OpdsRegistry registry = Load();
    std::vector<std::string> titles = Titles(registry);
    ASSERT_EQ(titles.size(), 18u);
    EXPECT_EQ(titles[0], kLitRes);
    EXPECT_EQ(titles[1], "Feed Books");
    EXPECT_EQ(titles[2], "Gutenberg");
    for (const OpdsSource& source : registry.Sources) EXPECT_FALSE(source.NotRecommended);
    // Both promotions are recorded at version 1 although nothing was promoted and "cp" stays at 0.
    // Without the record, the first load after a save would count them as new.
    ASSERT_EQ(registry.Promotions.Size(), 2u);
    EXPECT_EQ(*registry.Promotions.Find(PromotedAddress(0)), 1);
    EXPECT_EQ(*registry.Promotions.Find(PromotedAddress(16)), 1);
    EXPECT_FALSE(fs::exists(File())) << "nothing is written until the user changes the list";
    EXPECT_EQ(Testing::ActionCount("cp"), 0);
}

// Follows one user's file through four states: no promotions recorded, both recorded, one promoted
// catalog deleted, and one recorded version lowered. The "cp" count runs on through the whole
// test, 2, 2, then 3, because resetting the registry state leaves the counters alone.
TEST_F(OpdsRegistryTest, PromotionsGoToTheFrontOncePerVersion) {
    // An existing user who renamed a promoted catalog and kept row 18's.
    WriteFile(R"({"opdsRegistryFormatVersion":"1.0","opdsSources":[)"
              R"({"title":"Mine","href":"http://mine.example/"},)"
              R"({"title":"Renamed","href":")" + PromotedAddress(16) + R"("},)"
              R"({"title":"Tuebl","href":")" + PromotedAddress(17) + R"(","notrecommended":true}]})");
    OpdsRegistry registry = Load();
    // Matching is by address, not title. "Renamed" and "Tuebl" share one address, so both give way
    // to the single promoted "tuebl.ca"; three stored sources, less two, plus two promoted ones,
    // make three.
    EXPECT_EQ(Titles(registry), (std::vector<std::string>{kLitRes, "tuebl.ca", "Mine"}));
    EXPECT_EQ(Testing::ActionCount("cp"), 2);
    // The load itself saved the merged list: the test has not called a save so far.
    std::optional<OpdsRegistry> saved = ReadOpdsRegistry(FileSystem::ReadFile(File()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(Titles(*saved), Titles(registry));
    EXPECT_EQ(saved->Promotions.Size(), 2u);

    // The user deletes a promoted catalog: it does not come back.
    ChangeCurrentOpdsRegistry([](OpdsRegistry& own) { own.Sources.erase(own.Sources.begin()); });
    // The save takes no list and writes the current registry, so the change has to come first.
    env.Run(SaveOpdsRegistryAsync());
    // Forgets the list in memory, so the next load has to find the deletion and the recorded
    // versions in the file.
    ResetOpdsRegistryState();
    EXPECT_EQ(Titles(Load()), (std::vector<std::string>{"tuebl.ca", "Mine"}));
    EXPECT_EQ(Testing::ActionCount("cp"), 2);

    // A higher version brings it back, once.
    ResetOpdsRegistryState();
    std::string text = FileSystem::ReadFile(File());
    std::string key = "\"" + PromotedAddress(0) + "\":1";
    // Guards the replacement below: with the key absent, find would give npos and replace would
    // throw.
    ASSERT_NE(text.find(key), std::string::npos);
    // Lowering the recorded version from 1 to 0 has the same effect as raising the built-in one:
    // version 1 is newer than what the file remembers. The other promotion stays at 1, so the
    // count grows by one and not two.
    WriteFile(text.replace(text.find(key), key.size(), "\"" + PromotedAddress(0) + "\":0"));
    EXPECT_EQ(Titles(Load()).front(), kLitRes);
    EXPECT_EQ(Testing::ActionCount("cp"), 3);
}

TEST_F(OpdsRegistryTest, AnEmptyListIsKeptAndAnUnknownMemberCostsOnlyItself) {
    // Both promotions are already recorded at version 1, so nothing is due. That separates a list
    // the user emptied, which stays empty, from a missing file, which would give the 18 built-in
    // sources.
    std::string empty = R"({"opdsRegistryFormatVersion":"1.0","promotions":{")" + PromotedAddress(0) + R"(":1,")" +
                        PromotedAddress(16) + R"(":1},"opdsSources":[]})";
    WriteFile(empty);
    EXPECT_TRUE(Load().Sources.empty());
    EXPECT_EQ(FileSystem::ReadFile(File()), empty) << "nothing to promote, nothing written";

    ResetOpdsRegistryState();
    WriteFile(R"({"future":{"x":[1,2]},"opdsSources":[{"title":"Mine","href":"http://mine.example/","extra":5,)"
              R"("logo":"ms-appx:///images/catalogs/Mine.png"}],"promotions":{")" + PromotedAddress(0) + R"(":1,")" +
              PromotedAddress(16) + R"(":1}})");
    OpdsRegistry registry = Load();
    EXPECT_EQ(Titles(registry), std::vector<std::string>{"Mine"});
    // The stored logo uses the ms-appx scheme and is turned into the ms-appx-web form on reading.
    EXPECT_EQ(registry.Sources[0].Logo, "ms-appx-web:///images/catalogs/Mine.png");
    // The text has two unknown members, one in the registry and one in the source, yet "e16" is
    // counted once. "e91" stays at 0 because the file was not rejected.
    EXPECT_EQ(Testing::ActionCount("e16"), 1);
    EXPECT_EQ(Testing::ActionCount("e91"), 0);
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters and
// digits, as GoogleTest requires.
struct RejectedCase {
    const char* name;
    const char* text;
};

// The parameter interface is added separately because the base fixture derives from plain Test,
// not from TestWithParam.
class RejectedRegistryTest : public OpdsRegistryTest, public ::testing::WithParamInterface<RejectedCase> {};

// One bad part rejects the whole file, not just the source it sits in: the "Truncated" case gives
// the 18 built-in sources without "Mine". The fallback stays in memory, so the user's text is
// still on disk, byte for byte.
TEST_P(RejectedRegistryTest, FallsBackToTheBuiltInListAndKeepsTheFileUntilASave) {
    WriteFile(GetParam().text);
    EXPECT_EQ(Load().Sources.size(), 18u);
    EXPECT_EQ(Testing::ActionCount("e91"), 1);
    EXPECT_EQ(FileSystem::ReadFile(File()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RejectedRegistryTest,
    ::testing::Values(RejectedCase{"SourceWithoutHref", R"({"opdsSources":[{"title":"No address"}]})"},
                      RejectedCase{"SourcesNotAnArray", R"({"opdsSources":{"title":"x"}})"},
                      RejectedCase{"PromotionsNotAnObject", R"({"promotions":[1],"opdsSources":[]})"},
                      RejectedCase{"PromotionTwice", R"({"promotions":{"http://a/":1,"http://a/":2}})"},
                      RejectedCase{"Truncated", R"({"opdsSources":[{"title":"Mine","href":"http://m)"},
                      RejectedCase{"NotJson", "<html/>"}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

TEST_F(OpdsRegistryTest, OpdsSourceReadNamesTheMissingAddress) {
    std::string text = R"({"title":"No address"})";
    JsonParser parser(text);
    try {
        OpdsSource::Read(parser);
        // Reached if Read returns normally; an exception of a type other than runtime_error passes
        // the handler and fails the test as well.
        FAIL() << "read without href";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "OpdsSource.Read failed: Incomplete OpdsSource definition");
    }
}

// Eight threads each add 25 sources and save after every addition, so changes and saves overlap.
// The final count, 18 + 8 * 25 = 218, holds only if no addition is lost to a concurrent one.
TEST_F(OpdsRegistryTest, SavesFromManyThreadsLeaveTheNewestWholeFile) {
    Load();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                ChangeCurrentOpdsRegistry([&](OpdsRegistry& registry) {
                    registry.Sources.push_back(OpdsSource{"T" + std::to_string(t) + "-" + std::to_string(i),
                                                          "http://t.example/" + std::to_string(t), std::nullopt,
                                                          std::string(200, 'd'), false, 0});
                });
                SyncWait(SaveOpdsRegistryAsync());
            }
        });
    }
    // Joining comes before the file is read, so no save is still running; destroying a thread that
    // was not joined would also end the process.
    for (std::thread& thread : threads) thread.join();
    std::optional<OpdsRegistry> saved = ReadOpdsRegistry(FileSystem::ReadFile(File()));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->Sources.size(), 18u + 8 * 25);
    // The list only grows, so an older save that landed after a newer one would leave a shorter
    // file than the list in memory.
    EXPECT_EQ(WriteOpdsRegistry(*saved), WriteOpdsRegistry(*CurrentOpdsRegistry()));
    // A finished save must not leave its temporary file beside the real one.
    for (const fs::directory_entry& file : fs::directory_iterator(env.LocalFolder()))
        EXPECT_FALSE(FileSystem::IsTemporaryFileName(file.path().filename().string())) << file.path();
}

TEST_F(OpdsRegistryTest, AFailedSaveFailsAndKeepsTheListInMemory) {
    Load();
    ChangeCurrentOpdsRegistry([](OpdsRegistry& registry) { registry.Sources.clear(); });
    // This works because loading without a file writes none, so the path is still free. The folder
    // then blocks the save, which must report the error instead of swallowing it and must leave
    // the emptied list as the current one.
    fs::create_directories(File());  // a folder where the file goes
    EXPECT_THROW(env.Run(SaveOpdsRegistryAsync()), std::filesystem::filesystem_error);
    EXPECT_TRUE(CurrentOpdsRegistry()->Sources.empty());
}

}  // namespace
}  // namespace Folionix
