#pragma once

#include <functional>
#include <string_view>

namespace Folionix {

// The way foundation code asks the page for a command that the views layer
// raises as an event of Html ("activateView", "deactivateView"): the views
// layer installs the one sink, and every raise goes to it. With no sink
// installed a raise does nothing (a run without a page).
//
// The page may also subscribe to these commands as static events of the
// script-visible class Html ("activateView", "deactivateView"): every raise
// goes to the sink, then to the page's handlers (no sender, no argument).
// The views layer's Html adds its other events to the same class.
//
// Thread-safe: a raise may come from any thread; the sink and the handlers
// run on the raising thread, outside any lock of this class, and may replace
// the sink.
class PageCommands {
public:
    using Sink = std::function<void(std::string_view command)>;

    static constexpr std::string_view ActivateView = "activateView";
    static constexpr std::string_view DeactivateView = "deactivateView";

    PageCommands() = delete;

    // Installs the sink (none: no sink) and answers the one it replaces.
    static Sink SetSink(Sink sink);
    static void Raise(std::string_view command);
};

}  // namespace Folionix
