#include "Quillmar/Shell/QuillmarRootView.h"

#include <QVBoxLayout>

#include "Quillmar/Shell/AppTheme.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::shell {

QuillmarRootView::QuillmarRootView(MainSplitView::Environment environment, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("quillmar-root-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitView_ = new MainSplitView(std::move(environment));
    layout->addWidget(splitView_);
    applyAppTheme(AppTheme::kDefault);
}

void QuillmarRootView::applyAppTheme(const std::string& appTheme) {
    appTheme_ = appTheme;
    const auto scheme = AppTheme::colorScheme(appTheme);
    // Without a choice of its own the view inherits the desktop's palette, and follows it.
    setPalette(scheme ? uikit::KitTheme::standardPalette(*scheme) : QPalette());
    update();
}

}  // namespace quillmar::shell
