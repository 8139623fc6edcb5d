#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/tree/ActionExplanation.h"
#include "library/tree/CardActionEnum.h"
#include "library/tree/UndoRedo.h"

namespace Folionix {

class AProperty;
class CardEntry;
class CardGroup;
class CardTree;

// Folders of the library view are groups of the card tree: putting a book
// into another folder means changing the book's values so that the tree
// files it there. These functions work out those changes, the texts that
// describe them in the drop menus, and apply them as one undoable step.
//
// A change list is the changes of one book; several books give one list per
// book, in the order of the books. Functions that read the tree take the
// library lock themselves; callers must not hold it while applying.
using BookChanges = std::vector<PropertyChange>;

namespace BookMoves {

// The resource key of a property's label: its name resource key followed by
// the suffix ("", "_by", "_add", "_change", "_delete", "_all", "_undef").
std::string PropertyResourceKey(const AProperty& property, std::string_view suffix);
// The localized label, as plain text (not escaped).
std::string PropertyLabel(const AProperty& property, std::string_view suffix);

// The changes that take the book into the target (a removal at every level
// when the target is none), or none when the book cannot go there. A target
// deeper than the book's own folder is refused: what such a move should
// change has no sound answer. With apply the changes are recorded as one
// undo unit and made.
std::optional<BookChanges> ComputeMove(CardTree& tree, const CardEntry& book, const std::shared_ptr<CardGroup>& target,
                                       bool apply, bool copy);
// One change list per book; none as soon as one book cannot go or would
// not change at all.
std::optional<std::vector<BookChanges>> ComputeMoves(CardTree& tree,
                                                     const std::vector<std::shared_ptr<CardEntry>>& books,
                                                     const std::shared_ptr<CardGroup>& target, bool copy);
// Whether every book can be moved to the folder, or else every book copied.
bool CanAcceptDrop(CardTree& tree, const std::vector<std::shared_ptr<CardEntry>>& books,
                   const std::shared_ptr<CardGroup>& folder);

// The texts of the menus. Labels are HTML: values from the books are escaped.
// The move text comes with its action: Remove when every book only loses a
// value, Move otherwise.
ActionExplanation DescribeMoves(const std::vector<BookChanges>& moves);
std::string DescribeCopies(const std::vector<BookChanges>& copies);
std::string DescribeRemovals(const std::vector<BookChanges>& removals);

// "lib_actionMove" and the other action keys; 0 for anything else ("null" included).
CardActionEnum ActionOfKey(std::string_view key);

// Makes the changes of the books as one undo group of the action (unless an
// undo or redo is being applied or a group is open already): the changes are
// worked out for every book first and then made, so a book that cannot go is
// skipped without leaving the others half moved.
void ApplyMoves(CardTree& tree, const std::vector<std::shared_ptr<CardEntry>>& books,
                const std::shared_ptr<CardGroup>& target, bool copy, CardActionEnum action);

// The OR of the books' command flags for the present connection level:
// CanDelete 1, CanDownload 2, CanRemoveFromDevice 4, CanUpload 8, CanStartReading 16.
uint32_t GetSelectionCommandFlags(const std::vector<std::shared_ptr<CardEntry>>& books);
constexpr uint32_t CanDelete = 1;
constexpr uint32_t CanRemoveFromDevice = 4;

}  // namespace BookMoves

}  // namespace Folionix
