#pragma once

#include <memory>

#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/hardware/PowerSourceMonitor.h"
#include "daemon/hardware/ProcessSignaling.h"
#include "daemon/hardware/SystemMonitor.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/LogDatabase.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "daemon/wiring/AlertQueueRestoreAlerts.h"
#include "daemon/wiring/CoreLocations.h"
#include "daemon/wiring/GateDebugRuntimeOwnership.h"
#include "daemon/wiring/LimiterChargeControl.h"
#include "daemon/wiring/Machine.h"
#include "daemon/wiring/MachineReadings.h"
#include "daemon/wiring/RememberedPowerSources.h"
#include "daemon/wiring/RequestRate.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SerialQueue.h"
#include "platform/session/ConsoleUser.h"

namespace quillmar::wiring {

// The daemon's objects below the socket: its stores, its hardware and its policy, each built
// once and handed the others it works with. `quillmar-node` builds one over the machine and
// the files below its host root; the self-test builds its own over its sandbox, with its files
// in its private folder. Nothing starts here: the policy tick starts when the owner says so.
class CoreGraph {
public:
    // Whether the charge limiter looks again two seconds after a write, in case the system's
    // optimised charging turned charging back on behind it.
    enum class ChargeReadback { delayed, none };

    struct Options {
        platform::HostRoot hostRoot;
        CoreLocations locations;
        Machine machine;
        // The charge limiter's helpers: the battery tool and the commands around it run through
        // `helperRunner` as the user `consoleUser` names, and the tool's workers are found and
        // signalled through `helperProcesses`.
        std::shared_ptr<platform::ProcessRunner> helperRunner;
        std::shared_ptr<platform::ConsoleUser> consoleUser;
        std::shared_ptr<hardware::ProcessSignaling> helperProcesses;
        // The socket's request rate, which the interlocks weigh.
        RequestRate& requestRate;
        ChargeReadback chargeReadback = ChargeReadback::delayed;
        const platform::Clock& clock = platform::SystemClock::shared();
        const platform::ConsoleLog& console = platform::ConsoleLog::standard();
    };

    explicit CoreGraph(Options options);
    ~CoreGraph();
    CoreGraph(const CoreGraph&) = delete;
    CoreGraph& operator=(const CoreGraph&) = delete;

    const platform::HostRoot& hostRoot() const { return hostRoot_; }
    const CoreLocations& locations() const { return locations_; }

    store::LogDatabase& eventLog() { return eventLog_; }
    policy::PolicyEventLog& policyEventLog() { return policyEventLog_; }
    store::CloudAlertQueueStore& alertQueue() { return alertQueue_; }
    store::QuillmarUserSettingsStore& userSettings() { return userSettings_; }
    store::QuillmarUserSettingsStore& debugUserSettings() { return debugUserSettings_; }

    hardware::MachineSensors& sensors() { return sensors_; }
    hardware::NativeSMC& smc() { return smc_; }
    hardware::BackendHardwareProfile& hardwareProfile() { return profile_; }
    hardware::PowerSourceMonitor& powerSources() { return powerMonitor_; }
    // What the machine's readings keep for the socket, which must not wait on the machine.
    MachineReadings& readings() { return readings_; }
    hardware::SystemMonitor& systemMonitor() { return systemMonitor_; }
    hardware::ChargeLimiter& chargeLimiter() { return limiter_; }
    policy::ChargeControl& chargeControl() { return charge_; }

    policy::RuntimeOwnershipGate& ownershipGate() { return gate_; }
    policy::CollisionArbitrator& arbitrator() { return arbitrator_; }
    policy::DeadManSwitch& deadManSwitch() { return deadManSwitch_; }
    policy::PolicyEngine& engine() { return engine_; }

private:
    hardware::ChargeLimiterEnvironment limiterEnvironment(const Options& options);
    policy::PolicyEngine::Collaborators engineCollaborators(const Options& options);

    const platform::HostRoot hostRoot_;
    const CoreLocations locations_;

    store::LogDatabase eventLog_;
    policy::LogDatabasePolicyEventLog policyEventLog_{eventLog_};
    store::CloudAlertQueueStore alertQueue_;
    store::QuillmarUserSettingsStore userSettings_;
    store::QuillmarUserSettingsStore debugUserSettings_;

    hardware::MachineSensors& sensors_;
    hardware::NativeSMC smc_;
    hardware::BackendHardwareProfile profile_;
    RememberedPowerSources powerSources_;
    hardware::PowerSourceMonitor powerMonitor_;
    hardware::PowerSourceMonitor rememberedPowerMonitor_;
    hardware::SystemMonitor systemMonitor_;
    MachineReadings readings_;
    // Declared before the limiter, so it outlives every check the limiter scheduled on it.
    std::unique_ptr<platform::SerialQueue> limiterUtilityQueue_;
    hardware::ChargeLimiter limiter_;
    LimiterChargeControl charge_{limiter_};

    policy::RuntimeOwnershipGate gate_;
    GateDebugRuntimeOwnership ownership_{gate_};
    AlertQueueRestoreAlerts restoreAlerts_{alertQueue_};
    policy::CollisionArbitrator arbitrator_;
    policy::DeadManSwitch deadManSwitch_;
    policy::PolicyEngine engine_;
};

}  // namespace quillmar::wiring
