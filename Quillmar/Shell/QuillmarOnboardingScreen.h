#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Quillmar/Shell/OnboardingGateModel.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"

class QScrollArea;

namespace quillmar::shell {

// The full-window onboarding: inside one centred card, the language page or the permissions
// page. It keeps no state: the gate hands it every fact and action and builds it anew when one
// changes. The one change it makes itself is the interface language.
class QuillmarOnboardingScreen : public QWidget {
    Q_OBJECT

public:
    struct State {
        QuillmarOnboardingPhase phase = QuillmarOnboardingPhase::language;
        std::string language = "en";
        bool accessibilityTrusted = false;
        bool batteryHelperReady = false;
        // False while the helper's hardware or the daemon is missing: the step is set aside.
        bool batteryHelperRequired = true;
        bool isInstallingBatteryHelper = false;
        bool isRefreshing = false;  // the user's refresh has not been answered yet
        std::string batteryHelperStatusText;
        OnboardingGateModel::StatusColor batteryHelperStatusColor = OnboardingGateModel::StatusColor::orange;
        QuillmarAppChannel channel = QuillmarAppChannel::production;
        // Quillmar runs on the Mac (the simulated one under a private host root); false on a
        // Linux desktop, where no text may send the user to macOS.
        bool hostIsMac = true;
        // The battery is the kernel's: its charge threshold, set by the daemon, stands in for
        // the helper, and the battery step says so.
        bool kernelMachine = false;
        // On a Linux desktop, why the session's input cannot be reached, in the window's
        // language; nothing when it can.
        std::optional<std::string> inputUnavailable;

        bool operator==(const State&) const = default;
    };

    struct Actions {
        std::function<void(const std::string& code)> selectLanguage;
        std::function<void()> onLanguageNext;
        std::function<void()> onOpenAccessibilitySettings;
        std::function<void()> onRefreshPermissions;
        std::function<void()> onInstallBatteryHelper;
        std::function<void()> onContinueAfterPermissions;
    };

    explicit QuillmarOnboardingScreen(Actions actions, QWidget* parent = nullptr);

    // Rebuilds the page for `state`; the same state again leaves the page as it is.
    void show(const State& state);
    const State& state() const { return state_; }

private:
    QWidget* languageContent();
    QWidget* permissionsContent();

    Actions actions_;
    State state_;
    QScrollArea* scroll_ = nullptr;
    bool built_ = false;
};

}  // namespace quillmar::shell
