#pragma once

#include <functional>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

class QWidget;

namespace quillmar::settings {

class SettingsCardHeader;
class SettingsPrimaryButton;

// What the cards with a header and one button share: it lays out its owner as a card holding
// the header with the button beside it and the owner's own part below them, and fills the
// header and the button in.
class SettingsHeadedCard {
public:
    // Where the button stands beside a header that grows taller than it.
    enum class ButtonPlacement { centred, top };

    struct Fields {
        std::string icon;
        std::string title;
        std::string subtitle;
        std::string buttonTitle;
        std::string buttonIcon;
        uikit::DynamicColor tint;
        bool isBusy = false;
        bool allowsBusyAction = false;
        std::function<void()> action;
    };

    // `owner` gets the card as its layout and owns everything in it, `below` included.
    SettingsHeadedCard(QWidget& owner, QWidget* below, ButtonPlacement placement);

    void setFields(Fields fields);

    SettingsCardHeader* header() const { return header_; }
    SettingsPrimaryButton* button() const { return button_; }

private:
    SettingsCardHeader* header_;
    SettingsPrimaryButton* button_;
};

}  // namespace quillmar::settings
