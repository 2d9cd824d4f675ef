/*
 * Shows the stored sleep intents as switches and sends the user's changes back, each feature by
 * its own route: preventing sleep waits for an asynchronous answer, while the display and the
 * virtual clamshell are settled within the call. Accepted answers and published changes end in
 * changed(), which bumps `revision`. A battery refresh runs from the read queue to the main queue
 * and on through the history log. Two generation counters drop late answers, one for prevent-sleep
 * requests and one for battery refreshes.
 */
#include "Quillmar/Power/Sleep/SleepPageModel.h"

#include <algorithm>
#include <utility>

#include "Quillmar/Power/Sleep/SleepBatteryCutoffSliderGeometry.h"
#include "Quillmar/Power/Sleep/SleepFeatureCatalogue.h"

namespace quillmar::power {

using controlcore::SleepState;

// The environment holds references, so what they name must outlive the model. env_ is declared
// before the slider, so the cut-off can already be read through it here.
SleepPageModel::SleepPageModel(Environment environment)
    : env_(environment),
      toggles_{{SleepFeature::preventSleep, false},
               {SleepFeature::displayKeepAwake, false},
               {SleepFeature::virtualClamshell, false}},
      sleepBatteryCutoffSlider_(static_cast<double>(env_.sleep.sleepBatteryCutoffPercent.value())) {
    // These handlers hold a plain `this`; the subscriptions are a member declared after the
    // switches, so they are destroyed before them.
    subscriptions_.push_back(env_.sleep.userIntendedDarkKeepAliveEnabled.subscribe([this](const bool& enabled) {
        preventSleep_ = enabled;
        toggles_[SleepFeature::preventSleep] = enabled;
        changed();
    }));
    subscriptions_.push_back(env_.sleep.virtualDisplayEnabled.subscribe([this](const bool& enabled) {
        virtualClamshell_ = enabled;
        toggles_[SleepFeature::virtualClamshell] = enabled;
        changed();
    }));
    subscriptions_.push_back(env_.keepAwake.status.subscribe([this](const KeepAwakeStatus&) { changed(); }));
    subscriptions_.push_back(env_.capabilities.profile.subscribe([this](const auto&) { changed(); }));
    subscriptions_.push_back(env_.capabilities.isLoaded.subscribe([this](const bool&) { changed(); }));
    if (env_.connection) {
        subscriptions_.push_back(env_.connection->daemonAvailable.subscribe([this](const bool&) { changed(); }));
        subscriptions_.push_back(env_.connection->runtimeLastCheckedAt.subscribe([this](const auto&) { changed(); }));
    }
}

// Preventing system sleep is the daemon's work; the display and the virtual clamshell are the
// app's own and work without it.
bool SleepPageModel::unavailableWithoutDaemon(std::int64_t id) const {
    return id == SleepFeature::preventSleep && env_.connection && env_.connection->isOutage();
}

// The anchor is the last member and so the first destroyed, once the timer has been stopped here.
SleepPageModel::~SleepPageModel() {
    pageHidden();
}

// syncFromManager already starts a refresh that may seed the history, so the ticks pass false. A
// second call without pageHidden in between replaces the timer.
void SleepPageModel::pageShown() {
    syncFromManager();
    env_.keepAwake.refreshServiceAvailability();
    telemetryTimer_ =
        std::make_unique<platform::RepeatingTimer>(env_.mainQueue, telemetryInterval, [weak = anchor_.weak()] {
            Anchor::with(weak, [](SleepPageModel& self) { self.refreshBatteryTelemetry(false); });
        });
    telemetryTimer_->start();
}

void SleepPageModel::pageHidden() {
    if (telemetryTimer_) telemetryTimer_->stop();
    telemetryTimer_.reset();
}

std::vector<uikit::FeatureSpec> SleepPageModel::visibleFeatureSpecs(const std::string& lang) const {
    auto specs = SleepFeatureCatalogue::makeSpecs(lang);
    if (!supportsClamshell()) {
        std::erase_if(specs, [](const auto& spec) { return spec.id == SleepFeature::virtualClamshell; });
    }
    return specs;
}

bool SleepPageModel::showsBatteryPanel() const {
    return !(env_.capabilities.isLoaded.value() && !env_.capabilities.profile.value().hasBattery);
}

bool SleepPageModel::isOn(std::int64_t id) const {
    const auto found = toggles_.find(id);
    return found != toggles_.end() && found->second;
}

void SleepPageModel::setToggle(std::int64_t id, bool isOn) {
    toggles_[id] = isOn;
    changed();
}

// The order decides which reason wins: the daemon outage first, then unavailable before failed. A
// failure counts only while the feature is wanted, unavailability either way.
std::optional<std::string> SleepPageModel::statusKey(std::int64_t id) const {
    const KeepAwakeStatus& status = env_.keepAwake.status.value();
    if (unavailableWithoutDaemon(id)) return "daemon_outage.control_reason";
    if (id == SleepFeature::preventSleep) {
        if (status.keepAwakeUnavailable) return "sleep.status.keep_awake_unavailable";
        if (status.keepAwakeFailure && preventSleep_) return "sleep.status.keep_awake_failed";
    } else if (id == SleepFeature::displayKeepAwake) {
        if (status.displayKeepAwakeUnavailable) return "sleep.status.display_unavailable";
        if (status.displayKeepAwakeFailure && displaySleepOverride_) return "sleep.status.display_failed";
    } else if (id == SleepFeature::virtualClamshell) {
        if (env_.virtualDisplays.unavailableReason()) return "sleep.status.virtual_display_unavailable";
    }
    return std::nullopt;
}

// The battery check comes first, so a refused switch-on writes no intent and sends no request.
void SleepPageModel::handleFeatureToggle(std::int64_t id, bool isOn) {
    if (blockBatteryCutoffIfNeeded(id, isOn)) return;
    if (id == SleepFeature::preventSleep) {
        preventSleep_ = isOn;
        applyPreventSleep(isOn);
    } else if (id == SleepFeature::displayKeepAwake) {
        displaySleepOverride_ = isOn;
        applyDisplaySleepOverride(isOn);
    } else if (id == SleepFeature::virtualClamshell) {
        virtualClamshell_ = isOn;
        applyVirtualClamshell(isOn);
    }
}

// The row is busy until the newest request is answered. With requests 1 and 2 running, the answer
// to 1 finds the counter at 2 and returns, leaving the row busy; the answer to 2 copies the intent
// and clears it.
void SleepPageModel::applyPreventSleep(bool on) {
    const std::uint64_t generation = ++sleepActionGeneration_;
    pendingSleepActions_.insert(SleepFeature::preventSleep);
    changed();
    env_.manager.applySleepPreventionUserRequest(
        on, [weak = anchor_.weak(), generation](const controlcore::SleepRuntimeApplyResult&) {
            Anchor::with(weak, [&](SleepPageModel& self) {
                // A newer request is running: only its answer moves the row.
                if (generation != self.sleepActionGeneration_) return;
                // The intent after the request, so a failed one shows what really holds.
                self.preventSleep_ = self.env_.sleep.userIntendedDarkKeepAliveEnabled;
                self.toggles_[SleepFeature::preventSleep] = self.preventSleep_;
                self.pendingSleepActions_.erase(SleepFeature::preventSleep);
                self.changed();
            });
        });
}

// There is no answer to wait for, so the row is never marked busy; a failure reaches it through
// the keep-awake status and statusKey.
void SleepPageModel::applyDisplaySleepOverride(bool on) {
    env_.sleep.displayKeepAliveEnabled.set(on);
    env_.keepAwake.preventDisplaySleep(on);
    toggles_[SleepFeature::displayKeepAwake] = on;
    changed();
}

// Switching on without clamshell support ends before any intent is written; switching off goes
// through even then.
void SleepPageModel::applyVirtualClamshell(bool on) {
    if (on && !supportsClamshell()) {
        virtualClamshell_ = false;
        toggles_[SleepFeature::virtualClamshell] = false;
        changed();
        return;
    }
    // The intent must be in place before the reconcile that puts it into effect, and the outcome
    // is read only after both.
    env_.manager.setVirtualClamshellUserIntent(on, "sleep-page-toggle");
    env_.manager.reconcileSleepRuntime("sleep-page-toggle-virtual-clamshell");
    // On only while the virtual display really runs.
    virtualClamshell_ = env_.sleep.virtualDisplayEnabled.value() && env_.virtualDisplays.hasDisplay();
    toggles_[SleepFeature::virtualClamshell] = virtualClamshell_;
    changed();
}

// Moves only what the slider shows; the stored cut-offs wait for applySharedSleepBatteryCutoff.
void SleepPageModel::setSleepBatteryCutoffSlider(double written) {
    sleepBatteryCutoffSlider_ = SleepBatteryCutoffSliderGeometry::storedValue(written);
    changed();
}

std::int64_t SleepPageModel::sharedSleepBatteryCutoffPercent() const {
    return SleepState::normalizedBatteryInterlockPercent(
        SleepBatteryCutoffSliderGeometry::roundedPercent(sleepBatteryCutoffSlider_));
}

void SleepPageModel::applySharedSleepBatteryCutoff(double value) {
    const std::int64_t percent =
        SleepState::normalizedBatteryInterlockPercent(SleepBatteryCutoffSliderGeometry::roundedPercent(value));
    sleepBatteryCutoffSlider_ = static_cast<double>(percent);
    env_.sleep.sleepBatteryCutoffPercent.set(percent);
    env_.sleep.virtualClamshellBatteryCutoffPercent.set(percent);
    // Both cut-offs are stored before the reconcile, so it finds the new figure. This call adjusts
    // the switches alone and writes no intent.
    syncVisibleSleepTogglesForBatteryCutoff(percent);
    env_.manager.reconcileSleepRuntime("sleep-shared-cutoff-slider");
    changed();
}

// Returns true when the switch-on was refused. With a cut-off of 20, a level of 19 still passes
// and 18 is refused. Switching off is never held back, nor is anything while no level is known.
bool SleepPageModel::blockBatteryCutoffIfNeeded(std::int64_t id, bool isOn) {
    if (!isOn || (id != SleepFeature::preventSleep && id != SleepFeature::virtualClamshell)) return false;
    const std::int64_t cutoff = id == SleepFeature::preventSleep
                                    ? env_.sleep.sleepBatteryCutoffPercent.value()
                                    : env_.sleep.virtualClamshellBatteryCutoffPercent.value();
    // The level of the last read: reading it here would run a tool on the interface's thread.
    if (!batteryLevel_ || *batteryLevel_ >= cutoff - 1) return false;
    (id == SleepFeature::preventSleep ? preventSleep_ : virtualClamshell_) = false;
    toggles_[id] = false;
    changed();
    return true;
}

// Same margin as blockBatteryCutoffIfNeeded, against the cut-off handed in: raised to 50, it turns
// both switches off at a level of 48 and leaves them at 49.
void SleepPageModel::syncVisibleSleepTogglesForBatteryCutoff(std::int64_t cutoff) {
    if (!batteryLevel_ || *batteryLevel_ >= cutoff - 1) return;
    if (isOn(SleepFeature::preventSleep)) {
        preventSleep_ = false;
        toggles_[SleepFeature::preventSleep] = false;
    }
    if (isOn(SleepFeature::virtualClamshell)) {
        virtualClamshell_ = false;
        toggles_[SleepFeature::virtualClamshell] = false;
    }
    changed();
}

void SleepPageModel::syncFromManager() {
    preventSleep_ = env_.sleep.userIntendedDarkKeepAliveEnabled;
    displaySleepOverride_ = env_.sleep.displayKeepAliveEnabled;
    virtualClamshell_ = env_.sleep.virtualDisplayEnabled;
    toggles_[SleepFeature::preventSleep] = preventSleep_;
    toggles_[SleepFeature::displayKeepAwake] = displaySleepOverride_;
    toggles_[SleepFeature::virtualClamshell] = virtualClamshell_;
    sleepBatteryCutoffSlider_ = static_cast<double>(env_.sleep.sleepBatteryCutoffPercent.value());
    // One slider stands for two stored cut-offs: where they differ, the prevent-sleep one
    // overwrites the clamshell one.
    if (env_.sleep.virtualClamshellBatteryCutoffPercent != env_.sleep.sleepBatteryCutoffPercent)
        env_.sleep.virtualClamshellBatteryCutoffPercent.set(env_.sleep.sleepBatteryCutoffPercent);
    changed();
    refreshBatteryTelemetry(true);
}

// The job holds the battery reader and the main queue by reference, so both must outlive queued
// jobs. The model may go meanwhile: the anchor is asked only back on the main queue.
void SleepPageModel::refreshBatteryTelemetry(bool seedIfNeeded) {
    const std::uint64_t generation = ++telemetryGeneration_;
    env_.readQueue.async([weak = anchor_.weak(), &battery = env_.battery, &mainQueue = env_.mainQueue, generation,
                          seedIfNeeded] {
        BatteryRead read{.snapshot = battery.readChargeSnapshot(), .level = battery.batteryLevel()};
        mainQueue.async([weak, generation, read = std::move(read), seedIfNeeded] {
            Anchor::with(weak, [&](SleepPageModel& self) { self.applyBatteryRead(generation, read, seedIfNeeded); });
        });
    });
}

void SleepPageModel::applyBatteryRead(std::uint64_t generation, const BatteryRead& read, bool seedIfNeeded) {
    // An older read that took longer never overwrites a newer one.
    if (generation < appliedTelemetryGeneration_) return;
    // Set before the history is asked for, as the records come back under the same number. Once
    // refresh 5 is applied, a late read 4 is dropped here and its records in applyRecords; 5's own
    // records pass because the test is `<`.
    appliedTelemetryGeneration_ = generation;
    powerInfo_ = read.snapshot;
    batteryLevel_ = read.level;
    changed();
    const auto apply = [weak = anchor_.weak(), generation, seedIfNeeded](const auto& records) {
        Anchor::with(weak, [&](SleepPageModel& self) { self.applyRecords(generation, records, seedIfNeeded); });
    };
    if (!read.snapshot.batteryPercent) {
        // Nothing worth a line: the history is only read.
        env_.telemetry.loadRecentAsync(BatteryTelemetryLog::recentHours, env_.mainQueue, apply);
        return;
    }
    env_.telemetry.appendAndLoadRecentAsync(*read.snapshot.batteryPercent, std::nullopt, read.snapshot.isCharging,
                                            env_.mainQueue, apply);
}

void SleepPageModel::applyRecords(std::uint64_t generation, const std::vector<BatteryTelemetryRecord>& records,
                                  bool seedIfNeeded) {
    if (generation < appliedTelemetryGeneration_) return;
    // The same history again keeps the records the chart holds, so it is not drawn again.
    if (!std::ranges::equal(records, telemetryRecords_.get())) telemetryRecords_ = records;
    changed();
    // Seeding needs both the flag and an empty recent history; then a span of seedHours (12) is
    // asked for instead. The generation is checked again on arrival, since a newer read may have
    // been applied while the seed was loading.
    if (!seedIfNeeded || !records.empty()) return;
    env_.telemetry.loadRecentAsync(seedHours, env_.mainQueue, [weak = anchor_.weak(), generation](const auto& seeded) {
        Anchor::with(weak, [&](SleepPageModel& self) {
            if (generation < self.appliedTelemetryGeneration_) return;
            self.telemetryRecords_ = seeded;
            self.changed();
        });
    });
}

}  // namespace quillmar::power
