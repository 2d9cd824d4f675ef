#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "daemon/policy/BatteryConfigUpdate.h"
#include "daemon/policy/BatteryPolicyRestoreConfig.h"
#include "daemon/policy/BatteryRuntimeState.h"
#include "daemon/policy/ChargeProtectorState.h"
#include "daemon/policy/ConfigurationUpdateError.h"
#include "daemon/policy/FallbackState.h"
#include "daemon/policy/FanConfigUpdate.h"
#include "daemon/policy/PolicySnapshot.h"
#include "daemon/policy/PolicyTickState.h"
#include "daemon/policy/RuntimeRestoreState.h"
#include "daemon/policy/SleepPreventionUpdate.h"
#include "daemon/policy/SleepRuntimeApplyOutcome.h"
#include "daemon/policy/VanillaResetOptions.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::platform {
class RepeatingTimer;
}

namespace quillmar::store {
class QuillmarUserSettingsLoadResult;
class QuillmarUserSettingsStore;
}  // namespace quillmar::store

namespace quillmar::policy {

class AppLease;
class BatteryPolicy;
class ChargeControl;
class CollisionArbitrator;
class ConfiguredPolicy;
class DeadManSwitch;
class DebugRuntimeOwnership;
class FanHardware;
class FanPolicy;
class InterlockEngine;
class PassAnsweredCharge;
struct InterlockContext;
struct InterlockDecision;
class PolicyEventLog;
class PowerReadings;
class RestoreAlertSink;
class SensorSource;
class SettingsPersistence;
class SleepControl;
class SleepPolicy;
class SystemReadings;
class VanillaRestore;

// The daemon's single control object: the one-second safety tick that drives fans and
// charging while the app's lease holds and otherwise returns the hardware to the system's
// defaults, and the operations of the socket, the start-up and the shutdown. The policy
// itself lives in owned parts (fan and battery policy, sleep prevention, the app lease, the
// settings on disk); the engine runs them from the tick and composes the changes that span
// several of them. The tick and every operation that drives the hardware run on the
// runtime-control queue; the configured policy and the parts' state live behind the
// configuration queue. The socket answers elsewhere: it changes the stored policy through the
// `store…` and `prepare…` operations, which never wait on the hardware, and hands the hardware
// part to the runtime-control queue.
// Lock order: runtime-control queue, then configuration queue, never the reverse.
class PolicyEngine {
public:
    static constexpr const char* kConfigQueueLabel = "com.quillmar.policyengine.config";
    static constexpr const char* kRuntimeControlQueueLabel = "com.quillmar.policyengine.runtime-control";
    static constexpr const char* kBatteryLaneLabel = "com.quillmar.battery-lane";

    using PolicySnapshot = policy::PolicySnapshot;
    using SmartTargetConfig = policy::SmartTargetConfig;
    using SurvivalThrottlingConfig = policy::SurvivalThrottlingConfig;

    // Everything outside the engine it reads or drives. The readings and controls are
    // required, so an engine cannot be built with one missing. Without a settings store
    // nothing is persisted and a reload reports that there is none.
    struct Collaborators {
        CollisionArbitrator& arbitrator;
        DeadManSwitch& deadManSwitch;
        PolicyEventLog& eventLog;
        SensorSource& sensors;
        FanHardware& fans;
        PowerReadings& power;
        SystemReadings& system;
        SleepControl& sleep;
        ChargeControl& charge;
        RestoreAlertSink& alerts;
        DebugRuntimeOwnership& ownership;
        // The production and the debug channel's settings; the debug one is used while the
        // debug app owns the runtime.
        store::QuillmarUserSettingsStore* settingsStore = nullptr;
        store::QuillmarUserSettingsStore* debugSettingsStore = nullptr;
        const InterlockEngine* interlocks = nullptr;  // the shared rule set when null
        const platform::Clock* clock = &platform::SystemClock::shared();
        const platform::ConsoleLog* console = &platform::ConsoleLog::standard();
        // Called by every tick once it has read the machine, on the runtime-control queue: the
        // composition keeps there what the socket's read commands answer from.
        std::function<void()> afterTickReadings = {};
        // Where the battery passes run (a change's and the tick's own), so that the tick never
        // waits for the battery tool; without one they run on the runtime-control queue, in
        // turn with the tick.
        std::shared_ptr<platform::DispatchQueue> batteryLane = {};
    };

    // A self-test's battery policy, set as a whole.
    struct BatteryPolicyForTesting {
        bool enabled = false;
        int limit = 80;
        bool chargeProtector = false;
        bool heat = false;
        double maxTemp = 35.0;
        bool safetyDrain = false;
    };

    // Whether an operation's hardware step runs at once, on the caller's queue (the
    // runtime-control queue), or is queued there for later (the socket's caller, which must
    // not wait on the hardware).
    enum class HardwareStep { now, queued };

    // A return to defaults asked for by a caller that cannot wait on the hardware: the policy
    // is off in memory from `prepareResetToVanilla` on; `completeResetToVanilla` does the
    // hardware part later on the runtime-control queue.
    struct ResetTicket {
        std::string reason;
        VanillaResetOptions options;
        std::uint64_t sequence = 0;
        // Keeps a fan unlock that waits on the hardware from holding the return up.
        std::shared_ptr<void> handBack;
    };

    // The stored half of a one-time full charge.
    struct FullChargeRequest {
        std::optional<ConfigurationUpdateError> error;
        int restoreLimit = 0;
    };

    // What the tick and its parts hold on the runtime-control queue; read it there, or while
    // nothing else runs, as in a test.
    struct RuntimeState {
        std::uint64_t tickCount = 0;
        bool lastFanPolicyEnabled = false;
        bool isHeatProtectionActive = false;
    };

    // Loads the stored user settings into memory; nothing reaches the hardware yet.
    PolicyEngine(std::unique_ptr<platform::DispatchQueue> configQueue,
                 std::unique_ptr<platform::DispatchQueue> runtimeControlQueue, Collaborators collaborators);
    ~PolicyEngine();
    PolicyEngine(const PolicyEngine&) = delete;
    PolicyEngine& operator=(const PolicyEngine&) = delete;

    // --- The tick.
    // Starts the one-second tick; the first tick runs at once.
    void start();
    // One policy pass, on the runtime-control queue; the timer calls it, and so can a test.
    void tick();
    RuntimeState runtimeState() const;
    platform::DispatchQueue& runtimeControlQueue() { return *runtimeControlQueue_; }
    // The engine's clock's uptime, which leases count on.
    platform::Clock::Duration uptime() const { return collaborators_.clock->uptime(); }

    // --- Returns to the system's defaults.
    // Switches the policies off in memory and returns fans, charging and sleep to the
    // system's defaults; true when all were verified.
    bool resetToVanilla(const std::string& reason, const VanillaResetOptions& options);
    // The two halves of it. `prepare…` runs anywhere and touches no hardware. `complete…` runs
    // on the runtime-control queue; when a return that began after the ticket was issued has
    // already finished, it answers with that one's result instead of driving the hardware again.
    ResetTicket prepareResetToVanilla(const std::string& reason, const VanillaResetOptions& options);
    bool completeResetToVanilla(ResetTicket ticket);
    // Loads the stored settings and holds the hardware at defaults until an authenticated
    // heartbeat re-applies them.
    void prepareForDaemonStartup();
    // True when the tick must end because the hardware is held at defaults for a low battery;
    // the tick's own step, open for the self-test.
    bool enforceLowBatteryVanillaIfNeeded(const PolicySnapshot& config, bool externalPowerConnected,
                                          platform::Clock::WallTime at);

    // Once shutdown has begun no tick or other mutating operation runs any more, so nothing
    // can take a fan back to manual after the final restore.
    void beginShutdown() { shutdownStarted_.store(true); }
    bool isShuttingDown() const { return shutdownStarted_.load(); }

    // --- The app lease and the socket's operations. Whatever the app sends renews its lease;
    // the changes are refused once shutdown has begun (false, an error, or an outcome with
    // applied false).
    // A restore the heartbeat makes due runs at once, or (queued) later on the runtime-control
    // queue, one at a time.
    bool recordAppHeartbeat(HardwareStep restore = HardwareStep::now);
    // Allowed during shutdown too: ending the lease only hands more back to the system.
    void invalidateAppLeaseForRuntimeTransition();
    bool recordDirectFanOverrideForLease();
    bool clearDirectFanOverrideForLease();
    bool hasValidAppLease();
    // The changes below are in force once made; an error with `inForce` says that the settings
    // file could not be written, so they will not survive a restart.
    // A configuration that drives the fans no more hands them back, at once or queued.
    std::optional<ConfigurationUpdateError> updateFanConfig(const FanConfigUpdate& update,
                                                            HardwareStep handBack = HardwareStep::now);
    std::optional<ConfigurationUpdateError> updatePrimaryFanCurve(const fancurve::FanCurveSettings& curve);
    // Out-of-range values are refused whole: nothing is stored, persisted or applied.
    std::optional<ConfigurationUpdateError> updateBatteryConfig(const BatteryConfigUpdate& update);
    // Its two halves: the change checked, in force in memory and saved, without a wait on the
    // hardware; then, on the runtime-control queue, one battery pass for whatever is stored by
    // then, unless one has run since the last change (so that many changes in a row cost one
    // pass in flight, and the latest wins).
    std::optional<ConfigurationUpdateError> storeBatteryConfig(const BatteryConfigUpdate& update);
    void applyBatteryConfig();
    // Queues the battery pass of a stored change on the battery lane. One pass waits at a time
    // and serves whatever is stored when it runs, so that changes in a row coalesce into the
    // newest; one a tick has served already does nothing.
    void queueBatteryPass();
    std::optional<ConfigurationUpdateError> requestOneTimeFullCharge(std::optional<int> restoreLimit);
    // Its two halves: the request stored, then (runtime-control queue) charging handed to the
    // system and the request recorded.
    FullChargeRequest storeOneTimeFullCharge(std::optional<int> restoreLimit);
    void startOneTimeFullCharge(int restoreLimit);
    void updateSmartTargetConfig(const SmartTargetConfig& config);
    void updateSurvivalThrottlingConfig(const SurvivalThrottlingConfig& config);
    SleepRuntimeApplyOutcome updateSystemSleepDisabled(const SleepPreventionUpdate& update);
    // The "quillmar_power_policy_state.v1" dictionary; changes nothing.
    nlohmann::json powerPolicyState();
    // The reply of the settings reload; with applyRuntime the settings also go to the hardware.
    nlohmann::json reloadPersistedUserSettings(bool applyRuntime, const std::string& reason);
    // Writes the configured settings to the store in use now.
    void persistUserSettings(const std::string& reason);

    // --- State, read in one step each.
    PolicySnapshot takeSnapshot();
    FallbackState fallbackState();
    RuntimeRestoreState runtimeRestoreState();
    BatteryRuntimeState batteryRuntimeState();
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullChargeRestoreConfig();
    // One battery pass from `snapshot`, as the tick runs it.
    void manageBattery(const PolicySnapshot& snapshot);
    // Notes external power when connected; true within 300 s of the last sighting.
    bool updateExternalPowerGrace(bool externalPowerConnected, platform::Clock::WallTime at);

    // --- Test hooks (in-process only), each taking the configuration queue.
    // Changes the configured policy; refused (false) once shutdown has begun.
    bool updateConfiguration(const std::function<void(PolicySnapshot&)>& change);
    void setLastAppHeartbeat(platform::Clock::WallTime at);
    void setBatteryPolicyForTesting(const BatteryPolicyForTesting& policy);
    void setChargeProtectorStateForTesting(const ChargeProtectorState& state);
    void setSystemSleepPolicyForTesting(bool enabled, int cutoff);
    // Stands in for a one-time full charge request.
    void setOneTimeFullChargeRestoreConfigForTesting(std::optional<BatteryPolicyRestoreConfig> config);

private:
    struct TickReadings;

    // Renews the lease and records whether the app drives the fans directly.
    bool markDirectFanOverrideForLease(bool active);

    // The tick's steps.
    void tickSystemEvidence();
    void tickLocalModelLoad(double cpuTemp);
    // True when the decision returned the hardware to defaults (the tick then ends, so the
    // snapshot taken before it cannot drive the fans again).
    bool applyInterlockIfNeeded(const TickReadings& readings, const PolicySnapshot& config);
    InterlockContext interlockContext(const TickReadings& readings, const PolicySnapshot& config);
    bool actOnInterlock(const InterlockDecision& decision, const InterlockContext& context);
    // Returns the hardware to defaults when anything is still under the engine's control.
    void resetToVanillaIfNeeded(const std::string& reason);

    // With the settings' reload turn held.
    store::QuillmarUserSettingsLoadResult loadPersistedUserSettings(const std::string& reason, bool markLeaseAlive);
    std::optional<nlohmann::json> holdRuntimeRestoreForLowBattery(const PolicySnapshot& config,
                                                                  const std::string& reason,
                                                                  const std::string& signature,
                                                                  platform::Clock::WallTime at);
    // Where a restore's battery step runs: here (its caller waits for the battery tool and
    // hears the outcome), or on the battery lane when there is one (a restore that runs in turn
    // with the tick, whose fans must not wait for the tool; the lane settles the restore).
    enum class BatteryStep { inPlace, onBatteryLane };
    // Whether a reload waits for a change that is being saved (a reload someone asked for), or
    // leaves its restore due for the next heartbeat or tick (one they started, which no one waits on).
    enum class ChangeWait { wait, orLeaveDue };
    nlohmann::json reloadPersistedUserSettings(bool applyRuntime, const std::string& reason, BatteryStep battery,
                                               ChangeWait wait);
    void reapplyRestoredSettings(nlohmann::json& reply, const std::string& reason, const std::string& signature,
                                 platform::Clock::WallTime at, BatteryStep battery);
    // What a restore applied (SettingsPersistence::RuntimeApply), and a restore's battery step
    // waiting on the battery lane.
    struct RestoreOutcome;
    struct RestoreBatteryStep;
    // The battery part of a restore, with `batteryPassLock_` held.
    void applyRestoredBatteryLocked(const PolicySnapshot& config, bool hasBattery, RestoreOutcome& outcome);
    // Settles a restore: done, or due again at a later heartbeat. `resetsBefore`: a return to
    // defaults asked for since then means it is not done.
    void finishRuntimeRestore(const RestoreOutcome& outcome, const std::string& reason, const std::string& signature,
                              platform::Clock::WallTime at, std::optional<std::uint64_t> resetsBefore = std::nullopt);
    platform::Clock::WallTime now() const { return collaborators_.clock->now(); }
    void print(const std::string& message) const;
    // Runs a battery pass from the tick or a change and notes which configuration it served.
    void manageBatteryFor(const PolicySnapshot& snapshot);
    // The same with `batteryPassLock_` held.
    void manageBatteryLocked(const PolicySnapshot& snapshot);
    // The tick's own battery pass, on the battery lane when there is one.
    void runPeriodicBatteryPass(const PolicySnapshot& config);
    // An interlock's charge step (block or allow charging), on the battery lane when there is
    // one: the battery tool it runs, or a pass it waits behind, never holds up the tick's fans.
    void runInterlockChargeStep(std::function<void()> step);
    // Queues the persisted restore a heartbeat made due, unless one is queued already.
    void queuePersistedRestore(const std::string& reason);

    std::unique_ptr<platform::DispatchQueue> configQueue_;
    std::unique_ptr<platform::DispatchQueue> runtimeControlQueue_;
    Collaborators collaborators_;
    std::unique_ptr<ConfiguredPolicy> configured_;
    std::unique_ptr<AppLease> lease_;
    std::unique_ptr<SettingsPersistence> settings_;
    // The limiter as the battery passes drive it: its record names the stored policy it answers.
    std::unique_ptr<PassAnsweredCharge> charge_;
    std::unique_ptr<FanPolicy> fans_;
    std::unique_ptr<BatteryPolicy> battery_;
    std::unique_ptr<SleepPolicy> sleep_;
    std::unique_ptr<VanillaRestore> vanilla_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::atomic<bool> shutdownStarted_{false};
    std::atomic<bool> restoreQueued_{false};
    // Returns to defaults asked for so far.
    std::atomic<std::uint64_t> resetsRequested_{0};
    // On the runtime-control queue.
    PolicyTickState tick_;
    // A local-model scan fell due while no lease held: the next tick with one scans at once.
    bool localModelScanOwed_ = false;  // runtime-control queue
    // The returns to defaults the last finished one covered, and its result.
    std::uint64_t resetsCovered_ = 0;
    bool lastResetVerified_ = false;
    // On the configuration queue: sleep was kept from the system when a return cleared the
    // setting, and no verified return has released it since.
    bool sleepReleaseOwed_ = false;
    // Held by each battery pass, wherever it runs, and by a return to defaults: one pass at a
    // time, none between a return's reads and writes. A tick without a lane only tries it: while
    // another pass runs (which serves the newest configuration anyway) the tick's is skipped.
    std::recursive_mutex batteryPassLock_;
    std::atomic<bool> batteryPassQueued_{false};
    // From the tick's queueing of its battery pass on the lane until that pass has ended.
    std::atomic<bool> periodicBatteryPassPending_{false};
    // Battery passes carried out so far, wherever they ran.
    std::atomic<std::uint64_t> batteryPassesDone_{0};
    // The newest restore's battery step not yet run, and whether one is queued on the lane.
    std::mutex restoreStepLock_;
    std::shared_ptr<RestoreBatteryStep> restoreStep_;
    bool restoreStepQueued_ = false;
    // The newest interlock charge step not yet run, and whether one is queued on the lane.
    std::mutex interlockStepLock_;
    std::function<void()> interlockStep_;
    bool interlockStepQueued_ = false;
    // Under `batteryPassLock_`: the battery configuration (by epoch) the last pass served.
    std::optional<std::int64_t> appliedBatteryEpoch_;
};

}  // namespace quillmar::policy
