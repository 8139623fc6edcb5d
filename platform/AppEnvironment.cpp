/*
 * Settles the process's folders, scheduler, clock and settings store, filling in a default for
 * each option left empty, and keeps the environment in force behind a mutex. Folder defaults come
 * from environment variables first and fixed names last, and are made absolute before they are
 * stored. Current hands out the shared instance, while Install swaps in another.
 */
#include "platform/AppEnvironment.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/SettingsStore.h"

#ifndef FOLIONIX_PACKAGE_DIR
#define FOLIONIX_PACKAGE_DIR "assets"
#endif

namespace Folionix {

namespace {

// A variable set to the empty string counts as unset, so the callers move on to their next choice.
std::filesystem::path FromVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path DefaultDataFolder() {
    if (auto folder = FromVariable("FOLIONIX_DATA_DIR"); !folder.empty()) return folder;
    if (auto folder = FromVariable("XDG_DATA_HOME"); !folder.empty()) return folder / "folionix";
    if (auto home = FromVariable("HOME"); !home.empty()) return home / ".local" / "share" / "folionix";
    return std::filesystem::path(".folionix");
}

std::filesystem::path DefaultPackageFolder() {
    if (auto folder = FromVariable("FOLIONIX_PACKAGE_DIR"); !folder.empty()) return folder;
    return std::filesystem::path(FOLIONIX_PACKAGE_DIR);
}

// A later change of the working folder must not move the app's folders.
std::filesystem::path Absolute(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal();
}

std::mutex currentMutex;
std::shared_ptr<AppEnvironment> current;

}  // namespace

// localFolder_ is derived from dataFolder_, so the class must keep dataFolder_ declared ahead of
// it: members are initialised in declaration order. With a data folder of /d the defaults are
// /d/local and /d/settings.
AppEnvironment::AppEnvironment(Options options)
    : scheduler_(std::move(options.scheduler)),
      clock_(std::move(options.clock)),
      dataFolder_(Absolute(options.dataFolder.empty() ? DefaultDataFolder() : options.dataFolder)),
      localFolder_(options.localFolder.empty() ? dataFolder_ / "local" : Absolute(options.localFolder)),
      packageFolder_(Absolute(options.packageFolder.empty() ? DefaultPackageFolder() : options.packageFolder)),
      settings_(std::move(options.settings)) {
    if (!scheduler_) scheduler_ = std::make_shared<ThreadPoolScheduler>();
    if (!clock_) clock_ = std::make_shared<SystemClock>();
    // Operations on the local folder report their own errors; a folder that
    // cannot be made here shows up there.
    std::error_code error;
    std::filesystem::create_directories(localFolder_, error);
    if (!settings_) settings_ = std::make_shared<SettingsStore>(dataFolder_ / "settings");
}

AppEnvironment& AppEnvironment::Current() {
    std::lock_guard lock(currentMutex);
    if (!current) current = std::make_shared<AppEnvironment>(Options{});
    return *current;
}

std::shared_ptr<AppEnvironment> AppEnvironment::Install(std::shared_ptr<AppEnvironment> environment) {
    std::lock_guard lock(currentMutex);
    // After the swap the parameter holds the previous environment; references from Current to it
    // last only while someone owns it. Installing null makes the next Current build a default one.
    std::swap(current, environment);
    return environment;
}

}  // namespace Folionix
