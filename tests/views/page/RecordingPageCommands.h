/*
 * Captures page commands as '|'-joined text lines that a test can compare with plain strings.
 * PageCommandsScope installs a recorder when it is built and puts the previous receiver back when
 * it ends, so nested scopes must end in reverse order.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "views/page/ViewPageCommands.h"

namespace Folionix::Testing {

// Records the page commands of the small page services, one text per
// command ("replaceClass|body|old|new"), and installs itself for the test.
class RecordingPageCommands final : public IViewPageCommands {
public:
    void ReplaceClass(std::string_view elementId, std::string_view oldClasses, std::string_view newClasses) override {
        Add("replaceClass|" + std::string(elementId) + "|" + std::string(oldClasses) + "|" + std::string(newClasses));
    }
    void ShowOkMessageWithArgument(std::string_view message, std::string_view argument) override {
        Add("showOkMessage|" + std::string(message) + "|" + std::string(argument));
    }
    // Returns a copy made under the lock, so a caller can walk the list while further commands are
    // being added.
    std::vector<std::string> Commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    void Add(std::string command) {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
};

class PageCommandsScope {
public:
    PageCommandsScope() : previous_(ViewPageCommands::Install(recorder_)) {}
    ~PageCommandsScope() { ViewPageCommands::Install(previous_); }
    PageCommandsScope(const PageCommandsScope&) = delete;
    PageCommandsScope& operator=(const PageCommandsScope&) = delete;

    std::vector<std::string> Commands() const { return recorder_->Commands(); }

private:
    // Must stay declared before previous_: members are initialised in declaration order, and the
    // initialiser of previous_ hands recorder_ to Install.
    std::shared_ptr<RecordingPageCommands> recorder_ = std::make_shared<RecordingPageCommands>();
    std::shared_ptr<IViewPageCommands> previous_;
};

}  // namespace Folionix::Testing
