#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/SensorReading.h"
#include "daemon/policy/BatteryConfigUpdate.h"
#include "daemon/policy/BatteryPolicyRestoreConfig.h"
#include "daemon/policy/ChargeApplyOutcome.h"
#include "daemon/policy/ChargeProtectorState.h"
#include "daemon/policy/ConfigurationUpdateError.h"
#include "daemon/policy/SafetyDrain.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::policy {

class ChargeControl;
class ConfiguredPolicy;
class FanPolicy;
class PolicyEventLog;
class PowerReadings;
class SensorSource;
class SettingsPersistence;
struct PolicySnapshot;

// The user's battery policy: the charge limit, the charge protector's drop band, the safety
// drain, heat protection and the one-time full charge. A pass runs every fifth tick under a
// valid lease and at once after a battery configuration change, on the runtime-control queue,
// where the heat-protection state lives; the protector's and the drain's state live behind the
// configuration queue, which a pass takes itself (so never call one from inside it).
class BatteryPolicy {
public:
    static constexpr double kChargeProtectorMaxHoldSeconds = 600.0;

    struct Collaborators {
        ConfiguredPolicy& configured;
        SettingsPersistence& persistence;
        FanPolicy& fans;
        // Where the fan policy lives: a pass on the battery lane queues its fan steps there.
        platform::DispatchQueue& fanQueue;
        // The battery lane, if there is one.
        const platform::DispatchQueue* batteryLane;
        ChargeControl& charge;
        PowerReadings& power;
        SensorSource& sensors;
        PolicyEventLog& eventLog;
        const platform::Clock& clock;
        const platform::ConsoleLog& console;
    };

    // The state besides the configured policy that decides the power-only state.
    struct PowerOnlyFacts {
        bool oneTimeFullChargeActive = false;
        bool safetyDrainBlocking = false;
        bool heatProtectionActive = false;
        bool chargeProtectorDropping = false;
    };

    // A battery configuration change checked whole: the error that refuses it, or the fixed
    // safety-drain target it sets (absent: the automatic one) when it sets one at all.
    struct CheckedUpdate {
        std::optional<ConfigurationUpdateError> error;
        std::optional<std::optional<int>> safetyDrainTarget;
    };

    explicit BatteryPolicy(Collaborators collaborators);

    void manage(const PolicySnapshot& snapshot);

    // "temporary_full_charge", "safety_drain_active", "charging_to_target", "unmanaged", …
    std::string powerOnlyState(const PolicySnapshot& snapshot, int level, bool oneTimeFullChargeActive);
    static std::string powerOnlyState(const PolicySnapshot& snapshot, int level, const PowerOnlyFacts& facts);
    // Mean of the "Battery" readings; absent without one (never a made-up cool battery).
    static std::optional<double> batteryTemperature(const std::vector<hardware::SensorReading>& readings);

    // Out-of-range values refuse the whole update, before anything changes.
    static CheckedUpdate check(const BatteryConfigUpdate& update);
    // A charge limit the settings file keeps as it is: 50…100 %.
    static bool isChargeLimit(int percent);
    // A limit a one-time full charge may be asked to return to: 1…100 % (kept to 50…95 after).
    static bool isRestoreLimitRequest(int percent);
    // The policy a one-time full charge requested at `at` returns to: the one configured now,
    // or the one a charge already running keeps, at `requestedLimit` kept to 50…95 %.
    static BatteryPolicyRestoreConfig fullChargeRestore(const PolicySnapshot& config,
                                                        const std::optional<BatteryPolicyRestoreConfig>& running,
                                                        int requestedLimit, platform::Clock::WallTime at);
    // Applies a checked update to the configured policy and starts a new battery epoch.
    static void applyLocked(const BatteryConfigUpdate& update, const std::optional<std::optional<int>>& drainTarget,
                            PolicySnapshot& config);

    // Set by the passes, read by the tick.
    bool heatProtectionActive() const { return heatProtectionActive_.load(); }
    void setHeatProtectionActive(bool active) { heatProtectionActive_.store(active); }

    // Only on the configuration queue.
    const ChargeProtectorState& chargeProtectorLocked() const { return protector_; }
    void setChargeProtectorLocked(const ChargeProtectorState& state) { protector_ = state; }
    // Disarms the protector and ends its hold; the time the hold began stays.
    void releaseChargeProtectorLocked();
    void resetChargeProtectorLocked() { protector_ = ChargeProtectorState{}; }
    const SafetyDrain& safetyDrainLocked() const { return drain_; }
    void resetSafetyDrainLocked() { drain_.reset(); }
    // Whether the safety drain should block input now; takes the configuration queue.
    bool shouldActivateSafetyDrain(const PolicySnapshot& config, int level, platform::Clock::WallTime at);

private:
    // Runs a step of the fan policy: queued on the fan policy's queue, in turn with the tick,
    // when the pass runs on the battery lane; else at once (the tick's pass, or a caller's).
    void onFanQueue(std::function<void()> step);

    // What one pass read before it decided.
    struct Reading {
        std::optional<int> level;
        std::optional<double> temperature;
        bool force = false;  // a battery at 10 % or less: every limiter call is carried out in full
    };
    struct Decision {
        std::string policyId;
        std::string trigger;
        std::string action;
        std::string resultState;
        std::string summary;
    };

    bool isCurrent(const PolicySnapshot& snapshot);
    bool batteryIsPresent();
    bool handleOneTimeFullChargeIfNeeded();
    void restorePolicyAfterFullCharge(const BatteryPolicyRestoreConfig& restore);
    void updateHeatProtection(const PolicySnapshot& config, const Reading& reading);
    void recordHeatProtectionEnded(const PolicySnapshot& config, const std::string& reason, bool disabled);
    void blockChargingForHeat(const PolicySnapshot& config, const Reading& reading);
    bool runSafetyDrain(const PolicySnapshot& config, const Reading& reading);
    void cutOffChargeProtectorForLowBattery(const PolicySnapshot& config, const Reading& reading);
    void runChargeProtector(const PolicySnapshot& config, const Reading& reading);
    void setChargeProtector(const ChargeProtectorState& state);
    // A decision that wrote nothing of its own ("engaged", "target_reached").
    void record(const PolicySnapshot& config, const Reading& reading, const Decision& decision);
    // A decision the charge limiter has just carried out, logged with what the write came to
    // (the decision's own result state is not used).
    void recordWrite(const PolicySnapshot& config, const Reading& reading, const Decision& decision);
    struct Write {
        ChargeApplyOutcome outcome;
        nlohmann::json applyRecord;
    };
    Write lastWrite();
    void log(const PolicySnapshot& config, const Reading& reading, const Decision& decision, const Write* write);
    void print(const std::string& message) const;

    Collaborators collaborators_;

    // On the configuration queue.
    ChargeProtectorState protector_;
    SafetyDrain drain_;

    // On the runtime-control queue.
    std::atomic<bool> heatProtectionActive_{false};
    bool batteryUnavailableLogged_ = false;
    // Since the hardware last told whether there is a battery, the pass has said once that it
    // could not be told.
    bool batteryUnknownLogged_ = false;
    // The limit the plain charge-limit decision last logged with what its write came to, while
    // every pass since has taken it: a standing limit is carried out each pass but logged once,
    // not every few seconds, and again only when the hardware's answer changes.
    struct LoggedLimit {
        int limit = 0;
        ChargeApplyOutcome outcome;
        friend bool operator==(const LoggedLimit&, const LoggedLimit&) = default;
    };
    std::optional<LoggedLimit> loggedStandardLimit_;
};

}  // namespace quillmar::policy
