#pragma once

#include <string>

#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::uikit {

// The filled feature action button: a symbol and a one-line title (truncated, never
// wrapped) in `foregroundColor` on `color`, with a soft shadow of the face colour.
class DSFeatureActionButtonModel {
public:
    DSFeatureActionButtonModel(std::string title, std::string systemImage, DynamicColor color,
                               DynamicColor foregroundColor)
        : title_(std::move(title)),
          systemImage_(std::move(systemImage)),
          color_(color),
          foregroundColor_(foregroundColor) {}

    const std::string& title() const { return title_; }
    const std::string& systemImage() const { return systemImage_; }
    const DynamicColor& color() const { return color_; }
    const DynamicColor& foregroundColor() const { return foregroundColor_; }

    ButtonLook look() const;

private:
    std::string title_;
    std::string systemImage_;
    DynamicColor color_;
    DynamicColor foregroundColor_;
};

}  // namespace quillmar::uikit
