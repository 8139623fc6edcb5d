#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/cards/CombineKindEnum.h"
#include "platform/Task.h"

// What the card tree's script members do beyond forwarding: reading and
// setting card values by property key, the formatting helpers, the active
// book, and the members that collect, cancel or wait for the pending requests
// of given books. The script registration (CardTreeScript.cpp) converts the
// page's values and hands over here.
//
// Conventions: property keys are looked up in the registry ("null" or no key
// is std::invalid_argument, an unknown key std::out_of_range); a property of
// the wrong kind, or a card that is not a book card where one is needed, is
// std::bad_cast. Card lists are ids; none and an empty list are the same.
// Everything runs on the interface thread.
namespace Folionix {

class ACard;
class ACardTreeNode;
class ABookCard;
class AProperty;
class BookManifest;
class CardTree;

// What the user may do with a book, as flags.
namespace BookSyncStatus {
inline constexpr int32_t None = 0;
inline constexpr int32_t CanDelete = 1;
inline constexpr int32_t CanDownload = 2;
inline constexpr int32_t CanRemoveFromDevice = 4;
inline constexpr int32_t CanUpload = 8;
inline constexpr int32_t CanStartReading = 16;
}  // namespace BookSyncStatus

namespace CardTreeMembers {

// The property of the key; the kind checks answer it as that kind.
const AProperty& PropertyOf(const std::string& key);
// The kind the number names (CombineKindFromNumber); any other number is
// std::invalid_argument.
CombineKindEnum CombineKindOf(int32_t number);

// ---- Formatting, without a card

// From the card's flags and the current connection level.
int32_t GetBookSyncStatus(const ACard& card);
// The flags of every book among the nodes and below the groups among them,
// or'ed, after the connection level was refreshed; 0 for no book.
int32_t GetSelectionSyncStatus(CardTree& tree, const std::vector<std::shared_ptr<ACardTreeNode>>& selected);
std::string FormatTimeValue(const std::string& key, int64_t ticks, int32_t combine);
std::string FormatIntegerValue(const std::string& key, int32_t number, int32_t combine);
// No text ("null" or empty): the localized "<name>_undef" with the flag,
// else the empty text.
std::string FormatTextValue(const std::string& key, const std::string& text, int32_t combine, bool useUndefined);
std::string FormatPackageFormatValue(const std::string& key, const std::string& text, int32_t combine,
                                     bool useUndefined);
std::string NormalisePackageFormat(const std::string& key, const std::string& text);
// std::invalid_argument for a text that gives no number.
int32_t ParseIntegerValue(const std::string& key, const std::string& text);
std::string NormaliseTextValue(const std::string& key, const std::string& text);
std::vector<std::string> GetKnownValues(const std::string& key);

// ---- Values of one card (no undo, no card update)

// Sets the book card's last-opened time to now; other cards are passed over.
void MarkOpened(const std::shared_ptr<ACard>& card);
void SetDateValue(const std::shared_ptr<ACard>& card, const std::string& key, int64_t ticks);
// The zero date (0) when the card has none.
int64_t GetDateValue(const std::shared_ptr<ACard>& card, const std::string& key);
int64_t GetTimeValue(const std::shared_ptr<ACard>& card, const std::string& key);
// None for no value or an empty list.
std::optional<std::vector<std::string>> GetTextListValue(const std::shared_ptr<ACard>& card, const std::string& key);
// "null" and the empty text set no value.
void SetTextValue(const std::shared_ptr<ACard>& card, const std::string& key, const std::string& text);
// The empty text for no value; a list shows as the property formats it.
std::string GetTextValue(const std::shared_ptr<ACard>& card, const std::string& key);
void SetIntegerValue(const std::shared_ptr<ACard>& card, const std::string& key, int32_t number);
// 0 when the card has none.
int32_t GetIntegerValue(const std::shared_ptr<ACard>& card, const std::string& key);

// ---- The tree

// The book's edit dialog: the values marked changed, as one undoable edit
// ("null" texts are none, list texts trimmed).
struct BookEdit {
    std::optional<std::string> title;
    bool titleChanged = false;
    std::optional<std::string> series;
    bool seriesChanged = false;
    int32_t seriesNumber = 0;
    bool seriesNumberChanged = false;
    std::optional<std::string> description;
    bool descriptionChanged = false;
    std::optional<std::vector<std::string>> authors;
    bool authorsChanged = false;
    std::optional<std::vector<std::string>> categories;
    bool categoriesChanged = false;
    std::optional<std::vector<std::string>> genres;
    bool genresChanged = false;
};
void EditBook(CardTree& tree, const std::shared_ptr<ACard>& card, const BookEdit& edit);
// A card that is not a book card announces a change without a card.
void UpdateCard(CardTree& tree, const std::shared_ptr<ACard>& card, bool refile);
// Makes the card of the id (none for "null") the active one; a change queues
// the library file's save and a sync pass when due, and leaving a book
// refiles it. The active card again changes nothing.
void SetActiveBook(CardTree& tree, const std::string& id);
std::string GetActiveBookId(CardTree& tree);
// The first book card whose text value is exactly the text, under the lock.
std::shared_ptr<ACard> FindCardByValue(CardTree& tree, const std::string& key, const std::string& text);
// Books of the ids (all books for none) with a sync-error flag.
int32_t CountSyncErrors(CardTree& tree, const std::optional<std::vector<std::string>>& ids);
// The book's manifest from its package on the device; none when the card is
// no book card, is not on the device or the manifest cannot be read.
Task<std::shared_ptr<BookManifest>> ReadCardManifestAsync(std::shared_ptr<CardTree> tree, std::string key);

// ---- The request queues

int32_t GetCloudRequestCount(CardTree& tree);
int32_t GetPendingMarksCount(CardTree& tree);
int32_t GetUploadCount(CardTree& tree);
int32_t GetDownloadCount(CardTree& tree);
int32_t GetPendingWorkCount(CardTree& tree);

// True when every listed book on the device was uploaded and has no pending
// cloud request; books not on the device are passed over.
bool CanRemoveFromDevice(CardTree& tree, const std::optional<std::vector<std::string>>& ids);
// Removes the listed books' packages from the device when the check holds
// (forcing cancels their pending requests instead) and waits for the
// removals. False when the check refuses: nothing was removed. True without
// ids, or when no listed book is on the device.
Task<bool> RemoveFromDeviceAsync(std::shared_ptr<CardTree> tree, std::optional<std::vector<std::string>> ids,
                                 bool force);
// Uploads again the listed books that were uploaded; true without ids.
Task<bool> ReuploadBooksAsync(std::shared_ptr<CardTree> tree, std::optional<std::vector<std::string>> ids);
// Cancels the listed books' pending work and queues their deletion; true
// without ids.
Task<bool> DeleteBooksAsync(std::shared_ptr<CardTree> tree, std::optional<std::vector<std::string>> ids);
// Waits for the pending cloud requests of the books (all books for none).
Task<bool> WaitForBooksAsync(std::shared_ptr<CardTree> tree, std::optional<std::vector<std::string>> ids);
// Cancels every pending download and waits for them.
Task<bool> CancelDownloadsAsync(std::shared_ptr<CardTree> tree);

}  // namespace CardTreeMembers

}  // namespace Folionix
