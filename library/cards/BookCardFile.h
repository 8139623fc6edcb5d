#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/Storage.h"
#include "platform/Task.h"

// The card of a book package: read from its "BookMetadata.json", or built
// from its "BookManifest.json" when the package has no readable card file.
namespace Folionix {

class ABookCard;
class ALibrary;
class BookManifest;
class LibraryState;

// Queues the save of a book's "BookMetadata.json" (the library's device save
// request, by book key).
using EnqueueSaveBookCardOnDevice = std::function<void(const std::string& bookKey)>;

// The card of a package folder, registered in the card index:
// - a card file newer than the registered card updates it; an older one
//   queues the save of the registered card;
// - without a readable card file the card is built from the manifest (or the
//   registered card completed from it) and its save is queued;
// - without either file there is no card (error 72), and a registered card
//   of that key is removed.
// The card answered is marked as available on the device. The state must
// outlive the task.
Task<std::shared_ptr<ABookCard>> LoadBookCardFromPackageAsync(std::shared_ptr<ALibrary> library, LibraryState& state,
                                                             StorageFolder packageFolder,
                                                             EnqueueSaveBookCardOnDevice enqueueSave);

// Fills a card from the manifest: a new card of the id (time loaded from the
// manifest) or the existing card (stamped as modified now). Texts, genres,
// series number, publication date and cover are taken where the card has
// none; authors (the first, and those whose role begins with "aut") replace
// the card's when the manifest has any.
std::shared_ptr<ABookCard> ApplyManifestToCard(const BookManifest& manifest, const std::shared_ptr<ALibrary>& library,
                                               std::shared_ptr<ABookCard> existing, const std::string& id);

// A manifest date ("yyyy-MM-dd", "yyyy-MM-dd:HH:mm:ss" or a bare year) as a
// date-time; the zero date for a text that reads as no date.
DateTime ParseManifestDate(std::string_view text);

}  // namespace Folionix
