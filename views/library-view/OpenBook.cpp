#include "views/library-view/OpenBook.h"

#include <mutex>
#include <vector>

#include "foundation/JsonWriter.h"
#include "foundation/NetworkConnection.h"
#include "foundation/Resources.h"
#include "library/cards/ABookCard.h"
#include "library/requests/CloudDownload.h"
#include "library/tree/CardTree.h"
#include "views/library-view/MruView.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

// The card tree the download prompt was shown for: the prompt's answer
// comes back through a static of the page, with the key alone.
std::mutex promptMutex;
std::weak_ptr<CardTree> promptTree;

void ShowCannotRead() { Html::ShowOkMessage(GetResourceString("lib_msg_cannotRead")); }

// The cloud library's download reaches the page through the messages and
// dialogs of Html.
[[maybe_unused]] const bool downloadPromptsInstalled = SetCloudDownloadPrompts({
    [](std::string_view message) { Html::ShowOkMessage(message); },
    [](std::string_view message, bool showCancel, std::string_view button, std::string_view className,
       std::string_view method) {
        Html::ShowDialog(message, std::nullopt, showCancel, button, className, method, std::nullopt);
    },
    [](int32_t bookCount) { Html::ShowCloudDialogIfInLibraryView(bookCount); },
});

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

Task<bool> DownloadBookFromPrompt(std::string bookKey) {
    if (bookKey.empty() || bookKey == "null") co_return false;
    std::shared_ptr<CardTree> cardTree;
    {
        std::lock_guard lock(promptMutex);
        cardTree = promptTree.lock();
    }
    // No prompt was shown in this run (or its library has gone): there is
    // no library to download from.
    if (!cardTree) co_return false;
    std::vector<std::string> keys;
    keys.push_back(std::move(bookKey));
    co_return co_await DownloadFromLibraryAsync(cardTree->LibraryPtr(), std::move(keys));
}

}  // namespace Folionix
