/*
 * Looks up the card's texts on each call, with the localizer and language fixed at construction,
 * so a language change needs a new model.
 */
#include "Quillmar/FanCurve/FanChoiceCardModel.h"

#include <utility>

namespace quillmar::fanpage {

// The localizer is held by reference and must outlive the model and its copies.
FanChoiceCardModel::FanChoiceCardModel(uikit::FeatureSpec spec, bool isSelected, const l10n::Localizer& localizer,
                                       std::string lang, bool notApplied)
    : spec_(std::move(spec)),
      isSelected_(isSelected),
      notApplied_(notApplied),
      localizer_(localizer),
      lang_(std::move(lang)) {}

std::string FanChoiceCardModel::notAppliedText() const {
    return isNotApplied() ? localizer_.get().tr("fan.mode.not_in_force", lang_) : std::string();
}

std::string FanChoiceCardModel::title() const {
    return localizer_.get().tr(spec_.title, lang_);
}

std::string FanChoiceCardModel::description() const {
    // Hold replaces only the description; the title still comes from the spec.
    if (spec_.guideAvailability == uikit::FeatureGuideAvailability::hold)
        return localizer_.get().tr("feature.guide.hold.summary", lang_);
    return localizer_.get().tr(spec_.uiLabel, lang_);
}

std::string FanChoiceCardModel::moreTitle() const {
    return localizer_.get().tr("common.more", lang_);
}

}  // namespace quillmar::fanpage
