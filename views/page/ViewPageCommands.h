#pragma once

#include <memory>
#include <string_view>

namespace Folionix {

// The page commands that the window, the clipboard and the other small page
// services raise. They reach the page through Html unless a raiser is
// installed: tests install a recording one.
//
// Thread-safe: a raise may come from any thread and runs on it.
class IViewPageCommands {
public:
    virtual ~IViewPageCommands() = default;
    // "replaceClass": removes every class of oldClasses from the element,
    // then adds newClasses.
    virtual void ReplaceClass(std::string_view elementId, std::string_view oldClasses,
                              std::string_view newClasses) = 0;
    // "showOkMessage" with the message key and the value of its placeholder.
    virtual void ShowOkMessageWithArgument(std::string_view message, std::string_view argument) = 0;
};

class ViewPageCommands {
public:
    ViewPageCommands() = delete;

    // Installs the raiser (none: no raiser) and answers the one it replaces.
    static std::shared_ptr<IViewPageCommands> Install(std::shared_ptr<IViewPageCommands> raiser);

    static void ReplaceClass(std::string_view elementId, std::string_view oldClasses, std::string_view newClasses);
    static void ShowOkMessageWithArgument(std::string_view message, std::string_view argument);
};

}  // namespace Folionix
