#pragma once

#include <functional>
#include <string>

#include "Quillmar/FanCurve/FanColorToken.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/FeatureSpec.h"

namespace quillmar::fanpage {

// What an operating-mode card shows: its mark, title and description, and how its surface
// tells that it is the chosen mode.
class FanChoiceCardModel {
public:
    FanChoiceCardModel(uikit::FeatureSpec spec, bool isSelected, const l10n::Localizer& localizer, std::string lang);

    const uikit::FeatureSpec& spec() const { return spec_; }
    bool isSelected() const { return isSelected_; }

    std::string title() const;
    // The hold summary for a feature whose explanation is not ready, else the record's label.
    std::string description() const;
    std::string moreTitle() const;
    std::string markSymbol() const { return isSelected_ ? "checkmark.circle.fill" : "circle"; }
    FanColorToken markColor() const { return isSelected_ ? FanColorToken::green : FanColorToken::blue; }
    double borderWidth() const { return isSelected_ ? 1.4 : 1.05; }

private:
    uikit::FeatureSpec spec_;
    bool isSelected_;
    std::reference_wrapper<const l10n::Localizer> localizer_;
    std::string lang_;
};

}  // namespace quillmar::fanpage
