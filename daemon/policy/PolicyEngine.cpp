#include "daemon/policy/PolicyEngine.h"

#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/hardware/PowerSourceMonitor.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/hardware/SystemMonitor.h"
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/SerialQueue.h"
#include "shared/LLM/LLMDetector.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::policy {

PolicyEngine::PolicyEngine(std::unique_ptr<platform::DispatchQueue> configQueue,
                           std::unique_ptr<platform::DispatchQueue> runtimeControlQueue, Collaborators collaborators)
    : configQueue_(std::move(configQueue)),
      runtimeControlQueue_(std::move(runtimeControlQueue)),
      collaborators_(std::move(collaborators)) {
    config_.currentCurve = fancurve::FanCurveSettings::defaultBalanced();
    config_.currentCurveRight = fancurve::FanCurveSettings::defaultBalanced();
    config_.currentPresetName = fancurve::FanCurveSettings::defaultBalanced().name;
    loadPersistedUserSettings("init", false);
}

PolicyEngine::~PolicyEngine() {
    timer_.reset();
}

PolicyEngine& PolicyEngine::shared() {
    static PolicyEngine* engine = [] {
        Collaborators c;
        c.arbitrator = &CollisionArbitrator::shared();
        c.eventLog = &PolicyEventLog::shared();
        c.deadManSwitch = &DeadManSwitch::shared();
        c.refreshSensors = [] { hardware::SMCHelper::shared().refreshAll(); };
        c.readCPUSensorSnapshot = [](platform::Clock::WallTime at) {
            return hardware::SMCHelper::shared().readCPUSensorSnapshot(at);
        };
        c.readAllTemperatures = [] { return hardware::SMCHelper::shared().readAllTemperatures(); };
        c.fanRange = [](int fanIndex) { return hardware::NativeSMC::shared().readFanRange(fanIndex); };
        c.supportsSafeFanControl = [](int count, bool verified) {
            return hardware::BackendHardwareProfile::shared().supportsCurrentDeviceSafeFanControl(count, verified);
        };
        c.readMemoryPressure = [] { return hardware::SystemMonitor::shared().readMemoryPressure(); };
        c.readSSDHealth = [] { return hardware::SystemMonitor::shared().readSSDHealth(); };
        c.readPowerSource = [] { return hardware::PowerSourceMonitor::shared().read(); };
        c.classifyLLMState = [] {
            return shared::LLMDetector::classifyState(shared::LLMDetector::shared().getProcesses());
        };
        c.hasBattery = [] { return hardware::SMCHelper::shared().hasBattery(); };
        c.setSystemSleepDisabled = [](bool disabled) {
            return hardware::SMCHelper::shared().setSystemSleepDisabled(disabled);
        };
        c.disableChargeLimit = [](bool force) { return hardware::ChargeLimiter::shared().disableLimit(force); };
        installBatteryAndSleepCollaborators(c);
        c.enqueueSafeRestoreAlert = [](const std::string& severity, const std::string& title,
                                       const std::string& message) {
            // The alert queue's own failures are not the restore's concern.
            store::CloudAlertQueueStore::shared().enqueue("safe_restore", severity, title, message,
                                                          shared::Uuid::random().string());
        };
        // The settings of whichever app build owns the runtime.
        c.settingsStore = &store::QuillmarUserSettingsStore::shared();
        c.debugSettingsStore = &store::QuillmarUserSettingsStore::debug();
        c.debugRuntimeOwnsHardware = [] {
            return RuntimeOwnershipGate::shared().snapshot().channel == QuillmarRuntimeChannel::debug;
        };
        // A debug app that stopped renewing its lease hands the hardware back before the tick
        // does anything else with it.
        c.expireDebugLeaseIfNeeded = [](PolicyEngine& engine) {
            return RuntimeOwnershipGate::shared().expireDebugIfNeeded(engine.now(), [&engine] {
                engine.invalidateAppLeaseForRuntimeTransition();
                return engine.resetToVanilla("debug runtime heartbeat expired", true, true);
            });
        };
        c.chargeApplyState = [] {
            auto applied = hardware::ChargeLimiter::shared().lastApplyWithGeneration();
            return std::pair<std::uint64_t, nlohmann::json>(applied.generation, std::move(applied.record));
        };
        // Leaked on purpose: the engine lives as long as the process and its timer must never
        // fire into a destroyed object during static destruction.
        return new PolicyEngine(std::make_unique<platform::SerialQueue>(kConfigQueueLabel),
                                std::make_unique<platform::SerialQueue>(kRuntimeControlQueueLabel), std::move(c));
    }();
    return *engine;
}

void PolicyEngine::print(const std::string& message) const {
    collaborators_.console->log("PolicyEngine", message);
}

void PolicyEngine::start() {
    print("Starting background control loop...");
    timer_ =
        std::make_unique<platform::RepeatingTimer>(*runtimeControlQueue_, std::chrono::seconds(1), [this] { tick(); });
    timer_->start(platform::Clock::Duration::zero());
}

PolicyEngine::PolicySnapshot PolicyEngine::takeSnapshot() {
    return configQueue_->sync([&] { return config_; });
}

bool PolicyEngine::updateConfiguration(const std::function<void(PolicySnapshot&)>& change) {
    if (isShuttingDown()) return false;
    configQueue_->sync([&] { change(config_); });
    return true;
}

void PolicyEngine::setBatteryPolicyForTesting(bool enabled, int limit, bool chargeProtector, int /*drop*/, bool heat,
                                              double maxTemp, bool safetyDrain) {
    configQueue_->sync([&] {
        config_.isBatteryLimitEnabled = enabled;
        config_.targetChargeLimit = limit;
        config_.chargeProtectorEnabled = chargeProtector;
        config_.chargeProtectorDropPercent = 5;
        config_.heatProtectionEnabled = heat;
        config_.maxBatteryTemp = maxTemp;
        config_.safetyDrainEnabled = safetyDrain;
        config_.safetyDrainTargetPercent.reset();
        safetyDrainAutoAboveTargetSince_.reset();
        isSafetyDrainActivelyBlocking_ = false;
        oneTimeFullChargeRestoreConfig_.reset();
        fallback_ = {};
        lowBatteryVanillaActive_ = false;
        lastExternalPowerSeenAt_.reset();
        ++config_.batteryPolicyEpoch;
    });
    // A runtime-queue flag; the self-test calls this between ticks, never during one.
    runtime_.isHeatProtectionActive = false;
}

void PolicyEngine::setChargeProtectorStateForTesting(bool armed, bool dropping,
                                                     std::optional<platform::Clock::WallTime> startedAt) {
    configQueue_->sync([&] {
        chargeProtectorArmedAtTarget_ = armed;
        isChargeProtectorDropping_ = dropping;
        chargeProtectorDropStartedAt_ = startedAt;
    });
}

void PolicyEngine::setSystemSleepPolicyForTesting(bool enabled, int cutoff) {
    configQueue_->sync([&] {
        config_.systemSleepDisabledByQuillmar = enabled;
        config_.systemSleepUserIntent = enabled;
        config_.sleepBatteryCutoffPercent = normalizedSleepBatteryCutoff(cutoff);
        lastExternalPowerSeenAt_.reset();
    });
}

PolicyEngine::BatteryRuntimeState PolicyEngine::batteryRuntimeState() {
    return configQueue_->sync([&] {
        return BatteryRuntimeState{isChargeProtectorDropping_, chargeProtectorArmedAtTarget_,
                                   chargeProtectorDropStartedAt_, lowBatteryVanillaActive_, lastExternalPowerSeenAt_};
    });
}

PolicyEngine::FallbackState PolicyEngine::fallbackState() {
    return configQueue_->sync([&] { return fallback_; });
}

bool PolicyEngine::hasValidAppLease() {
    const auto at = now();
    return configQueue_->sync([&] {
        const double age = std::chrono::duration<double>(at - lastAppHeartbeat_).count();
        return age >= 0 && age <= appLeaseTimeout_;  // a heartbeat exactly at the timeout still holds
    });
}

void PolicyEngine::setLastAppHeartbeat(platform::Clock::WallTime at) {
    configQueue_->sync([&] { lastAppHeartbeat_ = at; });
}

}  // namespace quillmar::policy
