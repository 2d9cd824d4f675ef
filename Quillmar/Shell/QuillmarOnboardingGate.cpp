/*
 * Switches a window between the onboarding screen and the app's content according to the model's
 * phase. Construction, model changes and a language change all end in render(), which reads the
 * model afresh and hands the screen one complete State. User actions go the other way: the
 * screen's callbacks call the model, and its change callback brings render() round again. Both
 * widgets are built late and then kept in the stacked layout.
 */
#include "Quillmar/Shell/QuillmarOnboardingGate.h"

#include <QGuiApplication>
#include <QStackedLayout>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/QuillmarOnboardingScreen.h"

namespace quillmar::shell {

// env_ is declared before model_, so it is filled by the time the model is built from it; the
// parameter itself has already been moved from.
QuillmarOnboardingGate::QuillmarOnboardingGate(Environment environment, std::function<QWidget*()> content,
                                               QWidget* parent)
    : QWidget(parent),
      env_(std::move(environment)),
      model_(std::make_unique<OnboardingGateModel>(env_.model)),
      makeContent_(std::move(content)) {
    setObjectName("onboarding-gate");
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    model_->setOnChange([this] { render(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model_->applicationDidBecomeActive();
    });
    render();
}

QuillmarOnboardingGate::~QuillmarOnboardingGate() = default;

void QuillmarOnboardingGate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the window is hidden and reshown; the model hears of the
    // first one only.
    if (appeared_) return;
    appeared_ = true;
    model_->appeared();
}

QWidget* QuillmarOnboardingGate::shown() const {
    return stack_->currentWidget();
}

void QuillmarOnboardingGate::languageDidChange() {
    render();
}

void QuillmarOnboardingGate::render() {
    const auto phase = model_->phase();
    if (phase == QuillmarOnboardingPhase::complete) {
        if (!content_ && makeContent_) {
            content_ = makeContent_();
            if (content_) stack_->addWidget(content_);
        }
        if (content_) {
            // A factory that returned null leaves the stack as it was and is asked again at the
            // next render().
            stack_->setCurrentWidget(content_);
            takeFocusIfNoneHas();
        }
        return;
    }
    // Until the first look answers, the window shows its bare background: nothing is known to
    // show yet, and a user who finished onboarding never needs the screen built at all.
    if (!model_->phaseKnown()) return;
    if (!screen_) {
        QuillmarOnboardingScreen::Actions actions;
        actions.selectLanguage = [this](const std::string& code) {
            if (env_.selectLanguage) env_.selectLanguage(code);
            // Redraws directly, so the new language shows even if the model reports no change.
            languageDidChange();
        };
        actions.onLanguageNext = [this] { model_->completeLanguage(); };
        actions.onOpenAccessibilitySettings = [this] { model_->openAccessibilitySettings(); };
        actions.onRefreshPermissions = [this] { model_->refreshRuntimeReadiness(); };
        actions.onInstallBatteryHelper = [this] { model_->installBatteryHelper(); };
        actions.onContinueAfterPermissions = [this] { model_->finishPermissions(); };
        screen_ = new QuillmarOnboardingScreen(std::move(actions), this);
        stack_->addWidget(screen_);
    }
    QuillmarOnboardingScreen::State state;
    state.phase = phase;
    state.language = env_.model.language ? env_.model.language() : "en";
    state.accessibilityTrusted = model_->accessibilityTrusted();
    state.batteryHelperReady = model_->batteryHelperReady();
    state.batteryHelperRequired = model_->batteryHelperRequired();
    state.isInstallingBatteryHelper = model_->isInstallingBatteryHelper();
    state.isRefreshing = model_->isRefreshing();
    state.batteryHelperStatusText = model_->batteryHelperStatusText();
    state.batteryHelperStatusColor = model_->batteryHelperStatusColor();
    state.channel = env_.channel;
    state.hostIsMac = env_.hostIsMac;
    state.kernelMachine = env_.model.kernelMachine;
    // Needs state.language set above. Without a function or a key the field stays empty, which the
    // screen takes as input being reachable.
    if (const auto key = env_.inputUnavailableKey ? env_.inputUnavailableKey() : std::nullopt)
        state.inputUnavailable = l10n::L10n::tr(*key, state.language);
    screen_->show(state);
    stack_->setCurrentWidget(screen_);
    takeFocusIfNoneHas();
}

// The window may have come up before the gate had anything in it: what it shows first then takes
// the keyboard, as a window's first widget does when the window is activated.
void QuillmarOnboardingGate::takeFocusIfNoneHas() {
    // A window that already has a focus widget is left alone, so a redraw does not move the user's
    // place.
    if (isActiveWindow() && !window()->focusWidget()) focusNextPrevChild(true);
}

}  // namespace quillmar::shell
