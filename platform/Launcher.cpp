/*
 * Opens a URI through a replaceable launcher, by default one that runs xdg-open and turns its exit
 * status into a bool.
 */
#include "platform/Launcher.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/AppEnvironment.h"

extern char** environ;

namespace Folionix {

namespace {

class DesktopLauncher final : public ILauncher {
public:
    Task<bool> LaunchUriAsync(std::string uri) override {
        // The opener may wait for the browser: it runs off the caller's thread.
        co_await SwitchTo(AppEnvironment::Current().Scheduler());
        std::string program = "xdg-open";
        // No shell is involved: the URI arrives as one argument, with spaces or & unchanged.
        char* argv[] = {program.data(), uri.data(), nullptr};
        pid_t child = 0;
        if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) co_return false;
        int status = 0;
        // A signal may interrupt the wait with EINTR; retrying still collects the child's status.
        while (waitpid(child, &status, 0) < 0)
            if (errno != EINTR) co_return false;
        co_return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

std::mutex& LauncherLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ILauncher>& Installed() {
    static std::shared_ptr<ILauncher> launcher;
    return launcher;
}

}  // namespace

std::shared_ptr<ILauncher> Launcher::Install(std::shared_ptr<ILauncher> launcher) {
    std::lock_guard lock(LauncherLock());
    // Answers the previous launcher, or null; after installing null, the next launch creates a
    // DesktopLauncher.
    return std::exchange(Installed(), std::move(launcher));
}

Task<bool> Launcher::LaunchUriAsync(std::string uri) {
    std::shared_ptr<ILauncher> launcher;
    {
        std::lock_guard lock(LauncherLock());
        if (!Installed()) Installed() = std::make_shared<DesktopLauncher>();
        // The copy keeps the launcher alive for the call below, which runs outside the lock.
        launcher = Installed();
    }
    return launcher->LaunchUriAsync(std::move(uri));
}

}  // namespace Folionix
