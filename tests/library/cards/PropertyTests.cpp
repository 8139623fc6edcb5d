/*
 * Drives the registered properties through what they do with a value: form group keys, compare,
 * format, normalise typed text, read and write card fields, and read and write JSON. The
 * parameterized tests each take a row with a property key, fetch the property from the registry
 * and check its answer. The card tests share a fixture that gives each test a new card. Where
 * language decides the result, a CultureScope fixes the culture. The last tests cover GValue, the
 * loose value that passes between all these calls.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/JsonParser.h"
#include "foundation/JsonWriter.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "tests/support/CultureScope.h"

namespace Folionix {
namespace {

using Testing::CultureScope;
using CK = CombineKindEnum;

std::vector<SValue> Values(std::initializer_list<const char*> texts) {
    std::vector<SValue> values;
    for (const char* text : texts) values.push_back(SValue{text});
    return values;
}

// Holds no value at all, which is not the same as GValue(""): the two compare unequal and give
// different group keys.
const GValue None;

// ---- Group keys

struct GroupKeyCase {
    const char* key;
    GValue value;
    CombineKindEnum kind;
    GValue expected;
};

// GoogleTest finds this overload by argument type and uses it to describe a failing row; without
// one it would print the bytes of the struct.
void PrintTo(const GroupKeyCase& c, std::ostream* os) {
    *os << c.key << " ";
    // The qualified name selects the overload for GValue that Folionix itself declares, while the
    // overloads written here sit in the unnamed namespace inside it.
    Folionix::PrintTo(c.value, os);
    *os << " kind " << static_cast<int>(c.kind);
}

class GroupKeyTest : public ::testing::TestWithParam<GroupKeyCase> {
protected:
    // As a member of the fixture the scope is in place before the test body starts and ends with
    // the test object. Upper-casing needs it: under tr-TR the letter i gets a different capital.
    CultureScope culture{"en-US"};
};

TEST_P(GroupKeyTest, GivesTheKeyOfTheLevel) {
    const auto& c = GetParam();
    EXPECT_EQ(PropertyRegistry::Get(c.key).GroupKey(c.value, c.kind), c.expected);
}

// Filing a whole library hands the values over instead of copying them: the
// key must be the one a copy gives.
TEST_P(GroupKeyTest, TakingTheValueGivesTheSameKey) {
    const auto& c = GetParam();
    // The row is const and cannot be moved from, so TakeGroupKey gets a copy that it may empty.
    GValue value = c.value;
    EXPECT_EQ(PropertyRegistry::Get(c.key).TakeGroupKey(std::move(value), c.kind), c.expected);
}

// Levels 1 to 3 keep one, two or three leading units of a text, so a short "z" stays "Z" at Level2
// without padding. For integers they round to multiples of 1000, 100 and 10: 45 is 4.5 tens and
// goes to the even 4, giving 40, while 55 is 5.5 tens and gives 60. The largest int32 would round
// up to 2147484000, which does not fit, so the key stays at the maximum. A missing number counts
// as 0, but a missing path stays missing at Level2 instead of being filled with "Misc".
INSTANTIATE_TEST_SUITE_P(
    Kinds, GroupKeyTest,
    ::testing::Values(
        // Texts: the first characters, upper-cased; question marks for none.
        GroupKeyCase{"T", "zebra", CK::Level1, "Z"}, GroupKeyCase{"T", "z", CK::Level2, "Z"},
        GroupKeyCase{"T", "zebra", CK::Level3, "ZEB"}, GroupKeyCase{"T", "", CK::Level1, ""},
        GroupKeyCase{"T", None, CK::Level1, "?"}, GroupKeyCase{"T", None, CK::Level2, "??"},
        GroupKeyCase{"T", None, CK::Level3, "???"}, GroupKeyCase{"T", "élan", CK::Level1, "É"},
        GroupKeyCase{"T", "\xF0\x9D\x94\xB8x", CK::Level1, "\xF0\x9D\x94\xB8"},  // one character beyond the BMP
        // Keys count UTF-16 code units: that character counts two.
        GroupKeyCase{"T", "\xF0\x9D\x94\xB8xy", CK::Level2, "\xF0\x9D\x94\xB8"},
        GroupKeyCase{"T", "\xF0\x9D\x94\xB8xy", CK::Level3, "\xF0\x9D\x94\xB8X"},
        // One character for one: no "SS" for "ß".
        GroupKeyCase{"T", "\xC3\x9F" "e", CK::Level1, "\xC3\x9F"}, GroupKeyCase{"T", "stra\xC3\x9F" "e", CK::Level3, "STR"},
        GroupKeyCase{"T", "a\xC3\x9F" "b", CK::Level3, "A\xC3\x9F" "B"},
        GroupKeyCase{"T", "zebra", CK::Unique, "zebra"}, GroupKeyCase{"T", None, CK::None, None},
        GroupKeyCase{"A", "doe, John", CK::Level1, "D"}, GroupKeyCase{"A", "Doe, John", CK::Unique, "Doe, John"},
        // Paths: segments, filled with "Misc".
        GroupKeyCase{"G", "Fiction", CK::Level1, "Fiction"},
        GroupKeyCase{"G", "Fiction", CK::Level2, "Fiction/Misc"},
        GroupKeyCase{"G", "Fiction", CK::Level3, "Fiction/Misc/Misc"},
        GroupKeyCase{"G", "a/b", CK::Level3, "a/b/Misc"}, GroupKeyCase{"G", "a/b/c/d", CK::Level3, "a/b/c"},
        GroupKeyCase{"G", "a/b/c/d", CK::Level1, "a"}, GroupKeyCase{"G", None, CK::Level2, None},
        GroupKeyCase{"G", "a/b", CK::Unique, "a/b"},
        // Integers: the nearest multiple, halves to the even one.
        GroupKeyCase{"N", 57, CK::Level3, 60}, GroupKeyCase{"N", 45, CK::Level3, 40},
        GroupKeyCase{"N", 55, CK::Level3, 60}, GroupKeyCase{"N", 1499, CK::Level1, 1000},
        GroupKeyCase{"N", 1500, CK::Level1, 2000}, GroupKeyCase{"N", 2500, CK::Level1, 2000},
        GroupKeyCase{"N", -57, CK::Level2, -100}, GroupKeyCase{"N", 57, CK::None, 57},
        GroupKeyCase{"N", None, CK::None, 0}, GroupKeyCase{"N", None, CK::Level1, 0},
        GroupKeyCase{"N", std::numeric_limits<int32_t>::max(), CK::Level1, std::numeric_limits<int32_t>::max()},
        // Enumerations: the value itself.
        GroupKeyCase{"a", 1, CK::Level1, 1}, GroupKeyCase{"c", 0, CK::Unique, 0},
        // Dates and times: year, month, day without leading zeros.
        GroupKeyCase{"P", DateTime(2014, 5, 7), CK::Level1, "2014"},
        GroupKeyCase{"P", DateTime(2014, 5, 7), CK::Level2, "2014/5"},
        GroupKeyCase{"P", DateTime(2014, 5, 7), CK::Level3, "2014/5/7"},
        GroupKeyCase{"P", DateTime(2014, 5, 7), CK::Unique, DateTime(2014, 5, 7)},
        GroupKeyCase{"d", DateTime(2014, 11, 1, 12, 0, 30), CK::Level2, "2014/11"},
        GroupKeyCase{"d", DateTime(2014, 11, 1, 12, 0, 30), CK::None, DateTime(2014, 11, 1, 12, 0, 30)}));

// ---- Comparisons

struct CompareCase {
    const char* key;
    GValue a;
    GValue b;
    CombineKindEnum kind;
    // Holds -1, 0 or 1. Compare promises only a sign, so its result goes through Sign before the
    // two are compared.
    int expectedSign;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.key << " ";
    Folionix::PrintTo(c.a, os);
    *os << " vs ";
    Folionix::PrintTo(c.b, os);
}

class CompareTest : public ::testing::TestWithParam<CompareCase> {
protected:
    CultureScope culture{"en-US"};
};

// Each comparison yields 0 or 1: for 7 this is 1 - 0 = 1, for -7 it is 0 - 1 = -1, and for 0 it is
// 0.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST_P(CompareTest, OrdersAsTheKindDoes) {
    const auto& c = GetParam();
    const AProperty& property = PropertyRegistry::Get(c.key);
    EXPECT_EQ(Sign(property.Compare(c.a, c.b, c.kind)), c.expectedSign);
    // The swapped call must give the opposite sign, so each row checks both directions and an
    // equal pair must stay at 0.
    EXPECT_EQ(Sign(property.Compare(c.b, c.a, c.kind)), -c.expectedSign);
}

// No value sorts before the empty text. The row with the smallest and largest int32 rules out
// comparing by subtraction, since the difference of -4294967295 does not fit in 32 bits. October
// and May 2014 appear twice on purpose: at Level2 the key "2014/10" comes first because '1'
// precedes '5', while under None the dates themselves are compared and October comes later.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CompareTest,
    ::testing::Values(
        // Texts: linguistic order, not ordinal ("B" < "a" and "f" < "é" ordinally).
        CompareCase{"T", "apple", "Banana", CK::Unique, -1}, CompareCase{"T", "élan", "fig", CK::Level1, -1},
        CompareCase{"S", "a", "A", CK::Unique, -1}, CompareCase{"T", "same", "same", CK::Unique, 0},
        CompareCase{"T", None, "", CK::Unique, -1}, CompareCase{"T", None, None, CK::Unique, 0},
        CompareCase{"A", "Doe, John", "Doe, Jane", CK::Unique, 1},
        CompareCase{"G", "Наука/Физика", "Детективы/Крутые", CK::Unique, 1},
        // Numbers: by value.
        CompareCase{"N", 3, 10, CK::None, -1}, CompareCase{"N", 7, 7, CK::None, 0},
        CompareCase{"p", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), CK::None, -1},
        CompareCase{"a", 0, 1, CK::Unique, -1},
        // Dates: levels compare the keys as texts, so 2014/10 precedes 2014/5.
        CompareCase{"P", DateTime(2014, 10, 1), DateTime(2014, 5, 1), CK::Level2, -1},
        CompareCase{"P", "2014/10", "2014/5", CK::Level2, -1},
        CompareCase{"P", DateTime(2014, 10, 1), DateTime(2014, 5, 1), CK::None, 1},
        CompareCase{"d", DateTime(2014, 5, 1, 0, 0, 1), DateTime(2014, 5, 1), CK::None, 1},
        CompareCase{"dm", DateTime(2014, 5, 1), DateTime(2014, 5, 1), CK::None, 0}));

TEST(PropertyCompareTest, FollowsTheCurrentCulture) {
    // Fetched before either scope begins, so the differing answers below must come from the
    // culture in force at the moment of the call.
    const AProperty& title = PropertyRegistry::Title();
    {
        // German sorts ö with o and so before z. The braces end this scope before the Swedish one
        // starts.
        CultureScope culture("de-DE");
        EXPECT_LT(title.Compare("öl", "zeit", CK::Unique), 0);
    }
    {
        // Swedish treats ö as a letter of its own that follows z, so the same two texts change
        // places.
        CultureScope culture("sv-SE");
        EXPECT_GT(title.Compare("öl", "zeit", CK::Unique), 0);
    }
}

// Turkish pairs the dotted i with the capital İ, where en-US would give a plain I. Group keys
// therefore depend on the culture in force when they are made.
TEST(PropertyGroupKeyTest, UpperCasesByTheCurrentCulture) {
    CultureScope culture("tr-TR");
    EXPECT_EQ(PropertyRegistry::Title().GroupKey("istanbul", CK::Level1), GValue("İ"));
}

// ---- Display texts

struct FormatCase {
    const char* key;
    GValue value;
    CombineKindEnum kind;
    const char* expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {
protected:
    CultureScope culture{"en-US"};
};

TEST_P(FormatTest, ShowsTheValue) {
    const auto& c = GetParam();
    EXPECT_EQ(PropertyRegistry::Get(c.key).Format(c.value, c.kind), c.expected);
}

// At a level the group key is shown, not the value: 57 at Level2 reads "100", and a date reads
// "2014/5" without leading zeros, although the full form is "2014/05/07". A missing text shows
// question marks at a level and nothing under Unique, while a missing time shows nothing even at
// Level1. A date that is already a text passes through unchanged. The "f" property keeps its whole
// text at Level1, unlike the title, which is cut to one letter.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FormatTest,
    ::testing::Values(FormatCase{"T", "Zebra", CK::Unique, "Zebra"}, FormatCase{"T", "Zebra", CK::Level1, "Z"},
                      FormatCase{"T", None, CK::Unique, ""}, FormatCase{"T", None, CK::Level2, "??"},
                      FormatCase{"G", "Fiction", CK::Level2, "Fiction/Misc"},
                      FormatCase{"N", 42, CK::Unique, "42"}, FormatCase{"N", -3, CK::None, "-3"},
                      FormatCase{"N", None, CK::Unique, ""}, FormatCase{"N", 57, CK::Level2, "100"},
                      FormatCase{"a", 0, CK::Unique, "0"},
                      FormatCase{"P", DateTime(2014, 5, 7), CK::Unique, "2014/05/07"},
                      FormatCase{"P", DateTime(), CK::Unique, "0001/01/01"}, FormatCase{"P", None, CK::Unique, ""},
                      FormatCase{"P", DateTime(2014, 5, 7), CK::Level2, "2014/5"},
                      FormatCase{"P", "2014/01/01", CK::Unique, "2014/01/01"},
                      FormatCase{"d", DateTime(2014, 11, 1, 12, 0, 30), CK::Unique, "2014/11/01:12:00:30"},
                      FormatCase{"d", DateTime(2014, 11, 1, 12, 0, 30), CK::Level3, "2014/11/1"},
                      FormatCase{"O", None, CK::Level1, ""}, FormatCase{"f", "EPUB", CK::Level1, "EPUB"}));

// ---- What the user types

struct NormaliseCase {
    const char* key;
    // nullopt stands for no text at all and "" for an empty one. The rows for "P" expect no value
    // from both.
    std::optional<std::string> text;
    GValue expected;
};

void PrintTo(const NormaliseCase& c, std::ostream* os) {
    *os << c.key << " \"" << c.text.value_or("(none)") << "\"";
}

class NormaliseTest : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseTest, GivesThePropertysValue) {
    const auto& c = GetParam();
    EXPECT_EQ(PropertyRegistry::Get(c.key).Normalise(c.text), c.expected);
}

// Path segments are trimmed and empty ones dropped, so " a / b //c " becomes "a/b/c". A name
// without a comma puts its last word first, "John Ronald Smith" becoming "Smith, John Ronald", but
// "Quilnova Software Lab" stays as typed; with commas, a third part such as "Jr." falls away.
// Numbers outside 32 bits give no value. "P" yields a text cut to the day, while "d" yields a
// DateTime, with 09:00 filled in when only a year was typed. For "f" the upper-cased text ends
// before the first space or dot, as in "fb2.zip" giving "FB2".
INSTANTIATE_TEST_SUITE_P(
    Kinds, NormaliseTest,
    ::testing::Values(NormaliseCase{"T", "  Hi there ", "Hi there"}, NormaliseCase{"T", " \t ", None},
                      NormaliseCase{"T", std::nullopt, None}, NormaliseCase{"G", " a / b //c ", "a/b/c"},
                      NormaliseCase{"G", " / / ", None}, NormaliseCase{"C", "Fiction", "Fiction"},
                      NormaliseCase{"A", "Doe , John", "Doe, John"},
                      NormaliseCase{"A", "John Ronald Smith", "Smith, John Ronald"},
                      NormaliseCase{"A", "John  Smith", "Smith, John"}, NormaliseCase{"A", ",,,", None},
                      NormaliseCase{"A", "Doe, John, Jr.", "Doe, John"}, NormaliseCase{"A", "Doe,", "Doe, "},
                      NormaliseCase{"A", "Quilnova Software Lab", "Quilnova Software Lab"},
                      NormaliseCase{"A", "Tolkien", "Tolkien"}, NormaliseCase{"A", "  ", None},
                      NormaliseCase{"N", "42", 42}, NormaliseCase{"N", " -7 ", -7}, NormaliseCase{"N", "+8", 8},
                      NormaliseCase{"N", "4x", None}, NormaliseCase{"N", "99999999999", None},
                      NormaliseCase{"N", "", None}, NormaliseCase{"a", "1", 1},
                      NormaliseCase{"p", std::nullopt, None}, NormaliseCase{"P", "2014", "2014/01/01"},
                      NormaliseCase{"P", "2014/11/01", "2014/11/01"}, NormaliseCase{"P", "", None},
                      NormaliseCase{"P", std::nullopt, None},
                      // A typing slip gives no date rather than the reader's reference date or an error.
                      NormaliseCase{"P", "20141101", None}, NormaliseCase{"P", "2014/13/01", None},
                      NormaliseCase{"P", "2012/11/19:12:00:00", "2012/11/19"},
                      NormaliseCase{"d", "2014/11/01:12:00:30", DateTime(2014, 11, 1, 12, 0, 30)},
                      NormaliseCase{"d", "2014", DateTime(2014, 1, 1, 9, 0, 0)}, NormaliseCase{"d", "soon", None},
                      NormaliseCase{"f", "epub 3", "EPUB"}, NormaliseCase{"f", "  pdf ", "PDF"},
                      NormaliseCase{"f", "MOBI.8", "MOBI"}, NormaliseCase{"f", "fb2.zip", "FB2"},
                      NormaliseCase{"f", "Word document", None}, NormaliseCase{"f", "", None}));

// ---- Values on a card

class CardPropertyTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees a card that another has
    // changed.
    std::shared_ptr<ABookCard> card = std::make_shared<ABookCard>(nullptr, "0123456789abcdef0123456789abcdef");
    CultureScope culture{"en-US"};
};

// The old value is removed and the new one appended. Starting from X, Y: replacing X by Z gives Y,
// Z; replacing X by Y gives a single Y, since a value is not kept twice; replacing nothing by X
// moves X to the end; replacing Y by nothing leaves X.
TEST_F(CardPropertyTest, ReplaceInsideAValueArrayKeepsOrderAndPutsTheNewValueLast) {
    struct Case {
        GValue oldValue;
        GValue newValue;
        std::optional<std::vector<SValue>> expected;
    };
    const Case cases[] = {
        {"X", "Z", Values({"Y", "Z"})},
        {"X", "Y", Values({"Y"})},
        {None, "X", Values({"Y", "X"})},
        {"Y", None, Values({"X"})},
    };
    for (const auto& c : cases) {
        // Replace changes the card in place, so each case has to start from the same two authors
        // again.
        card->SetAuthors(Values({"X", "Y"}));
        PropertyRegistry::Authors().Replace(*card, c.oldValue, c.newValue);
        EXPECT_EQ(card->Authors(), c.expected);
    }
    // Removing the last remaining value leaves the field without a list, not with an empty one.
    card->SetKeywords(Values({"only"}));
    PropertyRegistry::Keywords().Replace(*card, "only", None);
    EXPECT_EQ(card->Keywords(), std::nullopt);
}

// A property with a single value has no list to search or reorder, so the new value simply takes
// the place of the old one.
TEST_F(CardPropertyTest, ReplaceOfASingleValueSetsTheNewOne) {
    card->SetTitle("Old");
    PropertyRegistry::Title().Replace(*card, "Old", "New");
    EXPECT_EQ(card->Title(), "New");
    card->SetSeriesNumber(3);
    PropertyRegistry::SeriesNumber().Replace(*card, 3, 4);
    EXPECT_EQ(card->SeriesNumber(), 4);
}

TEST_F(CardPropertyTest, ValuesTheEngineMaintainsCannotBeSet) {
    for (const char* key : {"d", "dm", "O", "I", "a", "c", "UnauthorizedBook", "key"}) {
        const AProperty& property = PropertyRegistry::Get(key);
        // The property gets back the very value it has just returned, so the refusal concerns the
        // property and not the value: even a set that would change nothing throws.
        EXPECT_THROW(property.Set(*card, property.Get(*card)), PropertyNotSupportedException) << key;
    }
}

// Unlike the properties in the previous test, these accept the call without throwing and store
// nothing. Reading afterwards gives no value for "f" and "l" and the number 0 for the size.
TEST_F(CardPropertyTest, ValuesWithoutACardFieldIgnoreSetting) {
    for (const char* key : {"f", "l"}) {
        PropertyRegistry::Get(key).Set(*card, "EPUB");
        EXPECT_EQ(PropertyRegistry::Get(key).Get(*card), None) << key;
    }
    PropertyRegistry::Size().Set(*card, 12345);
    EXPECT_EQ(PropertyRegistry::Size().Get(*card), GValue(0));
}

TEST_F(CardPropertyTest, NoneStoresTheEmptyFormOfNumbersAndDates) {
    card->SetSeriesNumber(5);
    // The series number has no empty state on the card, so clearing it stores 0.
    PropertyRegistry::SeriesNumber().Set(*card, None);
    EXPECT_EQ(card->SeriesNumber(), 0);

    card->SetDatePublished(DateTime(2014, 5, 7));
    PropertyRegistry::DatePublished().Set(*card, None);
    EXPECT_EQ(card->DatePublished(), DateTime());
    // Reading a cleared date gives the default DateTime and not an empty value, so callers have to
    // compare with DateTime() to recognise it.
    EXPECT_EQ(PropertyRegistry::DatePublished().Get(*card), GValue(DateTime()));

    // Clearing is not accepted everywhere: progress rejects an empty value, although the series
    // number takes one.
    EXPECT_THROW(PropertyRegistry::Progress().Set(*card, None), std::invalid_argument);
    // Set does not parse: a date has to arrive as a DateTime, even if the text is well formed.
    EXPECT_THROW(PropertyRegistry::DatePublished().Set(*card, "2014/05/07"), std::invalid_argument);
}

// Values set through a property are read back through the card's own accessors, so a property tied
// to the wrong field is noticed. Each text is different for the same reason.
TEST_F(CardPropertyTest, GetAndSetReachTheCardsFields) {
    PropertyRegistry::Title().Set(*card, "Title");
    PropertyRegistry::Subtitle().Set(*card, "Sub");
    PropertyRegistry::Description().Set(*card, "Desc");
    PropertyRegistry::Series().Set(*card, "Series");
    PropertyRegistry::SourceUrl().Set(*card, "http://example.org/b.epub");
    PropertyRegistry::Hash().Set(*card, "#1");
    PropertyRegistry::Language().Set(*card, "ru");
    PropertyRegistry::FolderPath().Set(*card, "x/y");
    PropertyRegistry::Progress().Set(*card, 77);
    PropertyRegistry::Genres().Set(*card, Values({"Наука/Физика"}));
    PropertyRegistry::Categories().Set(*card, Values({"Mine"}));
    EXPECT_EQ(card->Title(), "Title");
    EXPECT_EQ(card->Subtitle(), "Sub");
    EXPECT_EQ(card->Description(), "Desc");
    EXPECT_EQ(card->Series(), "Series");
    EXPECT_EQ(card->SourceUrl(), "http://example.org/b.epub");
    EXPECT_EQ(card->HashText(), "#1");
    EXPECT_EQ(card->Language(), "ru");
    EXPECT_EQ(card->FolderPathText(), "x/y");
    EXPECT_EQ(card->Progress(), 77);
    EXPECT_EQ(card->Genres(), Values({"Наука/Физика"}));
    EXPECT_EQ(card->Categories(), Values({"Mine"}));

    // A text field really becomes empty, in contrast to numbers and dates, which fall back to 0
    // and DateTime().
    PropertyRegistry::Title().Set(*card, None);
    EXPECT_EQ(card->Title(), std::nullopt);

    // From here on the direction is reversed: the card is filled directly and the properties only
    // read it.
    card->SetCoverPageImage("images/c.jpg");
    card->SetLastTimeOpened(DateTime(2015, 1, 2));
    card->SetTime(DateTime(2014, 1, 1));
    card->SetDateModified(DateTime(2014, 2, 1));
    EXPECT_EQ(PropertyRegistry::Key().Get(*card), GValue(card->Id()));
    EXPECT_EQ(PropertyRegistry::CoverPageImage().Get(*card), GValue("images/c.jpg"));
    EXPECT_EQ(PropertyRegistry::LastTimeOpened().Get(*card), GValue(DateTime(2015, 1, 2)));
    EXPECT_EQ(PropertyRegistry::TimeLoaded().Get(*card), GValue(DateTime(2014, 1, 1)));
    EXPECT_EQ(PropertyRegistry::TimeModified().Get(*card), GValue(DateTime(2014, 2, 1)));
}

TEST_F(CardPropertyTest, FlagsReadAsZeroOrOne) {
    struct Case {
        const AProperty& property;
        uint32_t flag;
    };
    const Case cases[] = {{PropertyRegistry::IsAvailableOffLine(), ACard::IsAvailableOffLine},
                          {PropertyRegistry::WasUploadedToCloud(), ACard::WasUploadedToCloud},
                          {PropertyRegistry::UnauthorizedBook(), ACard::UnauthorizedBook}};
    for (const auto& c : cases) {
        // Each flag is switched on and off again before the next one, so every reading concerns a
        // single flag. The answers are the integers 1 and 0, not booleans.
        card->SetStatusFlag(c.flag, true);
        EXPECT_EQ(c.property.Get(*card), GValue(1)) << c.property.Key();
        card->SetStatusFlag(c.flag, false);
        EXPECT_EQ(c.property.Get(*card), GValue(0)) << c.property.Key();
    }
}

// ---- The card JSON members

std::string MembersOf(const ABookCard& card, std::initializer_list<const char*> keys) {
    JsonWriter writer;
    // WriteJson adds a member with its key, which is valid only inside an object, so the braces
    // are written around the loop.
    writer.WriteObjectStart();
    // Members appear in the order of the keys asked for, not in registration order, and a property
    // without a value adds nothing.
    for (const char* key : keys) PropertyRegistry::Get(key).WriteJson(writer, card);
    writer.WriteObjectEnd();
    return writer.Text();
}

TEST_F(CardPropertyTest, WritesItsCardJsonMemberOnlyWhenThereIsAValue) {
    // Braces with auto make a std::initializer_list whose array lives as long as the variable, so
    // the same keys can be used for both checks.
    const auto keys = {"d", "T", "P", "A", "p", "G", "N", "t", "a", "c", "UnauthorizedBook", "s"};
    // For "a" the member is left out when the flag is on and written as 0 when it is off, the
    // reverse of "c", which appears only when set.
    card->SetStatusFlag(ACard::IsAvailableOffLine, true);
    EXPECT_EQ(MembersOf(*card, keys), "{}");

    // The title is trimmed to "Hi". The blank subtitle and the empty list of genres count as no
    // value and leave no member.
    card->SetTitle("  Hi ");
    card->SetSubtitle("   ");
    card->SetAuthors(Values({"Doe, John", "Roe, Jane"}));
    card->SetGenres(std::vector<SValue>{});
    card->SetSeriesNumber(3);
    // TimeSpan counts ticks, so the milliseconds of one day are multiplied by the ticks in each.
    // The card's date is one day after the epoch and is written as 86400000.
    card->SetDatePublished(JsonParser::Epoch() + TimeSpan(86'400'000LL * DateTime::TicksPerMillisecond));
    card->SetStatusFlag(ACard::IsAvailableOffLine, false);
    card->SetStatusFlag(ACard::WasUploadedToCloud, true);
    EXPECT_EQ(MembersOf(*card, keys),
              R"({"T":"Hi","P":86400000,"A":["Doe, John","Roe, Jane"],"N":3,"a":0,"c":1})");

    card->SetStatusFlag(ACard::UnauthorizedBook, true);
    // A negative progress is written, while the untouched one above left no member.
    card->SetProgress(-2);
    EXPECT_EQ(MembersOf(*card, {"p", "UnauthorizedBook"}), R"({"p":-2,"UnauthorizedBook":1})");
}

// ---- Folder path values

TEST(PropertyValueJsonTest, ValuesWrittenAsArrayElementsReadBack) {
    struct Case {
        const char* key;
        GValue value;
        CombineKindEnum kind;
        // Kept apart from the written value because a published date does not come back the same:
        // its time of day is lost on writing and 09:00 is put in on reading.
        GValue readBack;
    };
    const Case cases[] = {
        {"T", "Z", CK::Level1, "Z"},
        {"T", "?", CK::Level1, "?"},
        {"T", "quote \" and \\ and </b>", CK::Unique, "quote \" and \\ and </b>"},
        {"S", None, CK::Unique, None},
        {"G", "Детективы/Классические", CK::Unique, "Детективы/Классические"},
        {"N", 60, CK::Level3, 60},
        {"N", -5, CK::None, -5},
        {"a", 1, CK::Unique, 1},
        {"d", DateTime(2014, 11, 1, 12, 0, 30), CK::None, DateTime(2014, 11, 1, 12, 0, 30)},
        // A date goes out as its day; the reader completes a bare day with 09:00.
        {"P", DateTime(2014, 5, 7), CK::Unique, DateTime(2014, 5, 7, 9, 0, 0)},
    };
    // All values go through one writer into one array, so the commas between values of different
    // types are checked as well.
    JsonWriter writer;
    writer.WriteArrayStart();
    for (const auto& c : cases) PropertyRegistry::Get(c.key).WriteValue(writer, c.value, c.kind);
    writer.WriteArrayEnd();

    const std::string text = writer.Text();
    JsonParser parser(text);
    ASSERT_TRUE(parser.ReadArrayStart());
    bool first = true;
    for (const auto& c : cases) {
        // There is no comma before the first element, so the parser steps to the next member only
        // from the second one on.
        if (!first) {
            // Stops the test at once, because after a missing separator every later value would be
            // read from the wrong place.
            ASSERT_TRUE(parser.ReadNextMember()) << text;
        }
        first = false;
        EXPECT_EQ(PropertyRegistry::Get(c.key).ReadValue(parser, c.kind), c.readBack) << c.key << " in " << text;
    }
    // At the end of the array ReadNextMember answers false and leaves the bracket in place, which
    // is why Expect still has to take it.
    EXPECT_FALSE(parser.ReadNextMember());
    parser.Expect(']');
}

TEST(PropertyValueJsonTest, WritesDateGroupKeysAsTexts) {
    JsonWriter writer;
    writer.WriteArrayStart();
    PropertyRegistry::DatePublished().WriteValue(writer, DateTime(2014, 5, 7), CK::Level2);
    // A value that is already a group key passes through as it is, so the date and its key give
    // the same element.
    PropertyRegistry::DatePublished().WriteValue(writer, "2014/5", CK::Level2);
    PropertyRegistry::TimeLoaded().WriteValue(writer, DateTime(2014, 11, 1, 12, 0, 30), CK::Unique);
    writer.WriteArrayEnd();
    EXPECT_EQ(writer.Text(), R"(["2014/5","2014/5","2014/11/01:12:00:30"])");
}

TEST(PropertyValueJsonTest, ReadsTheLow32BitsOfAnInteger) {
    // 4294967301 is 2 to the power of 32 plus 5, so its low 32 bits hold 5. Typed text behaves
    // differently: Normalise gives no value for a number that is too large.
    JsonParser parser("4294967301");
    EXPECT_EQ(PropertyRegistry::SeriesNumber().ReadValue(parser, CK::None), GValue(5));
}

// Group keys of dates go one way only: WriteValue accepts them at Level2, but ReadValue refuses
// that kind.
TEST(PropertyValueJsonTest, DateGroupKeysCannotBeRead) {
    JsonParser parser(R"("2014/5")");
    EXPECT_THROW(PropertyRegistry::DatePublished().ReadValue(parser, CK::Level2), PropertyNotSupportedException);
}

TEST(PropertyValueJsonTest, ReadsADateAsTextOrMilliseconds) {
    JsonParser text(R"("2014/11/01:12:00:30")");
    EXPECT_EQ(PropertyRegistry::LastTimeOpened().ReadValue(text, CK::Unique),
              GValue(DateTime(2014, 11, 1, 12, 0, 30)));
    // Counted from midnight of 1970-01-01 these milliseconds would end at 20:00:30 on that day.
    // The expected 12:00:30 shows that the count starts eight hours earlier, so plain Unix
    // milliseconds would be read with a shift.
    JsonParser number("1414872030000");
    EXPECT_EQ(PropertyRegistry::LastTimeOpened().ReadValue(number, CK::None),
              GValue(DateTime(2014, 11, 1, 12, 0, 30)));
}

// ---- The loose value

TEST(GValueTest, TextFormNamesEveryKindOfValue) {
    EXPECT_EQ(GValue().ToString(), "Undefined");
    EXPECT_EQ(GValue("text").ToString(), "text");
    EXPECT_EQ(GValue("").ToString(), "");
    EXPECT_EQ(GValue(-42).ToString(), "-42");
    // A DateTime turns into its tick count: 63550440030 seconds since the start of year 1, times
    // ten million ticks of 100 nanoseconds. It is not the form in which a property displays a
    // date.
    EXPECT_EQ(GValue(DateTime(2014, 11, 1, 12, 0, 30)).ToString(), "635504400300000000");
    // A list has no text form of its own and gives a fixed word, whatever it contains.
    EXPECT_EQ(GValue(Values({"a"})).ToString(), "Unexpected");
}

TEST(GValueTest, NoneAndTheEmptyTextDiffer) {
    EXPECT_NE(GValue(), GValue(""));
    EXPECT_EQ(GValue::FromText(std::nullopt), GValue());
    EXPECT_EQ(GValue::FromText(""), GValue(""));
    // An empty list reads back as no list, in line with the card fields, although an empty text
    // stays distinct from no text.
    EXPECT_EQ(GValue(Values({})).OptionalValues(), std::nullopt);
    // Text() does not convert: it throws for a number, which ToString would turn into digits. The
    // cast to void marks the result as deliberately unused.
    EXPECT_THROW((void)GValue(3).Text(), std::invalid_argument);
}

}  // namespace
}  // namespace Folionix
