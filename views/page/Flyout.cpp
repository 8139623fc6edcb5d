/*
 * Opens and closes the page's pop-up panels, menus and flyouts, by sending style changes through
 * Html. A show call from script brings the panel, anchor and window sizes; the other open panels
 * are closed, ComputePanelPosition turns the sizes into offsets or edges, and Position writes them
 * to the element. The slots AppBar::ShownMenu and AppBar::ShownFlyout record what is open, so that
 * a later Show or HideAll can close it; independent flyouts stay out of them. Both classes are
 * registered with the script side during static initialisation.
 */
#include "views/page/Flyout.h"

#include "foundation/ScriptEvents.h"
#include "platform/script/ScriptRegistry.h"
#include "views/page/AppBar.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

constexpr std::string_view MenuClasses = "lmz-flyout lmz-ui-light lmz-nogrippers lmz-menu lmz-menu-toggle";
constexpr std::string_view FlyoutClasses = "lmz-flyout win-ui-light lmz-ui-light lmz-nogrippers";

// x of a panel above or below the anchor.
int32_t AlignHorizontally(std::string_view alignment, int32_t width, int32_t left, int32_t right,
                          int32_t windowWidth) {
    // Centring example: an anchor from 100 to 140 and a width of 200 give 100 + 20 - 100 = 20. An
    // alignment outside the list gives -1, the right edge.
    int32_t x;
    if (alignment == "center" || alignment == "auto")
        x = left + (right - left) / 2 - width / 2;
    else if (alignment == "left")
        x = left;
    else if (alignment == "right")
        x = right - width;
    else
        return -1;
    // The clamp comes before the overflow test, so a panel wider than the window ends at -1 and is
    // pinned right. An exact fit also gives -1: x 600 with width 200 in a window of 800, which is
    // the same place.
    if (x < 0) x = 0;
    if (x + width >= windowWidth) x = -1;
    return x;
}

// y of a panel beside the anchor.
int32_t CentreVertically(int32_t height, int32_t top, int32_t bottom, int32_t windowHeight) {
    // An anchor from 300 to 340 and a height of 200 give 300 + 20 - 100 = 220. In a window 400
    // high the panel would reach 420, so the result becomes -1, the bottom edge.
    int32_t y = top + (bottom - top) / 2 - height / 2;
    if (y < 0) y = 0;
    if (y + height >= windowHeight) y = -1;
    return y;
}

// Writes both sides of each axis. The unused side goes back to auto, because a value left by an
// earlier Show would otherwise still apply.
void Position(std::string_view elementId, const PanelPosition& at) {
    if (at.Y >= 0) {
        Html::SetStyleProperty(elementId, "top", std::to_string(at.Y) + "px");
        Html::SetStyleProperty(elementId, "bottom", "auto");
    } else {
        Html::SetStyleProperty(elementId, "bottom", "0px");
        Html::SetStyleProperty(elementId, "top", "auto");
    }
    if (at.X >= 0) {
        Html::SetStyleProperty(elementId, "left", std::to_string(at.X) + "px");
        Html::SetStyleProperty(elementId, "right", "auto");
    } else {
        Html::SetStyleProperty(elementId, "right", "0px");
        Html::SetStyleProperty(elementId, "left", "auto");
    }
}

// Before a panel opens: the app bar and the panels already open close.
void CloseOthers() {
    if (auto bar = AppBar::Current()) bar->Hide();
    // The local shared_ptr copy keeps the panel alive while its Hide empties the slot it came
    // from. An independent flyout is in no slot and stays open.
    if (auto menu = AppBar::ShownMenu()) menu->Hide();
    if (auto flyout = AppBar::ShownFlyout()) flyout->Hide();
}

}  // namespace

PanelPosition ComputePanelPosition(const PanelPlacementInput& in) {
    const int32_t w = in.Width, h = in.Height, al = in.AnchorLeft, ar = in.AnchorRight, at = in.AnchorTop,
                  ab = in.AnchorBottom, ww = in.WindowWidth, wh = in.WindowHeight;
    auto alignedX = [&] { return AlignHorizontally(in.Alignment, w, al, ar, ww); };
    auto centredY = [&] { return CentreVertically(h, at, ab, wh); };
    // An exact fit counts as fitting. One half of each test rejects an anchor edge that lies
    // outside the window.
    const bool fitsAbove = at - h >= 0 && at <= wh;
    const bool fitsBelow = ab >= 0 && ab + h <= wh;
    const bool fitsLeft = al - w >= 0 && al <= ww;
    const bool fitsRight = ar >= 0 && ar + w <= ww;

    // A named side is not swapped for the opposite one: without room the panel goes to the window
    // edge on that side, even if it then covers the anchor.
    if (in.Placement == "top") return {alignedX(), fitsAbove ? at - h : 0};
    if (in.Placement == "bottom") return {alignedX(), fitsBelow ? ab : -1};
    if (in.Placement == "left") return {fitsLeft ? al - w : 0, centredY()};
    if (in.Placement == "right") return {fitsRight ? ar : -1, centredY()};
    if (in.Placement == "auto") {
        // The height is compared with the mean of the free space above and below. Window height
        // 800, anchor 300 to 340 and panel height 200 give (460 + 300) / 2 = 380, which is enough,
        // and y is 300 - 200 = 100. With the anchor at 100 to 140 the mean is again 380, but above
        // does not fit, so y is 140.
        if (((wh - ab) + at) / 2 >= h) {
            int32_t y = fitsAbove ? at - h : fitsBelow ? ab : -1;
            return {alignedX(), y};
        }
        // A panel too tall for that mean goes beside the anchor, left before right. With no room
        // there it takes the window edge on the roomier side: the bottom when 300 is free above
        // and 460 below.
        if (fitsLeft) return {al - w, centredY()};
        if (fitsRight) return {ar, centredY()};
        return {alignedX(), at > wh - ab ? 0 : -1};
    }
    // An unknown placement puts the panel in the bottom right corner.
    return {-1, -1};
}

// ---- Menu

Menu::Menu(std::string elementId)
    : elementId_(std::move(elementId)),
      events_{AppBar::BeforeShow, AppBar::BeforeHide, AppBar::AfterShow, AppBar::AfterHide} {}

// The menu must be owned by a shared_ptr, because Show and Hide call shared_from_this, which
// throws for an object without such an owner.
std::shared_ptr<Menu> Menu::Create(std::string_view elementId) {
    auto menu = std::make_shared<Menu>(std::string(elementId));
    Html::SetStyleProperty(elementId, "display", "none");
    Html::AddClass(elementId, MenuClasses);
    Html::SetWinControl(elementId, ScriptConvert<std::shared_ptr<Menu>>::To(menu));
    return menu;
}

// A call on an open menu is ignored, so it neither moves the menu nor raises events again.
void Menu::Show(std::string_view placement, std::string_view alignment, int32_t width, int32_t height,
                int32_t anchorLeft, int32_t anchorRight, int32_t anchorTop, int32_t anchorBottom, int32_t windowWidth,
                int32_t windowHeight) {
    if (shown_) return;
    CloseOthers();
    events_.Raise(AppBar::BeforeShow, std::any(this));
    // Must follow CloseOthers: the Hide of another panel turns the ClickEater off and would
    // otherwise take it away from this menu.
    Html::SetStyleProperty("ClickEater", "display", "block");
    Position(elementId_, ComputePanelPosition({placement, alignment, width, height, anchorLeft, anchorRight, anchorTop,
                                               anchorBottom, windowWidth, windowHeight}));
    shown_ = true;
    events_.Raise(AppBar::AfterShow, std::any(this));
    // Filled last, after the aftershow handlers; from here on the slot shares ownership of the
    // menu.
    AppBar::ShownMenu() = shared_from_this();
}

void Menu::Hide() {
    if (!shown_) return;
    // Clearing the slot may drop the last other reference; this one keeps the object alive to the
    // end of the method.
    auto keep = shared_from_this();
    events_.Raise(AppBar::BeforeHide, std::any(this));
    Html::SetStyleProperty("ClickEater", "display", "none");
    Html::SetStyleProperty(elementId_, "display", "none");
    shown_ = false;
    events_.Raise(AppBar::AfterHide, std::any(this));
    // An afterhide handler may already have opened another menu, which then holds the slot and
    // must stay recorded.
    if (AppBar::ShownMenu().get() == this) AppBar::ShownMenu().reset();
    Html::RestoreFocus();
}

// ---- Flyout

Flyout::Flyout(std::string elementId, bool independent)
    : events_{AppBar::BeforeShow, AppBar::BeforeHide, AppBar::AfterShow, AppBar::AfterHide},
      elementId_(std::move(elementId)),
      independent_(independent) {}

std::shared_ptr<Flyout> Flyout::Create(std::string_view elementId, bool independent) {
    auto flyout = std::make_shared<Flyout>(std::string(elementId), independent);
    Html::SetStyleProperty(elementId, "display", "none");
    Html::AddClass(elementId, FlyoutClasses);
    Html::SetWinControl(elementId, ScriptConvert<std::shared_ptr<Flyout>>::To(flyout));
    return flyout;
}

// Independent flyouts are not reached, since Show does not put them in the slot. With just the app
// bar open the answer is false.
bool Flyout::HideAll() {
    if (auto bar = AppBar::Current()) bar->Hide();
    bool closed = false;
    if (auto menu = AppBar::ShownMenu()) {
        menu->Hide();
        closed = true;
    }
    if (auto flyout = AppBar::ShownFlyout()) {
        flyout->Hide();
        closed = true;
    }
    return closed;
}

// Changes the vertical place alone and leaves left and right as they are. The next Show computes
// the position afresh.
void Flyout::MoveCurrentToTop() {
    auto flyout = AppBar::ShownFlyout();
    if (!flyout) return;
    Html::SetStyleProperty(flyout->elementId_, "top", "0px");
    Html::SetStyleProperty(flyout->elementId_, "bottom", "auto");
}

void Flyout::Show(std::string_view placement, std::string_view alignment, int32_t width, int32_t height,
                  int32_t anchorLeft, int32_t anchorRight, int32_t anchorTop, int32_t anchorBottom,
                  int32_t windowWidth, int32_t windowHeight) {
    if (shown_) return;
    CloseOthers();
    events_.Raise(AppBar::BeforeShow, std::any(this));
    // An independent flyout gets a stacking order of its own and leaves the ClickEater and the
    // slot alone, so opening another panel does not close it.
    if (independent_) {
        Html::SetStyleProperty(elementId_, "z-index", "999");
    } else {
        Html::SetStyleProperty("ClickEater", "display", "block");
        AppBar::ShownFlyout() = shared_from_this();
    }
    Position(elementId_, ComputePanelPosition({placement, alignment, width, height, anchorLeft, anchorRight, anchorTop,
                                               anchorBottom, windowWidth, windowHeight}));
    shown_ = true;
    events_.Raise(AppBar::AfterShow, std::any(this));
}

void Flyout::Hide() {
    if (!shown_) return;
    auto keep = shared_from_this();
    events_.Raise(AppBar::BeforeHide, std::any(this));
    // The ClickEater may belong to another open panel, so an independent flyout does not touch it.
    if (!independent_) {
        Html::SetStyleProperty("ClickEater", "display", "none");
        // Members are still used after this reset, which makes the reference held above necessary.
        if (AppBar::ShownFlyout().get() == this) AppBar::ShownFlyout().reset();
    }
    Html::SetStyleProperty(elementId_, "display", "none");
    shown_ = false;
    events_.Raise(AppBar::AfterHide, std::any(this));
    Html::RestoreFocus();
}

namespace {

// Gives both panel classes one free function that can be passed by pointer to AddScriptEvents.
template <typename T>
EventSource& PanelEvents(T& panel) {
    return panel.Events();
}

template <typename T>
void AddPanelMembers(ScriptClassBuilder<T>& c) {
    AddScriptEvents(c, {AppBar::BeforeShow, AppBar::BeforeHide, AppBar::AfterShow, AppBar::AfterHide},
                    &PanelEvents<T>, &NoScriptEventArgument);
    c.Method("hide", &T::Hide);
    c.Method("show", [](T& panel, std::string_view placement, std::string_view alignment, int32_t width,
                        int32_t height, int32_t anchorLeft, int32_t anchorRight, int32_t anchorTop,
                        int32_t anchorBottom, int32_t windowWidth, int32_t windowHeight) {
        panel.Show(placement, alignment, width, height, anchorLeft, anchorRight, anchorTop, anchorBottom, windowWidth,
                   windowHeight);
    });
    c.Property("hidden", &T::Hidden);
}

// The constant exists so that its initialiser runs the registration; nothing reads it.
[[maybe_unused]] const bool menuRegistered = RegisterScriptClass<Menu>("Menu", [](ScriptClassBuilder<Menu>& c) {
    c.Factory([](std::string_view elementId) { return Menu::Create(elementId); });
    AddPanelMembers(c);
});

[[maybe_unused]] const bool flyoutRegistered =
    RegisterScriptClass<Flyout>("Flyout", [](ScriptClassBuilder<Flyout>& c) {
        // The second argument has no use here; any value is taken.
        c.Factory([](std::string_view elementId, ScriptValue, bool independent) {
            return Flyout::Create(elementId, independent);
        });
        AddPanelMembers(c);
        c.StaticMethod("initialize", &Flyout::Initialize);
        c.StaticMethod("hideAll", &Flyout::HideAll);
        // The names of the four events, so that a script can subscribe without spelling them out.
        c.Constant("beforeShow", AppBar::BeforeShow);
        c.Constant("beforeHide", AppBar::BeforeHide);
        c.Constant("afterShow", AppBar::AfterShow);
        c.Constant("afterHide", AppBar::AfterHide);
        c.StaticMethod("moveCurrentToTop", &Flyout::MoveCurrentToTop);
    });

}  // namespace

}  // namespace Folionix
