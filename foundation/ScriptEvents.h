#pragma once

#include <any>
#include <initializer_list>
#include <string_view>

#include "foundation/EventSource.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

// Publishes named events of an EventSource to the script side. The page's
// handler is kept under the key "handler", the one key the script side uses,
// so subscribing again replaces it. The argument function turns the raise's
// sender and argument into what the page's handler receives; it runs on the
// raising thread.
using ScriptEventArgument = ScriptValue (*)(const std::any& sender, const std::any& argument);

inline constexpr std::string_view ScriptHandlerKey = "handler";

inline ScriptValue NoScriptEventArgument(const std::any&, const std::any&) { return ScriptValue(); }

// Instance events: source answers the object's event source.
template <typename T>
void AddScriptEvents(ScriptClassBuilder<T>& builder, std::initializer_list<std::string_view> names,
                     EventSource& (*source)(T&), ScriptEventArgument argument) {
    for (std::string_view name : names) {
        std::string event(name);
        builder.Event(
            name,
            [source, argument, event](T& object, ScriptEventHandler handler) {
                source(object).AddEventListener(event, ScriptHandlerKey,
                                                [handler, argument](const std::any& sender, const std::any& value) {
                                                    handler(argument(sender, value));
                                                });
            },
            [source, event](T& object) { source(object).RemoveEventListener(event, ScriptHandlerKey); });
    }
}

// Static events of a class: source answers the one event source.
template <typename T>
void AddStaticScriptEvents(ScriptClassBuilder<T>& builder, std::initializer_list<std::string_view> names,
                           EventSource& (*source)(), ScriptEventArgument argument) {
    for (std::string_view name : names) {
        std::string event(name);
        builder.StaticEvent(
            name,
            [source, argument, event](ScriptEventHandler handler) {
                source().AddEventListener(event, ScriptHandlerKey,
                                          [handler, argument](const std::any& sender, const std::any& value) {
                                              handler(argument(sender, value));
                                          });
            },
            [source, event]() { source().RemoveEventListener(event, ScriptHandlerKey); });
    }
}

}  // namespace Folionix
