/*
 * Checks a store of typed values in two containers, kept in memory and, when it is given a folder,
 * saved to files there. The usual path is to write through one store and read through a second one
 * opened on the same folder, so that the answer can only have come from disk. Other tests put
 * damaged text or a folder in the file's place, or make single file operations fail, and then
 * compare what the store answers with what the file holds.
 */
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestData.h"

namespace Folionix {
namespace {

using Container = SettingsStore::Container;
using Testing::ReadFileBytes;
using Testing::TempFolder;
using Value = SettingsStore::Value;

// Googletest builds a new fixture for each test, so no two share a temporary folder. The settings
// folder inside it is only named here, not created: a test that puts something there itself must
// create it first.
class SettingsStoreTest : public ::testing::Test {
protected:
    std::filesystem::path Folder() const { return temp_ / "settings"; }
    std::filesystem::path LocalFile() const { return Folder() / SettingsStore::LocalFileName; }

    TempFolder temp_;
};

TEST_F(SettingsStoreTest, ValuesOfEveryTypeSurviveAReopenedStore) {
    // Used as key and as value. The backslash before x41 is a real character: if it were saved
    // unescaped, it could be read back as the letter A. The zero byte is appended separately,
    // since a literal would end there on its way into the string.
    const std::string awkward = std::string("tab\there\nline\r\\x41 \x01\x7f") + std::string(1, '\0') + "Привет";
    {
        SettingsStore store(Folder());
        store.Set(Container::Local, "text", std::string("value"));
        store.Set(Container::Local, "flag", true);
        store.Set(Container::Local, "off", false);
        // The two ends of the range; the lowest value has no positive counterpart, so it cannot be
        // read as digits and then negated.
        store.Set(Container::Local, "big", int64_t(INT64_MIN));
        store.Set(Container::Local, "max", int64_t(INT64_MAX));
        store.Set(Container::Local, awkward, awkward);
        store.Set(Container::Local, "empty", std::string());
        store.Set(Container::Roaming, "user", std::string("2014.11.01:12:00/x"));
        store.Set(Container::Local, "gone", std::string("soon"));
        EXPECT_TRUE(store.Remove(Container::Local, "gone"));
        // The result tells whether the key was there, so the second removal answers false.
        EXPECT_FALSE(store.Remove(Container::Local, "gone"));
    }
    SettingsStore reopened(Folder());
    SettingsStore::Values local{{"text", Value(std::string("value"))}, {"flag", Value(true)},
                                {"off", Value(false)},         {"big", Value(int64_t(INT64_MIN))},
                                {"max", Value(int64_t(INT64_MAX))}, {awkward, Value(awkward)},
                                {"empty", Value(std::string())}};
    EXPECT_EQ(reopened.Snapshot(Container::Local), local);
    EXPECT_EQ(reopened.Snapshot(Container::Roaming),
              (SettingsStore::Values{{"user", Value(std::string("2014.11.01:12:00/x"))}}));
}

TEST_F(SettingsStoreTest, AnOverrideIsAnsweredForTheRunAndNeverSaved) {
    {
        SettingsStore store(Folder());
        store.Set(Container::Local, "cloud_clientId", std::string("from the file"));
        store.Override("cloud_clientId", std::string("for this run"));
        EXPECT_EQ(store.Get(Container::Local, "cloud_clientId"), Value(std::string("for this run")));
        // The override answers for the local container only.
        EXPECT_EQ(store.Get(Container::Roaming, "cloud_clientId"), std::nullopt);
        // A write goes to the file; the run still sees its override.
        store.Set(Container::Local, "cloud_clientId", std::string("written"));
        EXPECT_EQ(store.Get(Container::Local, "cloud_clientId"), Value(std::string("for this run")));
    }
    SettingsStore reopened(Folder());
    // The new store has no override, so it shows what the write put in the file.
    EXPECT_EQ(reopened.Get(Container::Local, "cloud_clientId"), Value(std::string("written")));
}

TEST_F(SettingsStoreTest, AnInMemoryStoreWritesNoFiles) {
    SettingsStore store;
    store.Set(Container::Local, "a", std::string("b"));
    EXPECT_EQ(store.Get(Container::Local, "a"), Value(std::string("b")));
    EXPECT_EQ(store.Get(Container::Roaming, "a"), std::nullopt);
    EXPECT_FALSE(store.IsPersistent());
    EXPECT_TRUE(std::filesystem::is_empty(temp_.Path()));
}

// Every prefix of a valid file, and files damaged in other ways, give an
// empty container; the damaged file is kept aside.
TEST_F(SettingsStoreTest, ADamagedFileGivesAnEmptyContainerAndIsKeptAside) {
    SettingsStore::Values values{{"a", Value(std::string("x\ty"))}, {"b", Value(true)}, {"c", Value(int64_t(-7))},
                                 {"d", Value(0.1)}, {"e", Value(-1e300)}};
    const std::string valid = SettingsStore::Serialize(values);
    // The undamaged text must parse first, or the failures below would prove nothing. The doubles
    // are compared with ==, so their text has to carry them exactly.
    ASSERT_EQ(SettingsStore::Parse(valid), values);
    std::vector<std::string> damaged;
    // Lengths run from 0 to one less than the whole, so the empty file is included and the valid
    // one is not.
    for (size_t length = 0; length < valid.size(); ++length) damaged.push_back(valid.substr(0, length));
    // Each text breaks the format in its own way: another number in the header, an unknown type
    // letter, an unknown or cut-off escape, a flag that is not a known word, an integer past 64
    // bits, characters after a number or none at all, no tab after the type letter, text after the
    // end line, and a byte-order mark before the header.
    for (const char* text : {"FolionixSettings 2\nend\n", "FolionixSettings 1\nx\ta\tb\nend\n",
                             "FolionixSettings 1\ns\ta\\q\tb\nend\n", "FolionixSettings 1\ns\ta\\x4\nend\n",
                             "FolionixSettings 1\nb\ta\tyes\nend\n", "FolionixSettings 1\ni\ta\t99999999999999999999\nend\n",
                             "FolionixSettings 1\ni\ta\t12x\nend\n", "FolionixSettings 1\ni\ta\t\nend\n",
                             "FolionixSettings 1\nd\ta\t1.5x\nend\n", "FolionixSettings 1\nd\ta\t\nend\n",
                             "FolionixSettings 1\nsa\tb\nend\n", "FolionixSettings 1\nend\nmore\n",
                             "\xef\xbb\xbf" "FolionixSettings 1\nend\n"})
        damaged.push_back(text);
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        std::filesystem::create_directories(Folder());
        FileSystem::WriteFileAtomic(LocalFile(), text);
        // Opening the store is what reads the file and moves it aside; the checks below look at
        // the result.
        SettingsStore store(Folder());
        EXPECT_TRUE(store.Snapshot(Container::Local).empty());
        auto aside = LocalFile();
        // += extends the file name itself, where / would add another path component.
        aside += ".bad";
        EXPECT_EQ(ReadFileBytes(aside), text);
        EXPECT_FALSE(std::filesystem::exists(LocalFile()));
        // The store goes on working over the damaged file.
        store.Set(Container::Local, "k", std::string("v"));
        EXPECT_EQ(SettingsStore(Folder()).Get(Container::Local, "k"), Value(std::string("v")));
        // The copy kept aside stays, so the next round also shows that newly damaged text replaces
        // an older copy.
        std::filesystem::remove(LocalFile());
    }
}

TEST_F(SettingsStoreTest, AFailedSaveLeavesTheContainerAndTheFileUnchanged) {
    SettingsStore store(Folder());
    store.Set(Container::Local, "a", std::string("old"));
    for (auto failing : {FileOperation::Write, FileOperation::Flush, FileOperation::Rename}) {
        // The hook fails just the one chosen step; a default error_code lets the others go ahead.
        auto previous = FileSystem::SetFaultHook([failing](FileOperation operation, const std::filesystem::path&) {
            return operation == failing ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
        });
        EXPECT_THROW(store.Set(Container::Local, "a", std::string("new")), std::filesystem::filesystem_error);
        EXPECT_THROW(store.Remove(Container::Local, "a"), std::filesystem::filesystem_error);
        // Restored before the checks, which open a store of their own. EXPECT_THROW does not leave
        // the test on failure, so this line is reached either way.
        FileSystem::SetFaultHook(previous);
        // Memory and file must agree on the old value: a change that could not be saved must not
        // show in the running store either.
        EXPECT_EQ(store.Get(Container::Local, "a"), Value(std::string("old")));
        EXPECT_EQ(SettingsStore(Folder()).Get(Container::Local, "a"), Value(std::string("old")));
    }
}

TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsAnError) {
    std::filesystem::create_directories(LocalFile());  // a folder where the file should be
    // Unlike damaged text, a file that cannot be read does not count as an empty container: the
    // constructor throws, and no store exists that could save over it.
    EXPECT_THROW(SettingsStore store(Folder()), std::filesystem::filesystem_error);
}

TEST_F(SettingsStoreTest, ConcurrentWritersLoseNoValue) {
    SettingsStore store(Folder());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&store, t] {
            // Four threads with 25 keys each make 100 different keys, so any lost update lowers
            // the count.
            for (int i = 0; i < 25; ++i)
                store.Set(Container::Local, "k" + std::to_string(t) + "_" + std::to_string(i), int64_t(i));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.Snapshot(Container::Local).size(), 100u);
    // The file is checked as well: a save of an older state that finished last would leave fewer
    // values on disk than in memory.
    EXPECT_EQ(SettingsStore(Folder()).Snapshot(Container::Local).size(), 100u);
}

}  // namespace
}  // namespace Folionix
