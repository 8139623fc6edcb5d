#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/Task.h"

// The steps the library's requests share: the card tree that owns the
// library, a book card by the request's key, the network check, and the end
// of a failed cloud request; and the cloud package check of the marks.
namespace Folionix {

class ABookCard;
class ALibrary;
class CardTree;

namespace RequestSteps {

// The library's card tree; a library without one fails the request.
std::shared_ptr<CardTree> OwnerOf(ALibrary& library);
// The book card of the key; none for no key, an unknown one or a mark's.
std::shared_ptr<ABookCard> FindBookCard(CardTree& tree, const std::optional<std::string>& key);
bool IsDisconnected();
// The cloud package check, with the package listed again when the card
// knows no marks file there: the card's listing may predate the marks another
// device wrote since, and a merge that did not see them would write over them.
Task<bool> CheckCloudPackageWithMarksAsync(const std::shared_ptr<ABookCard>& card);
// The card shows which kind of cloud request failed, and the cloud error
// rules decide what the failure means for the library.
void FlagSyncFailure(ALibrary& library, const std::optional<std::string>& key, uint32_t flag,
                     std::exception_ptr error);

}  // namespace RequestSteps
}  // namespace Folionix
