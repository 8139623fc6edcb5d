#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Task.h"

// The pieces of a sync pass (RequestSynchronizeLibrary) that other parts of
// the library share.
namespace Folionix {

class ABookCard;
class ALibrary;
class CardTree;

// The date rule for a card whose cloud package was listed with the remote
// date: a newer card is saved to the cloud, a newer package is loaded into
// the card, and a card on the device also has its marks merged; the same
// whole second queues nothing. The completions are added to the list;
// answers whether a marks merge was queued.
bool SyncCardWithLibrary(const std::shared_ptr<ABookCard>& card, ALibrary& library, DateTime remoteDate,
                         std::vector<Task<bool>>& tasks);

// "librarySyncErrorNotification" with the message and the ids of the cards
// with a sync error, by their first error: download, upload, marks, other.
// Each such card's change is accepted (its file saved on the device).
void RaiseSyncErrorNotification(CardTree& tree, std::string message);

// "libraryDeletionNotification" with the ids of the books the cloud no
// longer holds (an empty list is sent as none).
void RaiseLibraryDeletionNotification(CardTree& tree, std::optional<std::vector<std::string>> ids);

}  // namespace Folionix
