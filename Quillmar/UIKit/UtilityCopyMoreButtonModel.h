#pragma once

#include <cstdint>
#include <string>

#include "Quillmar/UIKit/FeatureSpec.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

// The "more" button of an approved-copy entry: it opens one explanation sheet of the entry
// at a time and can open it again once that sheet is closed.
class UtilityCopyMoreButtonModel {
public:
    UtilityCopyMoreButtonModel(std::int64_t number, const KitEnvironment& environment)
        : number_(number), environment_(environment) {}

    std::int64_t number() const { return number_; }
    bool isShowing() const { return showing_; }
    std::string title() const;
    FeatureSpec spec() const;

    // True when this press should present the sheet (none is showing yet).
    bool press();
    // The sheet was closed.
    void dismissed() { showing_ = false; }

private:
    std::int64_t number_;
    bool showing_ = false;
    const KitEnvironment& environment_;
};

}  // namespace quillmar::uikit
