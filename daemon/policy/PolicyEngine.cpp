#include "daemon/policy/PolicyEngine.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "daemon/policy/AppLease.h"
#include "daemon/policy/BatteryPolicy.h"
#include "daemon/policy/ChargeControl.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/ConfiguredPolicy.h"
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/DebugRuntimeOwnership.h"
#include "daemon/policy/FanHardware.h"
#include "daemon/policy/FanPolicy.h"
#include "daemon/policy/InterlockEngine.h"
#include "daemon/policy/PassAnsweredCharge.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/PowerReadings.h"
#include "daemon/policy/SensorSource.h"
#include "daemon/policy/SettingsPersistence.h"
#include "daemon/policy/SleepControl.h"
#include "daemon/policy/SleepPolicy.h"
#include "daemon/policy/SystemReadings.h"
#include "daemon/policy/VanillaRestore.h"
#include "daemon/store/QuillmarUserSettingsLoadResult.h"
#include "daemon/store/SleepBatteryCutoff.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::policy {

using nlohmann::json;

// What one tick read before it decided anything.
struct PolicyEngine::TickReadings {
    hardware::CPUSensorSnapshot cpu;
    double cpuTemp = 0;
    std::vector<hardware::SensorReading> readings;  // the plausible ones
    bool externalPower = false;
};

namespace {

// Returns the hardware to defaults; the fans count as possibly ours until they read back automatic.
bool restoreHardware(FanPolicy& fans, VanillaRestore& vanilla, const VanillaRestore::Request& request) {
    // At the system's defaults nothing holds the fans, heat protection included; a battery pass
    // that finds the battery still hot ramps them again.
    fans.endHeatProtectionRamp();
    fans.setLastFanPolicyEnabled(false);
    const auto outcome = vanilla.perform(request);
    fans.setLastFanPolicyEnabled(!outcome.fansAutomatic);
    return outcome.verified;
}

}  // namespace

PolicyEngine::PolicyEngine(std::unique_ptr<platform::DispatchQueue> configQueue,
                           std::unique_ptr<platform::DispatchQueue> runtimeControlQueue, Collaborators collaborators)
    : configQueue_(std::move(configQueue)),
      runtimeControlQueue_(std::move(runtimeControlQueue)),
      collaborators_(collaborators) {
    const auto& c = collaborators_;
    const platform::Clock& clock = *c.clock;
    configured_ = std::make_unique<ConfiguredPolicy>(*configQueue_);
    lease_ = std::make_unique<AppLease>(*configQueue_, clock);
    settings_ = std::make_unique<SettingsPersistence>(SettingsPersistence::Collaborators{
        *configured_, c.ownership, c.eventLog, clock, *c.console, c.settingsStore, c.debugSettingsStore});
    charge_ = std::make_unique<PassAnsweredCharge>(c.charge);
    fans_ = std::make_unique<FanPolicy>(FanPolicy::Collaborators{c.arbitrator, c.fans, c.sensors, c.eventLog, clock},
                                        tick_);
    battery_ = std::make_unique<BatteryPolicy>(
        BatteryPolicy::Collaborators{*configured_, *settings_, *fans_, *runtimeControlQueue_, c.batteryLane.get(),
                                     *charge_, c.power, c.sensors, c.eventLog, clock, *c.console});
    sleep_ = std::make_unique<SleepPolicy>(
        SleepPolicy::Collaborators{*configured_, *lease_, *settings_, c.sleep, c.power, c.eventLog, clock});
    vanilla_ = std::make_unique<VanillaRestore>(VanillaRestore::Collaborators{
        c.arbitrator, c.sleep, c.charge, c.power, c.eventLog, c.alerts, c.deadManSwitch, *c.console});
    const auto turn = settings_->reloadTurn();
    loadPersistedUserSettings("init", false);
}

PolicyEngine::~PolicyEngine() {
    timer_.reset();
    // What was queued for the hardware runs while the parts it uses still exist; a pass on the
    // battery lane may still queue a fan step on the runtime-control queue.
    collaborators_.batteryLane.reset();
    runtimeControlQueue_.reset();
}

void PolicyEngine::print(const std::string& message) const {
    collaborators_.console->log("PolicyEngine", message);
}

// --- The tick.

void PolicyEngine::start() {
    print("Starting background control loop...");
    timer_ =
        std::make_unique<platform::RepeatingTimer>(*runtimeControlQueue_, std::chrono::seconds(1), [this] { tick(); });
    timer_->start(platform::Clock::Duration::zero());
}

PolicyEngine::RuntimeState PolicyEngine::runtimeState() const {
    return {tick_.count, fans_->lastFanPolicyEnabled(), battery_->heatProtectionActive()};
}

void PolicyEngine::tick() {
    // After shutdown has begun the final restore owns the hardware; a late tick must not undo it.
    if (isShuttingDown()) return;

    // A debug app that stopped renewing its lease hands the hardware back before the tick
    // does anything else with it.
    const bool debugLeaseExpired =
        collaborators_.ownership.expireDebugLeaseIfNeeded(collaborators_.clock->uptime(), [this] {
            invalidateAppLeaseForRuntimeTransition();
            return resetToVanilla("debug runtime heartbeat expired",
                                  {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
        });
    if (debugLeaseExpired) return;

    ++tick_.count;
    tick_.interlockBatteryActionThisTick = false;
    const PolicySnapshot config = takeSnapshot();

    TickReadings readings;
    collaborators_.sensors.refresh();
    readings.cpu = collaborators_.sensors.cpuSnapshot(collaborators_.clock->uptime());
    readings.cpuTemp = readings.cpu.temperature.value_or(0);
    readings.readings = fans_->validSensorReadings();
    tickSystemEvidence();
    readings.externalPower = PowerReadings::externalPowerConnected(collaborators_.power.powerSource());
    if (collaborators_.afterTickReadings) collaborators_.afterTickReadings();

    if (enforceLowBatteryVanillaIfNeeded(config, readings.externalPower, now())) return;

    // After an interlock's safe fallback the snapshot above no longer holds: driving the fans
    // from it would undo the restore within the same second.
    if (applyInterlockIfNeeded(readings, config)) return;

    tickLocalModelLoad(readings.cpuTemp);

    if (!hasValidAppLease()) {
        resetToVanillaIfNeeded("app heartbeat expired");
        return;
    }

    if (tick_.count % 5 == 0 && !tick_.interlockBatteryActionThisTick) runPeriodicBatteryPass(config);
    fans_->runTick(config, readings.cpuTemp, readings.readings);
}

// The battery pass of every fifth tick runs the battery tool, which may take seconds to answer:
// it goes to the battery lane, as a change's pass does, so the sensor reads and the fans of the
// ticks meanwhile never wait for it. One waits or runs at a time, and a pass that ran in between
// (a change's, which serves the newest configuration) stands in for it. Without a lane it runs
// here, unless a pass holds the battery.
void PolicyEngine::runPeriodicBatteryPass(const PolicySnapshot& config) {
    const auto& lane = collaborators_.batteryLane;
    if (!lane) {
        std::unique_lock pass(batteryPassLock_, std::try_to_lock);
        if (pass) manageBatteryLocked(config);
        return;
    }
    if (periodicBatteryPassPending_.exchange(true)) return;
    lane->async([this, passesBefore = batteryPassesDone_.load()] {
        {
            std::lock_guard pass(batteryPassLock_);
            // Read under the lock, as a change's pass does: a return to defaults, a lapsed lease
            // or a shutdown since the tick has the last word.
            if (batteryPassesDone_.load() == passesBefore && !isShuttingDown() && hasValidAppLease())
                manageBatteryLocked(takeSnapshot());
        }
        periodicBatteryPassPending_.store(false);
    });
}

// An interlock that holds asks for its charge step on every tick, and the battery tool may take
// seconds to answer (or the step waits behind a pass that runs it): on the battery lane, as the
// battery passes, so the fans of the same tick and of the ticks meanwhile never wait for it. One
// step is queued at a time and the newest decision is the one that runs. A shutdown or a return
// to defaults since the tick has the last word; a tick that still sees the condition asks again.
void PolicyEngine::runInterlockChargeStep(std::function<void()> step) {
    const auto& lane = collaborators_.batteryLane;
    if (!lane) {
        step();
        return;
    }
    {
        std::lock_guard guard(interlockStepLock_);
        interlockStep_ = std::move(step);
        if (std::exchange(interlockStepQueued_, true)) return;
    }
    lane->async([this, resetsBefore = resetsRequested_.load()] {
        std::function<void()> newest;
        {
            std::lock_guard guard(interlockStepLock_);
            newest = std::exchange(interlockStep_, nullptr);
            interlockStepQueued_ = false;
        }
        std::lock_guard pass(batteryPassLock_);
        if (newest && !isShuttingDown() && resetsRequested_.load() == resetsBefore) newest();
    });
}

// Memory and the SSD are weighed every 30th and 60th tick; they are read only then, so a
// resting daemon does not parse the kernel's memory figures every second for nothing.
void PolicyEngine::tickSystemEvidence() {
    using Level = hardware::MemoryPressureSnapshot::Level;
    auto& eventLog = collaborators_.eventLog;
    if (tick_.count % 30 == 0) {
        const auto memory = collaborators_.system.memoryPressure();
        if (memory.level == Level::high || memory.level == Level::critical) {
            eventLog.recordDecisionEvent(
                "system.memory_pressure", "memory_pressure >= high",
                json{{"level", std::string(hardware::MemoryPressureSnapshot::rawValue(memory.level))},
                     {"used_bytes", memory.usedBytes},
                     {"total_bytes", memory.totalBytes},
                     {"swap_used_bytes", memory.swapUsedBytes}},
                "observe", "recorded", "메모리 압력이 높아 팬/전력 판단 근거로 기록했습니다.");
        }
    }
    if (tick_.count % 60 == 0) {
        const auto ssd = collaborators_.system.ssdHealth();
        if (ssd.supported && ssd.temperatureCelsius && *ssd.temperatureCelsius >= 70.0) {
            eventLog.recordDecisionEvent("storage.ssd_thermal", "ssd_temp >= 70",
                                         json{{"ssd_temp", *ssd.temperatureCelsius}}, "observe", "recorded",
                                         "SSD 온도가 높아 진단 근거로 기록했습니다.");
        }
    }
}

// The scan opens a file of every process on the machine. Its state steers only the fans the
// engine drives for an app that holds the lease (the boost, the interlocks on a low target), so
// while no lease holds it waits; the first tick the lease holds again scans at once, so nothing
// is decided on a state older than one scan interval.
void PolicyEngine::tickLocalModelLoad(double cpuTemp) {
    const bool due = tick_.count % 5 == 0 || localModelScanOwed_;
    if (!due) return;
    if (!hasValidAppLease()) {
        localModelScanOwed_ = true;
        return;
    }
    localModelScanOwed_ = false;
    const auto state = collaborators_.system.localModelState();
    if (state == tick_.localModel) return;
    const std::string name(shared::rawValue(state));
    print("LLM State changed from " + std::string(shared::rawValue(tick_.localModel)) + " to " + name);
    tick_.localModel = state;
    collaborators_.eventLog.log("INFO", "LLM state: " + name + ", CPU: " + json(cpuTemp).dump() + "°C");
}

// --- Safety returns: low battery, interlock decisions, a lapsed lease.

bool PolicyEngine::enforceLowBatteryVanillaIfNeeded(const PolicySnapshot& config, bool externalPowerConnected,
                                                    platform::Clock::WallTime at) {
    auto& power = collaborators_.power;
    if (!power.hasBattery()) return false;
    const std::optional<int> reading = power.batteryPercentage();
    const bool levelKnown = reading.has_value();
    const int level = reading.value_or(0);
    const int cutoff = config.sleepBatteryCutoffPercent;
    const bool grace =
        configQueue_->sync([&] { return sleep_->updateExternalPowerGraceLocked(externalPowerConnected, at); });
    const bool latched = configQueue_->sync([&] { return sleep_->lowBatteryVanillaActiveLocked(); });

    // An unknown level is neither low nor recovered: the latch holds, nothing new starts.
    const bool recovered = grace || (levelKnown && level > cutoff + 1);
    if (!recovered) {
        if (latched) return true;
        if (!levelKnown || level >= cutoff - 1) return false;
        const std::string reason = "critical low battery " + std::to_string(level) + "% < sleep cutoff " +
                                   std::to_string(cutoff) + "% policy tick";
        const bool verified = resetToVanilla(reason, {.forceHardwareVerification = true});
        const bool chargeVanilla = !power.hasBattery() || collaborators_.charge.vanillaReadbackIsVerified();
        const auto sleepDisabled = collaborators_.sleep.readSystemSleepDisabled();
        const bool held = verified && chargeVanilla && collaborators_.arbitrator.fansAreAutomatic() &&
                          sleepDisabled.has_value() && !*sleepDisabled;
        configQueue_->sync([&] {
            sleep_->setLowBatteryVanillaActiveLocked(held);
            if (held) return;
            auto& fallback = configured_->lockedFallback();
            fallback.hardwareFallbackActive = true;
            fallback.hardwareFallbackReason = reason + "; vanilla readback pending retry";
        });
        return true;
    }

    if (!latched) return false;
    if (hasValidAppLease()) {
        reloadPersistedUserSettings(true,
                                    externalPowerConnected
                                        ? "external power restored low-battery user settings"
                                        : "battery recovery or external-power grace restored user settings",
                                    BatteryStep::onBatteryLane, ChangeWait::orLeaveDue);
    }
    return true;
}

InterlockContext PolicyEngine::interlockContext(const TickReadings& readings, const PolicySnapshot& config) {
    auto& power = collaborators_.power;
    auto& fans = collaborators_.fans;
    const std::optional<int> level = power.batteryPercentage();
    InterlockContext context;
    context.timestamp = collaborators_.clock->nowUnixSeconds();
    context.cpuTemp = readings.cpuTemp;
    context.batteryTemp = BatteryPolicy::batteryTemperature(readings.readings);
    const int leftRPM = fans.readFanRPM(0);
    const int rightRPM = fans.readFanRPM(1);
    context.fanRPM = std::max(leftRPM, rightRPM);
    context.fanTargetRPM = fans.currentTargetRPM();
    context.chargeState = config.isBatteryLimitEnabled ? "managed" : "unmanaged";
    context.isClamshellClosed = false;
    // Real adapter state rather than the charge-limit switch, so the rules that depend on the
    // power source can see it.
    context.externalPowerConnected = readings.externalPower;
    context.isOnBattery = !readings.externalPower;
    // An unknown level is not reported as a low one; the only rule that reads it releases the
    // charge limit on a low level.
    context.batteryPercent = level.value_or(100);
    context.batteryAmperage = power.batteryAmperage().value_or(0.0);
    context.sleepAssertionOrphaned = false;
    context.xpcRequestsPerSecond = collaborators_.system.requestsPerSecond();
    context.daemonMemoryMB = collaborators_.system.daemonMemoryMB().value_or(0.0);
    context.cpuLoadPercent = tick_.localModel == shared::LLMState::inferencing ? 90.0 : 0.0;
    // Blind fan mode drives fans without a temperature; a machine without fans has none to
    // drive, and would otherwise engage it (and record it) every tick for as long as it runs.
    context.sensorFallbackActive = !readings.cpu.isVerified && !collaborators_.arbitrator.machineHasNoFans();
    return context;
}

bool PolicyEngine::applyInterlockIfNeeded(const TickReadings& readings, const PolicySnapshot& config) {
    const InterlockContext context = interlockContext(readings, config);
    const InterlockEngine& interlocks =
        collaborators_.interlocks ? *collaborators_.interlocks : InterlockEngine::shared();
    const auto decision = interlocks.evaluate(context);
    if (!decision || decision->action == InterlockAction::none) return false;

    const std::string action = rawValue(decision->action);
    collaborators_.eventLog.recordDecisionEvent("interlock." + decision->id, "policy_tick",
                                                json{{"cpu_temp", context.cpuTemp},
                                                     {"battery_temp", context.batteryTemp.value_or(0.0)},
                                                     {"action", action},
                                                     {"severity", decision->severity}},
                                                action, "engaged", decision->summary);
    return actOnInterlock(*decision, context);
}

bool PolicyEngine::actOnInterlock(const InterlockDecision& decision, const InterlockContext& context) {
    switch (decision.action) {
        case InterlockAction::restoreFanAuto:
        case InterlockAction::fanBlindMode:
            fans_->restoreToAutomatic();
            return false;
        case InterlockAction::fanMax: {
            const auto count = fans_->validatedManualFanCount();
            if (!count) {
                fans_->restoreToAutomatic();
                return false;
            }
            const double duty = decision.fanPercent.value_or(50.0);
            // A duty of 0 or less (or none that compares) asks for automatic fans.
            const int rpm = !(duty > 0) ? 0 : static_cast<int>(1200 + std::clamp(duty, 1.0, 100.0) / 100.0 * 4800);
            collaborators_.arbitrator.applyFanTargets("interlock." + decision.id + ".fan", decision.summary,
                                                      decision.summary, json{{"percent", duty}},
                                                      FanPolicy::fanTargets(*count, rpm));
            return false;
        }
        case InterlockAction::chargeBlock:
            tick_.interlockBatteryActionThisTick = true;
            runInterlockChargeStep([this, limit = static_cast<int>(decision.chargeLimit.value_or(50))] {
                collaborators_.charge.enableLimit({limit});
            });
            return false;
        case InterlockAction::chargeAllow:
            tick_.interlockBatteryActionThisTick = true;
            runInterlockChargeStep(
                [this, force = context.batteryPercent <= 10] { collaborators_.charge.disableLimit(force); });
            return false;
        case InterlockAction::rejectRequest:
        case InterlockAction::none:
            return false;
        case InterlockAction::safeFallback:
        case InterlockAction::scram:
            resetToVanilla("interlock " + decision.id, {});
            return true;
        case InterlockAction::releaseSleepAssertion:
            updateSystemSleepDisabled({.enabled = false, .persistUserIntent = true});
            return false;
    }
    return false;
}

void PolicyEngine::resetToVanillaIfNeeded(const std::string& reason) {
    bool sleepHeld = false;
    const bool needed = configQueue_->sync([&] {
        sleepHeld = configured_->lockedConfig().systemSleepDisabledByQuillmar || sleepReleaseOwed_;
        if (configured_->lockedFallback().hardwareFallbackActive) return false;
        const auto& config = configured_->lockedConfig();
        if (config.fanPolicyEnabled || config.smartAppPresetEnabled || config.isBatteryLimitEnabled ||
            config.safetyDrainEnabled || battery_->chargeProtectorLocked().dropping ||
            lease_->directFanOverrideActiveLocked()) {
            return true;
        }
        return config.systemSleepDisabledByQuillmar;
    });
    if (!needed && !fans_->lastFanPolicyEnabled()) return;

    collaborators_.deadManSwitch.willEnterSafeFallback(reason);
    configQueue_->sync([&] {
        auto& fallback = configured_->lockedFallback();
        fallback.hardwareFallbackActive = true;
        fallback.hardwareFallbackReason = reason;
        settings_->requestRuntimeRestoreLocked(reason);
        battery_->resetChargeProtectorLocked();
        configured_->lockedOneTimeFullChargeRestore().reset();
        lease_->setDirectFanOverrideLocked(false);
    });
    restoreHardware(*fans_, *vanilla_,
                    {.reason = reason,
                     .summary = "앱 lease가 끊겨 하드웨어는 macOS 디폴트로 복귀했지만 사용자 설정 파일은 보존했습니다.",
                     .enqueueAlert = true,
                     .forceChargeReset = false,
                     .sleepHeld = sleepHeld});
}

// --- Returns to the system's defaults.

bool PolicyEngine::resetToVanilla(const std::string& reason, const VanillaResetOptions& options) {
    return completeResetToVanilla(prepareResetToVanilla(reason, options));
}

PolicyEngine::ResetTicket PolicyEngine::prepareResetToVanilla(const std::string& reason,
                                                              const VanillaResetOptions& options) {
    // Announced before the policy goes off, so that an unlock waiting on the hardware lets go
    // of the fans in time for the return.
    ResetTicket ticket{reason, options, 0, collaborators_.arbitrator.announceHandBack()};
    configQueue_->sync([&] {
        // The persisted settings file stays as it is, so the user's policy survives for the
        // re-apply after the next authenticated heartbeat.
        if (options.restorePersistedSettingsAfterHeartbeat) {
            settings_->requestRuntimeRestoreLocked(reason);
        } else {
            settings_->clearRuntimeRestoreRetryLocked();
        }
        auto& config = configured_->lockedConfig();
        // Off in memory only: every settings write until the user sets them again keeps the
        // user's own values.
        configured_->lockedSuspendedSwitches().suspend(config, configured_->lockedOneTimeFullChargeRestore());
        sleepReleaseOwed_ = sleepReleaseOwed_ || config.systemSleepDisabledByQuillmar;
        config.systemSleepDisabledByQuillmar = false;
        battery_->resetChargeProtectorLocked();
        battery_->resetSafetyDrainLocked();
        configured_->lockedOneTimeFullChargeRestore().reset();
        lease_->setDirectFanOverrideLocked(false);
        configured_->lockedFallback() = {true, reason};
        ticket.sequence = ++resetsRequested_;
    });
    return ticket;
}

bool PolicyEngine::completeResetToVanilla(ResetTicket ticket) {
    if (ticket.sequence <= resetsCovered_) return lastResetVerified_;
    const std::uint64_t covers = resetsRequested_.load();
    ticket.handBack.reset();  // the return's own fan writes must not give way to it
    // A battery pass that read the policy before it went off must not write after the return.
    std::lock_guard pass(batteryPassLock_);
    const bool sleepHeld = configQueue_->sync([&] { return sleepReleaseOwed_; });
    const bool verified = restoreHardware(*fans_, *vanilla_,
                                          {.reason = ticket.reason,
                                           .summary = "macOS 디폴트로 복귀했습니다.",
                                           .enqueueAlert = ticket.reason != "daemon startup",
                                           .forceChargeReset = ticket.options.forceHardwareVerification,
                                           .sleepHeld = sleepHeld});
    if (verified) {
        configQueue_->sync([&] {
            if (resetsRequested_ == covers) sleepReleaseOwed_ = false;
        });
    }
    resetsCovered_ = covers;
    lastResetVerified_ = verified;
    return verified;
}

void PolicyEngine::prepareForDaemonStartup() {
    {
        const auto turn = settings_->reloadTurn();
        loadPersistedUserSettings("daemon startup", false);
    }
    resetToVanilla("daemon startup awaiting authenticated app heartbeat",
                   {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
}

// --- The app lease.

bool PolicyEngine::recordAppHeartbeat(HardwareStep restore) {
    if (isShuttingDown()) return false;
    const auto at = now();
    const auto reason = configQueue_->sync([&] {
        lease_->renewLocked();
        return settings_->dueRuntimeRestoreReasonLocked(at, configured_->lockedFallback().hardwareFallbackReason);
    });
    if (!reason) return true;
    // The reload takes the configuration queue itself; its own failures stay deferred there and
    // never fail the heartbeat.
    if (restore == HardwareStep::queued) {
        queuePersistedRestore(*reason);
    } else {
        reloadPersistedUserSettings(true, *reason, BatteryStep::inPlace, ChangeWait::orLeaveDue);
    }
    return true;
}

void PolicyEngine::queuePersistedRestore(const std::string& reason) {
    // Heartbeats come every few seconds; one restore waiting for the hardware is enough.
    if (restoreQueued_.exchange(true)) return;
    // In turn with the tick, not ahead of it.
    runtimeControlQueue_->asyncAt(runtimeControlQueue_->clock().uptime(), [this, reason] {
        restoreQueued_.store(false);
        if (!isShuttingDown())
            reloadPersistedUserSettings(true, reason, BatteryStep::onBatteryLane, ChangeWait::orLeaveDue);
    });
}

void PolicyEngine::invalidateAppLeaseForRuntimeTransition() {
    lease_->invalidate();
}

bool PolicyEngine::recordDirectFanOverrideForLease() {
    return markDirectFanOverrideForLease(true);
}

bool PolicyEngine::clearDirectFanOverrideForLease() {
    return markDirectFanOverrideForLease(false);
}

bool PolicyEngine::markDirectFanOverrideForLease(bool active) {
    if (isShuttingDown()) return false;
    configQueue_->sync([&] {
        lease_->renewLocked();
        configured_->lockedFallback().hardwareFallbackActive = false;
        lease_->setDirectFanOverrideLocked(active);
    });
    return true;
}

bool PolicyEngine::hasValidAppLease() {
    return lease_->isValid();
}

// --- State.

PolicyEngine::PolicySnapshot PolicyEngine::takeSnapshot() {
    return configured_->snapshot();
}

FallbackState PolicyEngine::fallbackState() {
    return configured_->fallback();
}

RuntimeRestoreState PolicyEngine::runtimeRestoreState() {
    return settings_->runtimeRestoreState();
}

BatteryRuntimeState PolicyEngine::batteryRuntimeState() {
    return configQueue_->sync([&] {
        const auto& protector = battery_->chargeProtectorLocked();
        return BatteryRuntimeState{protector.dropping, protector.armed, protector.dropStartedAt,
                                   sleep_->lowBatteryVanillaActiveLocked(), sleep_->lastExternalPowerSeenAtLocked()};
    });
}

std::optional<BatteryPolicyRestoreConfig> PolicyEngine::oneTimeFullChargeRestoreConfig() {
    return configured_->oneTimeFullChargeRestore();
}

void PolicyEngine::manageBattery(const PolicySnapshot& snapshot) {
    manageBatteryFor(snapshot);
}

void PolicyEngine::manageBatteryFor(const PolicySnapshot& snapshot) {
    std::lock_guard pass(batteryPassLock_);
    manageBatteryLocked(snapshot);
}

void PolicyEngine::manageBatteryLocked(const PolicySnapshot& snapshot) {
    charge_->beginPass(snapshot.batteryPolicyEpoch);
    battery_->manage(snapshot);
    charge_->endPass();
    appliedBatteryEpoch_ = snapshot.batteryPolicyEpoch;
    batteryPassesDone_.fetch_add(1);
}

bool PolicyEngine::updateExternalPowerGrace(bool externalPowerConnected, platform::Clock::WallTime at) {
    return sleep_->updateExternalPowerGrace(externalPowerConnected, at);
}

// --- Test hooks.

bool PolicyEngine::updateConfiguration(const std::function<void(PolicySnapshot&)>& change) {
    if (isShuttingDown()) return false;
    configQueue_->sync([&] { change(configured_->lockedConfig()); });
    return true;
}

void PolicyEngine::setLastAppHeartbeat(platform::Clock::WallTime at) {
    // A wall time is turned into the uptime it was that long ago (or ahead).
    const auto& clock = *collaborators_.clock;
    lease_->renewAt(clock.uptime() - std::chrono::duration_cast<platform::Clock::Duration>(clock.now() - at));
}

void PolicyEngine::setBatteryPolicyForTesting(const BatteryPolicyForTesting& policy) {
    BatteryConfigUpdate setsEverySwitch;
    setsEverySwitch.enabled = setsEverySwitch.chargeProtector = setsEverySwitch.heat = setsEverySwitch.safetyDrain =
        true;
    configQueue_->sync([&] {
        auto& config = configured_->lockedConfig();
        config.isBatteryLimitEnabled = policy.enabled;
        config.targetChargeLimit = policy.limit;
        config.chargeProtectorEnabled = policy.chargeProtector;
        config.chargeProtectorDropPercent = 5;
        config.heatProtectionEnabled = policy.heat;
        config.maxBatteryTemp = policy.maxTemp;
        config.safetyDrainEnabled = policy.safetyDrain;
        config.safetyDrainTargetPercent.reset();
        configured_->lockedSuspendedSwitches().releaseBatterySwitches(setsEverySwitch);
        battery_->resetSafetyDrainLocked();
        configured_->lockedOneTimeFullChargeRestore().reset();
        configured_->lockedFallback() = {};
        sleep_->setLowBatteryVanillaActiveLocked(false);
        sleep_->forgetExternalPowerLocked();
        ++config.batteryPolicyEpoch;
    });
    // A runtime-queue flag; the self-test calls this between ticks, never during one.
    battery_->setHeatProtectionActive(false);
}

void PolicyEngine::setChargeProtectorStateForTesting(const ChargeProtectorState& state) {
    configQueue_->sync([&] { battery_->setChargeProtectorLocked(state); });
}

void PolicyEngine::setSystemSleepPolicyForTesting(bool enabled, int cutoff) {
    configQueue_->sync([&] {
        auto& config = configured_->lockedConfig();
        config.systemSleepDisabledByQuillmar = enabled;
        config.systemSleepUserIntent = enabled;
        config.sleepBatteryCutoffPercent = store::normalizedSleepBatteryCutoff(cutoff);
        sleep_->forgetExternalPowerLocked();
    });
}

void PolicyEngine::setOneTimeFullChargeRestoreConfigForTesting(std::optional<BatteryPolicyRestoreConfig> config) {
    configQueue_->sync([&] { configured_->lockedOneTimeFullChargeRestore() = std::move(config); });
}

}  // namespace quillmar::policy
