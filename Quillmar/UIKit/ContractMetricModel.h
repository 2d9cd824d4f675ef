#pragma once

#include <string>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/TextFit.h"

namespace quillmar::uikit {

// A metric tile: a small tertiary title over the value in `DS::metric` and `color`; the value
// stays on one line, shrinking to three quarters of its size before it is truncated.
class ContractMetricModel {
public:
    ContractMetricModel(std::string title, std::string value, DynamicColor color, const KitEnvironment& environment)
        : title_(std::move(title)), value_(std::move(value)), color_(color), environment_(environment) {}

    std::string title() const;
    std::string value() const;
    const DynamicColor& valueColor() const { return color_; }
    static TextFit valueFit() { return TextFit::oneLine(0.75); }

    void setTitle(std::string title) { title_ = std::move(title); }
    void setValue(std::string value) { value_ = std::move(value); }
    void setColor(DynamicColor color) { color_ = color; }

private:
    std::string title_;
    std::string value_;
    DynamicColor color_;
    const KitEnvironment& environment_;
};

}  // namespace quillmar::uikit
