#pragma once

#include <functional>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::uikit {
class BusySpinner;
}

namespace quillmar::settings {

// The settings cards' tinted button. While busy it shows a spinner in place of its symbol and
// takes presses only when the busy action is allowed (the update card's cancel); a busy button
// keeps its full colour, only a disabled one is dimmed.
class SettingsPrimaryButton : public uikit::LookButton {
    Q_OBJECT

public:
    struct Fields {
        std::string title;
        std::string icon;  // a symbol name
        uikit::DynamicColor tint;
        bool isBusy = false;
        bool allowsBusyAction = false;
        bool isEnabled = true;
        std::function<void()> action;
    };

    explicit SettingsPrimaryButton(QWidget* parent = nullptr);
    explicit SettingsPrimaryButton(Fields fields, QWidget* parent = nullptr);

    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    // Whether a press now runs the action.
    bool acceptsPresses() const;
    bool showsSpinner() const;

    static uikit::ButtonLook lookFor(const Fields& fields);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSpinner();

    Fields fields_;
    uikit::BusySpinner* spinner_;
};

}  // namespace quillmar::settings
