#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Task.h"

namespace Folionix {

class ABookCard;
class ACard;
class CardTree;

// The library view's list of the books opened last, shown in the page
// element "MruList": changes to the card tree's list save the library
// metadata and show the list again. The script knows its statics as
// "MruList".
class MruView {
public:
    static constexpr std::string_view ElementId = "MruList";

    // The HTML of one entry.
    static std::string ItemHtml(const ABookCard& card);
    // Shows the whole list in "MruList", then lets the page instantiate its
    // controls.
    static void Refresh(CardTree& cardTree);
    // Puts the book first; false (and nothing saved or shown) when it is
    // first already.
    static bool MoveToFront(CardTree& cardTree, const std::shared_ptr<ACard>& card);
    // Takes the book off the list; nothing when it is not on it.
    static void Remove(CardTree& cardTree, const std::shared_ptr<ACard>& card);
    // Drops the entries whose card is gone or not on the device; answers
    // whether any was dropped (the list is then saved, not shown).
    static bool RemoveUnavailable(CardTree& cardTree);

    // A click on an element of the list: "mru-close-<key>" takes the book
    // off, "mru-<key>" opens it; a non-zero state does nothing.
    static void ItemClicked(const std::shared_ptr<CardTree>& cardTree, std::string_view elementId, int32_t state);

    MruView() = delete;
};

}  // namespace Folionix
