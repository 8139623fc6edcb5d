#pragma once

#include <memory>
#include <string>

#include "platform/Task.h"

namespace Folionix {

// Opens an address in the user's web browser.
class ILauncher {
public:
    virtual ~ILauncher() = default;
    // True when the browser was started with the address.
    virtual Task<bool> LaunchUriAsync(std::string uri) = 0;
};

// The process-wide launcher: by default the desktop's opener ("xdg-open"),
// started without a shell, so that nothing in the address is read as a
// command. Callers hand it only addresses they have checked. Tests install
// their own.
class Launcher {
public:
    Launcher() = delete;

    // Answers the launcher it replaces; none puts the default back.
    static std::shared_ptr<ILauncher> Install(std::shared_ptr<ILauncher> launcher);
    static Task<bool> LaunchUriAsync(std::string uri);
};

}  // namespace Folionix
