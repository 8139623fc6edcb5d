/*
 * Each request's work here is an empty coroutine: it ignores the library it is handed, awaits
 * nothing and changes nothing.
 */
#include "library/LibraryRequests.h"

#include "library/ALibrary.h"

namespace Folionix {

Task<void> RequestLoadLibrary::DoWork(ALibrary&) { co_return; }
Task<void> RequestSaveLibraryMetadata::DoWork(ALibrary&) { co_return; }
Task<void> RequestSaveCardTree::DoWork(ALibrary&) { co_return; }
Task<void> RequestSaveBookCardOnDevice::DoWork(ALibrary&) { co_return; }
Task<void> RequestRemoveFromDevice::DoWork(ALibrary&) { co_return; }

}  // namespace Folionix
