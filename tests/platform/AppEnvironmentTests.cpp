/*
 * Checks where the app environment finds its folders and how test environments take each other's
 * place. Folder lookups go from explicit options to environment variables to a default, and the
 * tests remove one source at a time to uncover the next. Variables belong to the whole process, so
 * a scoped helper records and restores them. The current environment is shared as well, and nested
 * ones must hand it back in reverse order.
 */
#include "platform/AppEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "platform/SettingsStore.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestEnvironment.h"

namespace Folionix {
namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedVariables {
public:
    // Passing no value removes the variable, which differs from setting it to an empty text.
    void Set(const char* name, const std::optional<std::string>& value) {
        // Saves the value just once per name. When a test sets the same variable twice, the second
        // call would otherwise record the test's own value as the old one.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // Copied into a string because the pointer from getenv may become invalid once setenv
            // or unsetenv runs.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // In the tests below this object is declared after the temporary folder, so it is destroyed
    // first and the variables are back before the folder object goes.
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Leaves the data and package folders unset, so the lookup under test decides them. Each call
// makes a new scheduler and settings store, so environments share neither.
AppEnvironment::Options Quiet() {
    AppEnvironment::Options options;
    options.scheduler = std::make_shared<ManualScheduler>();
    options.settings = std::make_shared<SettingsStore>();
    return options;
}

// All three variables are set at the start, so each result proves precedence and not just that a
// source is read.
TEST(AppEnvironmentTest, TheDataFolderComesFromOptionsThenVariablesThenHome) {
    Testing::TempFolder temp;
    ScopedVariables variables;
    variables.Set("FOLIONIX_DATA_DIR", (temp / "variable").string());
    variables.Set("XDG_DATA_HOME", (temp / "xdg").string());
    variables.Set("HOME", (temp / "home").string());

    auto options = Quiet();
    options.dataFolder = temp / "option";
    EXPECT_EQ(AppEnvironment(options).DataFolder(), temp / "option");
    EXPECT_EQ(AppEnvironment(Quiet()).DataFolder(), temp / "variable");
    variables.Set("FOLIONIX_DATA_DIR", std::nullopt);
    EXPECT_EQ(AppEnvironment(Quiet()).DataFolder(), temp / "xdg" / "folionix");
    // An empty variable counts as unset, and the lookup moves on to HOME.
    variables.Set("XDG_DATA_HOME", "");
    AppEnvironment fromHome(Quiet());
    EXPECT_EQ(fromHome.DataFolder(), temp / "home" / ".local" / "share" / "folionix");
    EXPECT_EQ(fromHome.LocalFolder(), fromHome.DataFolder() / "local");
    // Constructing the environment is enough to create the local folder.
    EXPECT_TRUE(std::filesystem::is_directory(fromHome.LocalFolder()));
}

TEST(AppEnvironmentTest, ThePackageFolderComesFromOptionsThenTheVariableThenTheBuild) {
    Testing::TempFolder temp;
    ScopedVariables variables;
    // Keeps the folders that construction creates inside the temporary folder, since Quiet sets no
    // data folder.
    variables.Set("FOLIONIX_DATA_DIR", temp.Path().string());
    variables.Set("FOLIONIX_PACKAGE_DIR", (temp / "package").string());
    auto options = Quiet();
    options.packageFolder = temp / "option";
    EXPECT_EQ(AppEnvironment(options).PackageFolder(), temp / "option");
    EXPECT_EQ(AppEnvironment(Quiet()).PackageFolder(), temp / "package");
    variables.Set("FOLIONIX_PACKAGE_DIR", std::nullopt);
    EXPECT_EQ(AppEnvironment(Quiet()).PackageFolder().filename(), "package");
}

TEST(AppEnvironmentTest, TheDefaultSettingsStoreKeepsItsFilesInTheDataFolder) {
    Testing::TempFolder temp;
    // Quiet is not used here because it brings its own settings store, and the default one is
    // under test.
    AppEnvironment::Options options;
    options.dataFolder = temp.Path();
    options.scheduler = std::make_shared<ManualScheduler>();
    AppEnvironment environment(options);
    EXPECT_EQ(environment.Settings().Folder(), temp / "settings");
    environment.Settings().Set(SettingsStore::Container::Local, "k", true);
    // The file must exist as soon as Set returns; the manual scheduler is not advanced in between.
    EXPECT_TRUE(std::filesystem::exists(temp / "settings" / SettingsStore::LocalFileName));
}

TEST(TestEnvironmentTest, InstallsItsEnvironmentAndRestoresThePreviousOne) {
    Testing::TestEnvironment outer;
    EXPECT_EQ(&AppEnvironment::Current(), &outer.Environment());
    std::filesystem::path innerData;
    {
        Testing::TestEnvironment::Options options;
        options.persistentSettings = true;
        Testing::TestEnvironment inner(options);
        // Remembered as a copy, because the inner environment is gone when the check after the
        // block needs the path.
        innerData = inner.DataFolder();
        EXPECT_EQ(&AppEnvironment::Current(), &inner.Environment());
        // The cast makes both sides pointers to the same base type, so the comparison shows that
        // clock and scheduler are one object.
        EXPECT_EQ(&AppEnvironment::Current().Clock(), static_cast<IClock*>(&inner.Scheduler()));
        EXPECT_EQ(AppEnvironment::Current().Clock().Now(), DateTime(2014, 11, 1, 12, 0, 0));
        inner.Settings().Set(SettingsStore::Container::Local, "k", std::string("v"));
        // The value has to come back after reopening, which is why this environment asks for
        // persistent settings. Reopening must also leave the same environment installed.
        inner.ReopenSettings();
        EXPECT_EQ(&AppEnvironment::Current(), &inner.Environment());
        EXPECT_EQ(inner.Settings().Get(SettingsStore::Container::Local, "k"), SettingsStore::Value(std::string("v")));
    }
    EXPECT_EQ(&AppEnvironment::Current(), &outer.Environment());
    EXPECT_FALSE(std::filesystem::exists(innerData));
    EXPECT_FALSE(outer.Settings().IsPersistent());
}

}  // namespace
}  // namespace Folionix
