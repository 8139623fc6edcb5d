#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/EventSource.h"

namespace Folionix {

// Where a pop-up panel goes: left offset X and top offset Y in pixels, -1
// meaning pinned to the window's right edge (X) or bottom edge (Y).
struct PanelPosition {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const PanelPosition&) const = default;
};

struct PanelPlacementInput {
    std::string_view Placement;  // "top", "bottom", "left", "right", "auto"
    std::string_view Alignment;  // "center", "auto", "left", "right"
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t AnchorLeft = 0;
    int32_t AnchorRight = 0;
    int32_t AnchorTop = 0;
    int32_t AnchorBottom = 0;
    int32_t WindowWidth = 0;
    int32_t WindowHeight = 0;
};

// Places a panel of the given size next to the anchor rectangle within the
// window. Pure; halving truncates toward zero.
PanelPosition ComputePanelPosition(const PanelPlacementInput& input);

// A menu of the page: the element it wraps, whether it is open, and its
// events "beforeshow", "beforehide", "aftershow", "afterhide". At most one
// menu is open at a time. Interface thread only.
class Menu : public std::enable_shared_from_this<Menu> {
public:
    // Hides the element, gives it the menu's classes and attaches the menu
    // to it as its control object.
    static std::shared_ptr<Menu> Create(std::string_view elementId);

    void Hide();
    void Show(std::string_view placement, std::string_view alignment, int32_t width, int32_t height,
              int32_t anchorLeft, int32_t anchorRight, int32_t anchorTop, int32_t anchorBottom, int32_t windowWidth,
              int32_t windowHeight);
    bool Hidden() const { return !shown_; }
    const std::string& ElementId() const { return elementId_; }
    EventSource& Events() { return events_; }

    explicit Menu(std::string elementId);

private:
    std::string elementId_;
    bool shown_ = false;
    EventSource events_;
};

// A flyout of the page. At most one flyout that is not independent is open at
// a time; an independent one stays open until its own Hide. Interface thread
// only.
class Flyout : public std::enable_shared_from_this<Flyout> {
public:
    static std::shared_ptr<Flyout> Create(std::string_view elementId, bool independent);

    // Statics of the script side.
    static void Initialize() {}
    // Closes the app bar, the shown menu and the shown flyout; answers
    // whether a menu or a flyout was closed.
    static bool HideAll();
    static void MoveCurrentToTop();

    void Hide();
    void Show(std::string_view placement, std::string_view alignment, int32_t width, int32_t height,
              int32_t anchorLeft, int32_t anchorRight, int32_t anchorTop, int32_t anchorBottom, int32_t windowWidth,
              int32_t windowHeight);
    bool Hidden() const { return !shown_; }
    bool Independent() const { return independent_; }
    const std::string& ElementId() const { return elementId_; }
    EventSource& Events() { return events_; }

    Flyout(std::string elementId, bool independent);

private:
    EventSource events_;
    std::string elementId_;
    bool independent_;
    bool shown_ = false;
};

}  // namespace Folionix
