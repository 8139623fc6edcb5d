#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/ScriptValue.h"
#include "views/page/PageCommandEvents.h"

namespace Folionix {

// The page commands: the engine never touches the page's document itself; it
// raises one of the named static events of Html, and the page, which
// subscribed a handler to each by name when it started, carries the command
// out. Each command carries one argument object (PageCommandEvents.h), none
// ("clearMenu", "selectionChanged", "completeFolderPath", "restoreFocus"), an
// object without properties ("activateAppBar", "updateAppBar", "activateView",
// "deactivateView") or, for "updateFolderView", the list of pending
// folder-view operations.
//
// A raise calls the command's handlers synchronously on the raising thread,
// in the order they were added, with no sender; handing the call over to the
// page's thread is the script host's business. A handler that throws is
// logged and the others are still called. The texts marked below are handed
// over empty where the caller gave none (std::nullopt, as the script side's
// null arrives).
//
// Thread-safe: each command's handler table is made on first use and
// published once (racing threads end with the same table); a raise calls the
// snapshot of the handlers it found.
class Html {
public:
    // sender is always none; argument as described above.
    using Handler = std::function<void(const ScriptValue& sender, const ScriptValue& argument)>;
    using Text = std::optional<std::string_view>;

    // The commands in the order of their declaration.
    static const std::vector<std::string_view>& CommandNames();

    // Adds the handler to the command of exactly that name (ordinal,
    // case-sensitive) and answers its registration token; a null handler or
    // another name is ignored (answers 0). A handler added twice is called twice.
    static int64_t AddEventHandler(std::string_view name, Handler handler);
    // Takes a handler out by its token; nothing for an unknown token.
    static void RemoveEventHandler(std::string_view name, int64_t token);

    // The library view's pending operations, handed over by UpdateFolderView.
    // Not locked: only the library view fills and flushes it.
    static std::vector<ScriptValue>& PendingFolderViewOperations();
    // Raises "updateFolderView" with the pending list and starts a new one.
    static void UpdateFolderView();
    // Raises "updateFolderView" with the operations of one build.
    static void UpdateFolderView(std::vector<ScriptValue> operations);

    static void ClearMenu();
    // label: empty when none; Selected and Disabled false, no arguments.
    static void AddMenuItem(const ScriptValue& owner, std::string_view method, Text label);
    // The full item, for the library view's menus.
    static void AddMenuItem(AddMenuItemEvent item);
    // anchorId: empty when none.
    static void ShowMenu(const ScriptValue& owner, std::string_view method, Text anchorId, std::string_view alignment,
                         std::string_view placement);
    static void ShiftSelectedElement(int32_t elementNumber, bool horizontal, int32_t shift);
    static void FixElementPosition(int32_t elementNumber);
    static void DragElement(int32_t elementNumber, int32_t x, int32_t y, int32_t zIndex);
    static void ScrollFolderView(std::string_view elementId, bool horizontal, int32_t delta);
    static void SetScroll(std::string_view elementId, bool horizontal, int32_t position);
    static void SelectionChanged();
    static void ClearDraggingPosition(const ScriptValue& node);
    static void RemoveBooksFromDevice(std::vector<std::string> keys);
    static void DeleteItems(std::vector<std::string> keys);
    static void ClearFolderPath(const ScriptValue& folderPath, const ScriptValue& root);
    // value, cssClass, text: empty when none.
    static void AddFolderPathElement(const ScriptValue& node, std::string_view propertyKey, Text value, Text cssClass,
                                     Text text);
    static void CompleteFolderPath();
    static void SetWinControl(std::string_view elementId, const ScriptValue& control);
    static void InsertAdjacentHtml(std::string_view elementId, std::string_view position, std::string_view html);
    static void AddClass(std::string_view elementId, std::string_view className);
    static void RemoveClass(std::string_view elementId, std::string_view className);
    static void ReplaceClass(std::string_view elementId, std::string_view oldClasses, std::string_view newClasses);
    // value: empty when none (which removes the inline value).
    static void SetStyleProperty(std::string_view elementId, std::string_view property, Text value);
    static void SetValue(std::string_view elementId, Text value);
    static void SetAttribute(std::string_view elementId, std::string_view attribute, Text value);
    static void RemoveAttribute(std::string_view elementId, std::string_view attribute);
    static void RestoreFocus();
    static void Focus(std::string_view elementId);
    static void ScrollIntoView(std::string_view elementId, std::string_view alignment);
    static void ProcessAll(std::string_view elementId);
    static void ActivateAppBar();
    static void UpdateAppBar();
    // page, state: empty when none.
    static void Navigate(Text page, Text state, bool option);
    // Raised through the foundation's page commands, which the usage
    // statistics use; their script events are published there.
    static void ActivateView();
    static void DeactivateView();

    // Messages and dialogs. The engine never waits for an answer: a button
    // names the class, member and argument the page calls when it is pressed.
    // Every text given as none is sent empty.
    static void ShowOkMessage(Text message);
    static void ShowOkMessageWithArgument(Text message, Text argument);
    static void ShowDialog(Text message, Text argument, bool showCancel, Text label, Text className, Text method,
                           Text callArgument);
    static void ShowDialogWithButtons(Text message, Text argument, bool showCancel, Text label1, Text className1,
                                      Text method1, Text callArgument1, Text label2, Text className2, Text method2,
                                      Text callArgument2);
    static void ShowCloudDialogIfInLibraryView(int32_t bookCount);

    Html() = delete;
};

}  // namespace Folionix
