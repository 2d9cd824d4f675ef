#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// The thin vertical gauge at the left of an activity pressure card. Its title names it for
// assistive technology and is drawn nowhere.
class PressureStatusRail : public QWidget {
    Q_OBJECT

public:
    explicit PressureStatusRail(QWidget* parent = nullptr);

    void setGauge(const uikit::DynamicColor& color, const std::string& title, double value);
    double value() const { return value_; }
    const uikit::DynamicColor& color() const { return color_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uikit::DynamicColor color_;
    double value_ = 0;
};

}  // namespace quillmar::dashboard
