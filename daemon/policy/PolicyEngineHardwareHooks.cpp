/*
 * Fills the engine's callback slots with small lambdas that forward to the daemon's shared
 * hardware objects and to two platform readers. Each lambda looks its object up when it is called,
 * so installing them touches no hardware. Readings that can be missing travel as empty optionals,
 * which leaves the choice of a default to the code that uses them.
 */
#include <unistd.h>

#include <algorithm>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/policy/PolicyEngine.h"
#include "platform/simlink/HwsimPowerSources.h"
#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::policy {

// The first three slots are filled only when empty, so a caller that set them beforehand keeps its
// own; the slots after them are overwritten on each call.
void PolicyEngine::installBatteryAndSleepCollaborators(Collaborators& c) {
    if (!c.batteryPercentage) c.batteryPercentage = [] { return hardware::SMCHelper::shared().getBatteryPercentage(); };
    if (!c.readSystemSleepDisabled) {
        c.readSystemSleepDisabled = [] { return hardware::SMCHelper::shared().readSystemSleepDisabled(); };
    }
    if (!c.chargeVanillaReadbackIsVerified) {
        c.chargeVanillaReadbackIsVerified = [] {
            return hardware::ChargeLimiter::shared().vanillaReadbackIsVerified();
        };
    }
    c.readFanRPM = [](int fanIndex) { return hardware::SMCHelper::shared().readFanRPM(fanIndex); };
    c.currentFanTargetRPM = [] {
        auto& smc = hardware::NativeSMC::shared();
        std::int64_t highest = 0;
        // An unreadable count becomes 0, so the loop is skipped and the target is 0; a count of 3
        // still visits only fans 0 and 1.
        const int count = std::clamp(smc.readFanCount().value_or(0), 0, 2);
        for (int fan = 0; fan < count; ++fan) {
            // Only a manual fan has a target of ours; an automatic one follows the system.
            if (smc.readFanManual(fan).value_or(false))
                highest = std::max<std::int64_t>(highest, smc.readFanTargetRPM(fan).value_or(0));
        }
        return highest;
    };
    c.readBatteryAmperage = []() -> std::optional<double> {
        static platform::HwsimPowerSources sources;
        const auto properties = sources.batteryRegistryProperties();
        // The key is tested before it is indexed, because indexing a const JSON object with an
        // absent key is undefined.
        if (!properties || !properties->contains("Amperage") || !(*properties)["Amperage"].is_number()) {
            return std::nullopt;
        }
        return (*properties)["Amperage"].get<double>() / 1000.0;  // mA
    };
    c.readDaemonMemoryMB = []() -> std::optional<double> {
        static platform::ProcProcessTable processes;
        const auto info = processes.taskInfo(::getpid());
        if (!info) return std::nullopt;
        return static_cast<double>(info->residentSize) / (1024.0 * 1024.0);
    };
    c.enableChargeLimit = [](int limit, bool safetyDrain, bool force, bool holdCharging) {
        // The request is filled by field name because its order differs from the lambda's: force
        // comes last here but third in the parameters.
        return hardware::ChargeLimiter::shared().enableLimit(
            {.limit = limit, .safetyDrain = safetyDrain, .holdCharging = holdCharging, .force = force});
    };
}

}  // namespace quillmar::policy
