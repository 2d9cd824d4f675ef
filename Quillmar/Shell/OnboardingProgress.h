#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/Shell/QuillmarOnboardingPhase.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::shell {

// The row of step pills above the onboarding card: the current step blue, steps done green,
// steps to come grey, a chevron between neighbours.
class OnboardingProgress : public QWidget {
    Q_OBJECT

public:
    struct Step {
        QuillmarOnboardingPhase phase;
        const char* titleKey;
    };
    static const std::vector<Step>& steps();

    OnboardingProgress(QuillmarOnboardingPhase phase, const std::string& lang, QWidget* parent = nullptr);

    static uikit::DynamicColor color(QuillmarOnboardingPhase step, QuillmarOnboardingPhase current);
};

}  // namespace quillmar::shell
