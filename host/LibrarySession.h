#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Storage.h"

namespace Folionix {

class CardTree;

// The library of one run of the command-line host: a card tree loaded from
// "LibraryMetadata.json" and the package folders, whose pending saves are
// written before the run ends (a process does not wait the 15 seconds of a
// delayed save). Runs on the environment's scheduler; blocks the calling
// thread, as the host's commands do.
//
// From its load to its end it holds the library files' lock, so a running
// `folionix serve` on the same folder writes them before the load or after
// the saves, never in between (where one of the two would be lost). Keep it
// short-lived.
class LibrarySession {
public:
    explicit LibrarySession(StorageFolder libraryFolder);
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // Takes the card of an imported package into the library; false when
    // the package holds no card. A book new to the library file has been
    // taken in by the load's scan of the packages already: registering it
    // again would only write its card and the library file twice.
    bool Register(const StorageFolder& packageFolder);
    // Writes the pending saves; answers whether every one succeeded.
    bool Save();
    // Key and title of every book on the device, in the order the current
    // query files them.
    std::vector<std::pair<std::string, std::string>> Books();

private:
    ProcessFolderLock libraryFiles_;
    std::shared_ptr<CardTree> tree_;
    // The books of the library file (and the starter book), before the scan.
    std::unordered_set<std::string> knownBeforeScan_;
};

// `folionix list`: one line per book, key, tab and title.
int RunListCommand(const std::filesystem::path& localFolder);

// One line: names and messages from books may hold line breaks and tabs.
std::string OneLine(std::string_view text);

}  // namespace Folionix
