#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "platform/core/ProcessRunner.h"
#include "platform/power/PowerSources.h"

namespace quillmar::controlcore {

// The app's read-only view of the battery and the adapter: the system's power-source
// description and battery registry, the SMC values cached by SMCHelper, and `pmset` when
// the description is missing. Nothing is stored; every call reads afresh. Nothing here is
// sent to the daemon.
class PowerSourceMonitor {
public:
    // `runner` starts `pmset` where the description is missing; null where the power sources are
    // the kernel's, whose attributes `pmset` would only read again (a desktop without a battery
    // would start it at every pass, for nothing).
    PowerSourceMonitor(platform::PowerSources& sources, const SMCHelper& smc, platform::ProcessRunner* runner);

    // The full record: description, registry and SMC values.
    PowerSourceInfo read() const;
    // A cheaper record from the description alone (or `pmset` without one).
    PowerSourceInfo readChargeSnapshot() const;
    // Charge from the description; absent without one or without a usable figure.
    std::optional<std::int64_t> currentBatteryPercent() const;
    // The first "<digits>%" of `pmset -g batt`; callers use it when the above is absent.
    std::optional<std::int64_t> pmsetBatteryPercent() const;
    // The adapter is connected: from the power source state, else from the adapter's watts.
    std::optional<bool> externalPowerConnected() const;

    // The reads behind the figures above, for a caller that wants several figures from one
    // look at the machine (each read may ask the simulator or run a tool).
    // The first power source's description; absent without one.
    std::optional<nlohmann::json> readDescription() const;
    // The output of `pmset -g batt`; absent when it did not run to a clean exit, or is not run here.
    std::optional<std::string> readPmsetOutput() const;

    // The figures, each worked out from what one read gave.
    static std::optional<std::int64_t> currentBatteryPercentOf(const std::optional<nlohmann::json>& description);
    static std::optional<bool> externalPowerConnectedOf(const std::optional<nlohmann::json>& description);
    static std::optional<std::int64_t> pmsetBatteryPercentOf(const std::optional<std::string>& pmsetOutput);

    // Battery health in percent: the raw maximum against the design capacity, both within
    // 500…30000 and their ratio within 0.1…1.2; at most 100.
    static std::optional<double> batteryMaximumCapacityPercent(std::optional<std::int64_t> maxCapacity,
                                                               std::optional<std::int64_t> designCapacity);

private:
    std::optional<double> batteryTemperature() const;
    static void fillDescriptionFields(const nlohmann::json& description, PowerSourceInfo& info);
    // The snapshot's figures from a description (no charge, for `pmset` to fill in, without one).
    static PowerSourceInfo chargeSnapshotOf(const std::optional<nlohmann::json>& description);

    platform::PowerSources& sources_;
    const SMCHelper& smc_;
    platform::ProcessRunner* runner_;
};

}  // namespace quillmar::controlcore
