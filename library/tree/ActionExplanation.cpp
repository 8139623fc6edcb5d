/*
 * Registers the pair of action and text for the script side and looks the action's resource key up
 * on every call.
 */
#include "library/tree/ActionExplanation.h"

#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

[[maybe_unused]] const bool registered =
    RegisterScriptClass<ActionExplanation>("ActionExplanation", [](ScriptClassBuilder<ActionExplanation>& c) {
        c.Property("actionKey", &ActionExplanation::ActionKey);
        c.Property("text", &ActionExplanation::Text);
    });

}  // namespace

// A missing text becomes "" here, so Text() can return a plain reference.
ActionExplanation::ActionExplanation(CardActionEnum action, std::optional<std::string> text)
    : action_(action), text_(std::move(text).value_or("")) {}

std::string ActionExplanation::ActionKey() const { return GetCardActionResourceKey(action_); }

}  // namespace Folionix
