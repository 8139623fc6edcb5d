/*
 * Keeps the window size and orientation last reported, derives a view state from width and height,
 * and offers orientation and state to scripts. The constructor and Update share Store and
 * ClassifyViewState, but Update also has outside effects: it resets the title-bar flag or logs
 * analytics, and swaps the body's classes when the view state differs from the one before. The
 * title-bar flag is shared by the whole process, while the other values belong to each window.
 */
#include "views/page/Window.h"

#include <atomic>
#include <string>
#include <utility>

#include "foundation/Analytics.h"
#include "platform/script/ScriptRegistry.h"
#include "views/page/ViewPageCommands.h"

namespace Folionix {

namespace {

// Matched exactly: a text in another case, such as "Portrait-Primary", counts as unknown.
constexpr std::pair<std::string_view, WindowOrientationEnum> Orientations[] = {
    {"portrait-primary", WindowOrientationEnum::PortraitPrimary},
    {"landscape-primary", WindowOrientationEnum::LandscapePrimary},
    {"portrait-secondary", WindowOrientationEnum::PortraitSecondary},
    {"landscape-secondary", WindowOrientationEnum::LandscapeSecondary},
};

// The platform's view starts out not extended into the title bar.
std::atomic<bool> extendsIntoTitleBar{false};

}  // namespace

Window::Window(std::string_view orientation, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
               int32_t width, int32_t height) {
    Store(orientation, value1, value2, value3, value4, width, height);
    // Gives the first Update a real state to compare with. Left at the Landscape default, a
    // portrait window would seem to change on its first update even at the same size.
    viewState_ = ClassifyViewState(width, height);
}

std::shared_ptr<Window> Window::Create(std::string_view orientation, int32_t value1, int32_t value2,
                                       int32_t value3, int32_t value4, int32_t width, int32_t height) {
    return std::make_shared<Window>(orientation, value1, value2, value3, value4, width, height);
}

void Window::Store(std::string_view orientation, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
                   int32_t width, int32_t height) {
    values_[0] = value1;
    values_[1] = value2;
    values_[2] = value3;
    values_[3] = value4;
    width_ = width;
    height_ = height;
    // Without a match orientation_ stays as it was, which in the constructor means the
    // PortraitPrimary default.
    for (const auto& [text, value] : Orientations)
        if (orientation == text) orientation_ = value;
}

// The order of the tests matters: 300 by 200 is Snapped although it is wider than tall, because
// the width test comes first. A square window from 320 upwards is Portrait. At height 1000, widths
// 1001 to 1200 are Filled and 1201 is Landscape.
WindowViewStateEnum Window::ClassifyViewState(int32_t width, int32_t height) {
    if (width < 320) return WindowViewStateEnum::Snapped;
    if (width <= height) return WindowViewStateEnum::Portrait;
    // In double: 1000 * 1.2 is exactly 1200, which still counts as filled.
    if (static_cast<double>(height) * 1.2 >= static_cast<double>(width)) return WindowViewStateEnum::Filled;
    return WindowViewStateEnum::Landscape;
}

std::string_view Window::ViewStateClasses(WindowViewStateEnum state) {
    switch (state) {
    case WindowViewStateEnum::Filled: return "view-filled view-321-1023";
    case WindowViewStateEnum::Snapped: return "view-snapped view-320";
    case WindowViewStateEnum::Portrait: return "view-portrait view-321-1023";
    case WindowViewStateEnum::Landscape: break;
    }
    // Landscape leaves the switch to end here, so a value outside the enum gets these classes too.
    return "view-landscape";
}

WindowViewStateEnum Window::Update(bool initial, std::string_view orientation, int32_t value1, int32_t value2,
                                   int32_t value3, int32_t value4, int32_t width, int32_t height) {
    // Taken before viewState_ is overwritten: it is both the answer and what decides whether the
    // classes are swapped.
    WindowViewStateEnum before = viewState_;
    Store(orientation, value1, value2, value3, value4, width, height);
    viewState_ = ClassifyViewState(width, height);
    if (initial) {
        SetExtendsViewIntoTitleBar(false);
    } else {
        // Logged for every update that is not initial, even if the view state stays the same. The
        // state goes out as its number, Portrait as "3", so renumbering the enum would change the
        // logged values.
        Analytics::LogAction("or");
        Analytics::SetMode("uo.", std::to_string(static_cast<int32_t>(viewState_)));
    }
    // The whole list is removed, not just the classes of the former state, so no leftover can
    // stay. A class newly answered by ViewStateClasses must therefore join AllViewStateClasses
    // too. Going from 1200 by 1000 to 1201 by 1000 puts "view-landscape" in place of the filled
    // classes.
    if (viewState_ != before) ViewPageCommands::ReplaceClass("body", AllViewStateClasses, ViewStateClasses(viewState_));
    return before;
}

bool Window::ExtendsViewIntoTitleBar() { return extendsIntoTitleBar; }
void Window::SetExtendsViewIntoTitleBar(bool extends) { extendsIntoTitleBar = extends; }

namespace {

[[maybe_unused]] const bool registered = RegisterScriptClass<Window>("Window", [](ScriptClassBuilder<Window>& c) {
    c.Factory(&Window::Create);
    c.Property("orientation", &Window::Orientation);
    c.Property("viewState", &Window::ViewState);
    c.Method("update", &Window::Update);
});

[[maybe_unused]] const bool orientationRegistered =
    RegisterScriptClass<void>("WindowOrientationEnum", [](ScriptClassBuilder<void>& c) {
        c.Constant("portraitPrimary", WindowOrientationEnum::PortraitPrimary);
        c.Constant("landscapePrimary", WindowOrientationEnum::LandscapePrimary);
        c.Constant("portraitSecondary", WindowOrientationEnum::PortraitSecondary);
        c.Constant("landscapeSecondary", WindowOrientationEnum::LandscapeSecondary);
    });

[[maybe_unused]] const bool viewStateRegistered =
    RegisterScriptClass<void>("WindowViewStateEnum", [](ScriptClassBuilder<void>& c) {
        c.Constant("landscape", WindowViewStateEnum::Landscape);
        c.Constant("filled", WindowViewStateEnum::Filled);
        c.Constant("snapped", WindowViewStateEnum::Snapped);
        c.Constant("portrait", WindowViewStateEnum::Portrait);
    });

}  // namespace

}  // namespace Folionix
