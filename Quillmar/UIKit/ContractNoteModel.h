#pragma once

#include <string>

#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// An explanatory note: the display text in `DS::body` and `DS::textSec` on `DS::bg`.
class ContractNoteModel {
public:
    ContractNoteModel(std::string text, const KitEnvironment& environment)
        : text_(std::move(text)), environment_(environment) {}

    std::string text() const;
    void setText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
    const KitEnvironment& environment_;
};

}  // namespace quillmar::uikit
