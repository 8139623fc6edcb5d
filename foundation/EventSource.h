#pragma once

#include <any>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Folionix {

// Named events of an engine object for the user interface. The set of names
// is fixed when the source is made; each name keeps handlers under
// registration keys (the script side always uses "handler", so each event has
// at most one script handler).
//
// A handler takes the sender and the argument as std::any: the card tree
// raises with its CardTree* and a CardTreeEvent; app bars, flyouts and menus
// with a pointer to themselves and an empty argument. The script host keeps
// the page's function inside the handler and converts both values for it.
//
// Thread-safe: handlers are registered on the user-interface thread while
// library requests raise from the thread pool. Raise copies the handlers
// under the lock and calls them outside it, synchronously on the raising
// thread, so a handler may add or remove handlers (its own included) without
// disturbing the raise in progress.
class EventSource {
public:
    using Handler = std::function<void(const std::any& sender, const std::any& argument)>;

    // std::invalid_argument for an empty name or a name given twice.
    explicit EventSource(std::initializer_list<std::string_view> eventNames);
    explicit EventSource(std::span<const std::string> eventNames);
    explicit EventSource(std::span<const std::string_view> eventNames);
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Stores the handler under the key, replacing one stored under the same key.
    // std::invalid_argument for an empty name, key or handler; std::out_of_range
    // for a name the source was not made with.
    void AddEventListener(std::string_view eventName, std::string_view key, Handler handler);
    // Removes the handler stored under the key; nothing when there is none.
    // Errors for the name as AddEventListener.
    void RemoveEventListener(std::string_view eventName, std::string_view key);
    // Calls the name's handlers in the order they were first registered. An
    // exception of a handler reaches the caller and the remaining handlers
    // are not called. Errors for the name as AddEventListener.
    void Raise(std::string_view eventName, const std::any& sender = {}, const std::any& argument = {}) const;

    bool HasEvent(std::string_view eventName) const;

private:
    using Registrations = std::vector<std::pair<std::string, Handler>>;

    template <typename Names>
    void AddNames(const Names& names);
    // The name's registrations; the map's keys never change after construction.
    const Registrations& Find(std::string_view eventName) const;
    Registrations& Find(std::string_view eventName);

    std::map<std::string, Registrations, std::less<>> events_;
    mutable std::mutex mutex_;
};

}  // namespace Folionix
