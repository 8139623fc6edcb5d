/*
 * Carries a library event from the code that raises it to its listeners, as one value type for all
 * nine event names. The constructor takes the name, the error text and the id lists; the changed
 * cards and the two folders are assigned to the finished object before it is raised, as
 * CardTree::OpenFolder does with the folders. A listener tells the events apart by the name and
 * tests the optional fields before reading them.
 */
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

class ACard;
class CardGroup;

// The argument of every library event of the card tree. The fields an
// event does not fill stay none.
struct CardTreeEvent {
    static constexpr std::string_view DataChange = "datachange";
    static constexpr std::string_view AfterUndoRedo = "afterUndoRedo";
    static constexpr std::string_view LibraryDeletionNotification = "libraryDeletionNotification";
    static constexpr std::string_view LibraryCrashNotification = "libraryCrashNotification";
    static constexpr std::string_view LibrarySyncErrorNotification = "librarySyncErrorNotification";
    static constexpr std::string_view LibraryOverflowNotification = "libraryOverflowNotification";
    static constexpr std::string_view LibraryThrottledNotification = "libraryThrottledNotification";
    static constexpr std::string_view BeforeFolderChange = "beforeFolderChange";
    static constexpr std::string_view AfterFolderChange = "afterFolderChange";

    // The nine names in the order the card tree registers them.
    static constexpr std::array<std::string_view, 9> EventNames{
        DataChange,
        AfterUndoRedo,
        LibraryDeletionNotification,
        LibraryCrashNotification,
        LibrarySyncErrorNotification,
        LibraryOverflowNotification,
        LibraryThrottledNotification,
        BeforeFolderChange,
        AfterFolderChange,
    };

    using IdList = std::optional<std::vector<std::string>>;

    // Only the list of deleted ids is normalised: an empty one becomes none, so a listener needs
    // one test. The four error lists are kept as given and may be present but empty. A missing
    // error text becomes the empty string.
    explicit CardTreeEvent(std::string_view eventName, std::optional<std::string> errorText = std::nullopt,
                           IdList deletedIds = std::nullopt, IdList downloadErrorIds = std::nullopt,
                           IdList uploadErrorIds = std::nullopt, IdList marksErrorIds = std::nullopt,
                           IdList otherErrorIds = std::nullopt)
        : EventName(eventName),
          ErrorText(errorText.value_or(std::string())),
          DeletedIds(deletedIds && !deletedIds->empty() ? std::move(deletedIds) : std::nullopt),
          DownloadErrorIds(std::move(downloadErrorIds)),
          UploadErrorIds(std::move(uploadErrorIds)),
          MarksErrorIds(std::move(marksErrorIds)),
          OtherErrorIds(std::move(otherErrorIds)) {}

    // An owned copy, so the view given to the constructor need not outlive the call.
    std::string EventName;
    std::string ErrorText;
    IdList DeletedIds;  // an empty list is kept as none
    IdList DownloadErrorIds;
    IdList UploadErrorIds;
    IdList MarksErrorIds;
    IdList OtherErrorIds;
    // "afterUndoRedo": the changed cards with the keys of their changed properties.
    std::optional<std::map<std::shared_ptr<ACard>, std::vector<std::string>>> ChangedCards;
    // Shared ownership keeps the folder left alive while listeners run, even when the tree has let
    // go of it.
    std::shared_ptr<CardGroup> OldFolder;
    std::shared_ptr<CardGroup> NewFolder;
};

}  // namespace Folionix
