/*
 * Passes a page command to the installed sink and then to script handlers on Html. The sink
 * pointer is guarded by a mutex held only to copy or swap it, so sink and handlers run unlocked.
 */
#include "foundation/PageCommands.h"

#include <memory>
#include <mutex>
#include <utility>

#include "foundation/EventSource.h"
#include "foundation/ScriptEvents.h"

namespace Folionix {

namespace {

std::mutex sinkMutex;
// Shared so that a raise keeps the sink it took alive while a new one is installed.
std::shared_ptr<const PageCommands::Sink> installedSink;

// Built on first use, so it does not depend on the order in which static objects are initialized.
EventSource& ScriptHandlers() {
    static EventSource source{PageCommands::ActivateView, PageCommands::DeactivateView};
    return source;
}

[[maybe_unused]] const bool registered = RegisterScriptClass<void>("Html", [](ScriptClassBuilder<void>& c) {
    AddStaticScriptEvents(c, {PageCommands::ActivateView, PageCommands::DeactivateView}, &ScriptHandlers,
                          &NoScriptEventArgument);
});

}  // namespace

PageCommands::Sink PageCommands::SetSink(Sink sink) {
    std::shared_ptr<const Sink> next;
    // An empty function leaves next null, so the pointer test in Raise is enough to avoid calling
    // an empty std::function.
    if (sink) next = std::make_shared<const Sink>(std::move(sink));
    std::shared_ptr<const Sink> previous;
    {
        std::lock_guard lock(sinkMutex);
        previous = std::exchange(installedSink, std::move(next));
    }
    return previous ? *previous : Sink();
}

void PageCommands::Raise(std::string_view command) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = installedSink;
    }
    if (sink) (*sink)(command);
    // A command the event source does not have reaches the sink only.
    if (ScriptHandlers().HasEvent(command)) ScriptHandlers().Raise(command);
}

}  // namespace Folionix
