#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace Folionix {

enum class WindowOrientationEnum : int32_t {
    PortraitPrimary = 0,
    LandscapePrimary = 1,
    PortraitSecondary = 2,
    LandscapeSecondary = 3,
};

enum class WindowViewStateEnum : int32_t { Landscape = 0, Filled = 1, Snapped = 2, Portrait = 3 };

// The window as the page reports it: its size and the screen's orientation,
// classified into a view state. A change of view state swaps the view-state
// classes of the page's body, so the style sheets can lay the views out for
// a snapped, filled, portrait or wide window. Called on the interface thread.
class Window {
public:
    static constexpr std::string_view AllViewStateClasses =
        "view-snapped view-filled view-portrait view-landscape view-320 view-321-1023 view-phoneVersion";

    // Stores the values as Update does, raising nothing and counting nothing.
    Window(std::string_view orientation, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
           int32_t width, int32_t height);
    static std::shared_ptr<Window> Create(std::string_view orientation, int32_t value1, int32_t value2,
                                          int32_t value3, int32_t value4, int32_t width, int32_t height);

    WindowOrientationEnum Orientation() const { return orientation_; }
    WindowViewStateEnum ViewState() const { return viewState_; }
    // Answers the view state the window had before the call. "null" (or any
    // unknown text) keeps the orientation.
    WindowViewStateEnum Update(bool initial, std::string_view orientation, int32_t value1, int32_t value2,
                               int32_t value3, int32_t value4, int32_t width, int32_t height);

    static WindowViewStateEnum ClassifyViewState(int32_t width, int32_t height);
    // The classes the view state adds to "body".
    static std::string_view ViewStateClasses(WindowViewStateEnum state);

    // The platform's title-bar switch: an initial update asks it not to
    // extend the view into the title bar, keeping the standard one.
    static bool ExtendsViewIntoTitleBar();
    static void SetExtendsViewIntoTitleBar(bool extends);

private:
    void Store(std::string_view orientation, int32_t value1, int32_t value2, int32_t value3, int32_t value4,
               int32_t width, int32_t height);

    int32_t values_[4] = {0, 0, 0, 0};
    int32_t width_ = 0;
    int32_t height_ = 0;
    WindowOrientationEnum orientation_ = WindowOrientationEnum::PortraitPrimary;
    WindowViewStateEnum viewState_ = WindowViewStateEnum::Landscape;
};

}  // namespace Folionix
