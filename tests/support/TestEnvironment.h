#pragma once

#include <filesystem>
#include <memory>

#include "platform/AppEnvironment.h"
#include "platform/DateTime.h"
#include "platform/Scheduler.h"
#include "platform/SettingsStore.h"
#include "platform/Task.h"
#include "tests/support/TempFolder.h"

namespace Folionix::Testing {

// Installs an AppEnvironment for one test: a ManualScheduler (also the clock),
// a fresh temporary data folder (its "local" folder is the app's local folder)
// and a fresh settings store; the destructor puts the previous environment
// back and removes the folder. Use one per test, for example as a fixture
// member:
//
//   Testing::TestEnvironment env;
//   auto task = SomethingAsync();
//   env.Scheduler().AdvanceBy(std::chrono::seconds(15));
//   auto result = env.Run(task);
class TestEnvironment {
public:
    struct Options {
        DateTime start = DateTime(2014, 11, 1, 12, 0, 0);  // the clock's first reading
        bool persistentSettings = false;   // true: the store keeps its files in DataFolder()/"settings"
        std::filesystem::path packageFolder{};  // empty: the build's assets folder
        // false: the app has started before ("application_initialized" is
        // set), so a library's first load adds no starter book.
        bool firstRun = false;
    };

    TestEnvironment();
    explicit TestEnvironment(Options options);
    // The engine reads the given clock instead of the scheduler's virtual
    // one (two environments that stand for two devices can share one); the
    // request delays still run on the scheduler.
    TestEnvironment(Options options, std::shared_ptr<IClock> clock);
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    ManualScheduler& Scheduler() const { return *scheduler_; }
    const std::shared_ptr<ManualScheduler>& SchedulerPtr() const { return scheduler_; }
    AppEnvironment& Environment() const { return *environment_; }
    SettingsStore& Settings() const { return environment_->Settings(); }
    const std::filesystem::path& DataFolder() const { return environment_->DataFolder(); }
    const std::filesystem::path& LocalFolder() const { return environment_->LocalFolder(); }

    // Runs the scheduler's ready work until the task is done and answers its
    // result (see RunUntilDone).
    template <typename T>
    decltype(auto) Run(const Task<T>& task) const {
        return RunUntilDone(*scheduler_, task);
    }

    // Installs a new environment over the same folders and scheduler whose
    // settings store is read again from its files, as after a restart of the
    // app. Requires persistentSettings.
    void ReopenSettings();

    // Installs this environment again over whichever is current (tests that
    // stand for two devices switch between theirs); the destructor still
    // puts back the one that was current at construction.
    void MakeCurrent() const;

private:
    void InstallNew(std::shared_ptr<SettingsStore> settings, std::shared_ptr<AppEnvironment>* replaced);

    Options options_;
    std::shared_ptr<IClock> clock_;
    TempFolder folder_;
    std::shared_ptr<ManualScheduler> scheduler_;
    std::shared_ptr<AppEnvironment> environment_;
    std::shared_ptr<AppEnvironment> previous_;
};

}  // namespace Folionix::Testing
