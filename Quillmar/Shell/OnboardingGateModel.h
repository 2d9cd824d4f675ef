#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"
#include "Quillmar/Shell/QuillmarOnboardingPhase.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::shell {

// The rules of the onboarding gate, without Qt: which phase shows, when it moves on, what the
// battery helper's status line says. The gate keeps the main content away until a language was
// chosen, Accessibility is trusted and the battery helper is ready, and goes back to the
// permissions step when one of them is lost.
//
// The battery helper serves the Mac's battery controller through quillmar-node: while the daemon
// does not answer, or answers that this machine has no such hardware, the step says so and does
// not hold the user back. It is looked at again every few seconds meanwhile, so the step comes
// back by itself once the daemon and the hardware are there. On a machine whose battery is the
// kernel's, the step only tells what holds the charge limit there: the battery's own threshold,
// which the daemon sets, or none at all.
//
// Everything here runs on the main queue. The readiness probes may start a process and check a
// signature, so they run on the work queue and come back; one probe runs at a time. The polls
// look often, but the installer runs its sudo probe again only when what it rests on changed;
// the user's own request to check again runs it regardless.
class OnboardingGateModel {
public:
    static constexpr const char* kLanguageCompletedKey = "quillmar.onboarding.languageCompleted.v1";
    static constexpr auto kPollInterval = std::chrono::milliseconds(1200);

    // While a step is set aside and the main content shows, the gate looks again this often,
    // so the step returns without a restart.
    static constexpr auto kSetAsidePollInterval = std::chrono::seconds(5);

    enum class StatusColor { green, red, orange, grey };

    // Whether the hardware the battery helper serves can be reached.
    enum class HardwareAccess {
        present,     // the daemon answers and the hardware answers it (or is not known yet)
        noDaemon,    // quillmar-node is not installed or not running
        noHardware,  // the daemon runs, but this machine has no Mac fan and battery controller
        // The battery is the kernel's and has no charge threshold, or there is no battery:
        // nothing here can limit the charge, now or later in this run.
        noChargeThreshold,
    };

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
        // Work queue: may block on the daemon's socket. Absent means the hardware is there.
        std::function<HardwareAccess()> hardwareAccess = nullptr;
        // Work queue: the readiness probe the user asked for (the refresh button), which runs
        // again what a routine look would answer from before. Absent: `batteryHelperReady`.
        std::function<bool()> batteryHelperReadyAsked = nullptr;
        // The battery is the kernel's: the step's texts say what holds the limit there.
        bool kernelMachine = false;
    };

    // What a "get_hardware_profile" exchange at `now` tells of the hardware: no reply is no daemon;
    // an accepted profile that says the hardware does not answer (or whose last answer is stale)
    // is none; anything else (a profile that answers, or a refusal that tells nothing) counts as
    // there, so the step is kept.
    static HardwareAccess hardwareAccessFromProfileReply(const std::optional<nlohmann::json>& reply,
                                                         platform::Clock::WallTime now);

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
    HardwareAccess hardwareAccess() const { return hardwareAccess_; }
    // The battery helper step counts only where its hardware can be reached.
    bool batteryHelperRequired() const { return hardwareAccess_ == HardwareAccess::present; }
    // The start may be pressed: every step that counts here holds.
    bool permissionsReady() const { return accessibilityTrusted_ && (batteryHelperReady_ || !batteryHelperRequired()); }
    // Every step holds, none set aside: only then does the gate move on by itself from the
    // language or permissions step, so a user first sees why a step was set aside.
    bool everyStepDone() const { return accessibilityTrusted_ && batteryHelperReady_; }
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
    void probed(bool trusted, bool helperReady, HardwareAccess access);
    void apply(After after);
    void transitionToPhase(QuillmarOnboardingPhase phase);
    void pollDuringPermissions();
    void schedulePoll();
    void pollWhileSetAside();
    void scheduleSetAsidePoll();
    // Set aside for a reason that may go away while the app runs: worth looking again.
    bool setAsideForNow() const;
    void changed();

    Environment env_;
    QuillmarOnboardingPhase phase_ = QuillmarOnboardingPhase::language;
    bool phaseKnown_ = false;
    bool accessibilityTrusted_ = false;
    bool batteryHelperReady_ = false;
    HardwareAccess hardwareAccess_ = HardwareAccess::present;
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
    bool pollingSetAside_ = false;
    std::uint64_t scheduleGeneration_ = 0;
    std::size_t scheduledRefreshes_ = 0;
    std::function<void()> onChange_;
    std::shared_ptr<OnboardingGateModel*> self_ = std::make_shared<OnboardingGateModel*>(this);
};

}  // namespace quillmar::shell
