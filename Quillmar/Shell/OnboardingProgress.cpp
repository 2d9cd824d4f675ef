/*
 * Builds a centred row with one pill per onboarding step and a chevron between neighbours. The
 * constructor walks steps() once, asks color() for each step's colour, and gives that colour to
 * both the pill's fill and its title. Nothing updates the row afterwards, so a new phase or
 * language needs a new widget.
 */
#include "Quillmar/Shell/OnboardingProgress.h"

#include <QHBoxLayout>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/OnboardingBox.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::shell {

using uikit::DS;

const std::vector<OnboardingProgress::Step>& OnboardingProgress::steps() {
    static const std::vector<Step> list{{QuillmarOnboardingPhase::language, "onboarding.step.language"},
                                        {QuillmarOnboardingPhase::permissions, "onboarding.step.permissions"}};
    return list;
}

// Progress is judged by the numeric order of the enum, while the row follows the order of steps(),
// so the two orders must agree. With permissions current, the language step compares lower and
// turns green.
uikit::DynamicColor OnboardingProgress::color(QuillmarOnboardingPhase step, QuillmarOnboardingPhase current) {
    if (step == current) return DS::blue();
    return static_cast<int>(step) < static_cast<int>(current) ? DS::green() : DS::textTer();
}

OnboardingProgress::OnboardingProgress(QuillmarOnboardingPhase phase, const std::string& lang, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // This stretch and the one after the loop share the spare width, which keeps the pills
    // centred.
    row->addStretch();
    for (std::size_t i = 0; i < steps().size(); ++i) {
        const auto& step = steps()[i];
        const auto colour = color(step.phase, phase);
        auto* pill = new OnboardingBox(
            {.fill = colour, .fillOpacity = step.phase == phase ? 0.16 : 0.08, .cornerRadius = 8}, this);
        pill->setObjectName(QString("onboarding-step-%1").arg(i));
        auto* inside = new QHBoxLayout(pill);
        inside->setContentsMargins(11, 7, 11, 7);
        auto* title = new uikit::KitLabel({.size = 12, .weight = uikit::FontToken::Weight::bold}, colour,
                                          uikit::TextFit::oneLine(), pill);
        title->setPlainText(l10n::L10n::tr(step.titleKey, lang));
        inside->addWidget(title);
        row->addWidget(pill);
        // Writing i + 1 on the left avoids the unsigned wrap that size() - 1 would give on an
        // empty list. With two steps, only i = 0 adds a chevron.
        if (i + 1 < steps().size()) {
            auto* chevron = new OnboardingBox({.fill = DS::bg(),
                                               .fillOpacity = 0,
                                               .cornerRadius = 0,
                                               .symbol = "chevron.right",
                                               .symbolColor = DS::textTer(),
                                               .symbolSize = 10},
                                              this);
            chevron->setObjectName("onboarding-step-chevron");
            chevron->setFixedSize(12, 12);
            row->addWidget(chevron);
        }
    }
    row->addStretch();
}

}  // namespace quillmar::shell
