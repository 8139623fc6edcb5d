/*
 * Holds one process-wide function that reads a view's selection; installing and fetching it share
 * a mutex.
 */
#include "library/script/ViewSelection.h"

#include <mutex>
#include <utility>

namespace Folionix {

namespace {
std::mutex readerMutex;

ViewSelectionReader& Reader() {
    static ViewSelectionReader reader;
    return reader;
}
}  // namespace

bool SetViewSelectionReader(ViewSelectionReader reader) {
    std::lock_guard lock(readerMutex);
    Reader() = std::move(reader);
    return true;
}

std::optional<std::vector<std::shared_ptr<ACardTreeNode>>> ReadViewSelection(const ScriptValue& view) {
    ViewSelectionReader reader;
    {
        // The lock covers the copy alone, so a running reader may itself install another without a
        // deadlock.
        std::lock_guard lock(readerMutex);
        reader = Reader();
    }
    if (!reader) return std::nullopt;
    return reader(view);
}

}  // namespace Folionix
