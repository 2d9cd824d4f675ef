#pragma once

#include <QWidget>

class QFocusEvent;

namespace quillmar::uikit {

// Whether a kit control draws its focus ring: only while it holds focus that the keyboard
// moved there, so a click or a window coming to the front does not light it up.
class FocusRing {
public:
    // Call from the control's focusInEvent and focusOutEvent.
    void focusChanged(const QFocusEvent& event);
    bool isShown(const QWidget& control) const { return fromKeyboard_ && control.hasFocus(); }

private:
    bool fromKeyboard_ = false;
};

}  // namespace quillmar::uikit
