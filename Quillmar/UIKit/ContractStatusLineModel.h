#pragma once

#include <string>

#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// A one-line status: a dot and the display text (at most two lines) in `color`, on a faint
// tint of it.
class ContractStatusLineModel {
public:
    ContractStatusLineModel(std::string text, DynamicColor color, const KitEnvironment& environment)
        : text_(std::move(text)), color_(color), environment_(environment) {}

    std::string text() const;
    const DynamicColor& color() const { return color_; }
    DynamicColor fill() const { return color_.opacity(0.10); }

    void setText(std::string text) { text_ = std::move(text); }
    void setColor(DynamicColor color) { color_ = color; }

private:
    std::string text_;
    DynamicColor color_;
    const KitEnvironment& environment_;
};

}  // namespace quillmar::uikit
