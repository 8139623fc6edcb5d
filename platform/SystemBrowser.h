#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Folionix {

// Opens a web address in the user's browser. The sign-in hands it the
// identity provider's authorization address and waits for the browser to
// come back on the loopback redirect. Thread-safe.
class ISystemBrowser {
public:
    virtual ~ISystemBrowser() = default;
    // Throws std::runtime_error when the browser cannot be started.
    virtual void Open(const std::string& url) = 0;
};

// The desktop's default browser through xdg-open, started without a shell.
// Only http and https addresses are opened.
class XdgOpenBrowser final : public ISystemBrowser {
public:
    void Open(const std::string& url) override;
};

// A browser the user names by its command line: the program and its
// arguments, split at spaces (no shell reads it), with the address added as
// the last argument. Only http and https addresses are opened.
class CommandBrowser final : public ISystemBrowser {
public:
    // Throws std::invalid_argument for a command without a program.
    explicit CommandBrowser(const std::string& commandLine);
    void Open(const std::string& url) override;
    const std::vector<std::string>& Command() const { return command_; }

private:
    std::vector<std::string> command_;
};

class SystemBrowser {
public:
    SystemBrowser() = delete;
    // xdg-open unless another browser was set.
    static std::shared_ptr<ISystemBrowser> Default();
    // Answers the browser it replaces; none puts xdg-open back.
    static std::shared_ptr<ISystemBrowser> SetDefault(std::shared_ptr<ISystemBrowser> browser);
};

}  // namespace Folionix
