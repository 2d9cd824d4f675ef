#pragma once

#include <QWidget>
#include <optional>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::settings {

// A thin rounded bar filled to a fraction in a tint; without a fraction it is an empty track.
class SettingsProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit SettingsProgressBar(QWidget* parent = nullptr);

    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return fraction_; }
    void setTint(const uikit::DynamicColor& tint);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> fraction_;
    uikit::DynamicColor tint_;
};

}  // namespace quillmar::settings
