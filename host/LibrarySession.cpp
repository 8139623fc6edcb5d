/*
 * Loads a card tree in two blocking steps, library file first and package folders second, and
 * notes the card ids in between. Register uses those ids to tell a book the scan has just found
 * from one already on record. Nothing is saved unasked: a command calls Save last, as
 * RunListCommand does.
 */
#include "host/LibrarySession.h"

#include <iostream>

#include "library/cards/ABookCard.h"
#include "library/package/PackageFolders.h"
#include "library/requests/ALibrary.h"
#include "library/tree/CardTree.h"
#include "platform/Task.h"

namespace Folionix {

// The lock is declared before the tree, so it is taken first, while libraryFolder has not yet been
// moved from, and let go only after the tree is destroyed.
LibrarySession::LibrarySession(StorageFolder libraryFolder)
    : libraryFiles_(LockLibraryFiles(libraryFolder)), tree_(CardTree::Create(std::move(libraryFolder))) {
    SyncWait(tree_->LoadLibraryFilesAsync());
    // Must stay between the two loads: after the scan, new books could not be told from known
    // ones.
    for (const std::shared_ptr<ABookCard>& card : tree_->State().EnumerateBookCards()) knownBeforeScan_.insert(card->Id());
    SyncWait(tree_->LoadLibraryAsync(false));
}

LibrarySession::~LibrarySession() = default;

bool LibrarySession::Register(const StorageFolder& packageFolder) {
    // The folder's name serves as card id. A book known before the scan, such as one imported
    // again, goes on to be registered.
    if (!knownBeforeScan_.contains(packageFolder.Name()) && tree_->State().FindCard(packageFolder.Name())) return true;
    return SyncWait(tree_->RegisterPackageAsync(packageFolder)) != nullptr;
}

bool LibrarySession::Save() { return SyncWait(tree_->Library().FinishAllRequestsAsync()); }

std::vector<std::pair<std::string, std::string>> LibrarySession::Books() {
    std::vector<std::pair<std::string, std::string>> books;
    auto reader = tree_->CreateCardTreeReader(tree_->Root(), true, false);
    while (std::shared_ptr<ACardTreeNode> node = reader->Next()) {
        // The cast is unchecked, so the reader must yield CardEntry nodes only.
        const auto& card = static_cast<const CardEntry&>(*node).Card();
        books.emplace_back(card->Id(), card->Title().value_or(std::string()));
    }
    return books;
}

int RunListCommand(const std::filesystem::path& localFolder) {
    LibrarySession library(LibraryFolderOf(StorageFolder(localFolder)));
    for (const auto& [key, title] : library.Books()) std::cout << key << '\t' << OneLine(title) << '\n';
    // Cards the load found or changed are kept for the next run.
    return library.Save() ? 0 : 1;
}

std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) line += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    return line;
}

}  // namespace Folionix
