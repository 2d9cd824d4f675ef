#pragma once

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/hardware/MachineSensors.h"
#include "daemon/hardware/SMCControlling.h"
#include "platform/core/Clock.h"
#include "platform/core/ProcessRunner.h"
#include "platform/sysinfo/Sysctl.h"

namespace quillmar::hardware {

// What Mac the daemon runs on and which controls it allows there: model, marketing name,
// processor, fans, battery, CPU sensor and the support flags derived from them. The model
// identifier, machine name and processor name are read once per process; fans, battery and
// sensor afresh on every question.
//
// The socket answers from a kept copy that the policy tick refreshes: a hung SMC or tool then
// costs the tick its wait, never a client. While the hardware does not answer, the copy keeps
// the last profile read from it and says so ("hardware_reachable" false): a machine that
// cannot be reached is not a machine without fans or battery.
class BackendHardwareProfile {
public:
    enum class DesktopProductFamily { macMini, macStudio, iMac };

    static constexpr const char* kSchemaVersion = "quillmar_hardware_profile.v2";
    static constexpr const char* kSystemProfilerPath = "/usr/sbin/system_profiler";

    struct Sources {
        SMCControlling& smc;      // the fan count
        MachineSensors& sensors;  // battery presence and the CPU snapshot
        platform::Sysctl& sysctl;
        platform::ProcessRunner& runner;
        const platform::Clock& clock = platform::SystemClock::shared();
        // system_profiler can take seconds; it gets this long, then this long after being
        // asked to stop.
        std::chrono::milliseconds systemProfilerTimeout{2000};
        std::chrono::milliseconds systemProfilerGrace{1000};
        // The kernel holds the charge limit: the battery is controlled whatever the processor.
        bool kernelChargeLimit = false;
        // The machine is the kernel's (its drivers answer for the SMC): its fans may be driven
        // wherever a driver offers them and a processor sensor is verified, with or without a
        // battery, whatever the model is called.
        bool kernelMachine = false;
        // The processor architecture the profile reports ("arm64", "x86_64").
        std::string architecture = "arm64";
    };

    explicit BackendHardwareProfile(Sources sources);

    // "hw.model"; "unknown" when it cannot be read. Cached.
    std::string modelIdentifier();
    // The hardware overview's "machine_name"; absent when system_profiler fails, is slow or
    // says nothing usable. Cached.
    std::optional<std::string> systemProfilerMachineName();
    // "machdep.cpu.brand_string", trimmed; absent when unreadable or empty. Cached.
    std::optional<std::string> processorName();
    // Whether the kernel holds the battery's charge limit (Linux's power_supply threshold).
    bool kernelChargeLimit() const { return sources_.kernelChargeLimit; }

    // Fan control is safe with one or two fans, a verified CPU sensor, and a portable Mac or
    // a Mac mini or Mac Studio without a battery.
    bool supportsCurrentDeviceSafeFanControl(int fanCount, bool cpuSensorVerified);
    // The profile dictionary (19 keys), the whole reply of "get_hardware_profile".
    nlohmann::json response();

    // Reads the machine now and keeps the result for keptResponse(); on the tick's queue.
    void refreshKept();
    // The profile as last kept, with "hardware_reachable" and "hardware_answered_at" (when the
    // machine last answered a refresh, seconds since 1970; null before it has); absent before
    // the first refresh. Never waits on the machine.
    std::optional<nlohmann::json> keptResponse() const;
    // "hardware_answered_at" alone, as keptResponse() gives it: other replies about the hardware
    // carry it too, so a reader tells their readings' age without asking for the profile.
    nlohmann::json answeredAtField() const;

    // --- The rules, pure, for the reply and the self-test's matrices
    static std::optional<DesktopProductFamily> desktopProductFamily(const std::optional<std::string>& machineName,
                                                                    std::string_view modelIdentifier, bool hasBattery);
    // "apple m" at the start of the trimmed, lower-cased processor name.
    static bool isAppleSilicon(const std::optional<std::string>& processorName);
    static bool isMacBookModel(std::string_view modelIdentifier);
    static bool safeFanControl(int fanCount, bool cpuSensorVerified, bool portable, bool desktopSupported);
    // The whole safe-fan rule for a described machine; what the live answer applies.
    static bool safeFanControlForMachine(int fanCount, bool cpuSensorVerified, bool hasBattery,
                                         std::string_view modelIdentifier,
                                         const std::optional<std::string>& machineName);
    // "mac_mini", "mac_studio", "imac"; "unsupported" for none.
    static std::string_view familyText(const std::optional<DesktopProductFamily>& family);

private:
    // The profile from these readings; `fanCount` and `hasBattery` as read (absent: unknown).
    nlohmann::json build(std::optional<int> fanCount, std::optional<bool> hasBattery, const CPUSensorSnapshot& sensor);
    std::optional<std::string> runSystemProfiler();
    static std::string stringBeforeZero(const std::string& raw);
    nlohmann::json answeredAtLocked() const;  // keptLock_ held

    Sources sources_;
    std::once_flag modelOnce_;
    std::once_flag machineNameOnce_;
    std::once_flag processorOnce_;
    std::string cachedModelIdentifier_;
    std::optional<std::string> cachedMachineName_;
    std::optional<std::string> cachedProcessorName_;

    mutable std::mutex keptLock_;
    std::optional<nlohmann::json> kept_;
    std::optional<nlohmann::json> lastReachable_;              // the last profile read while the machine answered
    std::optional<platform::Clock::WallTime> lastAnsweredAt_;  // when that pass began
    // What the last pass that answered built its profile from: the next with the same readings
    // keeps that profile rather than building it again every second.
    struct BuiltFrom {
        std::optional<int> fans;
        std::optional<bool> battery;
        bool sensorVerified = false;
        std::optional<std::string> sensorKey;
        friend bool operator==(const BuiltFrom&, const BuiltFrom&) = default;
    };
    std::optional<BuiltFrom> keptFrom_;
};

}  // namespace quillmar::hardware
