#pragma once

class QComboBox;

namespace quillmar::uikit {

// What every drop-down list of the app does alike: its list drops down in the look of the
// window it belongs to (Qt would draw it as a menu, in the application's palette, light over a
// window the user made dark), and it takes the wheel only while it has the keyboard focus, so
// scrolling a page over it never changes the choice.
void adoptKitBehaviour(QComboBox& box);

}  // namespace quillmar::uikit
