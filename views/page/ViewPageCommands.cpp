/*
 * Routes two page commands to the installed raiser or, when there is none, straight to Html. Each
 * command fetches its own reference to the raiser through Current, so the mutex guards just the
 * pointer and is already released while the command runs.
 */
#include "views/page/ViewPageCommands.h"

#include "views/page/Html.h"

#include <mutex>
#include <utility>

namespace Folionix {

namespace {

std::mutex raiserMutex;
std::shared_ptr<IViewPageCommands> installed;

// The copy made under the lock keeps the raiser alive through a call even if Install replaces it
// meanwhile.
std::shared_ptr<IViewPageCommands> Current() {
    std::lock_guard lock(raiserMutex);
    return installed;
}

}  // namespace

std::shared_ptr<IViewPageCommands> ViewPageCommands::Install(std::shared_ptr<IViewPageCommands> raiser) {
    std::lock_guard lock(raiserMutex);
    return std::exchange(installed, std::move(raiser));
}

void ViewPageCommands::ReplaceClass(std::string_view elementId, std::string_view oldClasses,
                                    std::string_view newClasses) {
    if (auto raiser = Current())
        raiser->ReplaceClass(elementId, oldClasses, newClasses);
    else
        Html::ReplaceClass(elementId, oldClasses, newClasses);
}

void ViewPageCommands::ShowOkMessageWithArgument(std::string_view message, std::string_view argument) {
    if (auto raiser = Current())
        raiser->ShowOkMessageWithArgument(message, argument);
    else
        Html::ShowOkMessageWithArgument(message, argument);
}

}  // namespace Folionix
