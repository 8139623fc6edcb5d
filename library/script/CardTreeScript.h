#pragma once

#include <memory>

namespace Folionix {

class CardTree;

// The page's card tree: over the library folder of the app's local folder.
// Also what a test references to link the card tree's script classes.
std::shared_ptr<CardTree> CreateScriptCardTree();

}  // namespace Folionix
