#include "views/OpenBook.h"

#include <mutex>

#include "foundation/JsonWriter.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Resources.h"
#include "library/ABookCard.h"
#include "library/CardTree.h"
#include "views/Html.h"
#include "views/MruView.h"

namespace Folionix {

namespace {

// The card tree the download prompt was shown for: the prompt's answer
// comes back through a static of the page, with the key alone.
std::mutex promptMutex;
std::weak_ptr<CardTree> promptTree;

void ShowCannotRead() { Html::ShowOkMessage(GetResourceString("lib_msg_cannotRead")); }

}  // namespace

std::string ReadingViewState(std::string_view bookKey) {
    // The page parses the state as JSON: a key is escaped like any string
    // (keys of the library's own packages need nothing).
    std::string state = "{ \"bookKey\": \"";
    JsonWriter::AppendEscaped(state, bookKey);
    state += "\" }";
    return state;
}

void StartReading(const std::shared_ptr<CardTree>& cardTree, std::string_view bookKey) {
    if (!cardTree) return;
    auto card = std::dynamic_pointer_cast<ABookCard>(cardTree->State().FindCard(bookKey));
    if (!card) {
        MruView::RemoveUnavailable(*cardTree);
        return;
    }
    if (!card->HasStatusFlag(ACard::IsAvailableOffLine)) {
        if (!NetworkConnection::Refresh()) {
            ShowCannotRead();
            return;
        }
        {
            std::lock_guard lock(promptMutex);
            promptTree = cardTree;
        }
        Html::ShowDialog("lib_msg_downloadNeeded", std::nullopt, true, "btn_yes", "MruList",
                         "startReading_DownloadBookFromLibrary", card->Id());
        return;
    }
    MruView::MoveToFront(*cardTree, card);
    Html::Navigate(ReadingViewPage, ReadingViewState(card->Id()), true);
}

Task<void> DownloadBookFromPrompt(std::string bookKey) {
    if (bookKey.empty() || bookKey == "null") co_return;
    std::shared_ptr<CardTree> cardTree;
    {
        std::lock_guard lock(promptMutex);
        cardTree = promptTree.lock();
    }
    // No prompt was shown in this run (or its library has gone): there is
    // no library to download from.
    if (!cardTree) co_return;
    std::vector<std::string> keys;
    keys.push_back(std::move(bookKey));
    co_await DownloadFromLibraryAsync(std::move(cardTree), std::move(keys));
}

// Downloading from the cloud library arrives with the cloud drive; until
// then the user learns that the book cannot be read here.
Task<void> DownloadFromLibraryAsync(std::shared_ptr<CardTree> cardTree, std::vector<std::string> bookKeys) {
    if (!cardTree || bookKeys.empty()) co_return;
    ShowCannotRead();
    co_return;
}

}  // namespace Folionix
