#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "opds/OpdsFeed.h"
#include "platform/Cancellation.h"
#include "platform/Storage.h"

namespace Folionix {

class CardTree;

// The statics behind OpdsView, shared by the page (CatalogView.cpp) and the
// book buttons (CatalogBooks.cpp). Read and changed under OpdsView::Lock().
struct CatalogViewState {
    StorageFolder libraryFolder;
    StorageFolder downloadFolder;
    std::shared_ptr<CardTree> tree;
    std::shared_ptr<OpdsFeed> feed;
    // The selected entry and the feed that holds it.
    std::shared_ptr<OpdsFeed> entryFeed;
    const OpdsEntry* entry = nullptr;
    std::optional<std::string> selectedId;

    // A running add-book operation: its end finds its own entry by the
    // number, so that the end of a cancelled load never touches the load
    // that replaced it.
    struct Load {
        uint64_t number = 0;
        CancellationSource cancel;
    };
    std::map<std::string, Load> loading;
    // Cloud downloads by address, each by its number as loads are.
    std::map<std::string, uint64_t> downloads;
    std::set<std::string> failed;
    uint64_t nextNumber = 1;
};

CatalogViewState& CatalogState();

}  // namespace Folionix
