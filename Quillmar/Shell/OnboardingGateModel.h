#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"
#include "Quillmar/Shell/QuillmarOnboardingPhase.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::shell {

// The rules of the onboarding gate, without Qt: which phase shows, when it moves on, what the
// battery helper's status line says. The gate keeps the main content away until a language was
// chosen, Accessibility is trusted and the battery helper is ready, and goes back to the
// permissions step when one of them is lost.
//
// Everything here runs on the main queue. The readiness probes start a process and check a
// signature, so they run on the work queue and come back; one probe runs at a time.
class OnboardingGateModel {
public:
    static constexpr const char* kLanguageCompletedKey = "quillmar.onboarding.languageCompleted.v1";
    static constexpr auto kPollInterval = std::chrono::milliseconds(1200);

    enum class StatusColor { green, red, orange };

    struct Language {
        const char* code;
        const char* label;
    };
    static const std::vector<Language>& supportedLanguages();

    // What the gate asks of the rest of the app.
    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& workQueue;
        platform::DefaultsStore& defaults;
        // Main queue: the app's state object.
        std::function<std::string()> language;
        std::function<void(bool trusted)> setAccessibilityTrusted;
        std::function<void()> refreshAutomationStatus;
        std::function<void()> checkDaemonAvailability;
        std::function<void()> openAccessibilitySettings;
        // Work queue: the probes and the installation.
        std::function<bool()> accessibilityTrusted;
        std::function<bool()> batteryHelperReady;
        std::function<std::optional<BatteryHelperOnboardingInstaller::Failure>()> installBatteryHelper;
    };

    explicit OnboardingGateModel(Environment environment);
    ~OnboardingGateModel();

    // Called on every change of what the gate shows; `animated` tells a phase change made
    // through the gate's transition from one set directly.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // The gate came on screen: sets the phase from the stored language step and readiness,
    // and starts polling.
    void appeared();
    // The application became active.
    void applicationDidBecomeActive();

    // The screen's actions.
    void completeLanguage();
    void openAccessibilitySettings();
    void refreshRuntimeReadiness();
    void installBatteryHelper();
    void finishPermissions();

    QuillmarOnboardingPhase phase() const { return phase_; }
    // Whether the first look after the gate appeared has answered: before it, the phase is only
    // the default and showing it would flash the language step at a user who finished it.
    bool phaseKnown() const { return phaseKnown_; }
    bool accessibilityTrusted() const { return accessibilityTrusted_; }
    bool batteryHelperReady() const { return batteryHelperReady_; }
    bool permissionsReady() const { return accessibilityTrusted_ && batteryHelperReady_; }
    bool isInstallingBatteryHelper() const { return isInstallingBatteryHelper_; }
    // A refresh the user asked for is still looking: its probe has not answered yet.
    bool isRefreshing() const { return probesAnswered_ < refreshAwaitsProbe_; }
    // The installer's own words for a failed install: the technical detail under the status.
    const std::optional<std::string>& batteryHelperErrorMessage() const { return batteryHelperErrorMessage_; }
    // After a failed install: what failed in the interface's language, then the installer's
    // own words on a line below.
    std::string batteryHelperStatusText() const;
    StatusColor batteryHelperStatusColor() const;
    // How many readiness refreshes wait on the clock after the settings were opened.
    std::size_t scheduledRefreshCount() const { return scheduledRefreshes_; }

    static const std::vector<std::chrono::milliseconds>& refreshDelaysAfterOpeningSettings();

private:
    enum class After { onScreen, autoAdvance, finish, valuesOnly };

    void refresh(After after);
    void startProbe();
    void probed(bool trusted, bool helperReady);
    void apply(After after);
    void transitionToPhase(QuillmarOnboardingPhase phase);
    void pollDuringPermissions();
    void schedulePoll();
    void changed();

    Environment env_;
    QuillmarOnboardingPhase phase_ = QuillmarOnboardingPhase::language;
    bool phaseKnown_ = false;
    bool accessibilityTrusted_ = false;
    bool batteryHelperReady_ = false;
    bool isInstallingBatteryHelper_ = false;
    std::optional<std::string> batteryHelperErrorMessage_;
    std::optional<BatteryHelperOnboardingInstaller::InstallerError> batteryHelperFailure_;
    std::uint64_t probesStarted_ = 0;
    std::uint64_t probesAnswered_ = 0;
    std::uint64_t refreshAwaitsProbe_ = 0;
    std::optional<std::string> batteryHelperStatusKey_;
    bool probing_ = false;
    std::vector<After> waiting_;  // for the probe that runs
    std::vector<After> next_;     // for the probe after it
    bool appeared_ = false;
    bool polling_ = false;
    std::uint64_t scheduleGeneration_ = 0;
    std::size_t scheduledRefreshes_ = 0;
    std::function<void()> onChange_;
    std::shared_ptr<OnboardingGateModel*> self_ = std::make_shared<OnboardingGateModel*>(this);
};

}  // namespace quillmar::shell
