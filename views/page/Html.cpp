/*
 * Turns calls from the engine into named commands for the page. An operation packs its arguments
 * into an event object that owns its strings, and Raise hands it to the handlers of that command,
 * one after another on the calling thread. Handlers come from C++ through AddEventHandler, any
 * number per command, or from script, one per command. The Command value is the shared index for
 * the names, the handler tables and the script tokens. View activation takes a detour through
 * PageCommands and comes back through a sink. The script classes are registered during static
 * initialisation.
 */
#include "views/page/Html.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/PageCommands.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

// The values index commandNames, the handler tables and scriptTokens, so a new command must be
// inserted at the same place here and in commandNames. CommandCount must stay last, because it
// sizes all three arrays.
enum Command : size_t {
    UpdateFolderViewCommand,
    ClearMenuCommand,
    AddMenuItemCommand,
    ShowMenuCommand,
    ShiftSelectedElementCommand,
    FixElementPositionCommand,
    DragElementCommand,
    ScrollFolderViewCommand,
    SetScrollCommand,
    SelectionChangedCommand,
    ClearDraggingPositionCommand,
    RemoveBooksFromDeviceCommand,
    DeleteItemsCommand,
    ClearFolderPathCommand,
    AddFolderPathElementCommand,
    CompleteFolderPathCommand,
    SetWinControlCommand,
    InsertAdjacentHtmlCommand,
    AddClassCommand,
    RemoveClassCommand,
    ReplaceClassCommand,
    SetStylePropertyCommand,
    SetValueCommand,
    SetAttributeCommand,
    RemoveAttributeCommand,
    RestoreFocusCommand,
    FocusCommand,
    ScrollIntoViewCommand,
    ProcessAllCommand,
    ActivateAppBarCommand,
    UpdateAppBarCommand,
    NavigateCommand,
    ShowOkMessageCommand,
    ShowDialogCommand,
    ShowCloudDialogIfInLibraryViewCommand,
    ActivateViewCommand,
    DeactivateViewCommand,
    CommandCount
};

// In the order of the enum. A surplus name does not compile, but a missing one compiles and leaves
// an empty name at the end.
const std::array<std::string_view, CommandCount> commandNames = {
    "updateFolderView", "clearMenu", "addMenuItem", "showMenu", "shiftSelectedElement", "fixElementPosition",
    "dragElement", "scrollFolderView", "setScroll", "selectionChanged", "clearDraggingPosition",
    "removeBooksFromDevice", "deleteItems", "clearFolderPath", "addFolderPathElement", "completeFolderPath",
    "setWinControl", "insertAdjacentHtml", "addClass", "removeClass", "replaceClass", "setStyleProperty", "setValue",
    "setAttribute", "removeAttribute", "restoreFocus", "focus", "scrollIntoView", "processAll", "activateAppBar",
    "updateAppBar", "navigate", "showOkMessage", "showDialog", "showCloudDialogIfInLibraryView", "activateView",
    "deactivateView"};

// The match is exact and case-sensitive: "addClass" gives 18, "AddClass" gives nothing. The
// position in the array is the command value, with no further mapping.
std::optional<size_t> CommandOf(std::string_view name) {
    auto found = std::find(commandNames.begin(), commandNames.end(), name);
    if (found == commandNames.end()) return std::nullopt;
    return static_cast<size_t>(found - commandNames.begin());
}

// An absent text becomes an empty string, so the page cannot tell the two apart. The copy also
// frees the event from the lifetime of the caller's characters.
std::string Or(Html::Text text) { return std::string(text.value_or("")); }

// The handlers of one command, by registration token. A raise reads the
// invocation list once and calls that snapshot.
class HandlerTable {
public:
    using List = std::vector<std::pair<int64_t, Html::Handler>>;

    // Tokens come from one counter shared by all tables, so no two handlers have the same one.
    // Counting starts at 1, which leaves 0 free to mean "no handler".
    int64_t Add(Html::Handler handler) {
        static std::atomic<int64_t> nextToken{1};
        int64_t token = nextToken++;
        std::lock_guard lock(mutex_);
        // The list is copied, extended and then swapped in. A published list is not changed again,
        // so a raise can walk its snapshot without a lock.
        auto next = std::make_shared<List>(*list_);
        next->emplace_back(token, std::move(handler));
        list_ = std::move(next);
        return token;
    }
    // An unknown token leaves the handlers as they were. A raise that took its snapshot earlier
    // can still call the removed handler, so whatever the handler refers to must outlive such a
    // raise.
    void Remove(int64_t token) {
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>(*list_);
        std::erase_if(*next, [token](const auto& entry) { return entry.first == token; });
        list_ = std::move(next);
    }
    // The lock covers just the copy of the pointer. Handlers therefore run unlocked and may add or
    // remove handlers or raise further commands.
    std::shared_ptr<const List> Snapshot() const {
        std::lock_guard lock(mutex_);
        return list_;
    }

private:
    mutable std::mutex mutex_;
    // Starts as an empty list and is never null, so Add, Remove and Raise can dereference it
    // without a test.
    std::shared_ptr<const List> list_ = std::make_shared<List>();
};

// Operations waiting for the next UpdateFolderView without arguments. As a function static the
// list is built on first call, so it can also be used during static initialisation.
std::vector<ScriptValue>& PendingOperations() {
    static std::vector<ScriptValue> operations;
    return operations;
}

// Declared early because the calls form a circle: TableOf installs the sink, the sink calls Raise,
// and Raise calls TableOf.
void ForwardFoundationCommands();

// Made on first use and never discarded; a thread that loses the race to
// publish drops its own copy.
HandlerTable& TableOf(size_t command) {
    // One pointer per command, null until the command is first used.
    static std::array<std::atomic<HandlerTable*>, CommandCount> tables{};
    // The pending list exists before any table.
    PendingOperations();
    // Done here so that the sink is in place as soon as a command gets a handler or is raised.
    // Later calls find the once flag set and return.
    ForwardFoundationCommands();
    // The acquire load pairs with the release in the exchange below, so a thread that sees the
    // pointer also sees the finished table.
    HandlerTable* table = tables[command].load(std::memory_order_acquire);
    if (table) return *table;
    auto made = std::make_unique<HandlerTable>();
    // When the exchange fails it stores the winner's pointer in expected, which is why the last
    // line can return it. The unique_ptr then deletes the losing copy; on success release() gives
    // up ownership instead.
    HandlerTable* expected = nullptr;
    if (tables[command].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *expected;
}

// Handlers run in the order of the list, before the call returns. One added during the raise is
// first called by the next raise, since the snapshot is already taken.
void Raise(size_t command, const ScriptValue& argument) {
    auto handlers = TableOf(command).Snapshot();
    for (const auto& [token, handler] : *handlers) {
        // One page handler's failure must not keep the others from the
        // command, nor reach the engine operation that raised it.
        try {
            handler(ScriptValue(), argument);
        } catch (const std::exception& error) {
            std::clog << "Folionix: a handler of the page command \"" << commandNames[command]
                      << "\" failed: " << error.what() << '\n';
        } catch (...) {
            std::clog << "Folionix: a handler of the page command \"" << commandNames[command] << "\" failed\n";
        }
    }
}

// Moves the event to the heap and wraps it for script. The handlers of one raise all receive this
// same value, not a copy made for each.
template <typename T>
ScriptValue ArgumentOf(T value) {
    return ScriptConvert<std::shared_ptr<T>>::To(std::make_shared<T>(std::move(value)));
}

// Takes plain event structs. An argument that is already a ScriptValue goes to the overload above,
// because a non-template function wins over an equally good template.
template <typename T>
void Raise(size_t command, T value) {
    Raise(command, ArgumentOf(std::move(value)));
}

// The usage statistics raise "activateView" and "deactivateView" through the
// foundation's page commands; handlers added here hear them too.
void ForwardFoundationCommands() {
    static std::once_flag installed;
    // The flag makes repeated calls cheap. A command raised through the sink while SetSink is
    // still running would enter the same flag again and block, so installing must not raise
    // anything.
    std::call_once(installed, [] {
        PageCommands::SetSink([](std::string_view name) {
            // A name outside commandNames is dropped without notice. The others reach the handlers
            // with an EmptyEvent.
            if (auto command = CommandOf(name)) Raise(*command, EmptyEvent{});
        });
    });
}

// ---- The script side

// The page keeps one handler per event: subscribing again replaces it.
std::mutex scriptMutex;
// The token of the script handler for each command, or 0 if script has none. Guarded by
// scriptMutex.
std::array<int64_t, CommandCount> scriptTokens{};

// The new handler is added before the old one is removed, so no raise falls into a gap without a
// handler; one that comes in between may call both. If token 5 is stored and the new one is 9, the
// exchange returns 5 and Remove(5) follows.
void SubscribeScript(size_t command, ScriptEventHandler handler) {
    int64_t token = TableOf(command).Add(
        [handler = std::move(handler)](const ScriptValue&, const ScriptValue& argument) { handler(argument); });
    int64_t previous;
    {
        std::lock_guard lock(scriptMutex);
        // Swapping under the lock gives each of two simultaneous subscribers a different previous
        // token, so no old handler is left behind.
        previous = std::exchange(scriptTokens[command], token);
    }
    // Runs after scriptMutex is released, so that lock and a table's own lock are not held
    // together. On a first subscription previous is 0 and nothing is removed.
    if (previous) TableOf(command).Remove(previous);
}

// Removal goes by token, so handlers added from C++ for the same command remain. A second call
// finds 0 and does nothing.
void UnsubscribeScript(size_t command) {
    int64_t previous;
    {
        std::lock_guard lock(scriptMutex);
        previous = std::exchange(scriptTokens[command], 0);
    }
    if (previous) TableOf(command).Remove(previous);
}

// Offers the commands as static events of the script class "Html". A command added to the enum and
// the names appears here without further work.
[[maybe_unused]] const bool htmlRegistered = RegisterScriptClass<void>("Html", [](ScriptClassBuilder<void>& c) {
    for (size_t command = 0; command < CommandCount; ++command) {
        // Published with the foundation's page commands.
        if (command == ActivateViewCommand || command == DeactivateViewCommand) continue;
        // The lambdas capture the index by value, because they are called after the loop variable
        // is gone.
        c.StaticEvent(
            commandNames[command], [command](ScriptEventHandler handler) { SubscribeScript(command, std::move(handler)); },
            [command] { UnsubscribeScript(command); });
    }
});

// Registers an event class with a factory that makes a default-constructed object, then adds its
// members. The lambda holds members by reference, so it must be run before RegisterScriptClass
// returns.
template <typename T>
void DefineEvent(std::string_view name, const std::function<void(ScriptClassBuilder<T>&)>& members) {
    RegisterScriptClass<T>(name, [&](ScriptClassBuilder<T>& c) {
        c.Factory([] { return std::make_shared<T>(); });
        members(c);
    });
}

// Adds a getter that returns a copy of the field. It expects a builder named c in the surrounding
// lambda, and Field may be a path such as Button1.Label.
#define FOLIONIX_FIELD(Class, name, Field) c.Property(name, [](Class& e) { return e.Field; })

// A lambda called on the spot, so that all event classes are registered in one initialiser. The
// constant merely gives it a place to run.
[[maybe_unused]] const bool eventsRegistered = [] {
    // Serves several commands: fixElementPosition, focus and processAll.
    DefineEvent<ElementEvent>("ElementEvent", [](auto& c) { FOLIONIX_FIELD(ElementEvent, "elementId", ElementId); });
    DefineEvent<InsertAdjacentHtmlEvent>("InsertAdjacentHtmlEvent", [](auto& c) {
        FOLIONIX_FIELD(InsertAdjacentHtmlEvent, "elementId", ElementId);
        FOLIONIX_FIELD(InsertAdjacentHtmlEvent, "position", Position);
        FOLIONIX_FIELD(InsertAdjacentHtmlEvent, "html", Html);
    });
    // Also the argument of removeClass, so a handler knows from the command, not from the object,
    // whether to add or remove.
    DefineEvent<AddClassEvent>("AddClassEvent", [](auto& c) {
        FOLIONIX_FIELD(AddClassEvent, "elementId", ElementId);
        FOLIONIX_FIELD(AddClassEvent, "className", ClassName);
    });
    DefineEvent<ReplaceClassEvent>("ReplaceClassEvent", [](auto& c) {
        FOLIONIX_FIELD(ReplaceClassEvent, "elementId", ElementId);
        FOLIONIX_FIELD(ReplaceClassEvent, "oldClasses", OldClasses);
        FOLIONIX_FIELD(ReplaceClassEvent, "newClasses", NewClasses);
    });
    DefineEvent<SetStylePropertyEvent>("SetStylePropertyEvent", [](auto& c) {
        FOLIONIX_FIELD(SetStylePropertyEvent, "elementId", ElementId);
        FOLIONIX_FIELD(SetStylePropertyEvent, "property", Property);
        FOLIONIX_FIELD(SetStylePropertyEvent, "value", Value);
    });
    DefineEvent<SetValueEvent>("SetValueEvent", [](auto& c) {
        FOLIONIX_FIELD(SetValueEvent, "elementId", ElementId);
        FOLIONIX_FIELD(SetValueEvent, "value", Value);
    });
    DefineEvent<SetAttributeEvent>("SetAttributeEvent", [](auto& c) {
        FOLIONIX_FIELD(SetAttributeEvent, "elementId", ElementId);
        FOLIONIX_FIELD(SetAttributeEvent, "attribute", Attribute);
        FOLIONIX_FIELD(SetAttributeEvent, "value", Value);
    });
    DefineEvent<RemoveAttributeEvent>("RemoveAttributeEvent", [](auto& c) {
        FOLIONIX_FIELD(RemoveAttributeEvent, "elementId", ElementId);
        FOLIONIX_FIELD(RemoveAttributeEvent, "attribute", Attribute);
    });
    DefineEvent<ScrollIntoViewEvent>("ScrollIntoViewEvent", [](auto& c) {
        FOLIONIX_FIELD(ScrollIntoViewEvent, "elementId", ElementId);
        FOLIONIX_FIELD(ScrollIntoViewEvent, "alignment", Alignment);
    });
    DefineEvent<SetScrollEvent>("SetScrollEvent", [](auto& c) {
        FOLIONIX_FIELD(SetScrollEvent, "elementId", ElementId);
        FOLIONIX_FIELD(SetScrollEvent, "horizontal", Horizontal);
        FOLIONIX_FIELD(SetScrollEvent, "position", Position);
    });
    DefineEvent<ScrollFolderViewEvent>("ScrollFolderViewEvent", [](auto& c) {
        FOLIONIX_FIELD(ScrollFolderViewEvent, "elementId", ElementId);
        FOLIONIX_FIELD(ScrollFolderViewEvent, "horizontal", Horizontal);
        FOLIONIX_FIELD(ScrollFolderViewEvent, "delta", Delta);
    });
    DefineEvent<DragElementEvent>("DragElementEvent", [](auto& c) {
        FOLIONIX_FIELD(DragElementEvent, "elementNumber", ElementNumber);
        FOLIONIX_FIELD(DragElementEvent, "x", X);
        FOLIONIX_FIELD(DragElementEvent, "y", Y);
        FOLIONIX_FIELD(DragElementEvent, "zIndex", ZIndex);
    });
    DefineEvent<ShiftSelectedElementEvent>("ShiftSelectedElementEvent", [](auto& c) {
        FOLIONIX_FIELD(ShiftSelectedElementEvent, "elementNumber", ElementNumber);
        FOLIONIX_FIELD(ShiftSelectedElementEvent, "horizontal", Horizontal);
        FOLIONIX_FIELD(ShiftSelectedElementEvent, "shift", Shift);
    });
    // The argument of clearDraggingPosition.
    DefineEvent<FolderMemberEvent>("FolderMemberEvent",
                                   [](auto& c) { FOLIONIX_FIELD(FolderMemberEvent, "node", Node); });
    // Shared by removeBooksFromDevice and deleteItems; both send nothing but the keys.
    DefineEvent<BookCommandEvent>("BookCommandEvent", [](auto& c) { FOLIONIX_FIELD(BookCommandEvent, "keys", Keys); });
    DefineEvent<ClearFolderPathEvent>("ClearFolderPathEvent", [](auto& c) {
        // A second factory beside the empty one from DefineEvent, so that script can create the
        // event with both values filled in.
        c.Factory([](ScriptValue folderPath, ScriptValue root) {
            return std::make_shared<ClearFolderPathEvent>(ClearFolderPathEvent{std::move(folderPath), std::move(root)});
        });
        c.Property("typeName", [](ClearFolderPathEvent&) { return std::string(ClearFolderPathEvent::TypeName); });
        FOLIONIX_FIELD(ClearFolderPathEvent, "folderPath", FolderPath);
        FOLIONIX_FIELD(ClearFolderPathEvent, "root", Root);
    });
    DefineEvent<AddFolderPathElementEvent>("AddFolderPathElementEvent", [](auto& c) {
        // Like ClearFolderPathEvent, this class reports a typeName, by which script can tell the
        // two apart when it handles both in one place.
        c.Property("typeName",
                   [](AddFolderPathElementEvent&) { return std::string(AddFolderPathElementEvent::TypeName); });
        FOLIONIX_FIELD(AddFolderPathElementEvent, "node", Node);
        FOLIONIX_FIELD(AddFolderPathElementEvent, "propertyKey", PropertyKey);
        FOLIONIX_FIELD(AddFolderPathElementEvent, "value", Value);
        FOLIONIX_FIELD(AddFolderPathElementEvent, "cssClass", CssClass);
        FOLIONIX_FIELD(AddFolderPathElementEvent, "text", Text);
    });
    DefineEvent<SetWinControlEvent>("SetWinControlEvent", [](auto& c) {
        FOLIONIX_FIELD(SetWinControlEvent, "elementId", ElementId);
        FOLIONIX_FIELD(SetWinControlEvent, "control", Control);
    });
    // The four arguments are separate properties, not an array. The short form of AddMenuItem
    // leaves them, selected and disabled at their defaults.
    DefineEvent<AddMenuItemEvent>("AddMenuItemEvent", [](auto& c) {
        FOLIONIX_FIELD(AddMenuItemEvent, "owner", Owner);
        FOLIONIX_FIELD(AddMenuItemEvent, "method", Method);
        FOLIONIX_FIELD(AddMenuItemEvent, "label", Label);
        FOLIONIX_FIELD(AddMenuItemEvent, "selected", Selected);
        FOLIONIX_FIELD(AddMenuItemEvent, "disabled", Disabled);
        FOLIONIX_FIELD(AddMenuItemEvent, "argument1", Argument1);
        FOLIONIX_FIELD(AddMenuItemEvent, "argument2", Argument2);
        FOLIONIX_FIELD(AddMenuItemEvent, "argument3", Argument3);
        FOLIONIX_FIELD(AddMenuItemEvent, "argument4", Argument4);
    });
    DefineEvent<ShowMenuEvent>("ShowMenuEvent", [](auto& c) {
        FOLIONIX_FIELD(ShowMenuEvent, "owner", Owner);
        FOLIONIX_FIELD(ShowMenuEvent, "method", Method);
        FOLIONIX_FIELD(ShowMenuEvent, "anchorId", AnchorId);
        FOLIONIX_FIELD(ShowMenuEvent, "alignment", Alignment);
        FOLIONIX_FIELD(ShowMenuEvent, "placement", Placement);
    });
    DefineEvent<NavigateEvent>("NavigateEvent", [](auto& c) {
        FOLIONIX_FIELD(NavigateEvent, "page", Page);
        FOLIONIX_FIELD(NavigateEvent, "state", State);
        FOLIONIX_FIELD(NavigateEvent, "option", Option);
    });
    // ShowOkMessageWithArgument fills both reserved fields with empty strings.
    DefineEvent<ShowOkMessageEvent>("ShowOkMessageEvent", [](auto& c) {
        FOLIONIX_FIELD(ShowOkMessageEvent, "message", Message);
        FOLIONIX_FIELD(ShowOkMessageEvent, "argument", Argument);
        FOLIONIX_FIELD(ShowOkMessageEvent, "reserved1", Reserved1);
        FOLIONIX_FIELD(ShowOkMessageEvent, "reserved2", Reserved2);
    });
    // The three buttons are flattened into numbered properties, so script reads button1Label where
    // C++ has Button1.Label and needs no class for the button itself.
    DefineEvent<ShowDialogEvent>("ShowDialogEvent", [](auto& c) {
        FOLIONIX_FIELD(ShowDialogEvent, "message", Message);
        FOLIONIX_FIELD(ShowDialogEvent, "argument", Argument);
        FOLIONIX_FIELD(ShowDialogEvent, "showCancel", ShowCancel);
        FOLIONIX_FIELD(ShowDialogEvent, "button1Label", Button1.Label);
        FOLIONIX_FIELD(ShowDialogEvent, "button1Class", Button1.Class);
        FOLIONIX_FIELD(ShowDialogEvent, "button1Method", Button1.Method);
        FOLIONIX_FIELD(ShowDialogEvent, "button1Argument", Button1.Argument);
        FOLIONIX_FIELD(ShowDialogEvent, "button2Label", Button2.Label);
        FOLIONIX_FIELD(ShowDialogEvent, "button2Class", Button2.Class);
        FOLIONIX_FIELD(ShowDialogEvent, "button2Method", Button2.Method);
        FOLIONIX_FIELD(ShowDialogEvent, "button2Argument", Button2.Argument);
        FOLIONIX_FIELD(ShowDialogEvent, "button3Label", Button3.Label);
        FOLIONIX_FIELD(ShowDialogEvent, "button3Class", Button3.Class);
        FOLIONIX_FIELD(ShowDialogEvent, "button3Method", Button3.Method);
        FOLIONIX_FIELD(ShowDialogEvent, "button3Argument", Button3.Argument);
    });
    DefineEvent<ShowCloudDialogIfInLibraryViewEvent>("ShowCloudDialogIfInLibraryViewEvent", [](auto& c) {
        FOLIONIX_FIELD(ShowCloudDialogIfInLibraryViewEvent, "bookCount", BookCount);
    });
    // Registered without a factory or members: it serves as the argument of commands that carry no
    // data.
    RegisterScriptClass<EmptyEvent>("EmptyEvent", [](ScriptClassBuilder<EmptyEvent>&) {});
    return true;
}();

#undef FOLIONIX_FIELD

// The order label, class, method, argument must match the fields of DialogButton. All four are
// strings, so a swap would compile unnoticed.
DialogButton ButtonOf(Html::Text label, Html::Text className, Html::Text method, Html::Text argument) {
    return {Or(label), Or(className), Or(method), Or(argument)};
}

}  // namespace

// A copy in enum order, made once on first use. It includes "activateView" and "deactivateView",
// which the script class "Html" leaves out.
const std::vector<std::string_view>& Html::CommandNames() {
    static const std::vector<std::string_view> names(commandNames.begin(), commandNames.end());
    return names;
}

// Returns the token needed for removal, or 0 if the name is unknown or the handler is empty.
// Unlike a script subscription it replaces nothing, so adding the same handler twice gets it
// called twice.
int64_t Html::AddEventHandler(std::string_view name, Handler handler) {
    auto command = CommandOf(name);
    if (!command || !handler) return 0;
    return TableOf(*command).Add(std::move(handler));
}

// An unknown name is ignored. The token must go with the command it was given for: each command
// has its own table, so a token from another command, or 0, removes nothing.
void Html::RemoveEventHandler(std::string_view name, int64_t token) {
    if (auto command = CommandOf(name)) TableOf(*command).Remove(token);
}

// Gives out the list itself, not a copy. What callers append is sent by the next UpdateFolderView
// without arguments.
std::vector<ScriptValue>& Html::PendingFolderViewOperations() { return PendingOperations(); }

void Html::UpdateFolderView() {
    // The exchange empties the list before any handler runs, so operations queued by a handler
    // wait for the next update. With nothing pending the command is still raised, with an empty
    // array.
    ScriptValue list = ScriptValue::MakeArray(std::exchange(PendingOperations(), {}));
    Raise(UpdateFolderViewCommand, list);
}

// Sends the given operations at once and leaves the pending list untouched.
void Html::UpdateFolderView(std::vector<ScriptValue> operations) {
    Raise(UpdateFolderViewCommand, ScriptValue::MakeArray(std::move(operations)));
}

// Has no data, so handlers receive an empty ScriptValue, not an EmptyEvent object.
void Html::ClearMenu() { Raise(ClearMenuCommand, ScriptValue()); }

// Convenience form that sets three fields and passes the item on to the full overload.
void Html::AddMenuItem(const ScriptValue& owner, std::string_view method, Text label) {
    AddMenuItemEvent item;
    item.Owner = owner;
    item.Method = std::string(method);
    item.Label = Or(label);
    AddMenuItem(std::move(item));
}

void Html::AddMenuItem(AddMenuItemEvent item) { Raise(AddMenuItemCommand, std::move(item)); }

// Alignment comes before placement here, the reverse of Menu::Show and Flyout::Show. Both are
// strings, so the compiler does not catch a mix-up.
void Html::ShowMenu(const ScriptValue& owner, std::string_view method, Text anchorId, std::string_view alignment,
                    std::string_view placement) {
    Raise(ShowMenuCommand, ShowMenuEvent{owner, std::string(method), Or(anchorId), std::string(alignment),
                                         std::string(placement)});
}

void Html::ShiftSelectedElement(int32_t elementNumber, bool horizontal, int32_t shift) {
    Raise(ShiftSelectedElementCommand, ShiftSelectedElementEvent{elementNumber, horizontal, shift});
}

// The number travels as text in the elementId field: element 12 is sent as "12".
void Html::FixElementPosition(int32_t elementNumber) {
    Raise(FixElementPositionCommand, ElementEvent{std::to_string(elementNumber)});
}

void Html::DragElement(int32_t elementNumber, int32_t x, int32_t y, int32_t zIndex) {
    Raise(DragElementCommand, DragElementEvent{elementNumber, x, y, zIndex});
}

void Html::ScrollFolderView(std::string_view elementId, bool horizontal, int32_t delta) {
    Raise(ScrollFolderViewCommand, ScrollFolderViewEvent{std::string(elementId), horizontal, delta});
}

void Html::SetScroll(std::string_view elementId, bool horizontal, int32_t position) {
    Raise(SetScrollCommand, SetScrollEvent{std::string(elementId), horizontal, position});
}

void Html::SelectionChanged() { Raise(SelectionChangedCommand, ScriptValue()); }

void Html::ClearDraggingPosition(const ScriptValue& node) {
    Raise(ClearDraggingPositionCommand, FolderMemberEvent{node});
}

void Html::RemoveBooksFromDevice(std::vector<std::string> keys) {
    Raise(RemoveBooksFromDeviceCommand, BookCommandEvent{std::move(keys)});
}

// Sends the same kind of event as RemoveBooksFromDevice; the command alone tells the page what to
// do with the keys.
void Html::DeleteItems(std::vector<std::string> keys) { Raise(DeleteItemsCommand, BookCommandEvent{std::move(keys)}); }

void Html::ClearFolderPath(const ScriptValue& folderPath, const ScriptValue& root) {
    Raise(ClearFolderPathCommand, ClearFolderPathEvent{folderPath, root});
}

// An absent value, class or text arrives as an empty string, while node is passed on as it is.
void Html::AddFolderPathElement(const ScriptValue& node, std::string_view propertyKey, Text value, Text cssClass,
                                Text text) {
    Raise(AddFolderPathElementCommand,
          AddFolderPathElementEvent{node, std::string(propertyKey), Or(value), Or(cssClass), Or(text)});
}

void Html::CompleteFolderPath() { Raise(CompleteFolderPathCommand, ScriptValue()); }

// Menu::Create and Flyout::Create use this to attach themselves to their element.
void Html::SetWinControl(std::string_view elementId, const ScriptValue& control) {
    Raise(SetWinControlCommand, SetWinControlEvent{std::string(elementId), control});
}

void Html::InsertAdjacentHtml(std::string_view elementId, std::string_view position, std::string_view html) {
    Raise(InsertAdjacentHtmlCommand,
          InsertAdjacentHtmlEvent{std::string(elementId), std::string(position), std::string(html)});
}

void Html::AddClass(std::string_view elementId, std::string_view className) {
    Raise(AddClassCommand, AddClassEvent{std::string(elementId), std::string(className)});
}

void Html::RemoveClass(std::string_view elementId, std::string_view className) {
    Raise(RemoveClassCommand, AddClassEvent{std::string(elementId), std::string(className)});
}

// Both class lists travel in one event, so a handler can make the change in a single step.
void Html::ReplaceClass(std::string_view elementId, std::string_view oldClasses, std::string_view newClasses) {
    Raise(ReplaceClassCommand,
          ReplaceClassEvent{std::string(elementId), std::string(oldClasses), std::string(newClasses)});
}

// The value is passed on unchecked and must carry its unit, as in "0px".
void Html::SetStyleProperty(std::string_view elementId, std::string_view property, Text value) {
    Raise(SetStylePropertyCommand, SetStylePropertyEvent{std::string(elementId), std::string(property), Or(value)});
}

void Html::SetValue(std::string_view elementId, Text value) {
    Raise(SetValueCommand, SetValueEvent{std::string(elementId), Or(value)});
}

// An absent value is sent as an empty string and does not take the attribute away; RemoveAttribute
// is the command for that.
void Html::SetAttribute(std::string_view elementId, std::string_view attribute, Text value) {
    Raise(SetAttributeCommand, SetAttributeEvent{std::string(elementId), std::string(attribute), Or(value)});
}

void Html::RemoveAttribute(std::string_view elementId, std::string_view attribute) {
    Raise(RemoveAttributeCommand, RemoveAttributeEvent{std::string(elementId), std::string(attribute)});
}

void Html::RestoreFocus() { Raise(RestoreFocusCommand, ScriptValue()); }

void Html::Focus(std::string_view elementId) { Raise(FocusCommand, ElementEvent{std::string(elementId)}); }

void Html::ScrollIntoView(std::string_view elementId, std::string_view alignment) {
    Raise(ScrollIntoViewCommand, ScrollIntoViewEvent{std::string(elementId), std::string(alignment)});
}

void Html::ProcessAll(std::string_view elementId) { Raise(ProcessAllCommand, ElementEvent{std::string(elementId)}); }

// Unlike ClearMenu or RestoreFocus, the app bar commands pass an EmptyEvent object.
void Html::ActivateAppBar() { Raise(ActivateAppBarCommand, EmptyEvent{}); }

void Html::UpdateAppBar() { Raise(UpdateAppBarCommand, EmptyEvent{}); }

void Html::Navigate(Text page, Text state, bool option) {
    Raise(NavigateCommand, NavigateEvent{Or(page), Or(state), option});
}

void Html::ActivateView() {
    // The sink must be installed first. If no handler table has been used yet, the raise below
    // would otherwise find no way back to the handlers in this file.
    ForwardFoundationCommands();
    PageCommands::Raise(PageCommands::ActivateView);
}

// Takes the same path as ActivateView, so handlers get the command in one form whether it starts
// here or in the foundation.
void Html::DeactivateView() {
    ForwardFoundationCommands();
    PageCommands::Raise(PageCommands::DeactivateView);
}

// The missing argument reaches the page as an empty string.
void Html::ShowOkMessage(Text message) { ShowOkMessageWithArgument(message, std::nullopt); }

void Html::ShowOkMessageWithArgument(Text message, Text argument) {
    Raise(ShowOkMessageCommand, ShowOkMessageEvent{Or(message), Or(argument), "", ""});
}

// Fills the first button; the second and third stay at their defaults, and the page still sees
// their properties.
void Html::ShowDialog(Text message, Text argument, bool showCancel, Text label, Text className, Text method,
                      Text callArgument) {
    Raise(ShowDialogCommand, ShowDialogEvent{Or(message), Or(argument), showCancel,
                                             ButtonOf(label, className, method, callArgument), {}, {}});
}

// Two buttons in the order given; the third stays at its defaults.
void Html::ShowDialogWithButtons(Text message, Text argument, bool showCancel, Text label1, Text className1,
                                 Text method1, Text callArgument1, Text label2, Text className2, Text method2,
                                 Text callArgument2) {
    Raise(ShowDialogCommand,
          ShowDialogEvent{Or(message), Or(argument), showCancel, ButtonOf(label1, className1, method1, callArgument1),
                          ButtonOf(label2, className2, method2, callArgument2), {}});
}

// Raises the command whatever view is open, so the condition in its name is left to the handler.
void Html::ShowCloudDialogIfInLibraryView(int32_t bookCount) {
    Raise(ShowCloudDialogIfInLibraryViewCommand, ShowCloudDialogIfInLibraryViewEvent{bookCount});
}

}  // namespace Folionix
