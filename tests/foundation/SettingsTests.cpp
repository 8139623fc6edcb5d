/*
 * Checks how Settings reads and writes typed values in the local and roaming containers, and how
 * it settles the install id between them. Tests act through Settings and look at the store
 * directly, since a read through Settings cannot tell a missing key from one holding the default.
 * A value equal to its default is not kept, and the text "null" means no value. The install id is
 * made once, stored in both containers and brought into line when they differ.
 */
#include "foundation/Settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/SettingsStore.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

using Container = SettingsStore::Container;
using Value = SettingsStore::Value;

class SettingsTest : public ::testing::Test {
protected:
    // Goes past Settings, so an absent key shows up as nullopt and not as some default.
    std::optional<Value> Stored(std::string_view key, Container container = Container::Local) const {
        return env_.Settings().Get(container, key);
    }
    // Can plant a value of any type under a key, or an id in just one container, which the tests
    // of mismatched types and of id settling need.
    void Store(std::string_view key, Value value, Container container = Container::Local) {
        env_.Settings().Set(container, key, std::move(value));
    }

    Testing::TestEnvironment env_;
};

// One write and what it leaves in the store: the key holds the value, or is
// gone when the value is the default or none.
struct WriteCase {
    const char* name;
    // Kept as a function because the cases are built before the fixture has set up its store; the
    // test runs it once the store is there.
    std::function<void()> write;
    std::optional<Value> stored;
};

class SettingsWriteTest : public SettingsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingsWriteTest, AValueEqualToItsDefaultRemovesTheKey) {
    // Something must be stored beforehand, so that an absent key afterwards proves a removal and
    // not merely that nothing was written.
    Store("k", std::string("earlier"));
    GetParam().write();
    EXPECT_EQ(Stored("k"), GetParam().stored);
}

// The comparison with the default is exact, so "X" is stored over the default "x". An empty string
// is a real value and is stored, whereas "null" removes the key whatever the default is.
INSTANTIATE_TEST_SUITE_P(
    Writes, SettingsWriteTest,
    ::testing::Values(
        WriteCase{"BoolAtDefault", [] { Settings::SetBool("k", true, true); }, std::nullopt},
        WriteCase{"BoolOffDefault", [] { Settings::SetBool("k", false, true); }, Value(false)},
        WriteCase{"LongAtDefault", [] { Settings::SetLong("k", 0, 0); }, std::nullopt},
        WriteCase{"LongOffDefault", [] { Settings::SetLong("k", -5, 0); }, Value(int64_t(-5))},
        WriteCase{"StringAtDefault", [] { Settings::SetString("k", "x", "x"); }, std::nullopt},
        WriteCase{"StringNull", [] { Settings::SetString("k", "null", "x"); }, std::nullopt},
        WriteCase{"StringNullDefaultNull", [] { Settings::SetString("k", "null", "null"); }, std::nullopt},
        WriteCase{"StringOffDefault", [] { Settings::SetString("k", "y", "x"); }, Value(std::string("y"))},
        WriteCase{"StringCaseDiffers", [] { Settings::SetString("k", "X", "x"); }, Value(std::string("X"))},
        WriteCase{"EmptyStringOverNullDefault", [] { Settings::SetString("k", "", "null"); }, Value(std::string())}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ReadsAnswerTheDefaultForAMissingKeyOrAnotherType) {
    Settings::SetBool("flag", true, true);
    EXPECT_TRUE(Settings::GetBool("flag", true));
    Settings::SetBool("flag", false, true);
    EXPECT_FALSE(Settings::GetBool("flag", true));

    Settings::SetLong("n", 0, 0);
    // Writing 0 with default 0 removed the key, so this read answers with its own default, 5. A
    // reader and a writer that disagree on the default will therefore disagree on the value.
    EXPECT_EQ(Settings::GetLong("n", 5), 5);
    Store("n", std::string("12"));
    // The stored text "12" is not converted to a number; a value of another type counts as
    // missing.
    EXPECT_EQ(Settings::GetLong("n", 5), 5);
    EXPECT_EQ(Settings::GetBool("n", true), true);  // no type-mismatch error
    EXPECT_EQ(Settings::GetString("n", "d"), "12");

    Store("b", true);
    EXPECT_EQ(Settings::GetString("b", "d"), "d");
    // With "null" as the default the answer is an empty string, not the text "null".
    EXPECT_EQ(Settings::GetString("b", "null"), "");
    EXPECT_EQ(Settings::GetLong("b", 7), 7);

    EXPECT_EQ(Settings::GetString("missing", "null"), "");
    EXPECT_EQ(Settings::GetString("missing", "fallback"), "fallback");
    Settings::SetLong("big", INT64_MIN, 0);
    EXPECT_EQ(Settings::GetLong("big", 0), INT64_MIN);
}

TEST_F(SettingsTest, RoamingStringsLiveInTheirOwnContainer) {
    Settings::SetRoamingString("userDebug", "on");
    EXPECT_EQ(Stored("userDebug", Container::Roaming), Value(std::string("on")));
    EXPECT_EQ(Stored("userDebug"), std::nullopt);
    EXPECT_EQ(Settings::GetRoamingString("userDebug", "off"), "on");
    // The local read does not fall back to the roaming container, even though the key exists
    // there.
    EXPECT_EQ(Settings::GetString("userDebug", "off"), "off");
    Settings::SetRoamingString("userDebug", "");  // no default: kept as it is
    EXPECT_EQ(Stored("userDebug", Container::Roaming), Value(std::string()));
    Settings::SetRoamingString("userDebug", "null");
    EXPECT_EQ(Stored("userDebug", Container::Roaming), std::nullopt);
    EXPECT_EQ(Settings::GetRoamingString("userDebug", "null"), "");
}

TEST_F(SettingsTest, AKeyIsRequired) {
    // The text "null" counts as no key, just like the empty string, and reads are refused as well
    // as writes.
    EXPECT_THROW(Settings::GetString("null", "x"), std::invalid_argument);
    EXPECT_THROW(Settings::SetBool("", true, false), std::invalid_argument);
}

TEST(SettingsPersistenceTest, ValuesSurviveARestart) {
    Testing::TestEnvironment::Options options;
    // The values have to outlive the store object, because ReopenSettings opens it anew.
    options.persistentSettings = true;
    Testing::TestEnvironment env(options);
    Settings::SetString("ArchiveFolderName", "LibraryFolder", "null");
    Settings::SetBool("application_isSynchronizationEnabled", true, false);
    // This number does not fit in 32 bits, so it also shows that the full width is kept across the
    // restart.
    Settings::SetLong("application_syncTime", 635503104000000000, 0);
    Settings::SetRoamingString("user", "id");
    env.ReopenSettings();
    EXPECT_EQ(Settings::GetString("ArchiveFolderName", "null"), "LibraryFolder");
    EXPECT_TRUE(Settings::GetBool("application_isSynchronizationEnabled", false));
    EXPECT_EQ(Settings::GetLong("application_syncTime", 0), 635503104000000000);
    EXPECT_EQ(Settings::GetRoamingString("user", ""), "id");
}

// An empty text does not pass, so a piece cut from too short an id cannot slip through.
bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}
bool IsLowerHex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(SettingsTest, TheFirstInstallIdIsMadeFromTheClockAndAGuidAndKeptInBothContainers) {
    std::string id = Settings::GetInstallId();
    // The stamp with its slash takes 17 characters and the GUID 36, which makes 53.
    ASSERT_EQ(id.size(), 53u) << id;
    EXPECT_EQ(id.substr(0, 17), "2014.11.01:12:00/");
    // This is a view into id, so id must stay alive and unchanged while guid is used.
    std::string_view guid = std::string_view(id).substr(17);
    for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(guid[dash], '-') << id;
    // Pairs of start and length for the five groups of 8, 4, 4, 4 and 12 digits between the
    // dashes; upper-case digits would fail.
    for (auto [start, length] : {std::pair{0, 8}, {9, 4}, {14, 4}, {19, 4}, {24, 12}})
        EXPECT_TRUE(IsLowerHex(guid.substr(start, length))) << id;
    EXPECT_EQ(guid[14], '4');                               // version 4
    EXPECT_NE(std::string_view("89ab").find(guid[19]), std::string_view::npos);  // variant 1
    EXPECT_EQ(Stored("user"), Value(id));
    EXPECT_EQ(Stored("user", Container::Roaming), Value(id));
    // A second call must return the stored id and not make a new one.
    EXPECT_EQ(Settings::GetInstallId(), id);
    EXPECT_TRUE(IsDigits(id.substr(0, 4)));
}

TEST_F(SettingsTest, TwoInstallIdsDiffer) {
    // Both ids are made at the same clock minute, so the difference has to come from the GUID.
    EXPECT_NE(Settings::MakeInstallId(), Settings::MakeInstallId());
}

struct InstallIdCase {
    const char* name;
    const char* local;    // nullptr: absent
    const char* roaming;  // nullptr: absent
    const char* expected;
};

class InstallIdSettlingTest : public SettingsTest, public ::testing::WithParamInterface<InstallIdCase> {};

TEST_P(InstallIdSettlingTest, BothContainersEndWithTheSameId) {
    const auto& c = GetParam();
    // A null pointer leaves the key out altogether, which is a different case from storing an
    // empty string.
    if (c.local) Store("user", std::string(c.local));
    if (c.roaming) Store("user", std::string(c.roaming), Container::Roaming);
    // This call has to come before the two checks below, as it is what writes the chosen id to
    // both containers.
    EXPECT_EQ(Settings::GetInstallId(), c.expected);
    EXPECT_EQ(Stored("user"), Value(std::string(c.expected)));
    EXPECT_EQ(Stored("user", Container::Roaming), Value(std::string(c.expected)));
}

// When the two ids differ, the one that sorts first wins. The stamp leads with the year, so that
// is the older id: "2014.01.01" beats "2015.01.01" from either container. With equal stamps the
// rest decides, and "Bcd" beats "abc" because B has the lower character code. An empty local id
// counts as absent; compared as text it would sort first and win.
INSTANTIATE_TEST_SUITE_P(
    Ids, InstallIdSettlingTest,
    ::testing::Values(
        InstallIdCase{"LocalOnly", "2014.11.01:12:00/local", nullptr, "2014.11.01:12:00/local"},
        InstallIdCase{"RoamingOnly", nullptr, "2014.11.01:12:00/roaming", "2014.11.01:12:00/roaming"},
        InstallIdCase{"EmptyLocal", "", "2014.11.01:12:00/roaming", "2014.11.01:12:00/roaming"},
        InstallIdCase{"Equal", "2014.11.01:12:00/same", "2014.11.01:12:00/same", "2014.11.01:12:00/same"},
        InstallIdCase{"RoamingFirst", "2015.01.01:00:00/b", "2014.01.01:00:00/a", "2014.01.01:00:00/a"},
        InstallIdCase{"LocalFirst", "2014.01.01:00:00/a", "2015.01.01:00:00/b", "2014.01.01:00:00/a"},
        // Ordinal, not by culture: upper-case letters come before lower-case ones.
        InstallIdCase{"OrdinalOrder", "2014.11.01:12:00/abc", "2014.11.01:12:00/Bcd", "2014.11.01:12:00/Bcd"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Folionix
