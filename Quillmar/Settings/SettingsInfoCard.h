#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Quillmar/Settings/SettingsHeadedCard.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::settings {

class SettingsCardHeader;
class SettingsPrimaryButton;

// A card of a header and one button, with content below them. While busy its button shows the
// spinner and takes no presses.
class SettingsInfoCard : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        std::string icon;
        std::string title;
        std::string subtitle;
        std::string buttonTitle;
        std::string buttonIcon;
        uikit::DynamicColor tint;
        bool isBusy = false;
        std::function<void()> action;
    };

    // The card owns `content`.
    SettingsInfoCard(Fields fields, QWidget* content, QWidget* parent = nullptr);

    void setFields(Fields fields);

    SettingsCardHeader* header() const { return card_.header(); }
    SettingsPrimaryButton* button() const { return card_.button(); }

private:
    SettingsHeadedCard card_;
};

}  // namespace quillmar::settings
