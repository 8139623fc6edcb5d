#pragma once

#include <functional>
#include <memory>

#include "platform/Task.h"

namespace Folionix {

class ABookCard;
class CardTree;

// The recovery of a book's voice-note recordings left without a mark lives
// with the reading view, above the library; the view installs it here while
// the program starts, and the card tree reaches it through this hook.
using VoiceRecordRecovery = std::function<Task<void>(std::shared_ptr<CardTree>, std::shared_ptr<ABookCard>)>;

// Installs the recovery (none: recovery does nothing); answers true.
bool SetVoiceRecordRecovery(VoiceRecordRecovery recovery);

// Runs the installed recovery for the book; completes at once when none is
// installed or there is no book card.
Task<void> RecoverVoiceRecordsAsync(std::shared_ptr<CardTree> cardTree, std::shared_ptr<ABookCard> book);

}  // namespace Folionix
