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

// Starts the program with the arguments and the address, without a shell.
void StartBrowser(std::vector<std::string> arguments, const std::string& url) {
    // A leading dash or a file address would be read as something else than
    // a web page to show.
    if (!IsWebAddress(url)) throw std::runtime_error("Only web addresses are opened in the browser");
    arguments.push_back(url);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("The browser could not be started");
    // The browser's starter ends once it has handed the address over; reap
    // it so that no zombie is left behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

void XdgOpenBrowser::Open(const std::string& url) { StartBrowser({"xdg-open"}, url); }

CommandBrowser::CommandBrowser(const std::string& commandLine) {
    size_t at = 0;
    while (at < commandLine.size()) {
        size_t start = commandLine.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        size_t end = commandLine.find_first_of(" \t", start);
        if (end == std::string::npos) end = commandLine.size();
        command_.push_back(commandLine.substr(start, end - start));
        at = end;
    }
    if (command_.empty()) throw std::invalid_argument("The browser command names no program");
}

void CommandBrowser::Open(const std::string& url) { StartBrowser(command_, url); }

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
