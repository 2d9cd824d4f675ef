#pragma once

#include <string>

#include "Quillmar/UIKit/ButtonLook.h"

namespace quillmar::uikit {

// The link-style "more" button: the title and a chevron in `DS::blue` on a faint blue face.
class DSMoreButtonModel {
public:
    explicit DSMoreButtonModel(std::string title) : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    ButtonLook look() const;

private:
    std::string title_;
};

}  // namespace quillmar::uikit
