#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::settings {

class SettingsCardHeader;
class SettingsPrimaryButton;
class SettingsProgressBar;

// A card of a header and one button beside it; below them, while there is one, a progress
// line (how far a download has come).
class SettingsActionCard : public QWidget {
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
        bool allowsBusyAction = false;
        std::function<void()> action;
    };

    struct ProgressLine {
        std::optional<double> fraction;  // 0…1; nothing while the size is not known
        std::string text;
    };

    explicit SettingsActionCard(QWidget* parent = nullptr);
    explicit SettingsActionCard(Fields fields, QWidget* parent = nullptr);

    void setFields(Fields fields);
    void setProgress(const std::optional<ProgressLine>& progress);

    SettingsCardHeader* header() const { return header_; }
    SettingsPrimaryButton* button() const { return button_; }
    uikit::KitLabel* progressLabel() const { return progressLabel_; }
    SettingsProgressBar* progressBar() const { return progressBar_; }

private:
    SettingsCardHeader* header_;
    SettingsPrimaryButton* button_;
    QWidget* progress_;
    SettingsProgressBar* progressBar_;
    uikit::KitLabel* progressLabel_;
};

}  // namespace quillmar::settings
