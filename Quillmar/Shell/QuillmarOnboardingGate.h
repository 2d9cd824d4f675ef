#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "Quillmar/Shell/OnboardingGateModel.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"

class QStackedLayout;

namespace quillmar::shell {

class QuillmarOnboardingScreen;

// Stands between the window and its content: shows the onboarding screen until the user chose
// a language and the prerequisites hold, then the content, which it builds only then. Neither is
// built before the first readiness look answers; the window shows its background until then. The rules
// are the model's; this widget draws and forwards.
class QuillmarOnboardingGate : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        OnboardingGateModel::Environment model;
        std::function<void(const std::string& code)> selectLanguage;
        QuillmarAppChannel channel = QuillmarAppChannel::production;
        // False on a Linux desktop: the screen's texts name the system, not macOS.
        bool hostIsMac = true;
        // On a Linux desktop, why the session's input cannot be reached (a language pack key).
        std::function<std::optional<std::string>()> inputUnavailableKey{};
    };

    QuillmarOnboardingGate(Environment environment, std::function<QWidget*()> content, QWidget* parent = nullptr);
    ~QuillmarOnboardingGate() override;

    OnboardingGateModel& model() { return *model_; }
    // The onboarding screen; null until a phase other than the content was first to be shown.
    QuillmarOnboardingScreen* screen() const { return screen_; }
    // The wrapped content; null until the gate first reached the complete phase.
    QWidget* content() const { return content_; }
    // The content or the screen, whichever is shown; null before the first look answered.
    QWidget* shown() const;

    // The interface language changed: redraws the screen's texts.
    void languageDidChange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void takeFocusIfNoneHas();

    Environment env_;
    std::unique_ptr<OnboardingGateModel> model_;
    std::function<QWidget*()> makeContent_;
    QStackedLayout* stack_ = nullptr;
    QuillmarOnboardingScreen* screen_ = nullptr;
    QWidget* content_ = nullptr;
    bool appeared_ = false;
};

}  // namespace quillmar::shell
