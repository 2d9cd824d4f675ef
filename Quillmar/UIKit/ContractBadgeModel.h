#pragma once

#include <string>

#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// A small coloured badge: the display text of its title in `color` on a faint fill of it.
class ContractBadgeModel {
public:
    ContractBadgeModel(std::string title, DynamicColor color, const KitEnvironment& environment)
        : title_(std::move(title)), color_(color), environment_(environment) {}

    std::string text() const;
    const DynamicColor& textColor() const { return color_; }
    DynamicColor fill() const { return color_.opacity(0.14); }

    void setTitle(std::string title) { title_ = std::move(title); }
    void setColor(DynamicColor color) { color_ = color; }

private:
    std::string title_;
    DynamicColor color_;
    const KitEnvironment& environment_;
};

}  // namespace quillmar::uikit
