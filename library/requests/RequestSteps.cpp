/*
 * Leads requests from the library to its card tree and on to a card by key; nothing is kept here,
 * as flags and remote items live on the cards.
 */
#include "library/requests/RequestSteps.h"

#include <stdexcept>

#include "foundation/NetworkConnection.h"
#include "library/cards/ABookCard.h"
#include "library/requests/ALibrary.h"
#include "library/tree/CardTree.h"

namespace Folionix::RequestSteps {

std::shared_ptr<CardTree> OwnerOf(ALibrary& library) {
    std::shared_ptr<CardTree> owner = library.Owner();
    if (!owner) throw std::runtime_error("The library has no card tree");
    return owner;
}

std::shared_ptr<ABookCard> FindBookCard(CardTree& tree, const std::optional<std::string>& key) {
    // No key is looked up as an empty one, and a card of another type turns null in the cast.
    return std::dynamic_pointer_cast<ABookCard>(tree.State().FindCard(key.value_or(std::string())));
}

bool IsDisconnected() { return NetworkConnection::Level() == NetworkConnection::ConnectionLevel::Disconnected; }

Task<bool> CheckCloudPackageWithMarksAsync(const std::shared_ptr<ABookCard>& card) {
    bool reachable = co_await card->CheckCloudPackageAsync();
    if (reachable && card->RemoteMarksItem().IsEmpty()) {
        // The manifest item is dropped first so that the package is listed afresh; the second
        // answer replaces the first.
        card->SetRemoteManifestItem(SFile());
        reachable = co_await card->CheckCloudPackageAsync();
    }
    co_return reachable;
}

void FlagSyncFailure(ALibrary& library, const std::optional<std::string>& key, uint32_t flag,
                     std::exception_ptr error) {
    // Without a tree or a matching card no flag is set, yet the error is still handed on.
    if (std::shared_ptr<CardTree> tree = library.Owner()) {
        if (std::shared_ptr<ACard> card = tree->State().FindCard(key.value_or(std::string())))
            card->SetStatusFlag(flag, true);
    }
    library.HandleSyncError(error);
}

}  // namespace Folionix::RequestSteps
