#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EventSource.h"

namespace Folionix {

class Menu;
class Flyout;

// The live state of one command of the current app bar. Changing it changes
// the page through page commands.
class AppBarCommand {
public:
    AppBarCommand(std::string id, bool hidden, bool disabled)
        : id_(std::move(id)), hidden_(hidden), disabled_(disabled) {}

    const std::string& Id() const { return id_; }
    bool Disabled() const { return disabled_; }
    // Unlike AppBar::SetCommandsEnabled, this does not show a hidden command.
    void SetDisabled(bool disabled);
    bool Hidden() const { return hidden_; }
    void SetHidden(bool hidden);

private:
    std::string id_;
    bool hidden_;
    bool disabled_;
};

// The strip of command buttons at the bottom of the window, one per
// application, with its fixed table of commands per view. It changes the page
// only through page commands of Html: the bar's HTML goes into the element
// "AppBar", and style properties of "AppBar", "AppBarOpener" and
// "ClickEater" open and close it.
//
// All members run on the interface thread; nothing is locked. The shown menu
// and flyout (Flyout.h) are kept here, beside the current bar.
class AppBar : public std::enable_shared_from_this<AppBar> {
public:
    struct SAppBarCommandParameters {
        std::string_view Label;  // resource key; "separator" makes a separator line
        std::string_view Id;
        char32_t Icon;  // 0 for none
        bool Primary;
        std::string_view OnClick;
        bool Hidden;
        bool Disabled;
    };

    static constexpr std::string_view ReadingView = "readingView";
    static constexpr std::string_view CatalogView = "catalogView";
    static constexpr std::string_view MainReadingProgress = "MainReadingProgress";
    static constexpr std::string_view LibraryView = "libraryView";
    static constexpr std::string_view DownloadView = "downloadView";
    static constexpr std::string_view CatalogregistryView = "catalogregistryView";
    static constexpr std::string_view CataloginfoView = "cataloginfoView";
    static constexpr std::string_view BookinfoView = "bookinfoView";

    static constexpr std::string_view BeforeShow = "beforeshow";
    static constexpr std::string_view BeforeHide = "beforehide";
    static constexpr std::string_view AfterShow = "aftershow";
    static constexpr std::string_view AfterHide = "afterhide";

    // The first bar becomes the current one and opens on the edge gesture; a
    // second one fails (std::logic_error).
    static std::shared_ptr<AppBar> Create();
    // None before the first bar was made.
    static std::shared_ptr<AppBar> Current();
    // The commands of a view, in table order; empty for an unknown name.
    static const std::vector<SAppBarCommandParameters>& CommandsOf(std::string_view viewName);

    // The menu and the non-independent flyout that are open, if any.
    static std::shared_ptr<Menu>& ShownMenu();
    static std::shared_ptr<Flyout>& ShownFlyout();
    // Forgets the current bar and the shown panels (for tests, which make a
    // bar each).
    static void ResetStatics();

    std::shared_ptr<AppBarCommand> GetCommand(std::string_view id) const;
    void ShowCommands(const std::vector<std::string>& ids);
    void SetCommandsHidden(bool hidden, const std::vector<std::string>& ids);
    void SetCommandsEnabled(bool enabled, const std::vector<std::string>& ids);
    // None fails with std::invalid_argument.
    void ShowOnlyCommands(const std::optional<std::vector<std::string>>& ids);
    void Hide();
    void Show();
    bool Hidden() const { return !shown_; }
    void SetSticky(bool sticky);
    bool Sticky() const { return sticky_; }
    // Sends every command's label again (after a change of language).
    void SetLabel();
    // Builds the bar of a view; an unknown name fails with std::invalid_argument
    // before anything changes.
    void Initialize(std::string_view viewName);

    const std::string& ViewName() const { return viewName_; }
    EventSource& Events() { return events_; }

    ~AppBar();

private:
    AppBar();

    std::shared_ptr<AppBarCommand> Find(std::string_view id) const;
    void Raise(std::string_view event);

    EventSource events_;
    std::string viewName_;
    const std::vector<SAppBarCommandParameters>* parameters_ = nullptr;
    std::vector<std::shared_ptr<AppBarCommand>> commands_;
    bool shown_ = false;
    bool sticky_ = false;
    int64_t gestureToken_ = 0;
};

}  // namespace Folionix
