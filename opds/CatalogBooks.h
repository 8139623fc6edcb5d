#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "opds/OpdsFeed.h"

namespace Folionix {

class ABookCard;
class CardTree;

// A download link's book format, as the catalog's buttons name it.
struct CatalogBookFormat {
    std::string_view format;     // "epub", "mobi", ..., "unknown"
    std::string_view buttonKey;  // the load button's resource key
    bool known;
};
CatalogBookFormat MapBookMediaType(std::string_view mediaType);

// The entry's cover for the library: the first known picture of its images,
// else of its thumbnails; none without one.
std::optional<std::string> CoverForBook(const OpdsEntry& entry);

// The book card the catalog added from the address (its source address);
// none without a tree or such a card.
std::shared_ptr<ABookCard> FindBookCardBySource(const std::shared_ptr<CardTree>& tree, std::string_view address);

}  // namespace Folionix
