/*
 * Compares the property registry with a table written out by hand, then checks lookup by key,
 * default values, related properties and the lists of known values. The same table feeds a
 * parameterized test, which looks up each row by its key, and a listing test, which compares the
 * sequence of keys, so a newly registered property needs a row at the same place. The known-value
 * tests work on lists that last as long as the process. They therefore mark their texts with a
 * prefix and set the culture that decides the order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/JsonParser.h"
#include "library/cards/ABookCard.h"
#include "library/cards/PropertyRegistry.h"
#include "tests/support/CultureScope.h"

namespace Folionix {
namespace {

using Testing::CultureScope;
using CK = CombineKindEnum;
using SO = SortOrderEnum;

enum class Kind { String, Path, Name, Enum, Integer, Date, Time };

// A dynamic_cast also succeeds for a class derived from the named one, so this asks for at least
// that type, not for exactly that type. The return after the switch serves a value outside the
// enumerators.
bool IsOfKind(const AProperty& property, Kind kind) {
    switch (kind) {
        case Kind::String: return dynamic_cast<const AStringProperty*>(&property) != nullptr;
        case Kind::Path: return dynamic_cast<const APathProperty*>(&property) != nullptr;
        case Kind::Name: return dynamic_cast<const ANameProperty*>(&property) != nullptr;
        case Kind::Enum: return dynamic_cast<const AEnumProperty*>(&property) != nullptr;
        case Kind::Integer: return dynamic_cast<const AIntegerProperty*>(&property) != nullptr;
        case Kind::Date: return dynamic_cast<const ADateProperty*>(&property) != nullptr;
        case Kind::Time: return dynamic_cast<const ATimeProperty*>(&property) != nullptr;
    }
    return false;
}

struct RegisteredProperty {
    const char* key;
    Kind kind;
    const char* nameResourceKey;  // nullptr: none
    // Must hold at least one entry, because the test takes front() to work out whether grouping is
    // expected.
    std::vector<CK> combineKinds;
    // The order counts: vectors compare element by element, so {Descending, Ascending} does not
    // match {Ascending, Descending}.
    std::vector<SO> sortOrders;
    CardinalityEnum cardinality;
    bool isReadOnly;
};

constexpr auto One = CardinalityEnum::Singular;
constexpr auto Many = CardinalityEnum::Multiple;

// The registry as the user interface and the card files know it, in registration order.
const std::vector<RegisteredProperty> kRegistry = {
    {"key", Kind::String, nullptr, {CK::None}, {SO::Ascending}, One, true},
    {"G", Kind::Path, "pr_genres", {CK::Unique}, {SO::Ascending}, Many, false},
    {"C", Kind::Path, "pr_categories", {CK::Unique}, {SO::Ascending}, Many, false},
    {"K", Kind::String, nullptr, {CK::Unique}, {SO::Ascending}, Many, false},
    {"a", Kind::Enum, "pr_availableOffLine", {CK::Unique}, {SO::Descending}, One, true},
    {"c", Kind::Enum, nullptr, {CK::Unique}, {SO::Descending, SO::Ascending}, One, true},
    {"UnauthorizedBook", Kind::Enum, nullptr, {CK::Unique}, {SO::Descending, SO::Ascending}, One, true},
    {"A", Kind::Name, "pr_authors", {CK::Unique, CK::Level1}, {SO::Ascending}, Many, false},
    {"S", Kind::String, "pr_series", {CK::Unique}, {SO::Ascending, SO::Descending}, One, false},
    {"N", Kind::Integer, "pr_seriesNumber", {CK::None}, {SO::Ascending, SO::Descending}, One, false},
    {"T", Kind::String, "pr_title", {CK::Level1}, {SO::Ascending}, One, false},
    {"t", Kind::String, nullptr, {CK::Level1}, {SO::Ascending}, One, false},
    {"D", Kind::String, nullptr, {CK::Level1}, {SO::Ascending}, One, false},
    {"P", Kind::Date, "pr_datePublished", {CK::None}, {SO::Ascending, SO::Descending}, One, false},
    {"U", Kind::String, nullptr, {CK::None}, {SO::Ascending}, One, false},
    {"d", Kind::Time, "pr_timeLoaded", {CK::None}, {SO::Descending, SO::Ascending}, One, true},
    {"dm", Kind::Time, nullptr, {CK::None}, {SO::Descending, SO::Ascending}, One, true},
    {"O", Kind::Time, nullptr, {CK::None}, {SO::Descending, SO::Ascending}, One, true},
    {"H", Kind::String, nullptr, {CK::None}, {SO::Ascending}, One, false},
    {"p", Kind::Integer, nullptr, {CK::None}, {SO::Descending, SO::Ascending}, One, true},
    {"I", Kind::String, nullptr, {CK::None}, {SO::Ascending}, One, true},
    {"L", Kind::String, nullptr, {CK::Unique}, {SO::Ascending}, One, true},
    {"f", Kind::String, nullptr, {CK::Unique}, {SO::Ascending}, One, true},
    {"l", Kind::String, nullptr, {CK::Unique}, {SO::Ascending}, One, true},
    {"s", Kind::Integer, nullptr, {CK::None}, {SO::Descending, SO::Ascending}, One, true},
    {"FP", Kind::String, nullptr, {CK::Unique}, {SO::Ascending}, One, false},
};

// One test instance runs for each row of kRegistry.
class RegistryTest : public ::testing::TestWithParam<RegisteredProperty> {};

TEST_P(RegistryTest, HoldsThePropertyWithItsSettings) {
    const auto& expected = GetParam();
    // Get throws std::out_of_range for an unknown key, so a row whose key is not registered fails
    // here instead of comparing with some other property.
    const AProperty& property = PropertyRegistry::Get(expected.key);
    EXPECT_EQ(property.Key(), expected.key);
    EXPECT_TRUE(IsOfKind(property, expected.kind));
    // A null character pointer cannot be compared as a text, so a missing name is checked against
    // nullopt in its own branch.
    if (expected.nameResourceKey)
        EXPECT_EQ(property.NameResourceKey(), expected.nameResourceKey);
    else
        EXPECT_EQ(property.NameResourceKey(), std::nullopt);
    EXPECT_EQ(property.CombineKinds(), expected.combineKinds);
    EXPECT_EQ(property.SortOrders(), expected.sortOrders);
    EXPECT_EQ(property.Cardinality(), expected.cardinality);
    EXPECT_EQ(property.IsReadOnly(), expected.isReadOnly);
    // Only the first combine kind decides: "A" begins with Unique and expects 1, "N" begins with
    // None and expects 0.
    EXPECT_EQ(property.CanGroup(), expected.combineKinds.front() == CK::None ? 0 : 1);
}

// The keys become part of the test names, which GoogleTest requires to be unique and made of
// letters, digits and underscores. A key with another character would need a different name
// generator. "T" and "t" remain two names because case counts.
INSTANTIATE_TEST_SUITE_P(AllProperties, RegistryTest, ::testing::ValuesIn(kRegistry),
                         [](const auto& info) { return std::string(info.param.key); });

// Both lists are compared whole, so a missing, additional or swapped property fails even when each
// single row passes its own test.
TEST(PropertyRegistryTest, ListsThePropertiesInRegistrationOrder) {
    std::vector<std::string> keys;
    for (const AProperty* property : PropertyRegistry::All()) keys.push_back(property->Key());
    std::vector<std::string> expected;
    for (const auto& row : kRegistry) expected.push_back(row.key);
    EXPECT_EQ(keys, expected);
}

// Comparing addresses proves that Get hands out the very object of the named accessor and not an
// equal one.
TEST(PropertyRegistryTest, KeysAreCaseSensitive) {
    EXPECT_EQ(&PropertyRegistry::Get("T"), &PropertyRegistry::Title());
    EXPECT_EQ(&PropertyRegistry::Get("t"), &PropertyRegistry::Subtitle());
    EXPECT_EQ(&PropertyRegistry::Get("dm"), &PropertyRegistry::TimeModified());
    EXPECT_THROW(PropertyRegistry::Get("X"), std::out_of_range);
    EXPECT_THROW(PropertyRegistry::Get(""), std::out_of_range);
    // Find reports an unknown key with a null pointer, where Get throws. The key differs from the
    // registered "UnauthorizedBook" only in case.
    EXPECT_EQ(PropertyRegistry::Find("unauthorizedbook"), nullptr);
}

TEST(PropertyRegistryTest, CarriesTheDefaultsAndRelatedProperties) {
    EXPECT_EQ(PropertyRegistry::LastTimeOpened().DefaultValue(), GValue(DateTime(2012, 11, 19, 12, 0, 0)));
    // The expected date comes from the parser, so it carries the time of day that the parser gives
    // to a bare day.
    EXPECT_EQ(PropertyRegistry::DatePublished().DefaultValue(), GValue(JsonParser::ParseDate("1000/01/01")));
    EXPECT_EQ(PropertyRegistry::Title().DefaultValue(), GValue());

    // Pointers are compared, so the related properties must be the registry's own objects and
    // stand in this order.
    const std::vector<const AProperty*> seriesNumberRelated = {
        &PropertyRegistry::Series(), &PropertyRegistry::Title(), &PropertyRegistry::Subtitle()};
    EXPECT_EQ(PropertyRegistry::SeriesNumber().RelatedProperties(), seriesNumberRelated);
    EXPECT_EQ(PropertyRegistry::Series().RelatedProperties(),
              std::vector<const AProperty*>{&PropertyRegistry::Authors()});
    EXPECT_TRUE(PropertyRegistry::Title().RelatedProperties().empty());
}

// ---- Known values

// The lists live as long as the process and other tests add to them: look
// only at the texts a test made its own.
std::vector<std::string> KnownWithPrefix(const AStringTypeProperty& property, const std::string& prefix) {
    std::vector<std::string> found;
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test
    // that does not search the whole text. The order of the list is kept.
    for (const auto& text : property.KnownValues())
        if (text.rfind(prefix, 0) == 0) found.push_back(text);
    return found;
}

std::vector<SValue> Values(std::initializer_list<std::string> texts) {
    std::vector<SValue> values;
    for (const auto& text : texts) values.push_back(SValue{text});
    return values;
}

TEST(KnownValuesTest, RegisteringCardsCollectsEachAuthorOnceInCultureOrder) {
    CultureScope culture("en-US");
    auto first = std::make_shared<ABookCard>(nullptr, "first");
    auto second = std::make_shared<ABookCard>(nullptr, "second");
    first->SetAuthors(Values({"KnownA-b", "KnownA-A"}));
    second->SetAuthors(Values({"KnownA-A", "KnownA-c"}));
    first->SetGenres(Values({"KnownG/x"}));
    // The first card brings "KnownA-b" and "KnownA-A", the second "KnownA-A" again and "KnownA-c".
    // Three authors remain, sorted and not in the order of arrival.
    first->RegisterValues();
    second->RegisterValues();
    EXPECT_EQ(KnownWithPrefix(PropertyRegistry::Authors(), "KnownA-"),
              (std::vector<std::string>{"KnownA-A", "KnownA-b", "KnownA-c"}));
    EXPECT_EQ(KnownWithPrefix(PropertyRegistry::Genres(), "KnownG/"), std::vector<std::string>{"KnownG/x"});
}

TEST(KnownValuesTest, ConcurrentAddsKeepTheListSortedAndFreeOfRepeats) {
    CultureScope culture("en-US");
    const AStringTypeProperty& keywords = PropertyRegistry::Keywords();
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&keywords, t] {
            // 7 and 50 have no common factor, so i * 7 runs through all 50 remainders and each
            // thread adds every text once, out of order. Thread 0 begins 0, 7, 14 and thread 1
            // begins 1, 8, 15. The 200 adds must leave 50 entries.
            for (int i = 0; i < 50; ++i) keywords.AddKnownValue("KnownK-" + std::to_string((i * 7 + t) % 50));
        });
    // All threads have finished before the list is read, so the checks see its final state.
    for (auto& thread : threads) thread.join();
    const auto known = KnownWithPrefix(keywords, "KnownK-");
    EXPECT_EQ(known.size(), 50u);
    // is_sorted accepts equal neighbours, so a repeated text shows in the count above and not
    // here.
    EXPECT_TRUE(std::is_sorted(known.begin(), known.end(), [](const std::string& a, const std::string& b) {
        return Text::CompareCulture(a, b) < 0;
    }));
}

}  // namespace
}  // namespace Folionix
