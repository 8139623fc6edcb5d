#pragma once

#include <filesystem>
#include <memory>

#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/Task.h"

namespace Folionix {

class SettingsStore;

// What the platform gives the engine process-wide: the scheduler its work
// continues on, the clock, the app's local data folder ("ms-appdata:///local/"),
// the app package folder ("ms-appx:///") and the settings store. The host sets
// it up once before the first script call; tests install their own (a manual
// scheduler, a temporary data folder) and restore the previous one afterwards.
// Reading it is thread-safe; installing it is not and happens while no engine
// work runs.
class AppEnvironment {
public:
    struct Options {
        std::filesystem::path dataFolder;     // empty: $FOLIONIX_DATA_DIR, else $XDG_DATA_HOME/folionix, else ~/.local/share/folionix
        std::filesystem::path localFolder;    // empty: the data folder's "local"
        std::filesystem::path packageFolder;  // empty: $FOLIONIX_PACKAGE_DIR, else the assets folder of the build
        std::shared_ptr<IScheduler> scheduler;  // none: a thread pool
        std::shared_ptr<IClock> clock;          // none: the system clock
        std::shared_ptr<SettingsStore> settings;  // none: persisted in the data folder's "settings"
    };

    explicit AppEnvironment(Options options);

    // The installed environment; made with default options on first use when none was installed.
    static AppEnvironment& Current();
    // Installs an environment and answers the one it replaces (possibly none).
    static std::shared_ptr<AppEnvironment> Install(std::shared_ptr<AppEnvironment> environment);

    IScheduler& Scheduler() const { return *scheduler_; }
    IClock& Clock() const { return *clock_; }
    const std::shared_ptr<IScheduler>& SchedulerPtr() const { return scheduler_; }
    // The data folder holds "local" (the app's local folder, unless one was
    // given) and "settings".
    const std::filesystem::path& DataFolder() const { return dataFolder_; }
    const std::filesystem::path& LocalFolder() const { return localFolder_; }
    const std::filesystem::path& PackageFolder() const { return packageFolder_; }
    SettingsStore& Settings() const { return *settings_; }
    const std::shared_ptr<SettingsStore>& SettingsPtr() const { return settings_; }
    const std::shared_ptr<IClock>& ClockPtr() const { return clock_; }

private:
    std::shared_ptr<IScheduler> scheduler_;
    std::shared_ptr<IClock> clock_;
    std::filesystem::path dataFolder_;
    std::filesystem::path localFolder_;
    std::filesystem::path packageFolder_;
    std::shared_ptr<SettingsStore> settings_;
};

// Continues the calling coroutine on the engine's pool. Script members whose
// work can take long (a file read or digest, a conversion, a search, a
// rendering, a synthesis, a transfer) begin with it, so that the interface
// thread that called them answers at once and stays free for the page.
inline auto SwitchToPool() { return SwitchTo(AppEnvironment::Current().Scheduler()); }

}  // namespace Folionix
