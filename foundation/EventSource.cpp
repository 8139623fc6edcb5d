/*
 * Keeps a list of handlers for each event name and calls them when the event is raised. The
 * constructors fill the map through AddNames, and the other calls except HasEvent reach a name's
 * list through Find. Since the map gets no new keys after that, Find needs no lock; mutex_ guards
 * only the lists.
 */
#include "foundation/EventSource.h"

#include <algorithm>
#include <stdexcept>

namespace Folionix {

namespace {

void CheckName(std::string_view eventName) {
    if (eventName.empty()) throw std::invalid_argument("An event name is required");
}

}  // namespace

EventSource::EventSource(std::initializer_list<std::string_view> eventNames) { AddNames(eventNames); }
EventSource::EventSource(std::span<const std::string> eventNames) { AddNames(eventNames); }
EventSource::EventSource(std::span<const std::string_view> eventNames) { AddNames(eventNames); }

template <typename Names>
void EventSource::AddNames(const Names& names) {
    for (const auto& name : names) {
        std::string_view text(name);
        CheckName(text);
        // emplace leaves an existing entry alone and answers false, which is how a repeated name
        // shows. The exception leaves the constructor, so no half-filled source remains.
        if (!events_.emplace(std::string(text), Registrations()).second)
            throw std::invalid_argument("The event name '" + std::string(text) + "' is given twice");
    }
}

const EventSource::Registrations& EventSource::Find(std::string_view eventName) const {
    CheckName(eventName);
    auto found = events_.find(eventName);
    if (found == events_.end()) throw std::out_of_range("Unknown event name '" + std::string(eventName) + "'");
    return found->second;
}

EventSource::Registrations& EventSource::Find(std::string_view eventName) {
    return const_cast<Registrations&>(std::as_const(*this).Find(eventName));
}

// Unlike Find, an empty name is no error here: the answer is false.
bool EventSource::HasEvent(std::string_view eventName) const { return events_.contains(eventName); }

void EventSource::AddEventListener(std::string_view eventName, std::string_view key, Handler handler) {
    Registrations& registrations = Find(eventName);
    if (key.empty()) throw std::invalid_argument("A registration key is required");
    if (!handler) throw std::invalid_argument("A handler is required");
    std::lock_guard lock(mutex_);
    // Replacing in place keeps the handler's turn: with "a", "b" registered, a new handler for "a"
    // still runs before "b". Removing "a" first and adding it again puts it last.
    auto same = std::find_if(registrations.begin(), registrations.end(),
                             [&](const auto& registration) { return registration.first == key; });
    if (same != registrations.end())
        same->second = std::move(handler);
    else
        registrations.emplace_back(std::string(key), std::move(handler));
}

void EventSource::RemoveEventListener(std::string_view eventName, std::string_view key) {
    Registrations& registrations = Find(eventName);
    std::lock_guard lock(mutex_);
    std::erase_if(registrations, [&](const auto& registration) { return registration.first == key; });
}

void EventSource::Raise(std::string_view eventName, const std::any& sender, const std::any& argument) const {
    const Registrations& registrations = Find(eventName);
    // A handler removed while this raise runs is still called from the copy; one added meanwhile
    // waits for the next raise.
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers.reserve(registrations.size());
        for (const auto& registration : registrations) handlers.push_back(registration.second);
    }
    for (const auto& handler : handlers) handler(sender, argument);
}

}  // namespace Folionix
