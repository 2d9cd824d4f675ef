#pragma once

#include <cstdint>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/HistoryDataPoint.h"
#include "Quillmar/ControlCore/LLMState.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/ControlCore/SensorSnapshot.h"
#include "platform/core/Clock.h"

namespace quillmar::controlcore {

// What the sensors read, as the dashboard and the fan pages show it: temperatures, fan
// speeds, every sensor, one minute of history and the local model state. Written only by the
// manager's start-up read and monitoring loop; pages observe it. Main queue only.
class SensorState {
public:
    static constexpr std::size_t kHistoryLimit = 60;  // one minute of ticks

    SensorState() = default;
    SensorState(const SensorState&) = delete;
    SensorState& operator=(const SensorState&) = delete;

    base::Published<LLMState> llmState{LLMState::idle};
    base::Published<double> cpuTemperature{45.0};  // °C
    base::Published<double> gpuTemperature{40.0};
    base::Published<double> vramTemperature{40.0};
    base::Published<double> batteryTemperature{30.0};
    base::Published<std::int64_t> currentFanRPM{0};  // the faster fan
    base::Published<std::int64_t> fan0RPM{0};
    base::Published<std::int64_t> fan1RPM{0};
    base::Published<std::vector<SensorReading>> allSensors{{}};
    base::Published<std::vector<HistoryDataPoint>> historyData{{}};  // oldest first, at most kHistoryLimit

    // The first read at start-up: the CPU temperature, the fans and every sensor.
    void publishStartupReadings(double cpu, std::int64_t fan0, std::int64_t fan1, std::vector<SensorReading> readings);
    // One monitoring tick's readings, with a history point taken at `now`, which it returns.
    HistoryDataPoint publishReadings(const SensorSnapshot& snapshot, platform::Clock::WallTime now);
};

}  // namespace quillmar::controlcore
