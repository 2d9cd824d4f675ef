#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/ProcessActivities.h"
#include "Quillmar/ControlCore/RuntimeLifecycle.h"
#include "Quillmar/ControlCore/SleepDaemonBookkeeping.h"
#include "Quillmar/ControlCore/SleepRuntimeApplyResult.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::controlcore {

// Turns the user's sleep intents, the battery and the hardware into runtime state: the daemon
// disables system sleep, and only once it has confirmed that exact configuration does the
// app switch its own keep-awake runtime on. Main queue, unless a comment says otherwise.
//
// The power sources are read on a queue of their own (they may ask the simulator or run
// `pmset`), never on the main queue: each reconcile asks for a fresh reading and works with
// the latest one; a reading that changes something reconciles again when it arrives, and one
// that says what the last said stays on the power queue (the monitor's reconcile asks once a
// second). Until the first reading is in, a reconcile waits for it.
class SleepRuntime {
public:
    using Duration = platform::Clock::Duration;
    using ApplyCompletion = std::function<void(const SleepRuntimeApplyResult&)>;
    // The reason the monitoring loop gives its reconcile, once a second.
    static constexpr const char* kMonitorReason = "monitor";

    struct Collaborators {
        platform::DispatchQueue& mainQueue;    // its clock is the runtime's clock
        platform::DispatchQueue& daemonQueue;  // the "set_system_sleep_disabled" exchanges
        platform::DispatchQueue& powerQueue;   // the power source reads
        DaemonClient& daemon;
        const HardwareCapabilityStore& capabilities;
        PowerSourceMonitor& power;
        KeepAwakeRuntime& keepAwake;
        ProcessActivities& processActivities;
        const AppConsole& console;
    };

    SleepRuntime(Collaborators collaborators, SleepState& sleep, const RuntimeLifecycle& lifecycle);
    ~SleepRuntime();

    SleepRuntime(const SleepRuntime&) = delete;
    SleepRuntime& operator=(const SleepRuntime&) = delete;

    // Any thread: off the main queue the call moves there.
    void reconcileSleepRuntime(const std::string& reason);
    // Reconciles after a 0.1-second quiet period; a new call replaces the pending one.
    void scheduleSleepRuntimeReconcile(const std::string& reason);
    // The prevent-sleep toggle: records the intent, sends at once (superseding any send in
    // flight) and reports the daemon's verified answer on the main queue. Any thread.
    void applySleepPreventionUserRequest(bool enabled, ApplyCompletion completion);

    // The user's intents, as the sleep pages record them; the callers reconcile afterwards.
    void setSleepPreventionUserIntent(bool enabled, const std::string& reason);
    void setVirtualClamshellUserIntent(bool enabled, const std::string& reason);
    void setSafetyLockUserIntent(bool enabled, const std::string& reason);

    // A daemon that (re)appeared, or a reset, knows nothing of what was sent before.
    void forgetDaemonBookkeeping() { daemonSync_.forget(); }
    // Any thread.
    void endAppNapActivity();

    const SleepDaemonBookkeeping& daemonBookkeeping() const { return daemonSync_; }
    bool sleepLowBatteryVanillaActive() const { return sleepLowBatteryVanillaActive_; }
    bool virtualClamshellLowBatteryVanillaActive() const { return virtualClamshellLowBatteryVanillaActive_; }

    // The low-battery rule of one feature: withheld below cut-off − 1 until above cut-off + 1,
    // allowed while external power was seen recently. Updates `lowBatteryFlag`; returns
    // whether the feature is allowed.
    static bool lowBatteryAllows(bool recentExternalPower, std::optional<std::int64_t> batteryPercent,
                                 std::int64_t cutoff, bool& lowBatteryFlag);
    static std::string sleepConfigurationSignature(bool sleepDisabled, std::int64_t cutoff);

private:
    using Anchor = base::WeakAnchor<SleepRuntime>;

    // What the power sources said when last read.
    struct PowerReading {
        std::optional<bool> externalPower;
        std::optional<std::int64_t> battery;
        bool operator==(const PowerReading&) const = default;
    };
    // What one reconcile sees of the machine.
    struct Conditions {
        bool externalDisplay = false;
        std::optional<std::int64_t> battery;
        bool recentExternalPower = false;
    };
    // What the intents, withheld by the battery and the hardware, ask for.
    struct Targets {
        bool sleepPrevention = false;
        bool virtualClamshell = false;
        bool safetyLock = false;
        bool sleepDisableWanted = false;
    };
    // What is put in effect: only what the daemon confirmed.
    struct Effect {
        bool confirmed = false;
        bool sleepPrevention = false;
        bool virtualClamshell = false;
        bool safetyLock = false;
        bool keepAwake = false;
    };

    void reconcileOnMain(const std::string& reason);
    void requestPowerReading();
    static PowerReading readPower(PowerSourceMonitor& power);  // the power queue
    void takePowerReading(const PowerReading& reading);
    Conditions readConditions();
    Targets targetsFor(const Conditions& conditions);
    Effect effectOf(const Targets& targets, const std::string& signature) const;
    void publishEffect(const Effect& effect, const std::string& reason);
    void sendConfiguration(const std::string& signature, bool sleepDisableWanted);
    void handleReconcileAnswer(std::uint64_t generation, const std::string& signature, bool wanted,
                               const SleepRuntimeApplyResult& result);
    void driveKeepAwake(const Effect& effect);
    void driveDisplayAndLid(const Effect& effect, const Conditions& conditions);
    void printReconcile(const std::string& reason, const Conditions& conditions, const Effect& effect);

    void applyUserRequestOnMain(bool enabled, ApplyCompletion completion);
    void finishUserRequest(bool enabled, std::int64_t cutoff, std::uint64_t generation, const std::string& signature,
                           const SleepRuntimeApplyResult& result, const ApplyCompletion& completion);
    void takeLowBatteryState(const SleepRuntimeApplyResult& result);
    void recordVerifiedSleepRuntimeApply(const SleepRuntimeApplyResult& result, std::int64_t batteryCutoffPercent);
    void recordSleepDaemonApplyFailure(const std::string& signature);

    void setSleepPreventionRuntimeEnabled(bool enabled, const std::string& reason);
    void setVirtualClamshellRuntimeEnabled(bool enabled, const std::string& reason);
    void setSafetyLockRuntimeEnabled(bool enabled, const std::string& reason);
    // Sets a switch in effect, printing the change under `name`; nothing when it already holds.
    void setRuntimeSwitch(base::Published<bool>& inEffect, bool enabled, const std::string& reason,
                          std::string_view name);
    void updateAppNapSuppression(bool suppress);

    Duration uptime() const { return c_.mainQueue.clock().uptime(); }
    void print(const std::string& line) const { c_.console.print(line); }

    Collaborators c_;
    SleepState& sleep_;
    const RuntimeLifecycle& lifecycle_;

    SleepDaemonBookkeeping daemonSync_;
    // What the power queue shares with the main queue, under its mutex: whether a reading is out,
    // what the last one handed over said, and when external power was last seen (every reading
    // dates it, handed over or not, as the grace counts from the last look).
    struct PowerReads {
        std::mutex mutex;
        bool pending = false;
        std::optional<PowerReading> handedOver;
        std::optional<Duration> externalPowerSeenAt;  // uptime
    };

    std::optional<PowerReading> power_;
    std::shared_ptr<PowerReads> powerReads_ = std::make_shared<PowerReads>();
    std::string lastReconcileState_;                     // what the last reconcile line said, without its reason
    std::optional<std::string> reconcileAwaitingPower_;  // the reason of one that waits for the first reading
    bool sleepLowBatteryVanillaActive_ = false;
    bool virtualClamshellLowBatteryVanillaActive_ = false;
    std::shared_ptr<bool> sleepRuntimeReconcileWorkItem_;  // setting the flag cancels it
    std::mutex appNapActivityLock_;
    std::optional<ProcessActivities::Token> appNapActivity_;
    base::Subscription shieldRelease_;

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
