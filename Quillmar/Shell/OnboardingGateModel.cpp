/*
 * Decides which onboarding phase shows (language, permissions or complete) from probes of the
 * accessibility trust, the battery helper and the hardware. Probes run one at a time on the work
 * queue and hand their answers to the main queue, where probed() stores them and then applies the
 * actions that waited for them. Two self-renewing timers repeat the refresh, one in the
 * permissions phase and a slower one while the helper step is set aside. Nothing here is locked,
 * so calls into the model belong on the main queue.
 */
#include "Quillmar/Shell/OnboardingGateModel.h"

#include <nlohmann/json.hpp>

#include "Quillmar/L10n/L10n.h"
#include "shared/DaemonLink/HardwareAnswer.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::shell {
namespace {

using InstallFailure = BatteryHelperOnboardingInstaller::Failure;

// The handle points to the model's own pointer, not to the model: queued work neither keeps the
// model alive nor needs it to be there.
std::weak_ptr<OnboardingGateModel*> weak(const std::shared_ptr<OnboardingGateModel*>& self) {
    return self;
}

// Runs `task` with the model when it is still there.
template <class Task>
auto whileAlive(std::weak_ptr<OnboardingGateModel*> self, Task task) {
    // Checks twice: lock() fails once the handle is gone, and the pointer inside is null once the
    // destructor has run. The check holds for the whole task only if the model is destroyed on the
    // queue that runs the task.
    return [self = std::move(self), task = std::move(task)]() mutable {
        const auto locked = self.lock();
        if (locked && *locked) task(**locked);
    };
}

}  // namespace

const std::vector<OnboardingGateModel::Language>& OnboardingGateModel::supportedLanguages() {
    static const std::vector<Language> languages{{"en", "English"}, {"zh-Hans", "简体中文"}, {"ja", "日本語"},
                                                 {"de", "Deutsch"}, {"fr", "Français"},      {"zh-Hant", "繁體中文"},
                                                 {"ko", "한국어"}};
    return languages;
}

// Counted from the moment the settings open, not from one another, because
// openAccessibilitySettings() schedules them all at once: refreshes come 0.5, 1 and 1.5 seconds
// after opening, and the last after 30.
const std::vector<std::chrono::milliseconds>& OnboardingGateModel::refreshDelaysAfterOpeningSettings() {
    using std::chrono::milliseconds;
    static const std::vector<milliseconds> delays{
        milliseconds(500),  milliseconds(1000), milliseconds(1500),  milliseconds(2000),  milliseconds(3000),
        milliseconds(5000), milliseconds(8000), milliseconds(12000), milliseconds(20000), milliseconds(30000)};
    return delays;
}

// Only a missing reply means no daemon. A reply that yields no profile still counts as present;
// noHardware needs a readable profile whose hardware answer does not hold at `now`.
OnboardingGateModel::HardwareAccess OnboardingGateModel::hardwareAccessFromProfileReply(
    const std::optional<nlohmann::json>& reply, platform::Clock::WallTime now) {
    if (!reply) return HardwareAccess::noDaemon;
    const auto profile = shared::HardwareProfileReply::fromReply(reply, shared::ReplyReading::strict);
    if (profile && !shared::HardwareAnswer::of(profile->hardwareReachable, profile->hardwareAnsweredAt).answersAt(now))
        return HardwareAccess::noHardware;
    return HardwareAccess::present;
}

OnboardingGateModel::OnboardingGateModel(Environment environment) : env_(std::move(environment)) {}

OnboardingGateModel::~OnboardingGateModel() {
    *self_ = nullptr;
}

void OnboardingGateModel::changed() {
    if (onChange_) onChange_();
}

void OnboardingGateModel::appeared() {
    // Neither poll starts before this is set. If the phase is not yet permissions, the call below
    // does nothing, and the transition made once the probe has answered starts the poll.
    appeared_ = true;
    refresh(After::onScreen);
    pollDuringPermissions();
}

// The poll only works during the permissions step; a lost prerequisite in the main content
// waits for activation. Outside that step its timer rests rather than waking the app for
// nothing, and the step starts it again.
void OnboardingGateModel::pollDuringPermissions() {
    // polling_ keeps this to one chain of timers; without it each transition into the step would
    // add another.
    if (polling_ || !appeared_ || phase_ != QuillmarOnboardingPhase::permissions) return;
    polling_ = true;
    schedulePoll();
}

void OnboardingGateModel::schedulePoll() {
    env_.mainQueue.asyncAfter(kPollInterval, whileAlive(weak(self_), [](OnboardingGateModel& model) {
                                  // Leaving the step cancels no timer: the chain ends at its next
                                  // tick. If the step is back by then, the same chain carries on.
                                  if (model.phase_ != QuillmarOnboardingPhase::permissions) {
                                      model.polling_ = false;
                                      return;
                                  }
                                  model.refresh(After::autoAdvance);
                                  model.schedulePoll();
                              }));
}

// The main content shows while the battery helper step is set aside: the hardware or the daemon
// may turn up at any time, and nothing else would bring the step back before the next
// activation. It is looked for at a slower pace than the permissions step's poll.
bool OnboardingGateModel::setAsideForNow() const {
    // noChargeThreshold is left out, so that answer starts no slow poll and ends a running one at
    // its next tick.
    return !batteryHelperRequired() && hardwareAccess_ != HardwareAccess::noChargeThreshold;
}

void OnboardingGateModel::pollWhileSetAside() {
    // Tried after every transition and every probe, since either the phase or the hardware answer
    // can make these conditions true; the flag makes repeated calls harmless.
    if (pollingSetAside_ || !appeared_ || phase_ != QuillmarOnboardingPhase::complete || !setAsideForNow()) return;
    pollingSetAside_ = true;
    scheduleSetAsidePoll();
}

void OnboardingGateModel::scheduleSetAsidePoll() {
    env_.mainQueue.asyncAfter(kSetAsidePollInterval, whileAlive(weak(self_), [](OnboardingGateModel& model) {
                                  if (model.phase_ != QuillmarOnboardingPhase::complete || !model.setAsideForNow()) {
                                      model.pollingSetAside_ = false;
                                      return;
                                  }
                                  model.refresh(After::autoAdvance);
                                  model.scheduleSetAsidePoll();
                              }));
}

void OnboardingGateModel::applicationDidBecomeActive() {
    refresh(After::autoAdvance);
}

void OnboardingGateModel::refreshRuntimeReadiness() {
    // The probe that answers this request is the next one to start, whether one runs now or not.
    refreshAwaitsProbe_ = probesStarted_ + 1;
    // The number must be set before this call, which may start that probe at once and compare it.
    // With 4 probes started, the request waits for number 5, whether the fourth is still running
    // or not.
    refresh(After::autoAdvance);
    changed();
}

// Does not rely on the stored values: the phase moves on only if a new probe finds
// permissionsReady() to hold.
void OnboardingGateModel::finishPermissions() {
    refresh(After::finish);
}

// waiting_ holds the requests the current probe answers, next_ those made after it began. When it
// ends, next_ moves over as a whole, so three requests during one probe cost one further probe,
// not three.
void OnboardingGateModel::refresh(After after) {
    if (probing_) {
        // This request must see what holds after it was made: the probe after the running one.
        next_.push_back(after);
        return;
    }
    waiting_.push_back(after);
    startProbe();
}

void OnboardingGateModel::startProbe() {
    probing_ = true;
    ++probesStarted_;
    // The probe that answers the user's own request looks afresh.
    const bool asked = refreshAwaitsProbe_ == probesStarted_;
    // The callbacks are copied so that the work queue touches no member of the model, which may be
    // gone by then. The main queue is captured by reference and must outlive the task.
    auto trusted = env_.accessibilityTrusted;
    auto ready = asked && env_.batteryHelperReadyAsked ? env_.batteryHelperReadyAsked : env_.batteryHelperReady;
    auto hardware = env_.hardwareAccess;
    auto& main = env_.mainQueue;
    env_.workQueue.async([trusted, ready, hardware, &main, self = weak(self_)] {
        // A missing accessibility or helper check counts as false, but a missing hardware check
        // counts as present.
        const bool isTrusted = trusted && trusted();
        const bool isReady = ready && ready();
        const HardwareAccess access = hardware ? hardware() : HardwareAccess::present;
        main.async(whileAlive(self, [isTrusted, isReady, access](OnboardingGateModel& model) {
            model.probed(isTrusted, isReady, access);
        }));
    });
}

void OnboardingGateModel::probed(bool trusted, bool helperReady, HardwareAccess access) {
    probing_ = false;
    ++probesAnswered_;
    accessibilityTrusted_ = trusted;
    if (env_.setAccessibilityTrusted) env_.setAccessibilityTrusted(trusted);
    if (env_.refreshAutomationStatus) env_.refreshAutomationStatus();
    if (env_.checkDaemonAvailability) env_.checkDaemonAvailability();
    // All answers must be stored before the actions run, because permissionsReady() and
    // everyStepDone() decide from the stored state.
    batteryHelperReady_ = helperReady;
    hardwareAccess_ = access;
    auto actions = std::move(waiting_);
    // A moved-from vector is left in an unspecified state, hence the explicit clear.
    waiting_.clear();
    for (const auto after : actions) apply(after);
    pollWhileSetAside();
    changed();
    if (!next_.empty()) {
        waiting_ = std::move(next_);
        next_.clear();
        startProbe();
    }
}

void OnboardingGateModel::apply(After after) {
    switch (after) {
        case After::onScreen: {
            phaseKnown_ = true;
            // A value never stored counts as not done, and an unfinished language step comes
            // before any look at the permissions.
            const bool languageDone = env_.defaults.boolean(kLanguageCompletedKey).value_or(false);
            if (!languageDone) {
                transitionToPhase(QuillmarOnboardingPhase::language);
            } else {
                transitionToPhase(permissionsReady() ? QuillmarOnboardingPhase::complete
                                                     : QuillmarOnboardingPhase::permissions);
            }
            return;
        }
        case After::autoAdvance:
            // The two directions ask different questions: the main content is left when
            // permissionsReady() fails, the permissions step when everyStepDone() holds. Neither
            // branch matches the language phase, so no poll or activation can skip it.
            if (phase_ == QuillmarOnboardingPhase::complete && !permissionsReady()) {
                transitionToPhase(QuillmarOnboardingPhase::permissions);
            } else if (phase_ == QuillmarOnboardingPhase::permissions && everyStepDone()) {
                transitionToPhase(QuillmarOnboardingPhase::complete);
            }
            return;
        case After::finish:
            // Finishing by hand asks for permissionsReady(), not the everyStepDone() that
            // automatic advance waits for; otherwise the phase stays.
            if (permissionsReady()) transitionToPhase(QuillmarOnboardingPhase::complete);
            return;
        case After::valuesOnly:
            return;
    }
}

void OnboardingGateModel::transitionToPhase(QuillmarOnboardingPhase phase) {
    // Set before the polls are tried, as both test it. They want different phases, so one
    // transition starts at most one of them.
    phase_ = phase;
    pollDuringPermissions();
    pollWhileSetAside();
}

void OnboardingGateModel::completeLanguage() {
    // Stored so that the next onScreen refresh goes past the language phase.
    env_.defaults.setBoolean(kLanguageCompletedKey, true);
    // The values of the last refresh decide; no new probe first.
    transitionToPhase(everyStepDone() ? QuillmarOnboardingPhase::complete : QuillmarOnboardingPhase::permissions);
    changed();
}

void OnboardingGateModel::openAccessibilitySettings() {
    if (env_.openAccessibilitySettings) env_.openAccessibilitySettings();
    // Opening the settings again replaces the earlier refreshes instead of adding ten more.
    const auto generation = ++scheduleGeneration_;
    // Starts over because timers of an earlier opening return without counting down. Opened twice,
    // generation 1's remaining timers still fire but find 2 and stop, while the counter follows
    // only the new ten.
    scheduledRefreshes_ = 0;
    for (const auto delay : refreshDelaysAfterOpeningSettings()) {
        ++scheduledRefreshes_;
        env_.mainQueue.asyncAfter(delay, whileAlive(weak(self_), [generation](OnboardingGateModel& model) {
                                      if (generation != model.scheduleGeneration_) return;
                                      --model.scheduledRefreshes_;
                                      model.refresh(After::autoAdvance);
                                  }));
    }
}

void OnboardingGateModel::installBatteryHelper() {
    // One installation at a time: the flag falls only when the result arrives on the main queue.
    if (isInstallingBatteryHelper_) return;
    isInstallingBatteryHelper_ = true;
    batteryHelperErrorMessage_.reset();
    batteryHelperFailure_.reset();
    batteryHelperStatusKey_ = "onboarding.battery_helper.installing";
    changed();
    auto install = env_.installBatteryHelper;
    auto ready = env_.batteryHelperReady;
    auto& main = env_.mainQueue;
    env_.workQueue.async([install, ready, &main, self = weak(self_)] {
        // Without an installer the attempt ends as commandFailed with no details, so the interface
        // still gets a result.
        std::optional<InstallFailure> failure =
            install ? install()
                    : std::optional<InstallFailure>(
                          InstallFailure{BatteryHelperOnboardingInstaller::InstallerError::commandFailed, {}});
        // A failed attempt does not prove the helper absent, as one installed earlier may still
        // answer; it is asked here, off the main queue.
        const bool readyAfterFailure = failure && ready && ready();
        main.async(whileAlive(self, [failure, readyAfterFailure](OnboardingGateModel& model) {
            model.isInstallingBatteryHelper_ = false;
            if (!failure) {
                // Success is taken at its word until the refresh below replaces the value with a
                // probed one.
                model.batteryHelperReady_ = true;
                model.batteryHelperStatusKey_ = "onboarding.battery_helper.installed";
                model.batteryHelperErrorMessage_.reset();
                // Accessibility and the rest are looked at again; the phase stays, and the
                // next poll moves on once everything holds.
                model.refresh(After::valuesOnly);
            } else {
                model.batteryHelperReady_ = readyAfterFailure;
                model.batteryHelperStatusKey_.reset();
                model.batteryHelperErrorMessage_ = BatteryHelperOnboardingInstaller::errorDescription(*failure);
                model.batteryHelperFailure_ = failure->error;
            }
            model.changed();
        }));
    });
}

// The first case that holds wins: error, installation status, ready, then the reason the hardware
// is out of reach. A successful installation leaves its status key set, so that sentence goes on
// hiding the ready one.
std::string OnboardingGateModel::batteryHelperStatusText() const {
    const std::string lang = env_.language ? env_.language() : "en";
    using l10n::L10n;
    if (batteryHelperErrorMessage_) {
        // The installer's words are the system's, in English: they go below the sentence in
        // the interface's language, never inside it.
        using Error = BatteryHelperOnboardingInstaller::InstallerError;
        // The default for any failure without a sentence of its own; the two checks below replace
        // it.
        const char* key = "onboarding.battery_helper.failed.command";
        if (batteryHelperFailure_ == Error::missingBundledTools) key = "onboarding.battery_helper.failed.missing_tools";
        if (batteryHelperFailure_ == Error::installVerificationFailed)
            key = "onboarding.battery_helper.failed.verification";
        return L10n::tr(key, lang) + "\n" + *batteryHelperErrorMessage_;
    }
    if (batteryHelperStatusKey_) return L10n::tr(*batteryHelperStatusKey_, lang);
    if (batteryHelperReady_)
        return L10n::tr(env_.kernelMachine ? "onboarding.battery_helper.status_ready.kernel"
                                           : "onboarding.battery_helper.status_ready",
                        lang);
    if (hardwareAccess_ == HardwareAccess::noChargeThreshold)
        return L10n::tr("onboarding.battery_helper.status_no_charge_threshold", lang);
    if (hardwareAccess_ == HardwareAccess::noDaemon)
        return L10n::tr("onboarding.battery_helper.status_no_daemon", lang);
    if (hardwareAccess_ == HardwareAccess::noHardware)
        return L10n::tr("onboarding.battery_helper.status_no_hardware", lang);
    return L10n::tr("onboarding.battery_helper.status_required", lang);
}

OnboardingGateModel::StatusColor OnboardingGateModel::batteryHelperStatusColor() const {
    // Ready comes before the error here, unlike in the text: after a failed reinstallation with a
    // helper that still answers, the error's words show in green.
    if (batteryHelperReady_) return StatusColor::green;
    if (batteryHelperErrorMessage_) return StatusColor::red;
    if (!batteryHelperRequired()) return StatusColor::grey;
    return StatusColor::orange;
}

}  // namespace quillmar::shell
