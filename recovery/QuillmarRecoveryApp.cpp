/*
 * Puts up the recovery window with one button per action and runs a single action at a time. A
 * click marks the model busy, `setBusy` shows that in the window, and the runner is given a
 * completion that returns to the main queue to clear the state and show the result. Quitting
 * passes through `terminate`, which asks the model first. The window is built at launch, and again
 * on reopen if there is none.
 */
#include "recovery/QuillmarRecoveryApp.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "recovery/RecoveryActionButton.h"
#include "recovery/RecoveryRemovalChoice.h"
#include "recovery/RecoveryWindow.h"

namespace quillmar::recovery {
namespace {

constexpr uikit::FontToken kHeadingFont{.size = 28, .weight = uikit::FontToken::Weight::bold};
constexpr uikit::FontToken kSubtitleFont{.size = 14, .weight = uikit::FontToken::Weight::regular};

// The enumerator's value is the slot in `buttons_`, so the enumerators must stay within that
// array.
std::size_t indexOf(RecoveryAction action) {
    return static_cast<std::size_t>(action);
}

}  // namespace

// Takes only the appearance from the desktop's palette; the colours themselves are the kit's
// standard ones for that appearance.
QPalette QuillmarRecoveryApp::paletteFor(const QPalette& desktop) {
    return uikit::KitTheme::standardPalette(uikit::KitTheme::desktopPalette(desktop).appearance());
}

QuillmarRecoveryApp::QuillmarRecoveryApp(Environment environment) : env_(std::move(environment)) {}

QuillmarRecoveryApp::~QuillmarRecoveryApp() = default;

void QuillmarRecoveryApp::applicationDidFinishLaunching() {
    // Hiding the window must not end the app: it is shown again on reopen.
    QApplication::setQuitOnLastWindowClosed(false);
    buildWindow();
}

void QuillmarRecoveryApp::buildWindow() {
    // Hands over a question, not a value: the window gets the model's state at the moment it asks.
    auto window = std::make_unique<RecoveryWindow>([this] { return !model_.busy(); });
    window->setObjectName("quillmar-recovery");
    window->setWindowTitle(QString::fromUtf8(RecoveryWindowModel::kTitle));
    window->setFixedSize(kWidth, kHeight);
    window->setAutoFillBackground(true);

    auto* stack = new QVBoxLayout(window.get());
    stack->setContentsMargins(28, 26, 28, 24);
    stack->setSpacing(18);

    // The labels and rows are made without a parent; adding them to the layout gives them to the
    // window, which then deletes them.
    auto* heading = new uikit::KitLabel(kHeadingFont, uikit::DS::textPri(), uikit::TextFit::oneLine(0.7));
    heading->setPlainText(QString::fromUtf8(RecoveryWindowModel::kHeading));
    subtitle_ = new uikit::KitLabel(kSubtitleFont, uikit::DS::textSec(), uikit::TextFit::lines(2));
    subtitle_->setPlainText(QString::fromUtf8(RecoveryWindowModel::kSubtitle));
    stack->addWidget(heading);
    stack->addWidget(subtitle_);
    // While an action runs, the window itself says so, not only its title.
    progress_ = new QWidget;
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(10);
    progressRow->addWidget(new uikit::BusySpinner, 0, Qt::AlignVCenter);
    progressText_ = new uikit::KitLabel(kSubtitleFont, uikit::DS::textPri(), uikit::TextFit::lines(2));
    progressRow->addWidget(progressText_, 1);
    progress_->setVisible(false);
    stack->addWidget(progress_);
    for (const auto& text : RecoveryWindowModel::actions()) {
        buttons_[indexOf(text.action)] = makeButton(text);
        stack->addWidget(buttons_[indexOf(text.action)]);
    }
    stack->addStretch(1);

    // The quit item's shortcut, reachable whichever control has the focus.
    quitAction_ = new QAction(QString::fromUtf8(RecoveryWindowModel::kQuitItem), window.get());
    quitAction_->setShortcut(QKeySequence::Quit);
    quitAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(quitAction_, &QAction::triggered, this, [this] { terminate(); });
    window->addAction(quitAction_);

    // Without a screen the window stays where the desktop puts it. Otherwise the two centres are
    // lined up: an area of 1920 by 1080 from (0, 0) has its centre at (959, 539), a window of 600
    // by 400 at (299, 199), so it would move to (660, 340).
    if (const QScreen* screen = QApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    // Stored only when fully built, because `setBusy` takes a set `window_` to mean that the
    // labels and the progress row exist.
    window_ = std::move(window);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

RecoveryActionButton* QuillmarRecoveryApp::makeButton(const RecoveryWindowModel::ActionText& text) {
    auto* button = new RecoveryActionButton(QString::fromUtf8(text.title), QString::fromUtf8(text.subtitle));
    // Copied so that the click handler does not hold on to `text`, a reference it may outlive.
    const auto action = text.action;
    connect(button, &QPushButton::clicked, this, [this, action] {
        switch (action) {
            case RecoveryAction::restore:
                restoreQuillmar();
                break;
            case RecoveryAction::reinstall:
                reinstallQuillmar();
                break;
            case RecoveryAction::remove:
                confirmDelete();
                break;
        }
    });
    return button;
}

RecoveryActionButton* QuillmarRecoveryApp::button(RecoveryAction action) const {
    return buttons_[indexOf(action)];
}

// An action starts the busy state and an empty value ends it. The model changes first, so its
// state is right even when there is no window to update.
void QuillmarRecoveryApp::setBusy(std::optional<RecoveryAction> action) {
    if (action)
        model_.start(*action);
    else
        model_.finish();
    if (!window_) return;
    window_->setWindowTitle(QString::fromStdString(model_.windowTitle()));
    // Disabling a widget disables what is inside it, so the direct children are enough. The
    // progress row is left out so that it does not look disabled while it reports the work.
    for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != progress_) child->setEnabled(model_.controlsEnabled());
    progressText_->setPlainText(QString::fromUtf8(action ? RecoveryWindowModel::progressText(*action) : ""));
    progressText_->setAccessibleName(progressText_->text());
    // The subtitle and the progress row take turns: only one of them is visible at a time.
    subtitle_->setVisible(!model_.busy());
    progress_->setVisible(model_.busy());
}

// The runner may finish on another thread, so the result is moved to the main queue before the app
// is touched. The queue is captured on its own and not through the app, which may be gone by then;
// it must outlive a running action.
RecoveryRunner::Completion QuillmarRecoveryApp::completionFor(RecoveryAction action) {
    QPointer<QuillmarRecoveryApp> app(this);
    platform::DispatchQueue& mainQueue = env_.mainQueue;
    return [app, action, &mainQueue](RecoveryResult result) {
        mainQueue.async([app, action, result] {
            if (!app) return;
            // The model is finished before the dialog opens, so that `terminate` below is judged
            // on an idle state.
            app->setBusy(std::nullopt);
            app->showResult(RecoveryWindowModel::resultTitle(action, result),
                            RecoveryWindowModel::resultMessage(action, result));
            // The result dialog runs its own event loop, in which the app can be destroyed, hence
            // the second look at `app`. Only a successful removal quits; after a failed one the
            // window stays for another try.
            if (action == RecoveryAction::remove && result.ok && app) app->terminate();
        });
    };
}

void QuillmarRecoveryApp::restoreQuillmar() {
    if (model_.busy()) return;
    // Marked busy before the runner starts, so a second request is turned away by the check above.
    setBusy(RecoveryAction::restore);
    env_.runner.restore(completionFor(RecoveryAction::restore));
}

void QuillmarRecoveryApp::reinstallQuillmar() {
    if (model_.busy()) return;
    setBusy(RecoveryAction::reinstall);
    env_.runner.reinstallLatest(completionFor(RecoveryAction::reinstall));
}

void QuillmarRecoveryApp::confirmDelete() {
    if (model_.busy()) return;
    // An empty choice means the user backed out, and nothing has been marked busy yet. `false` is
    // a real answer: the removal goes ahead with that value.
    const auto removeSettings = RecoveryRemovalChoice::removeSettings(env_.dialogs.confirmDelete());
    if (!removeSettings) return;
    setBusy(RecoveryAction::remove);
    deleteQuillmar(*removeSettings);
}

void QuillmarRecoveryApp::deleteQuillmar(bool removeSettings) {
    env_.runner.deleteProduct(removeSettings, completionFor(RecoveryAction::remove));
}

void QuillmarRecoveryApp::showResult(const std::string& title, const std::string& message) {
    // Whether the result is critical is read from its title, so the titles and that test have to
    // change together.
    env_.dialogs.showResult(title, message, RecoveryWindowModel::resultIsCritical(title));
}

bool QuillmarRecoveryApp::applicationShouldTerminate() const {
    return model_.quitAllowed();
}

void QuillmarRecoveryApp::terminate() {
    if (!applicationShouldTerminate()) return;
    // A reinstall the model allows to be broken off is cancelled before quitting, while the runner
    // is still there to do it.
    if (model_.quitCancelsReinstall()) env_.runner.cancelReinstall();
    env_.quit();
}

bool QuillmarRecoveryApp::applicationShouldHandleReopen() {
    if (!window_) {
        buildWindow();
        if (!window_) return true;
    }
    // An existing window is reused, with whatever progress it shows, and brought back even if it
    // was hidden or minimised.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    return true;
}

}  // namespace quillmar::recovery
