#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "Quillmar/Settings/SettingsHeadedCard.h"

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
    using Fields = SettingsHeadedCard::Fields;

    struct ProgressLine {
        std::optional<double> fraction;  // 0…1; nothing while the size is not known
        std::string text;
    };

    explicit SettingsActionCard(QWidget* parent = nullptr);
    explicit SettingsActionCard(Fields fields, QWidget* parent = nullptr);

    void setFields(Fields fields);
    void setProgress(const std::optional<ProgressLine>& progress);

    SettingsCardHeader* header() const { return card_.header(); }
    SettingsPrimaryButton* button() const { return card_.button(); }
    uikit::KitLabel* progressLabel() const { return progressLabel_; }
    SettingsProgressBar* progressBar() const { return progressBar_; }

private:
    // Made before the card, which holds them below its header.
    QWidget* progress_;
    SettingsProgressBar* progressBar_;
    uikit::KitLabel* progressLabel_;
    SettingsHeadedCard card_;
};

}  // namespace quillmar::settings
