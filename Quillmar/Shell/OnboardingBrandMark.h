#pragma once

#include <QWidget>

#include "Quillmar/Shell/QuillmarAppChannel.h"

namespace quillmar::shell {

// The app's icon with its name above the onboarding content ("Quillmar Debug" in the debug app).
class OnboardingBrandMark : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingBrandMark(QuillmarAppChannel channel, QWidget* parent = nullptr);
};

}  // namespace quillmar::shell
