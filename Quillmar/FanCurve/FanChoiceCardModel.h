#pragma once

#include <functional>
#include <string>

#include "Quillmar/FanCurve/FanColorToken.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/FeatureSpec.h"

namespace quillmar::fanpage {

// What an operating-mode card shows: its mark, title and description, and how its surface
// tells that it is the chosen mode, and whether the fans are in fact under it.
class FanChoiceCardModel {
public:
    FanChoiceCardModel(uikit::FeatureSpec spec, bool isSelected, const l10n::Localizer& localizer, std::string lang,
                       bool notApplied = false);

    const uikit::FeatureSpec& spec() const { return spec_; }
    bool isSelected() const { return isSelected_; }
    // The chosen mode that the fans did not take: the card itself says so, not only the
    // page's status line.
    bool isNotApplied() const { return isSelected_ && notApplied_; }
    // "Not applied", or nothing while the mode is in force (or not chosen).
    std::string notAppliedText() const;

    std::string title() const;
    // The hold summary for a feature whose explanation is not ready, else the record's label.
    std::string description() const;
    std::string moreTitle() const;
    std::string markSymbol() const {
        if (isNotApplied()) return "exclamationmark.circle.fill";
        return isSelected_ ? "checkmark.circle.fill" : "circle";
    }
    FanColorToken markColor() const {
        if (isNotApplied()) return FanColorToken::red;
        return isSelected_ ? FanColorToken::green : FanColorToken::blue;
    }
    // The outline of a chosen card: green while in force, red while not.
    FanColorToken outlineColor() const { return isNotApplied() ? FanColorToken::red : FanColorToken::green; }
    double borderWidth() const { return isSelected_ ? 1.4 : 1.05; }

private:
    uikit::FeatureSpec spec_;
    bool isSelected_;
    bool notApplied_;
    std::reference_wrapper<const l10n::Localizer> localizer_;
    std::string lang_;
};

}  // namespace quillmar::fanpage
