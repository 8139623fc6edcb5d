/*
 * Turns a fixed table of commands per view into the HTML of a button strip and keeps the state of
 * those buttons in step with the page. Initialize picks the view's rows, makes an AppBarCommand
 * for each row and sends the markup; later calls find a command by id, and a change of its flags
 * goes to the page. Show and Hide move the strip and raise an event before and after the move. The
 * current bar and the open menu and flyout are shared through file-level pointers, which Show uses
 * to close the panels first. The registrations at the end give scripts the same operations.
 */
#include "views/page/AppBar.h"

#include <map>
#include <stdexcept>

#include "foundation/Escaping.h"
#include "foundation/Resources.h"
#include "foundation/ScriptEvents.h"
#include "platform/EdgeGesture.h"
#include "platform/Text.h"
#include "platform/script/ScriptRegistry.h"
#include "views/page/Flyout.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

using P = AppBar::SAppBarCommandParameters;

// Built once, on the first call, and never changed afterwards. That lets CommandsOf hand out
// references into it and lets Initialize keep a pointer to a view's rows. The values of a row
// follow the order of SAppBarCommandParameters: "cmdUndo" has Primary false, Hidden true and
// Disabled false, so it goes to the right side, starts out of sight and is enabled once shown.
const std::map<std::string_view, std::vector<P>, std::less<>>& CommandTable() {
    static const std::map<std::string_view, std::vector<P>, std::less<>> table = {
        {AppBar::LibraryView,
         {
             {"lib_btn_addbook", "cmdAddBook", 0xE118, true, "Library.libraryView.showAddBookMenu(this)", false, false},
             {"lib_cloud_title", "cmdCloudSettings", 0xE286, true,
              "Library.libraryView.showCloudSettingsFlyoutCommand()", false, false},
             {"lib_btn_unselectall", "cmdUnselectAll", 0xE1C5, true, "Library.libraryView.unselectAllBooksCommand();",
              true, false},
             {"lib_btn_select", "cmdEnterSelectionMode", 0xE133, true,
              "Library.libraryView.enterSelectionModeCommand();", true, false},
             {"lib_btn_move", "cmdMoveBooks", 0xE19C, true, "Library.libraryView.moveBooksCommand()", true, false},
             {"lib_btn_editbook", "cmdEditBook", 0xE104, true, "Library.editBookCommand();", true, false},
             {"lib_btn_categories", "cmdCategories", 0xE1CB, true,
              "Library.libraryView.showCategoriesFlyoutCommand(appbarEvent)", true, false},
             {"lib_btn_entergroup", "cmdEnterGroup", 0xE182, true, "Library.libraryView.enterGroupCommand()", true,
              false},
             {"lib_btn_renamegroup", "cmdRenameGroup", 0xE13E, true,
              "Library.libraryView.renameGroupCommand(appbarEvent)", true, false},
             {"bi_btn_downloadFromLibrary", "cmdDownloadSelected", 0xE288, true,
              "Library.libraryView.downloadBooksFromLibraryCommand();", true, false},
             {"bi_btn_removebooks", "cmdUnloadSelected", 0xE28D, true,
              "Library.libraryView.removeBooksFromDeviceCommand();", true, false},
             {"bi_btn_deleteSelected", "cmdDeleteSelected", 0xE106, true, "Library.libraryView.deleteItemsCommand();",
              true, false},
             {"lib_btn_view", "cmdBooksView", 0xE14E, false,
              "Library.libraryView.showViewSettingsFlyoutCommand(appbarEvent)", false, false},
             {"lib_btn_undo", "cmdUndo", 0xE10E, false, "Library.libraryView.undoCommand()", true, false},
             {"lib_btn_redo", "cmdRedo", 0xE10D, false, "Library.libraryView.redoCommand()", true, false},
             {"settings_menu", "cmdAppSettings", 0xE115, false, "Library.libraryView.showAppSettingsMenu(this)", false,
              false},
         }},
        {AppBar::DownloadView,
         {
             {"lib_btn_gotolibraryview", "cmdGotoLibraryView", 0xE1D3, true, "Application.navigator.gotoLibraryView()",
              false, false},
         }},
        {AppBar::ReadingView,
         {
             {"lib_btn_gotolibraryview", "cmdGotoLibraryView", 0xE1D3, true, "Application.navigator.gotoLibraryView()",
              false, false},
             {"lib_btn_editbook", "cmdEditBook", 0xE104, true, "Library.editBookCommand();", true, false},
             {"readingview_btn_textsettings", "cmdTextSettings", 0xE185, false, "Library.readingView.showTextSettings()",
              false, false},
             {"readingview_btn_pagesettings", "cmdPageSettings", 0xE132, false, "Library.readingView.showPageSettings()",
              false, false},
             {"readingview_btn_zoom", "cmdZoom", 0xE12E, false, "Library.readingView.showZoomMenu(this)", false, false},
             {"readingview_btn_speech_start", "cmdSpeech", 0xE15D, false,
              "Library.readingView.toggleSpeechMode(/*event*/null)", false, false},
             {"separator", "cmdPageNavSeparator", 0, false, "", false, false},
             {"readingview_btn_search", "cmdSearch", 0xE11A, false, "Library.showSearchFlyout(appbarEvent)", false,
              false},
             {"readingview_btn_goback", "cmdGoBack", 0xE112, false, "Library.readingView.goBack()", false, false},
             {"readingview_btn_goforward", "cmdGoForward", 0xE111, false, "Library.readingView.goForward()", false,
              false},
             {"readingview_btn_marks", "cmdMarks", 0xE193, false, "Library.readingView.showMarkListFlyout()", false,
              false},
             {"readingview_btn_tableofcontents", "cmdTableOfContents", 0xE12F, false,
              "Library.readingView.showTocFlyout()", false, false},
         }},
        {AppBar::BookinfoView,
         {
             {"bi_btn_read", "cmdBookStartReading", 0xE102, true,
              "Library.bookInfoView.startReadingCommand(appbarEvent)", false, false},
             {"bi_btn_downloadFromLibrary", "cmdBookDownload", 0xE288, true, "Library.bookInfoView.downloadCommand();",
              false, false},
             {"bi_btn_deleteSelected", "cmdBookDelete", 0xE107, true,
              "Library.bookInfoView.deleteCommand(appbarEvent)", true, false},
             {"bi_btn_removebooks", "cmdBookUnload", 0xE28D, true, "Library.bookInfoView.removeBookCommand();", true,
              false},
         }},
        {AppBar::CatalogView,
         {
             {"lib_btn_gotolibraryview", "cmdGotoLibraryView", 0xE1D3, true, "Application.navigator.gotoLibraryView()",
              false, false},
             {"catalogview_btn_addcatalog", "cmdAddNewOpdsSource", 0xE109, false,
              "Application.navigator.gotoOpdsSourceView({}, true)", true, true},
             {"catalogview_btn_editcataloglist", "cmdEditOpdsSourceList", 0xE104, false,
              "Application.navigator.gotoOpdsRegistryView({}, true)", true, true},
         }},
        {AppBar::CataloginfoView,
         {
             {"cataloginfoview_save_btn", "cmdSaveOpdsSource", 0xE105, false,
              "window.opdsSourceView.saveOpdsSource(true)", false, true},
             {"cataloginfoview_cancel_btn", "cmdDiscardOpdsSourceChange", 0xE106, false,
              "window.opdsSourceView.discardOpdsSourceChange()", false, false},
         }},
        {AppBar::CatalogregistryView,
         {
             {"catalogregistryview_insertNew_btn", "cmdAddNewOpdsSource", 0xE109, true,
              "Folionix.OpdsRegistryView.insertNewOpdsSource()", false, false},
             {"catalogregistryview_edit_btn", "cmdEditOpdsSource", 0xE104, true,
              "Folionix.OpdsRegistryView.editOpdsSource()", false, true},
             {"catalogregistryview_delete_btn", "cmdDeleteOpdsSource", 0xE107, true,
              "Folionix.OpdsRegistryView.deleteOpdsSource()", false, true},
             {"separator", "cmdCatalogMoveSeparator", 0, true, "", false, false},
             {"catalogregistryview_moveUp_btn", "cmdMoveUp", 0x23F6, true,
              "Folionix.OpdsRegistryView.moveOpdsSourceUp()", false, true},
             {"catalogregistryview_moveDown_btn", "cmdMoveDown", 0x23F7, true,
              "Folionix.OpdsRegistryView.moveOpdsSourceDown()", false, true},
             {"catalogregistryview_bringToBegin_btn", "cmdBringToBegin", 0x23EB, true,
              "Folionix.OpdsRegistryView.bringOpdsSourceToBegin()", false, true},
             {"catalogregistryview_bringToEnd_btn", "cmdBringToEnd", 0x23EC, true,
              "Folionix.OpdsRegistryView.bringOpdsSourceToEnd()", false, true},
         }},
    };
    return table;
}

// Matched against the Label of a row, not its id: each separator has an id of its own, so it can
// be hidden and shown like a button.
constexpr std::string_view SeparatorLabel = "separator";
// The placeholder for the hidden state stands inside the style attribute, so its value has to be a
// piece of CSS.
constexpr std::string_view SeparatorTemplate =
    R"(<HR class="lmz-command" style="float:{side}; {hidden}" id="{id}" />)";
// The label element's id is the command's id followed by "Label". SetLabel builds the same id to
// replace the text, so the two must change together. The disabled placeholder stands among the
// attributes and takes a whole attribute or nothing.
constexpr std::string_view ButtonTemplate =
    R"(<BUTTON class="lmz-command" style="float:{side}; {hidden}" id="{id}" {disabled} onclick="{onclick}">)"
    R"(<DIV class="lmz-commandicon lmz-commandring" style="margin:0px 14px;"><SPAN class="lmz-commandimage">{icon}</SPAN></DIV>)"
    R"(<DIV id="{id}Label" class="lmz-label" style="height:2.8em;">{label}</DIV></BUTTON>)";

// Owns the bar: it stays alive without any other holder until ResetStatics lets go of it.
std::shared_ptr<AppBar> currentBar;
// Kept outside the bar object, so a menu or flyout can be recorded here even when no bar has been
// made.
std::shared_ptr<Menu> shownMenu;
std::shared_ptr<Flyout> shownFlyout;

// Showing sets "block" outright, which also overrides the "display:none" that Initialize writes
// into the markup of a command that starts hidden.
void SetDisplay(std::string_view id, bool hidden) {
    Html::SetStyleProperty(id, "display", hidden ? "none" : "block");
}

// A localized text as it goes into the bar's HTML: translations are outside
// text too, and a label must never become markup.
std::string LabelText(std::string_view key) { return XmlEscape(GetResourceString(key)); }

}  // namespace

// Sends a page command only when the value changes. This relies on disabled_ agreeing with the
// page from the start, which Initialize ensures by using the same table row for the object and the
// markup.
void AppBarCommand::SetDisabled(bool disabled) {
    if (disabled == disabled_) return;
    disabled_ = disabled;
    // In HTML the mere presence of the attribute disables a button, whatever its value, so
    // enabling has to remove it.
    if (disabled)
        Html::SetAttribute(id_, "disabled", "disabled");
    else
        Html::RemoveAttribute(id_, "disabled");
}

// Like SetDisabled, this compares with the remembered state first, so repeated calls with the same
// value cost the page nothing.
void AppBarCommand::SetHidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    SetDisplay(id_, hidden);
}

// These are the names passed to Raise by Show and Hide; the script registration below lists the
// same four.
AppBar::AppBar() : events_{BeforeShow, BeforeHide, AfterShow, AfterHide} {}

// A token of 0 means that no gesture handler was added, for instance when adding it failed in
// Create.
AppBar::~AppBar() {
    if (gestureToken_) EdgeGesture::GetForCurrentView().RemoveCompleted(gestureToken_);
}

std::shared_ptr<AppBar> AppBar::Create() {
    // Checked before anything is built, so a failed second call leaves the first bar and its
    // gesture handler as they were.
    if (currentBar) throw std::logic_error("The application has one app bar, and it exists already");
    std::shared_ptr<AppBar> bar(new AppBar());
    currentBar = bar;
    // The handler holds the bar weakly. With a shared pointer the handler would keep the bar
    // alive, and the destructor, which removes the handler, could not run.
    std::weak_ptr<AppBar> weak = bar;
    bar->gestureToken_ = EdgeGesture::GetForCurrentView().AddCompleted([weak] {
        if (auto open = weak.lock()) open->Show();
    });
    return bar;
}

std::shared_ptr<AppBar> AppBar::Current() { return currentBar; }

const std::vector<AppBar::SAppBarCommandParameters>& AppBar::CommandsOf(std::string_view viewName) {
    // A static empty list, because the result is a reference and must outlive the call.
    static const std::vector<SAppBarCommandParameters> none;
    auto found = CommandTable().find(viewName);
    return found == CommandTable().end() ? none : found->second;
}

// Hands out the pointer itself by reference, so that a caller can record a panel when it opens and
// clear the entry when it closes.
std::shared_ptr<Menu>& AppBar::ShownMenu() { return shownMenu; }
std::shared_ptr<Flyout>& AppBar::ShownFlyout() { return shownFlyout; }

// Once the current bar is forgotten, Create works again. The old bar's gesture handler goes away
// with the bar, which is later than this call if someone else still holds it.
void AppBar::ResetStatics() {
    currentBar.reset();
    shownMenu.reset();
    shownFlyout.reset();
}

// Searches the commands of the view set by the last Initialize. An id that belongs to another view
// gives null, as does any id before the first Initialize.
std::shared_ptr<AppBarCommand> AppBar::Find(std::string_view id) const {
    for (const auto& command : commands_)
        if (command->Id() == id) return command;
    return nullptr;
}

// A caller may keep the object, but Initialize makes new ones. A command fetched earlier is then
// no longer the one that the bar looks up and changes, so fetch it again after a change of view.
std::shared_ptr<AppBarCommand> AppBar::GetCommand(std::string_view id) const { return Find(id); }

// Ids that the current view lacks are skipped, so one list can serve several views. Whether a
// command is enabled is left alone.
void AppBar::ShowCommands(const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
        if (auto command = Find(id)) command->SetHidden(false);
}

void AppBar::SetCommandsHidden(bool hidden, const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
        if (auto command = Find(id)) command->SetHidden(hidden);
}

// Disabling shows the command too. For "cmdUndo", which starts hidden and enabled, a call with
// false sends the display style and then the disabled attribute; the same call again sends
// nothing.
void AppBar::SetCommandsEnabled(bool enabled, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        auto command = Find(id);
        if (!command) continue;
        // Shown state is kept with the command, so that a later hide or
        // show-only still sees what the page shows.
        command->SetHidden(false);
        command->SetDisabled(!enabled);
    }
}

// An empty list is valid and hides everything, while a missing one is an error. Separators count
// as commands here: "cmdPageNavSeparator" disappears unless its id is listed.
void AppBar::ShowOnlyCommands(const std::optional<std::vector<std::string>>& ids) {
    if (!ids) throw std::invalid_argument("ShowOnlyCommands needs an array of command ids");
    for (const auto& command : commands_) {
        bool listed = std::find(ids->begin(), ids->end(), command->Id()) != ids->end();
        command->SetHidden(!listed);
    }
}

// The event argument is a plain AppBar pointer inside std::any, so a handler has to cast to
// exactly that type and does not keep the bar alive by holding it.
void AppBar::Raise(std::string_view event) { events_.Raise(event, std::any(this)); }

// Does nothing when the bar is already hidden, so no events are raised either. The flag changes
// between the two events: BeforeHide handlers still see Hidden() as false, AfterHide handlers see
// it as true.
void AppBar::Hide() {
    if (!shown_) return;
    Raise(BeforeHide);
    Html::SetStyleProperty("ClickEater", "display", "none");
    // A top of 100% puts the strip just past the lower edge. The bottom must go back to "auto",
    // since Show pins it to 0px.
    Html::SetStyleProperty("AppBar", "top", "100%");
    Html::SetStyleProperty("AppBar", "bottom", "auto");
    Html::SetStyleProperty("AppBarOpener", "top", "-21px");
    shown_ = false;
    Raise(AfterHide);
}

void AppBar::Show() {
    if (shown_) return;
    // The local copy keeps the menu alive while its Hide runs, even if that clears the shared
    // pointer. The same holds for the flyout below, and both are told to close before BeforeShow
    // is raised.
    if (auto menu = shownMenu) menu->Hide();
    if (auto flyout = shownFlyout) flyout->Hide();
    Raise(BeforeShow);
    // A sticky bar leaves "ClickEater" off, so the page behind it is not covered while the bar is
    // open.
    if (!sticky_) Html::SetStyleProperty("ClickEater", "display", "block");
    Html::SetStyleProperty("AppBar", "top", "auto");
    Html::SetStyleProperty("AppBar", "bottom", "0px");
    Html::SetStyleProperty("AppBarOpener", "top", "0px");
    shown_ = true;
    Raise(AfterShow);
}

void AppBar::SetSticky(bool sticky) {
    if (sticky == sticky_) return;
    sticky_ = sticky;
    // For a hidden bar the flag alone is enough: Show reads it the next time the bar opens.
    if (shown_) Html::SetStyleProperty("ClickEater", "display", sticky ? "none" : "block");
}

// Does nothing before the first Initialize. It writes into the label elements alone, so the hidden
// and disabled states of the buttons are kept.
void AppBar::SetLabel() {
    if (!parameters_) return;
    for (const auto& command : *parameters_)
        Html::InsertAdjacentHtml(std::string(command.Id) + "Label", "innerHtml", LabelText(command.Label));
}

void AppBar::Initialize(std::string_view viewName) {
    auto found = CommandTable().find(viewName);
    if (found == CommandTable().end()) throw std::invalid_argument("Unknown viewName in AppBar initialization");
    // Closes the bar while the old view's name and commands are still in place, so the handlers of
    // the hide events see the state they belong to. The lookup above has to come first, or an
    // unknown name would close the bar before failing.
    Hide();
    viewName_ = std::string(viewName);
    parameters_ = &found->second;
    commands_.clear();
    // The flags given here must be the ones written into the markup below, because the setters
    // skip a change that seems to be made already.
    for (const auto& command : *parameters_)
        commands_.push_back(std::make_shared<AppBarCommand>(std::string(command.Id), command.Hidden, command.Disabled));

    // The view's name becomes a CSS class of the opener, so style sheets can tell the views apart.
    std::string left = R"(<DIV id="AppBarOpener" class=")" + viewName_ + R"("><SPAN>)";
    Text::AppendUtf8(left, 0xE10C);
    left += "</SPAN></DIV>";
    // This button is not in commands_, so GetCommand does not find it and ShowOnlyCommands does
    // not hide it.
    if (viewName == ReadingView)
        AppendTemplate(left, R"(<button id="{id}" class="win-command"></button>)", {"id", MainReadingProgress});
    std::string right;
    for (const auto& command : *parameters_) {
        std::string icon;
        // An icon of 0 leaves the string empty; any other value is a code point, added as UTF-8.
        if (command.Icon) Text::AppendUtf8(icon, command.Icon);
        std::string html;
        bool separator = command.Label == SeparatorLabel;
        // One set of values serves both templates; the separator has no place for the icon, label,
        // click or disabled values. Its label is passed as empty, which avoids looking up
        // "separator" as a resource.
        AppendTemplate(html, separator ? SeparatorTemplate : ButtonTemplate,
                       {"side", command.Primary ? "left" : "right", "id", command.Id, "onclick", command.OnClick,
                        "icon", icon, "label", separator ? std::string() : LabelText(command.Label), "hidden",
                        command.Hidden ? " display:none;" : "", "disabled",
                        command.Disabled ? R"( disabled="disabled")" : ""});
        // Elements floated right line up from the right edge in markup order, so these are put in
        // front to keep the table's order on screen. In the library view "cmdAppSettings" comes
        // last in the table, first in the right-hand markup, and ends up at the right edge.
        if (command.Primary)
            left += html;
        else
            right.insert(0, html);
    }
    // The whole bar goes in as one piece, left part first. Page commands that address a button by
    // id have an element to act on only after this.
    Html::InsertAdjacentHtml("AppBar", "innerHtml", left + right);
    Html::ActivateAppBar();
}

namespace {

// Gives the registration below a plain function through which it reaches a bar's events.
EventSource& BarEvents(AppBar& bar) { return bar.Events(); }

// The constant is there for its initializer, which registers the class; nothing reads it. No
// factory is given, so scripts get a command from the bar's getCommand.
[[maybe_unused]] const bool commandRegistered =
    RegisterScriptClass<AppBarCommand>("AppBarCommand", [](ScriptClassBuilder<AppBarCommand>& c) {
        c.Property("disabled", &AppBarCommand::Disabled, &AppBarCommand::SetDisabled);
        c.Property("hidden", &AppBarCommand::Hidden, &AppBarCommand::SetHidden);
    });

[[maybe_unused]] const bool barRegistered = RegisterScriptClass<AppBar>("AppBar", [](ScriptClassBuilder<AppBar>& c) {
    // Making a bar from a script goes through Create, so a second one fails there too.
    c.Factory(&AppBar::Create);
    // These constants, apart from "mainReadingProgress", are the keys of the command table and are
    // what a script passes to "initialize".
    c.Constant("readingView", AppBar::ReadingView);
    c.Constant("catalogView", AppBar::CatalogView);
    c.Constant("mainReadingProgress", AppBar::MainReadingProgress);
    c.Constant("libraryView", AppBar::LibraryView);
    c.Constant("downloadView", AppBar::DownloadView);
    c.Constant("catalogregistryView", AppBar::CatalogregistryView);
    c.Constant("cataloginfoView", AppBar::CataloginfoView);
    c.Constant("bookinfoView", AppBar::BookinfoView);
    c.StaticProperty("current", &AppBar::Current);
    AddScriptEvents(c, {AppBar::BeforeShow, AppBar::BeforeHide, AppBar::AfterShow, AppBar::AfterHide}, &BarEvents,
                    &NoScriptEventArgument);
    c.Method("getCommand", [](AppBar& bar, std::string_view id) { return bar.GetCommand(id); });
    c.Method("showCommands", &AppBar::ShowCommands);
    c.Method("setCommandsHidden", &AppBar::SetCommandsHidden);
    c.Method("setCommandsEnabled", &AppBar::SetCommandsEnabled);
    c.Method("showOnlyCommands", &AppBar::ShowOnlyCommands);
    c.Method("hide", &AppBar::Hide);
    c.Method("show", &AppBar::Show);
    // Registered without a setter: a script changes this state through "show" and "hide", which
    // also raise the events.
    c.Property("hidden", &AppBar::Hidden);
    c.Property("sticky", &AppBar::Sticky, &AppBar::SetSticky);
    c.Method("setLabel", &AppBar::SetLabel);
    c.Method("initialize", &AppBar::Initialize);
});

}  // namespace

}  // namespace Folionix
