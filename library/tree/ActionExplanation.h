#pragma once

#include <optional>
#include <string>

#include "library/tree/CardActionEnum.h"

namespace Folionix {

// An action together with the text that explains what it will change (made
// by the library view for a drop on a folder). Script-visible, made only by
// the engine. Immutable, so any thread may read it.
class ActionExplanation {
public:
    ActionExplanation(CardActionEnum action, std::optional<std::string> text);

    CardActionEnum Action() const { return action_; }

    // ---- Script-visible members
    // The resource key of the action; the empty text when it has none, never none.
    std::string ActionKey() const;
    // The explanation; the empty text when there is none.
    const std::string& Text() const { return text_; }

private:
    CardActionEnum action_;
    std::string text_;
};

}  // namespace Folionix
