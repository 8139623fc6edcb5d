/*
 * Builds an AppEnvironment over a temporary folder and a manual scheduler and makes it the current
 * one until the destructor puts the earlier one back. The shorter constructors delegate to the
 * last one, which shares InstallNew with ReopenSettings; the two differ in the settings store they
 * pass and in whether the replaced environment is kept.
 */
#include "tests/support/TestEnvironment.h"

#include <stdexcept>

#include "foundation/Settings.h"

namespace Folionix::Testing {

TestEnvironment::TestEnvironment() : TestEnvironment(Options{}) {}

TestEnvironment::TestEnvironment(Options options) : TestEnvironment(std::move(options), nullptr) {}

TestEnvironment::TestEnvironment(Options options, std::shared_ptr<IClock> clock)
    : options_(std::move(options)), clock_(std::move(clock)), scheduler_(std::make_shared<ManualScheduler>(options_.start)) {
    auto settings = options_.persistentSettings
                        ? std::make_shared<SettingsStore>(folder_.Path() / "data" / "settings")
                        : std::make_shared<SettingsStore>();
    // Only this first installation fills previous_. ReopenSettings passes null, or the destructor
    // would restore one of this object's own environments.
    InstallNew(std::move(settings), &previous_);
    // The static call names no environment, so it has to follow the installation.
    if (!options_.firstRun) Settings::SetBool("application_initialized", true, false);
}

TestEnvironment::~TestEnvironment() { AppEnvironment::Install(std::move(previous_)); }

void TestEnvironment::InstallNew(std::shared_ptr<SettingsStore> settings, std::shared_ptr<AppEnvironment>* replaced) {
    AppEnvironment::Options options;
    options.dataFolder = folder_.Path() / "data";
    options.packageFolder = options_.packageFolder;
    options.scheduler = scheduler_;
    // Without a given clock the scheduler is the clock, so advancing it moves the time that the
    // engine reads.
    options.clock = clock_ ? clock_ : std::shared_ptr<IClock>(scheduler_);
    options.settings = std::move(settings);
    environment_ = std::make_shared<AppEnvironment>(std::move(options));
    auto before = AppEnvironment::Install(environment_);
    if (replaced) *replaced = std::move(before);
}

void TestEnvironment::MakeCurrent() const { AppEnvironment::Install(environment_); }

void TestEnvironment::ReopenSettings() {
    if (!options_.persistentSettings) throw std::logic_error("The test environment's settings are kept in memory");
    // The folder comes from the environment about to be replaced. References obtained earlier from
    // Settings() or Environment() still mean that old one.
    InstallNew(std::make_shared<SettingsStore>(environment_->Settings().Folder()), nullptr);
}

}  // namespace Folionix::Testing
