#include "Quillmar/Shell/QuillmarRootView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

#include "Quillmar/Shell/AppTheme.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::shell {
namespace {

// A sheet, alert or menu is a window of its own, and Qt gives a window the application's
// palette, not its parent's: opened from a page, it would show the desktop's look while the
// page shows the one the user chose. Every window opened from a widget of this process takes
// its parent's palette instead, and follows it when it changes, unless it set its own (the
// black display covers).
class WindowPaletteInheritance final : public QObject {
public:
    static void install() {
        static WindowPaletteInheritance* const installed = [] {
            auto* inheritance = new WindowPaletteInheritance(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(inheritance);
            return inheritance;
        }();
        (void)installed;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Polish comes once, before a widget first shows: the one moment a window is looked at.
        if (event->type() != QEvent::Polish || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || widget->parentWidget() == nullptr || widget->testAttribute(Qt::WA_WindowPropagation))
            return false;
        widget->setAttribute(Qt::WA_WindowPropagation);
        // An empty palette resolves against the parent's, now that the window inherits it.
        if (!widget->testAttribute(Qt::WA_SetPalette)) widget->setPalette(QPalette());
        return false;
    }

private:
    using QObject::QObject;
};

}  // namespace

QuillmarRootView::QuillmarRootView(MainSplitView::Environment environment,
                                   std::optional<QuillmarOnboardingGate::Environment> onboarding, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("quillmar-root-view"));
    WindowPaletteInheritance::install();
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

QWidget* QuillmarRootView::shownContent() const {
    return gate_ ? gate_->shown() : splitView_;
}

void QuillmarRootView::applyAppTheme(const std::string& appTheme) {
    appTheme_ = appTheme;
    const auto scheme = AppTheme::colorScheme(appTheme);
    // Without a choice of its own the view inherits the desktop's palette, and follows it. The
    // window it is in takes the same palette, for the sheets opened over it.
    const QPalette palette = scheme ? uikit::KitTheme::standardPalette(*scheme) : QPalette();
    setPalette(palette);
    if (QWidget* shown = window(); shown != this) shown->setPalette(palette);
    update();
}

void QuillmarRootView::applyAppThemeEverywhere(const std::string& appTheme) {
    for (QWidget* window : QApplication::topLevelWidgets())
        for (auto* root : window->findChildren<QuillmarRootView*>()) root->applyAppTheme(appTheme);
}

}  // namespace quillmar::shell
