/*
 * Runs one pass of the control loop: read the sensors, check the protections, then drive battery
 * and fans from one snapshot of the policy. The order is a ranking. Low-battery fallback and the
 * interlock come before the app lease, so they run without a live app, and either can end the pass
 * before the policy steps. Slower work is spread out by the shared counter in runtime_.
 */
#include "daemon/policy/PolicyEngine.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

std::string llmStateName(shared::LLMState state) {
    switch (state) {
        case shared::LLMState::idle:
            return "Idle";
        case shared::LLMState::keepAlive:
            return "Keep Alive";
        case shared::LLMState::inferencing:
            return "Inferencing";
    }
    // Reached for a value outside the enum.
    return "Idle";
}

}  // namespace

// The named state wins over the wattage: "Battery Power" gives false even with a 60 W adapter
// listed. For other state text a known wattage above zero decides, and a missing one means no
// external power.
bool PolicyEngine::externalPowerConnected(const hardware::BackendPowerSourceInfo& info) {
    if (info.powerSourceState == "AC Power") return true;
    if (info.powerSourceState == "Battery Power") return false;
    return info.adapterWatts && *info.adapterWatts > 0;
}

void PolicyEngine::tickSystemEvidence(const hardware::MemoryPressureSnapshot& memory,
                                      const hardware::SSDHealthSnapshot& ssd) {
    if (!collaborators_.eventLog) return;
    using Level = hardware::MemoryPressureSnapshot::Level;
    // tickCount is raised before this runs, so the first record can come at tick 30, not on the
    // first tick.
    if (runtime_.tickCount % 30 == 0 && (memory.level == Level::high || memory.level == Level::critical)) {
        collaborators_.eventLog->recordDecisionEvent(
            "system.memory_pressure", "memory_pressure >= high",
            json{{"level", std::string(hardware::MemoryPressureSnapshot::rawValue(memory.level))},
                 {"used_bytes", memory.usedBytes},
                 {"total_bytes", memory.totalBytes},
                 {"swap_used_bytes", memory.swapUsedBytes}},
            "observe", "recorded", "메모리 압력이 높아 팬/전력 판단 근거로 기록했습니다.");
    }
    if (runtime_.tickCount % 60 == 0 && ssd.supported && ssd.temperatureCelsius && *ssd.temperatureCelsius >= 70.0) {
        collaborators_.eventLog->recordDecisionEvent("storage.ssd_thermal", "ssd_temp >= 70",
                                                     json{{"ssd_temp", *ssd.temperatureCelsius}}, "observe", "recorded",
                                                     "SSD 온도가 높아 진단 근거로 기록했습니다.");
    }
}

void PolicyEngine::tickLocalModelLoad(double cpuTemp) {
    if (runtime_.tickCount % 5 != 0 || !collaborators_.classifyLLMState) return;
    const auto state = collaborators_.classifyLLMState();
    if (state == runtime_.currentLLMState) return;
    print("LLM State changed from " + llmStateName(runtime_.currentLLMState) + " to " + llmStateName(state));
    runtime_.currentLLMState = state;
    if (collaborators_.eventLog) {
        // The JSON dump prints 45.5 as it is, where std::to_string would give 45.500000.
        collaborators_.eventLog->log("INFO",
                                     "LLM state: " + llmStateName(state) + ", CPU: " + json(cpuTemp).dump() + "°C");
    }
}

void PolicyEngine::tick() {
    // After shutdown has begun the final restore owns the hardware; a late tick must not undo it.
    if (isShuttingDown()) return;

    // When this returns true the pass ends before the counter moves, so it does not count towards
    // the throttled steps.
    if (collaborators_.expireDebugLeaseIfNeeded && collaborators_.expireDebugLeaseIfNeeded(*this)) return;

    ++runtime_.tickCount;
    runtime_.interlockBatteryActionThisTick = false;
    const PolicySnapshot config = takeSnapshot();

    if (collaborators_.refreshSensors) collaborators_.refreshSensors();
    hardware::CPUSensorSnapshot cpu;
    if (collaborators_.readCPUSensorSnapshot) cpu = collaborators_.readCPUSensorSnapshot(now());
    // A missing temperature becomes 0, so the interlock is told separately whether the reading is
    // verified.
    const double cpuTemp = cpu.temperature.value_or(0);
    const auto readings = validSensorReadings();

    const auto memory =
        collaborators_.readMemoryPressure ? collaborators_.readMemoryPressure() : hardware::MemoryPressureSnapshot{};
    const auto ssd = collaborators_.readSSDHealth ? collaborators_.readSSDHealth() : hardware::SSDHealthSnapshot{};
    tickSystemEvidence(memory, ssd);

    const auto power =
        collaborators_.readPowerSource ? collaborators_.readPowerSource() : hardware::BackendPowerSourceInfo{};
    const bool external = externalPowerConnected(power);

    if (enforceLowBatteryVanillaIfNeeded(config, external, now())) return;

    // After an interlock's safe fallback the snapshot above no longer holds: driving the fans
    // from it would undo the restore within the same second.
    if (applyInterlockIfNeeded(cpuTemp, readings, !cpu.isVerified, memory, config, external)) return;

    tickLocalModelLoad(cpuTemp);

    if (!hasValidAppLease()) {
        resetToVanillaIfNeeded("app heartbeat expired");
        return;
    }

    // Battery control runs every fifth tick, and not when the interlock flag, cleared at the start
    // of this pass, has been set since.
    if (runtime_.tickCount % 5 == 0 && !runtime_.interlockBatteryActionThisTick) manageBattery(config);
    const auto intent = fanIntent(config);
    if (intent != FanPolicyIntent::automatic) {
        // Remembered so that the first later tick with automatic intent gives the fans back.
        runtime_.lastFanPolicyEnabled = true;
        applyFanPolicy(intent, cpuTemp, readings, config);
        return;
    }
    if (!runtime_.lastFanPolicyEnabled && collaborators_.arbitrator->fansAreAutomatic()) return;
    // Stays true when the restore fails, which makes the next automatic tick try again.
    runtime_.lastFanPolicyEnabled = !collaborators_.arbitrator->restoreFansToAuto("policy_restore_auto");
}

}  // namespace quillmar::policy
