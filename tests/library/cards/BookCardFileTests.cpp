/*
 * Pins down how book cards are read from JSON, written back, and kept in step with the files of a
 * package folder. The first group feeds text straight into a card's reader and looks at the
 * outcome, the values and the error counts. The second works on a real folder, where a load weighs
 * the card file, the manifest and the card already registered in the library state, and may ask
 * for a save. Saves asked for by a load are only recorded, so a test can tell whether the file
 * would be written again. The last group covers the date forms of the manifest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/Analytics.h"
#include "foundation/JsonParser.h"
#include "library/cards/ABookCard.h"
#include "library/cards/BookCardFile.h"
#include "library/cards/LibraryState.h"
#include "library/cards/PropertyRegistry.h"
#include "library/package/BookManifest.h"
#include "tests/support/ActionCounts.h"
#include "tests/support/TestData.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// Serves both as the id of the cards and as the name of the package folder, because a loaded card
// takes its id from the folder it came from.
const char* const kKey = "0123456789abcdef0123456789abcdef";

std::vector<SValue> Values(std::initializer_list<const char*> texts) {
    std::vector<SValue> values;
    for (const char* text : texts) values.push_back(SValue{text});
    return values;
}

// Creates missing parent folders and replaces the old content. Binary mode keeps the bytes as
// given, which the byte-for-byte comparisons rely on.
void WriteFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class CardJsonTest : public ::testing::Test {
protected:
    // The tests compare action counts with exact numbers, so counts left by an earlier test must
    // be cleared first.
    void SetUp() override { Analytics::Reset(); }

    // Returns the card even when reading stopped early, so that tests can look at what was kept.
    // How far the reader got is told only through the outcome.
    std::shared_ptr<ABookCard> Read(std::string_view text, CardReadOutcome* outcome = nullptr) {
        auto card = ABookCard::CreateBookCard(nullptr, kKey);
        JsonParser parser(text);
        CardReadOutcome result = card->ReadJsonMembers(parser);
        if (outcome) *outcome = result;
        return card;
    }

    Testing::TestEnvironment env_;
};

TEST_F(CardJsonTest, TheGoldenCardReadsAndIsWrittenBackByteForByte) {
    std::string golden = Testing::ReadFileBytes(Testing::TestDataFolder() / "library" / "BookMetadata.json");
    CardReadOutcome outcome;
    auto card = Read(golden, &outcome);
    EXPECT_TRUE(outcome.complete);
    // The golden file has 24 members and all must be read. The prefix test below depends on the
    // same number, so a new member in the file changes both.
    EXPECT_EQ(outcome.membersRead, 24);
    EXPECT_EQ(card->Time(), DateTime(2014, 11, 1, 12, 0, 30));
    EXPECT_EQ(card->DateModified(), DateTime(2014, 11, 2, 8, 0, 0));
    EXPECT_EQ(card->Title(), "Moby-Dick");
    EXPECT_EQ(card->DatePublished(), DateTime(1851, 10, 18));
    EXPECT_EQ(card->Authors(), Values({"Melville, Herman", "Doe, John"}));
    EXPECT_EQ(card->Description(), "A \"whale\" of a tale");
    EXPECT_EQ(card->Genres(), Values({"Проза/Классическая"}));
    EXPECT_EQ(card->SeriesNumber(), 2);
    EXPECT_EQ(card->Progress(), 42);
    EXPECT_EQ(card->CoverStamp(), 1059174000);
    EXPECT_EQ(card->StatusFlags(),
              ACard::WasUploadedToCloud | ACard::UnauthorizedBook | ACard::CoverPageImageNotUploaded);
    // Comparing the whole text also fixes the order of the members and the escaping, such as the
    // quotes around "whale" in the description.
    EXPECT_EQ(card->ToJson(), golden);
}

TEST_F(CardJsonTest, AnEmptyObjectIsACardOnTheDevice) {
    CardReadOutcome outcome;
    auto card = Read("{}", &outcome);
    EXPECT_TRUE(outcome.complete);
    // Reads a second object into the same card, this time with blanks around and inside the
    // braces.
    EXPECT_TRUE(card->ReadJson(*std::make_unique<JsonParser>(" { } ")));
    // A card is taken to be on the device unless its JSON says otherwise, which is why the flag is
    // set here although no member was read.
    EXPECT_EQ(card->StatusFlags(), ACard::IsAvailableOffLine);
    EXPECT_EQ(card->Title(), std::nullopt);
    EXPECT_EQ(card->ToJson(), "{}");
}

struct CardCase {
    const char* name;
    const char* json;
    // The exact text ToJson must give after reading json. It differs from json where a value is
    // normalised, is a default or is not stored.
    const char* written;
};

class CardJsonCaseTest : public CardJsonTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardJsonCaseTest, ReadsAndWritesTheMember) {
    CardReadOutcome outcome;
    auto card = Read(GetParam().json, &outcome);
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(card->ToJson(), GetParam().written);
}

// The number 4294967301 is 2^32 + 5, so keeping the low 32 bits leaves 5. An "a" of 1 is the
// default and is left out, while 0 is written. An "iu" flag is dropped when no "i" stamp stands
// beside it, and a false one is dropped even with the stamp. The names become part of the test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Members, CardJsonCaseTest,
    ::testing::Values(
        CardCase{"NotOnDevice", R"({"a":0})", R"({"a":0})"},
        CardCase{"OnDeviceWritesNoA", R"({"a":1})", "{}"},
        CardCase{"LowBitsOfTheSeriesNumber", R"({"N":4294967301})", R"({"N":5})"},
        CardCase{"RecycledIsNotWrittenBack", R"({"R":1414872030000,"T":"x"})", R"({"T":"x"})"},
        CardCase{"TitleTrimmed", R"({"T":"  Hi  "})", R"({"T":"Hi"})"},
        CardCase{"BlankTitleNotWritten", R"({"T":"   ","t":null})", "{}"},
        CardCase{"RepeatedValuesOnce", R"({"A":["x","x",""," y "]})", R"({"A":["x","y"]})"},
        CardCase{"EmptyArrayIsNone", R"({"K":[]})", "{}"},
        CardCase{"DateAsText", R"({"O":"2014/11/01:12:00:30"})", R"({"O":1414872030000})"},
        CardCase{"StampWithoutUploadFlag", R"({"i":7,"iu":false})", R"({"i":7})"},
        CardCase{"FlagWithoutStampNotWritten", R"({"iu":true})", "{}"},
        CardCase{"VersionIgnored", R"({"V":3})", "{}"},
        CardCase{"Short", R"({"T":"A","N":3,"a":0,"c":1})", R"({"T":"A","N":3,"a":0,"c":1})"}),
    [](const ::testing::TestParamInfo<CardCase>& info) { return info.param.name; });

TEST_F(CardJsonTest, RecycledCardsAreFlagged) {
    // The date is given as text here. The member only shows up as a flag on the card, since the
    // case table expects it not to be written back.
    auto card = Read(R"({"R":"2014"})");
    EXPECT_TRUE(card->HasStatusFlag(ACard::WasInRecycleBin));
}

TEST_F(CardJsonTest, AnUnknownKeyCostsOnlyItself) {
    CardReadOutcome outcome;
    // The reader must step over the whole nested value of X, or it would lose its place and miss T
    // and N. The object ends properly, yet complete is false because one member was not
    // understood.
    auto card = Read(R"({"X":{"deep":[1,2]},"T":"a","N":2})", &outcome);
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.membersRead, 2);
    EXPECT_EQ(card->Title(), "a");
    EXPECT_EQ(card->SeriesNumber(), 2);
    EXPECT_EQ(Testing::ActionCount("e161"), 1);
    EXPECT_EQ(Testing::ActionCount("e40"), 0);
}

TEST_F(CardJsonTest, AValueOfTheWrongKindCostsOnlyItsMember) {
    CardReadOutcome outcome;
    // Six of the eight members have a value that does not fit: text for a number, a number for
    // text, a string for an array, a number for a boolean, or a date number out of range. Each
    // adds one e40, and the two good members at the end show that reading went on.
    auto card = Read(R"({"P":"","T":5,"N":"7","A":"x","O":99999999999999999,"iu":1,"S":"kept","p":4})", &outcome);
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.membersRead, 2);
    EXPECT_EQ(card->Series(), "kept");
    EXPECT_EQ(card->Progress(), 4);
    EXPECT_EQ(card->Title(), std::nullopt);
    EXPECT_EQ(card->DatePublished(), DateTime());
    EXPECT_EQ(Testing::ActionCount("e40"), 6);
}

TEST_F(CardJsonTest, BrokenJsonKeepsTheMembersBeforeIt) {
    CardReadOutcome outcome;
    // The text is valid JSON, but a number inside a string array stops the reading at that point.
    // This is stricter than a whole value of the wrong kind, which costs only its own member, so S
    // is lost here and only one error is counted.
    auto card = Read(R"({"T":"a","A":["x",3],"S":"lost"})", &outcome);
    EXPECT_TRUE(outcome.objectStarted);
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(card->Title(), "a");
    EXPECT_EQ(card->Series(), std::nullopt);
    EXPECT_EQ(Testing::ActionCount("e40"), 1);

    // Without an opening brace there is no object at all, which the outcome tells apart from an
    // object that breaks off.
    Read("not json", &outcome);
    EXPECT_FALSE(outcome.objectStarted);
}

TEST_F(CardJsonTest, EveryPrefixOfTheCardFileGivesAnErrorOrAPartialCard) {
    std::string golden = Testing::ReadFileBytes(Testing::TestDataFolder() / "library" / "BookMetadata.json");
    auto whole = Read(golden);
    // Each value a prefix gives is the whole card's value, never a cut-off one.
    auto partOf = [](const auto& partial, const auto& full, const auto& none) {
        return partial == none || partial == full;
    };
    // Stops one byte short of the full text, since the full text would be complete.
    for (size_t length = 0; length < golden.size(); ++length) {
        CardReadOutcome outcome;
        auto card = Read(std::string_view(golden).substr(0, length), &outcome);
        SCOPED_TRACE(golden.substr(0, length));
        EXPECT_FALSE(outcome.complete);
        // Holds even for the longest prefix, so the last member must not count before the end of
        // the object is seen.
        EXPECT_LT(outcome.membersRead, 24);
        EXPECT_TRUE(partOf(card->Time(), whole->Time(), DateTime()));
        EXPECT_TRUE(partOf(card->DateModified(), whole->DateModified(), DateTime()));
        EXPECT_TRUE(partOf(card->DatePublished(), whole->DatePublished(), DateTime()));
        EXPECT_TRUE(partOf(card->LastTimeOpened(), whole->LastTimeOpened(), DateTime()));
        EXPECT_TRUE(partOf(card->Title(), whole->Title(), std::nullopt));
        EXPECT_TRUE(partOf(card->Description(), whole->Description(), std::nullopt));
        EXPECT_TRUE(partOf(card->Authors(), whole->Authors(), std::nullopt));
        EXPECT_TRUE(partOf(card->Genres(), whole->Genres(), std::nullopt));
        EXPECT_TRUE(partOf(card->Progress(), whole->Progress(), 0));
        EXPECT_TRUE(partOf(card->SeriesNumber(), whole->SeriesNumber(), 0));
        EXPECT_TRUE(partOf(card->CoverStamp(), whole->CoverStamp(), int64_t{0}));
        // The golden card is not on the device, but a prefix cut before that is read still has the
        // default flag. That one bit is therefore allowed on top of the flags of the whole card;
        // any other extra bit fails.
        EXPECT_EQ(card->StatusFlags() & ~(whole->StatusFlags() | ACard::IsAvailableOffLine), 0u);
    }
}

TEST_F(CardJsonTest, ReadingRegistersTheKnownValues) {
    Read(R"({"A":["Zz Known Author"],"K":["zz-keyword"]})");
    // The registries are reached through static functions and may hold values from other tests, so
    // the test searches for its own value and does not compare the whole list.
    auto known = PropertyRegistry::Authors().KnownValues();
    EXPECT_NE(std::find(known.begin(), known.end(), "Zz Known Author"), known.end());
    auto keywords = PropertyRegistry::Keywords().KnownValues();
    EXPECT_NE(std::find(keywords.begin(), keywords.end(), "zz-keyword"), keywords.end());
}

class CardFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Analytics::Reset();
        std::filesystem::create_directories(package_.Path());
    }

    // The save runs on the pool at once and skips a card that is not on the
    // device, so a card must be flagged before its save is asked for.
    void Enqueue(const std::string& key) {
        queued_.push_back(key);
        auto card = state_.FindCard(key);
        EXPECT_TRUE(card && card->HasStatusFlag(ACard::IsAvailableOffLine)) << key << " is queued before it is on the device";
    }
    EnqueueSaveBookCardOnDevice Recorder() {
        return [this](const std::string& key) { Enqueue(key); };
    }
    std::shared_ptr<ABookCard> LoadFromPackage(const StorageFolder& folder) {
        return env_.Run(LoadBookCardFromPackageAsync(nullptr, state_, folder, Recorder()));
    }
    // Holds the untidy input a manifest may bring: blanks around names, a number as text, a
    // repeated genre, several author roles, and a cover path that names another package folder.
    static std::string ManifestText() {
        return R"({"title":" Moby-Dick ","subtitle":"or, The Whale","series":"Classics","seriesNumber":"2",)"
               R"("timeLoaded":"2014-11-01:12:00:30","datePublished":"1851-10-18",)"
               R"("coverPageImage":"ms-appdata:///local/library/B000000000000000000/images/c.jpg",)"
               R"("genres":["sf","sf_space","sf"],"authors":[{"role":"aut","name":"Herman  Melville "},)"
               R"({"role":"trl","name":"X Y"},{"role":"Author","name":"Jane Roe"},{"name":"No Role"}]})";
    }

    // Members are built in the order they are declared, and each folder is derived from the one
    // above it, so this order must stay.
    Testing::TestEnvironment env_;
    StorageFolder library_{env_.LocalFolder() / "library"};
    StorageFolder package_{library_.Path() / kKey};
    LibraryState state_;
    std::vector<std::string> queued_;
};

TEST_F(CardFileTest, SavesAndLoadsBookMetadata) {
    auto card = ABookCard::CreateBookCard(nullptr, kKey);
    card->SetStatusFlag(ACard::IsAvailableOffLine, true);
    card->SetTitle("Война и мир");
    card->SetTime(DateTime(2014, 11, 1, 12, 0, 30));
    size_t written = env_.Run(card->SaveOnDeviceAsync(library_));
    std::string text = Testing::ReadFileBytes(package_.Path() / "BookMetadata.json");
    // No "a" member appears, because being on the device is the default.
    EXPECT_EQ(text, R"({"d":1414872030000,"T":"Война и мир"})");
    // The nine Cyrillic letters take two bytes each in UTF-8, so the same text is 46 bytes long.
    EXPECT_EQ(written, 37u);  // characters, not bytes

    auto loaded = env_.Run(ABookCard::LoadAsync(nullptr, package_));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Id(), kKey);
    EXPECT_EQ(loaded->Title(), "Война и мир");
    EXPECT_TRUE(loaded->HasStatusFlag(ACard::IsAvailableOffLine));
}

TEST_F(CardFileTest, SavingWithoutAPackageFolderFails) {
    // SetUp creates only the folder named by kKey, so this card has no folder to be saved in. The
    // save must fail and not create one.
    auto card = ABookCard::CreateBookCard(nullptr, "B635504400305000000");
    EXPECT_ANY_THROW(env_.Run(card->SaveOnDeviceAsync(library_)));
    EXPECT_EQ(Testing::ActionCount("e38"), 1);
    // An id from outside that is no plain folder name is never written through.
    auto hostile = ABookCard::CreateBookCard(nullptr, "../" + std::string(kKey));
    EXPECT_ANY_THROW(env_.Run(hostile->SaveOnDeviceAsync(StorageFolder(library_.Path() / "sub"))));
    EXPECT_FALSE(std::filesystem::exists(package_.Path() / "BookMetadata.json"));
    EXPECT_EQ(Testing::ActionCount("e38"), 2);
}

TEST_F(CardFileTest, ATimeKeyGivesTheCardItsTime) {
    StorageFolder old(library_.Path() / "B635504400305000000");
    // The file has no "d" member, so the time can only come from the folder name.
    WriteFile(old.Path() / "BookMetadata.json", R"({"T":"Old"})");
    auto card = env_.Run(ABookCard::LoadAsync(nullptr, old));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->Time(), DateTime(2014, 11, 1, 12, 0, 30));

    // A name that only looks like such a key must not cost the card its file.
    StorageFolder lookalike(library_.Path() / "Bxxxxxxxxxxxxxxxxxx");
    WriteFile(lookalike.Path() / "BookMetadata.json", R"({"T":"Old","d":1414872030000})");
    auto kept = env_.Run(ABookCard::LoadAsync(nullptr, lookalike));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Title(), "Old");
    EXPECT_EQ(kept->Time(), DateTime(2014, 11, 1, 12, 0, 30));
    EXPECT_EQ(Testing::ActionCount("e36"), 0);
}

TEST_F(CardFileTest, AFileThatIsNoCardLoadsNothing) {
    EXPECT_EQ(env_.Run(ABookCard::LoadAsync(nullptr, package_)), nullptr);
    WriteFile(package_.Path() / "BookMetadata.json", "garbage");
    EXPECT_EQ(env_.Run(ABookCard::LoadAsync(nullptr, package_)), nullptr);
    // Well-formed JSON is not enough: an object in which no known member was read loads no card.
    WriteFile(package_.Path() / "BookMetadata.json", R"({"X":1})");
    EXPECT_EQ(env_.Run(ABookCard::LoadAsync(nullptr, package_)), nullptr);
}

TEST_F(CardFileTest, EveryPrefixOfTheCardFileLoadsOrNot) {
    std::string golden = Testing::ReadFileBytes(Testing::TestDataFolder() / "library" / "BookMetadata.json");
    // Every seventh length is enough here, as the reader itself is tested with each prefix above.
    // The file may load or not, but the load must not throw, and a card that comes out must have
    // the id of its folder.
    for (size_t length = 0; length <= golden.size(); length += 7) {
        WriteFile(package_.Path() / "BookMetadata.json", golden.substr(0, length));
        auto card = env_.Run(ABookCard::LoadAsync(nullptr, package_));
        if (card) {
            EXPECT_EQ(card->Id(), kKey);
        }
    }
}

TEST_F(CardFileTest, APackageWithoutCardFileGetsItsCardFromTheManifest) {
    WriteFile(package_.Path() / "BookManifest.json", ManifestText());
    auto card = LoadFromPackage(package_);
    ASSERT_TRUE(card);
    EXPECT_EQ(state_.FindCard(kKey), card);
    // The package has no card file yet, so the new card is queued to get one.
    EXPECT_EQ(queued_, std::vector<std::string>{kKey});
    EXPECT_EQ(card->Title(), "Moby-Dick");
    EXPECT_EQ(card->Subtitle(), "or, The Whale");
    EXPECT_EQ(card->SeriesNumber(), 2);
    EXPECT_EQ(card->Time(), DateTime(2014, 11, 1, 12, 0, 30));
    EXPECT_EQ(card->DatePublished(), DateTime(1851, 10, 18));
    // The part of the path up to and including the package folder is cut off, even though the
    // manifest names a different folder than the one being loaded.
    EXPECT_EQ(card->CoverPageImage(), "images/c.jpg");
    // Only the roles "aut" and "Author" count as authors; the translator and the entry without a
    // role are left out. "Herman  Melville " is turned round to "Melville, Herman" and loses its
    // extra blanks.
    EXPECT_EQ(card->Authors(), Values({"Melville, Herman", "Roe, Jane"}));
    ASSERT_TRUE(card->Genres());
    EXPECT_EQ(card->Genres()->size(), 2u);  // "sf" twice is one category
    EXPECT_TRUE(card->HasStatusFlag(ACard::IsAvailableOffLine));
}

TEST_F(CardFileTest, AnUnreadableMemberDoesNotReplaceTheCardFile) {
    // X is unknown, so the file is read only in part. Saving the card would drop X from the file
    // for good, and so no save may be queued.
    const std::string file = R"({"T":"My own title","X":1,"C":["Favourites"],"p":42,"c":1})";
    WriteFile(package_.Path() / "BookMetadata.json", file);
    WriteFile(package_.Path() / "BookManifest.json", ManifestText());
    auto card = LoadFromPackage(package_);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->Title(), "My own title");
    EXPECT_EQ(card->Categories(), Values({"Favourites"}));
    EXPECT_EQ(card->Progress(), 42);
    EXPECT_TRUE(card->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_TRUE(queued_.empty());  // nothing will be saved over the file
    EXPECT_EQ(Testing::ActionCount("e161"), 1);
    EXPECT_EQ(Testing::ReadFileBytes(package_.Path() / "BookMetadata.json"), file);
}

TEST_F(CardFileTest, TheNewerOfFileAndMemoryWins) {
    // This stamp is 8:00 on 2 November 2014, earlier than the 3 November of the card in memory.
    // The card keeps its title and is queued, so that the older file gets replaced.
    WriteFile(package_.Path() / "BookMetadata.json", R"({"dm":1414944000000,"T":"From file"})");
    auto existing = ABookCard::CreateBookCard(nullptr, kKey);
    existing->SetTitle("In memory");
    existing->SetDateModified(DateTime(2014, 11, 3));
    state_.RegisterCard(existing);

    EXPECT_EQ(LoadFromPackage(package_), existing);
    EXPECT_EQ(existing->Title(), "In memory");
    EXPECT_EQ(queued_, std::vector<std::string>{kKey});

    queued_.clear();
    // Now the file is from January 2015 and wins. The registered object is updated in place, so
    // pointers to it held elsewhere stay good, and nothing is queued because the file is already
    // up to date.
    WriteFile(package_.Path() / "BookMetadata.json", R"({"dm":1420522200000,"T":"From file"})");
    EXPECT_EQ(LoadFromPackage(package_), existing);
    EXPECT_EQ(existing->Title(), "From file");
    EXPECT_EQ(existing->DateModified(), DateTime(2015, 1, 5, 21, 30, 0));
    EXPECT_TRUE(queued_.empty());
}

TEST_F(CardFileTest, ACardFileThatBreaksOffClearsNothingOfTheRegisteredCard) {
    auto existing = ABookCard::CreateBookCard(nullptr, kKey);
    existing->SetTitle("In memory");
    existing->SetAuthors(Values({"Melville, Herman"}));
    existing->SetCategories(Values({"Favourites"}));
    existing->SetDateModified(DateTime(2014, 11, 3));
    state_.RegisterCard(existing);
    // Newer than the card in memory, but cut off after the title.
    WriteFile(package_.Path() / "BookMetadata.json", R"({"dm":1420522200000,"T":"From file","A":["Mel)");

    EXPECT_EQ(LoadFromPackage(package_), existing);
    EXPECT_EQ(existing->Title(), "In memory");
    EXPECT_EQ(existing->Authors(), Values({"Melville, Herman"}));
    EXPECT_EQ(existing->Categories(), Values({"Favourites"}));
    EXPECT_EQ(existing->DateModified(), DateTime(2014, 11, 3));
    EXPECT_EQ(queued_, std::vector<std::string>{kKey});

    // A whole object with a member this version does not know still updates the card.
    queued_.clear();
    WriteFile(package_.Path() / "BookMetadata.json", R"({"dm":1420522200000,"T":"From file","X":1})");
    EXPECT_EQ(LoadFromPackage(package_), existing);
    EXPECT_EQ(existing->Title(), "From file");
    EXPECT_TRUE(queued_.empty());
}

// A newer file with a member that cannot be read gives the registered card
// the members it read and nothing else: neither the bad member nor the
// members the file lacks are cleared.
TEST_F(CardFileTest, ANewerCardFileReadInPartMergesOnlyTheMembersRead) {
    auto existing = ABookCard::CreateBookCard(nullptr, kKey);
    existing->SetTitle("In memory");
    existing->SetCategories(Values({"Favourites"}));
    existing->SetProgress(40);
    existing->SetStatusFlag(ACard::WasUploadedToCloud, true);
    existing->SetTime(DateTime(2014, 11, 1, 12, 0, 30));
    existing->SetDateModified(DateTime(2014, 11, 3));
    state_.RegisterCard(existing);
    // C is a string where an array is expected, so it cannot be read, but the object is whole.
    // That sets this case apart from the cut-off file above, where nothing is taken over.
    WriteFile(package_.Path() / "BookMetadata.json",
              R"({"dm":1420522200000,"T":"From file","C":"Favourites","A":["Melville, Herman"]})");

    EXPECT_EQ(LoadFromPackage(package_), existing);
    EXPECT_EQ(existing->Title(), "From file");
    EXPECT_EQ(existing->Authors(), Values({"Melville, Herman"}));
    EXPECT_EQ(existing->Categories(), Values({"Favourites"})) << "a member of the wrong kind clears nothing";
    EXPECT_EQ(existing->Progress(), 40) << "a member the file lacks keeps its value";
    EXPECT_TRUE(existing->HasStatusFlag(ACard::WasUploadedToCloud));
    EXPECT_EQ(existing->Time(), DateTime(2014, 11, 1, 12, 0, 30));
    EXPECT_EQ(existing->DateModified(), DateTime(2015, 1, 5, 21, 30, 0));
    EXPECT_EQ(Testing::ActionCount("e40"), 1);

    // A whole file still gives the card exactly its members.
    WriteFile(package_.Path() / "BookMetadata.json", R"({"dm":1420608600000,"T":"Whole"})");
    EXPECT_EQ(LoadFromPackage(package_), existing);
    EXPECT_EQ(existing->Title(), "Whole");
    EXPECT_EQ(existing->Categories(), std::nullopt);
    EXPECT_EQ(existing->Progress(), 0);
}

TEST_F(CardFileTest, TheManifestCompletesARegisteredCard) {
    WriteFile(package_.Path() / "BookManifest.json", ManifestText());
    auto existing = ABookCard::CreateBookCard(nullptr, kKey);
    // The manifest fills the missing series but leaves the title alone, while the authors are
    // replaced although the card already has some.
    existing->SetTitle("Kept");
    existing->SetAuthors(Values({"Replaced, By"}));
    state_.RegisterCard(existing);

    EXPECT_EQ(LoadFromPackage(package_), existing);
    EXPECT_EQ(existing->Title(), "Kept");
    EXPECT_EQ(existing->Series(), "Classics");
    EXPECT_EQ(existing->Authors(), Values({"Melville, Herman", "Roe, Jane"}));
    // Equal only if the scheduler's clock has not moved since the load, so nothing that lets time
    // pass may come between them.
    EXPECT_EQ(existing->DateModified(), env_.Scheduler().Now());
    EXPECT_EQ(queued_, std::vector<std::string>{kKey});
}

TEST_F(CardFileTest, APackageWithNeitherFileLosesItsCard) {
    auto existing = ABookCard::CreateBookCard(nullptr, kKey);
    state_.RegisterCard(existing);
    // SetUp leaves the folder empty, so there is nothing to build a card from, and the registered
    // card must leave the library state as well.
    EXPECT_EQ(LoadFromPackage(package_), nullptr);
    EXPECT_EQ(state_.FindCard(kKey), nullptr);
    EXPECT_EQ(Testing::ActionCount("e72"), 1);
}

TEST_F(CardFileTest, AManifestCoverOutsideThePackageIsNotTaken) {
    WriteFile(package_.Path() / "BookManifest.json",
              R"({"coverPageImage":"ms-appdata:///local/library/B000000000000000000/../../secret.jpg"})");
    auto card = LoadFromPackage(package_);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->CoverPageImage(), std::nullopt);
}

struct ManifestDateCase {
    const char* text;
    DateTime date;
};

class ParseManifestDateTest : public ::testing::TestWithParam<ManifestDateCase> {};

TEST_P(ParseManifestDateTest, ReadsTheManifestForms) {
    EXPECT_EQ(ParseManifestDate(GetParam().text), GetParam().date) << GetParam().text;
}

// A year alone means 1 January, and the time may follow a colon or a T. The fraction .5 is read as
// 500 milliseconds, not 5. A day that does not exist, such as 30 February, gives the default
// DateTime, just as plain words and empty text do.
INSTANTIATE_TEST_SUITE_P(Dates, ParseManifestDateTest,
                         ::testing::Values(ManifestDateCase{"2014", DateTime(2014, 1, 1)},
                                           ManifestDateCase{"2014-11-01:12:00:30", DateTime(2014, 11, 1, 12, 0, 30)},
                                           ManifestDateCase{"2014-11-01", DateTime(2014, 11, 1)},
                                           ManifestDateCase{"2014-11-01T12:00:30.5Z", DateTime(2014, 11, 1, 12, 0, 30, 500)},
                                           ManifestDateCase{"2014-02-30", DateTime()},
                                           ManifestDateCase{"soon", DateTime()}, ManifestDateCase{"", DateTime()}));

}  // namespace
}  // namespace Folionix
