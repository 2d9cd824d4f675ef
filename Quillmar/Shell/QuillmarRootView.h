#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/QuillmarOnboardingGate.h"

namespace quillmar::shell {

// The top of the main window's content: the split view, in the appearance the user chose
// ("appTheme": the app's own light or dark palette, or the desktop's). With an onboarding
// environment the split view waits behind the onboarding gate and is made once the gate opens.
class QuillmarRootView : public QWidget {
    Q_OBJECT

public:
    explicit QuillmarRootView(MainSplitView::Environment environment,
                              std::optional<QuillmarOnboardingGate::Environment> onboarding = std::nullopt,
                              QWidget* parent = nullptr);

    // Null while the onboarding gate is closed.
    MainSplitView* mainSplitView() const { return splitView_; }
    // Null without onboarding.
    QuillmarOnboardingGate* onboardingGate() const { return gate_; }
    // What the view shows: the split view, or what the onboarding gate shows (null until its
    // first look has answered).
    QWidget* shownContent() const;

    // Applies a stored "appTheme" value; a change shows at once.
    void applyAppTheme(const std::string& appTheme);
    // The same in every window of this process, at once.
    static void applyAppThemeEverywhere(const std::string& appTheme);
    const std::string& appTheme() const { return appTheme_; }

private:
    MainSplitView* splitView_ = nullptr;
    QuillmarOnboardingGate* gate_ = nullptr;
    std::string appTheme_;
};

}  // namespace quillmar::shell
