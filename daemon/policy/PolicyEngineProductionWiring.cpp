// The shared engine's production wiring: small adapters from the policy's readings and
// controls to the daemon's one hardware object of each kind, and the engine built on them.
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/hardware/PowerSourceMonitor.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/hardware/SystemMonitor.h"
#include "daemon/policy/ChargeControl.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/DebugRuntimeOwnership.h"
#include "daemon/policy/FanHardware.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/PowerReadings.h"
#include "daemon/policy/RestoreAlertSink.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/policy/SensorSource.h"
#include "daemon/policy/SleepControl.h"
#include "daemon/policy/SystemReadings.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/SerialQueue.h"
#include "platform/simlink/HwsimPowerSources.h"
#include "platform/sysinfo/ProcProcessTable.h"
#include "shared/LLM/LLMDetector.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::policy {
namespace {

using hardware::SMCHelper;

// Keeps no state of its own. Refreshing is a separate call from reading, so the engine decides
// when it happens, and the snapshot's time comes from the caller instead of a clock read here.
class HelperSensorSource final : public SensorSource {
public:
    void refresh() override { SMCHelper::shared().refreshAll(); }
    hardware::CPUSensorSnapshot cpuSnapshot(platform::Clock::WallTime now) override {
        return SMCHelper::shared().readCPUSensorSnapshot(now);
    }
    std::vector<hardware::SensorReading> readings() override { return SMCHelper::shared().readAllTemperatures(); }
};

// Draws on three sources: fan ranges, manual flags and targets come from NativeSMC, measured speed
// from SMCHelper, and the verdict on fan control from the hardware profile.
class MachineFanHardware final : public FanHardware {
public:
    platform::SMCFanRange readFanRange(int fanIndex) override {
        return hardware::NativeSMC::shared().readFanRange(fanIndex);
    }
    int readFanRPM(int fanIndex) override { return SMCHelper::shared().readFanRPM(fanIndex); }
    // Takes the highest target among the manual fans. With fan 0 manual at 2400 and fan 1
    // automatic the result is 2400. An unreadable manual flag counts as automatic and an
    // unreadable target as 0, so a result of 0 can mean either that no fan is manual or that no
    // target could be read.
    std::int64_t currentTargetRPM() override {
        auto& smc = hardware::NativeSMC::shared();
        std::int64_t highest = 0;
        // Limits the loop to fan indexes 0 and 1, and turns an unreadable count into no iterations
        // at all.
        const int count = std::clamp(smc.readFanCount().value_or(0), 0, 2);
        for (int fan = 0; fan < count; ++fan) {
            // Only a manual fan has a target of ours; an automatic one follows the system.
            if (smc.readFanManual(fan).value_or(false))
                highest = std::max<std::int64_t>(highest, smc.readFanTargetRPM(fan).value_or(0));
        }
        return highest;
    }
    // The caller supplies the fan count and whether the CPU sensor was verified; the profile
    // combines them with what it knows of the current device.
    bool supportsSafeFanControl(int fanCount, bool cpuSensorVerified) override {
        return hardware::BackendHardwareProfile::shared().supportsCurrentDeviceSafeFanControl(fanCount,
                                                                                              cpuSensorVerified);
    }
};

// The power source comes from the monitor, battery presence and level from the SMC helper, and the
// current from the battery's registry properties.
class MachinePowerReadings final : public PowerReadings {
public:
    hardware::BackendPowerSourceInfo powerSource() override { return hardware::PowerSourceMonitor::shared().read(); }
    bool hasBattery() override { return SMCHelper::shared().hasBattery(); }
    std::optional<int> batteryPercentage() override { return SMCHelper::shared().getBatteryPercentage(); }
    // An empty result means the current is unknown, which is different from a reading of 0.0, so
    // callers have to choose their own default.
    std::optional<double> batteryAmperage() override {
        // Built on the first call and reused by later ones; the language makes that first
        // construction thread-safe.
        static platform::HwsimPowerSources sources;
        const auto properties = sources.batteryRegistryProperties();
        // The order matters: the properties must exist before they are searched, and the key must
        // exist before its type is checked. A value that is not a number is treated like a missing
        // one.
        if (!properties || !properties->contains("Amperage") || !(*properties)["Amperage"].is_number()) {
            return std::nullopt;
        }
        // Converts milliamperes to amperes with the sign kept, so -1500 becomes -1.5.
        return (*properties)["Amperage"].get<double>() / 1000.0;  // mA
    }
};

// Mixes measured values with one fixed value, the request rate, behind a single interface.
class MachineSystemReadings final : public SystemReadings {
public:
    hardware::MemoryPressureSnapshot memoryPressure() override {
        return hardware::SystemMonitor::shared().readMemoryPressure();
    }
    hardware::SSDHealthSnapshot ssdHealth() override { return hardware::SystemMonitor::shared().readSSDHealth(); }
    // Looks up this process by its own pid and converts its resident size from bytes to units of
    // 1024 * 1024, so 52428800 bytes gives 50.0. When the process table has no entry the result is
    // empty, not 0.
    std::optional<double> daemonMemoryMB() override {
        static platform::ProcProcessTable processes;
        const auto info = processes.taskInfo(::getpid());
        if (!info) return std::nullopt;
        return static_cast<double>(info->residentSize) / (1024.0 * 1024.0);
    }
    // The socket server measures its request rate, but this layer cannot reach it: the
    // interlocks see none until the daemon's entry point passes the rate in.
    double requestsPerSecond() override { return 0; }
    // Gets the detector's process list and lets the static classifier reduce it to one state;
    // nothing is remembered here between calls.
    shared::LLMState localModelState() override {
        return shared::LLMDetector::classifyState(shared::LLMDetector::shared().getProcesses());
    }
};

// Writes and readbacks go through the same helper. The write reports success as a bool, while the
// readback can be empty, so a caller that wants confirmation must handle "unknown" apart from
// "enabled" and "disabled".
class HelperSleepControl final : public SleepControl {
public:
    bool setSystemSleepDisabled(bool disabled) override { return SMCHelper::shared().setSystemSleepDisabled(disabled); }
    std::optional<bool> readSystemSleepDisabled() override { return SMCHelper::shared().readSystemSleepDisabled(); }
};

// Passes requests to the one shared limiter. The result of enabling or disabling is separate from
// the vanilla readback, which has its own query.
class LimiterChargeControl final : public ChargeControl {
public:
    bool enableLimit(const hardware::ChargeLimitRequest& request) override {
        return hardware::ChargeLimiter::shared().enableLimit(request);
    }
    bool disableLimit(bool force) override { return hardware::ChargeLimiter::shared().disableLimit(force); }
    // The generation and the record come from a single call, so they describe the same apply;
    // fetching them separately could pair one apply's number with another's record. The record is
    // moved out of a local object, which leaves the limiter's own data alone.
    ApplyState applyState() override {
        auto applied = hardware::ChargeLimiter::shared().lastApplyWithGeneration();
        return {applied.generation, std::move(applied.record)};
    }
    bool vanillaReadbackIsVerified() override { return hardware::ChargeLimiter::shared().vanillaReadbackIsVerified(); }
};

// Files each alert under the "safe_restore" kind with a new random UUID, so two alerts with
// identical text still carry different ids.
class AlertQueueRestoreAlerts final : public RestoreAlertSink {
public:
    void enqueueSafeRestoreAlert(const std::string& severity, const std::string& title,
                                 const std::string& message) override {
        // The alert queue's own failures are not the restore's concern.
        store::CloudAlertQueueStore::shared().enqueue("safe_restore", severity, title, message,
                                                      shared::Uuid::random().string());
    }
};

// Answers ownership questions from the shared gate on each call and caches nothing, so a change of
// channel is seen at the next query.
class GateDebugRuntimeOwnership final : public DebugRuntimeOwnership {
public:
    bool debugOwnsHardware() override {
        return RuntimeOwnershipGate::shared().snapshot().channel == QuillmarRuntimeChannel::debug;
    }
    // The hand-back function is passed on without being called here; the gate receives it together
    // with the caller's time.
    bool expireDebugLeaseIfNeeded(platform::Clock::WallTime now, const std::function<bool()>& handBack) override {
        return RuntimeOwnershipGate::shared().expireDebugIfNeeded(now, handBack);
    }
};

}  // namespace

// The first call builds the engine and later calls return the same object. Initialization of a
// local static is thread-safe, so callers racing on the first call wait for one construction.
// Callers get a reference and must not delete it.
PolicyEngine& PolicyEngine::shared() {
    // Leaked on purpose, adapters and all: the engine lives as long as the process and its
    // timer must never fire into a destroyed object during static destruction.
    static PolicyEngine* engine = [] {
        // The arbitrator, event log and dead man switch are obtained before the engine is
        // constructed, so they already exist when its constructor runs.
        auto& arbitrator = CollisionArbitrator::shared();
        auto& eventLog = PolicyEventLog::shared();
        auto& deadManSwitch = DeadManSwitch::shared();
        // Designated initializers must follow the order in which Collaborators declares its
        // fields, so a new entry has to go at its matching place in this list.
        Collaborators c{.arbitrator = arbitrator,
                        .deadManSwitch = deadManSwitch,
                        .eventLog = eventLog,
                        .sensors = *new HelperSensorSource,
                        .fans = *new MachineFanHardware,
                        .power = *new MachinePowerReadings,
                        .system = *new MachineSystemReadings,
                        .sleep = *new HelperSleepControl,
                        .charge = *new LimiterChargeControl,
                        .alerts = *new AlertQueueRestoreAlerts,
                        .ownership = *new GateDebugRuntimeOwnership,
                        // The settings of whichever app build owns the runtime.
                        .settingsStore = &store::QuillmarUserSettingsStore::shared(),
                        .debugSettingsStore = &store::QuillmarUserSettingsStore::debug()};
        // The engine takes ownership of two separate serial queues, one for configuration and one
        // for runtime control, so work on one does not wait its turn behind the other.
        return new PolicyEngine(std::make_unique<platform::SerialQueue>(kConfigQueueLabel),
                                std::make_unique<platform::SerialQueue>(kRuntimeControlQueueLabel), c);
    }();
    return *engine;
}

}  // namespace quillmar::policy
