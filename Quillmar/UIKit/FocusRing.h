#pragma once

#include <QFocusEvent>
#include <QWidget>

namespace quillmar::uikit {

// Whether a kit control draws its focus ring: only while it holds focus that the keyboard
// moved there, so a click or a window coming to the front does not light it up.
class FocusRing {
public:
    // Call from the control's focusInEvent and focusOutEvent (FocusRingControl does).
    void focusChanged(const QFocusEvent& event);
    bool isShown(const QWidget& control) const { return fromKeyboard_ && control.hasFocus(); }

private:
    bool fromKeyboard_ = false;
};

// A kit control (`Control` is its Qt base) that draws a focus ring: it keeps the ring's state
// from its own focus events, so the control itself only asks whether to draw it.
template <class Control>
class FocusRingControl : public Control {
public:
    using Control::Control;

protected:
    bool isFocusRingShown() const { return focusRing_.isShown(*this); }

    void focusInEvent(QFocusEvent* event) override {
        focusRing_.focusChanged(*event);
        Control::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        focusRing_.focusChanged(*event);
        Control::focusOutEvent(event);
    }

private:
    FocusRing focusRing_;
};

}  // namespace quillmar::uikit
