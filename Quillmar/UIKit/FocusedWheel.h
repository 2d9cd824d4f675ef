#pragma once

class QWidget;

namespace quillmar::uikit {

// The wheel scrolls the page. A control that a wheel would change (a slider, a spin box) takes
// it only while it has the keyboard focus, as the desktop's own settings dialogs do; without
// it the wheel goes on to what holds the control, so scrolling a page over a slider never
// changes a setting. A click or Tab gives the control the focus, and then the wheel.
void takeWheelOnlyWhenFocused(QWidget& control);

}  // namespace quillmar::uikit
