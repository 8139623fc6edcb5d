#include "platform/SystemBrowser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace Folionix {

namespace {

bool IsWebAddress(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

void XdgOpenBrowser::Open(const std::string& url) {
    // A leading dash or a file address would be read as something else than
    // a web page to show.
    if (!IsWebAddress(url)) throw std::runtime_error("Only web addresses are opened in the browser");
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("The browser could not be started");
    // xdg-open ends once it has handed the address over; reap it so that no
    // zombie is left behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

namespace {
std::mutex defaultMutex;
std::shared_ptr<ISystemBrowser> defaultBrowser;
}  // namespace

std::shared_ptr<ISystemBrowser> SystemBrowser::Default() {
    std::lock_guard lock(defaultMutex);
    if (!defaultBrowser) defaultBrowser = std::make_shared<XdgOpenBrowser>();
    return defaultBrowser;
}

std::shared_ptr<ISystemBrowser> SystemBrowser::SetDefault(std::shared_ptr<ISystemBrowser> browser) {
    std::lock_guard lock(defaultMutex);
    auto previous = std::move(defaultBrowser);
    defaultBrowser = std::move(browser);
    return previous;
}

}  // namespace Folionix
