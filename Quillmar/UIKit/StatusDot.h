#pragma once

#include <QWidget>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::uikit {

// The 7-point dot before a status, in a colour its owner keeps: the owner changes the colour
// in place and asks the dot to paint again.
class StatusDot : public QWidget {
public:
    static constexpr int kSide = 7;

    // `color` outlives the dot.
    explicit StatusDot(const DynamicColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const DynamicColor* color_;
};

}  // namespace quillmar::uikit
