#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Task.h"

namespace Folionix {

class ALibrary;

// The page's side of a download from the cloud library. Messages and dialogs
// are page commands of the views layer, which installs them here; with none
// installed (a run without a page) the download still runs and tells nobody.
struct CloudDownloadPrompts {
    std::function<void(std::string_view messageKey)> showOkMessage;
    // A dialog with one button calling the class's member without argument,
    // and the page's cancel button when showCancel is set.
    std::function<void(std::string_view messageKey, bool showCancel, std::string_view buttonKey,
                       std::string_view className, std::string_view method)>
        showDialog;
    // The library view's notice that this many books are being fetched.
    std::function<void(int32_t bookCount)> showCloudDialog;
};

// Installs the prompts; answers true.
bool SetCloudDownloadPrompts(CloudDownloadPrompts prompts);

// Brings books that are only in the cloud library to the device, at the
// user's request. Without a connection the user is told and nothing is
// queued. On a metered connection the user is asked first and the answer is
// false: the books wait as the one pending download (a newer call replaces
// it) until the dialog's button calls DownloadFromLibraryConfirmedAsync.
// Otherwise the downloads run at once and the answer is theirs.
Task<bool> DownloadFromLibraryAsync(std::shared_ptr<ALibrary> library, std::vector<std::string> bookKeys);

// The metered prompt's answer (the card tree's static member): takes the
// pending download, signs in, opens the cloud library folder and downloads
// its books. False when nothing was pending, no access token came of the
// sign-in, or the folder could not be opened; nothing is queued then.
Task<bool> DownloadFromLibraryConfirmedAsync();

// True while the metered prompt for the library holds the book.
bool IsDownloadAwaitingConfirmation(const ALibrary& library, std::string_view bookKey);

}  // namespace Folionix
