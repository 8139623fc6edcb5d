#pragma once

#include <cstdint>
#include <functional>

namespace Folionix {

// The platform's "application data changed" notice: whoever changed the app's
// local data behind a running library's back (an import made without a card
// tree) signals it, and every subscriber, the library among them, is called.
// Process-wide and thread-safe. Handlers run on the signalling thread, outside
// any lock of this class, so a handler may subscribe or unsubscribe; a handler
// removed while a signal is under way may still be called once by it.
class ApplicationData {
public:
    using Token = uint64_t;

    ApplicationData() = delete;

    // Adds a handler; the token removes it again. Tokens are never 0.
    static Token Subscribe(std::function<void()> handler);
    // Removes the handler; an unknown token is ignored.
    static void Unsubscribe(Token token);
    // Calls every handler subscribed at the time of the call, in the order of
    // subscription. As on the platform, where handlers run apart from the
    // signaller, a handler's exception reaches neither the signaller (whose
    // change is done) nor the other handlers: it is dropped.
    static void SignalDataChanged() noexcept;
};

}  // namespace Folionix
