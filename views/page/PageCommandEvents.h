#pragma once

// The argument objects of the page commands (Html): one class per kind of
// command, read-only for the page, which reads their properties by the names
// the script side uses (first letter in lower case). A few classes serve
// several commands. Objects the engine hands over (nodes, menus, owners) are
// kept as the script values the page receives.
//
// Every class can also be made by the script without arguments (all texts
// empty, flags false, numbers 0); the engine never reads one back.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/script/ScriptValue.h"

namespace Folionix {

struct ElementEvent {
    std::string ElementId;
};

struct InsertAdjacentHtmlEvent {
    std::string ElementId;
    std::string Position;
    std::string Html;
};

struct AddClassEvent {
    std::string ElementId;
    std::string ClassName;
};

struct ReplaceClassEvent {
    std::string ElementId;
    std::string OldClasses;
    std::string NewClasses;
};

struct SetStylePropertyEvent {
    std::string ElementId;
    std::string Property;
    std::string Value;
};

struct SetValueEvent {
    std::string ElementId;
    std::string Value;
};

struct SetAttributeEvent {
    std::string ElementId;
    std::string Attribute;
    std::string Value;
};

struct RemoveAttributeEvent {
    std::string ElementId;
    std::string Attribute;
};

struct ScrollIntoViewEvent {
    std::string ElementId;
    std::string Alignment;
};

struct SetScrollEvent {
    std::string ElementId;
    bool Horizontal = false;
    int32_t Position = 0;
};

struct ScrollFolderViewEvent {
    std::string ElementId;
    bool Horizontal = false;
    int32_t Delta = 0;
};

struct DragElementEvent {
    int32_t ElementNumber = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t ZIndex = 0;
};

struct ShiftSelectedElementEvent {
    int32_t ElementNumber = 0;
    bool Horizontal = false;
    int32_t Shift = 0;
};

// Node: the card tree node's script wrapper.
struct FolderMemberEvent {
    ScriptValue Node;
};

struct BookCommandEvent {
    std::vector<std::string> Keys;
};

// TypeName is not stored: it answers the class's own name.
struct ClearFolderPathEvent {
    static constexpr const char* TypeName = "Folionix.ClearFolderPathEvent";
    ScriptValue FolderPath;
    ScriptValue Root;
};

struct AddFolderPathElementEvent {
    static constexpr const char* TypeName = "Folionix.AddFolderPathElementEvent";
    ScriptValue Node;  // none for the levels above the first group
    std::string PropertyKey;
    std::string Value;
    std::string CssClass;
    std::string Text;
};

// Control: the Menu or Flyout the element gets as its control object.
struct SetWinControlEvent {
    std::string ElementId;
    ScriptValue Control;
};

struct AddMenuItemEvent {
    ScriptValue Owner;
    std::string Method;
    std::string Label;
    bool Selected = false;
    bool Disabled = false;
    ScriptValue Argument1;
    ScriptValue Argument2;
    ScriptValue Argument3;
    ScriptValue Argument4;
};

struct ShowMenuEvent {
    ScriptValue Owner;
    std::string Method;
    std::string AnchorId;
    std::string Alignment;
    std::string Placement;
};

struct NavigateEvent {
    std::string Page;
    std::string State;
    bool Option = false;
};

struct ShowOkMessageEvent {
    std::string Message;
    std::string Argument;
    std::string Reserved1;
    std::string Reserved2;
};

// One button of a dialog: the page calls Method of Class (an engine class as
// the script sees it, or a page object) with Argument; a button with a label
// and no class and method only closes the dialog.
struct DialogButton {
    std::string Label;
    std::string Class;
    std::string Method;
    std::string Argument;
};

struct ShowDialogEvent {
    std::string Message;
    std::string Argument;
    bool ShowCancel = false;
    DialogButton Button1;
    DialogButton Button2;
    DialogButton Button3;
};

struct ShowCloudDialogIfInLibraryViewEvent {
    int32_t BookCount = 0;
};

// The argument of the commands that carry an object without properties
// ("activateAppBar", "updateAppBar").
struct EmptyEvent {};

}  // namespace Folionix
