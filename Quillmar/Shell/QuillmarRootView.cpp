#include "Quillmar/Shell/QuillmarRootView.h"

#include <QApplication>
#include <QVBoxLayout>

#include "Quillmar/Shell/AppTheme.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::shell {

QuillmarRootView::QuillmarRootView(MainSplitView::Environment environment,
                                   std::optional<QuillmarOnboardingGate::Environment> onboarding, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("quillmar-root-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    applyAppTheme(AppTheme::kDefault);
    if (!onboarding) {
        splitView_ = new MainSplitView(std::move(environment));
        layout->addWidget(splitView_);
        return;
    }
    gate_ = new QuillmarOnboardingGate(std::move(*onboarding), [this, environment = std::move(environment)] {
        splitView_ = new MainSplitView(environment);
        return static_cast<QWidget*>(splitView_);
    });
    layout->addWidget(gate_);
}

void QuillmarRootView::applyAppTheme(const std::string& appTheme) {
    appTheme_ = appTheme;
    const auto scheme = AppTheme::colorScheme(appTheme);
    // Without a choice of its own the view inherits the desktop's palette, and follows it.
    setPalette(scheme ? uikit::KitTheme::standardPalette(*scheme) : QPalette());
    update();
}

void QuillmarRootView::applyAppThemeEverywhere(const std::string& appTheme) {
    for (QWidget* window : QApplication::topLevelWidgets())
        for (auto* root : window->findChildren<QuillmarRootView*>()) root->applyAppTheme(appTheme);
}

}  // namespace quillmar::shell
