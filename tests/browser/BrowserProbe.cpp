// `folionix serve` with one class more, for the browser checks that need the
// engine to raise a command no script member of the engine raises on its own
// yet: BrowserProbe.showDialog raises a dialog, and BrowserProbe.pressed is
// the member its button names, which records what it was given.
#include <mutex>
#include <string>
#include <vector>

#include "host/Serve.h"
#include "platform/script/ScriptRegistry.h"
#include "views/page/Html.h"

namespace Folionix {
namespace {

std::mutex pressedMutex;
std::vector<std::string> pressedArguments;

[[maybe_unused]] const bool registered =
    RegisterScriptClass<void>("BrowserProbe", [](ScriptClassBuilder<void>& c) {
        c.StaticMethod("showDialog", [](std::string_view message, std::optional<std::string_view> argument,
                                        std::string_view label, std::string_view className, std::string_view method,
                                        std::optional<std::string_view> callArgument) {
            Html::ShowDialog(message, argument, true, label, className, method, callArgument);
        });
        c.StaticMethod("pressed", [](std::string argument) {
            std::lock_guard lock(pressedMutex);
            pressedArguments.push_back(std::move(argument));
        });
        c.StaticMethod("pressedArguments", [] {
            std::lock_guard lock(pressedMutex);
            return pressedArguments;
        });
    });

}  // namespace
}  // namespace Folionix

int main(int argc, char** argv) { return Folionix::RunServe(argc, argv); }
