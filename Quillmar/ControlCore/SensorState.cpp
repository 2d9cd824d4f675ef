/*
 * Turns sensor figures into published values: the start-up path sets only the CPU, the fans and
 * the list, while each tick sets every temperature too and adds a history point. The snapshot's
 * model state and process ids are not taken over here.
 */
#include "Quillmar/ControlCore/SensorState.h"

#include <algorithm>
#include <utility>

namespace quillmar::controlcore {

void SensorState::publishStartupReadings(double cpu, std::int64_t fan0, std::int64_t fan1,
                                         std::vector<SensorReading> readings) {
    cpuTemperature.set(cpu);
    fan0RPM.set(fan0);
    fan1RPM.set(fan1);
    currentFanRPM.set(std::max(fan0, fan1));
    allSensors.set(std::move(readings));
}

HistoryDataPoint SensorState::publishReadings(const SensorSnapshot& snapshot, platform::Clock::WallTime now) {
    cpuTemperature.set(snapshot.cpu);
    gpuTemperature.set(snapshot.gpu);
    vramTemperature.set(snapshot.vram);
    batteryTemperature.set(snapshot.battery);
    fan0RPM.set(snapshot.fan0);
    fan1RPM.set(snapshot.fan1);
    currentFanRPM.set(std::max(snapshot.fan0, snapshot.fan1));
    allSensors.set(snapshot.readings);

    HistoryDataPoint point;
    point.timestamp = now;
    point.cpuTemp = snapshot.cpu;
    point.batteryTemp = snapshot.battery;
    point.gpuTemp = snapshot.gpu;
    point.fan0Rpm = snapshot.fan0;
    point.fan1Rpm = snapshot.fan1;
    // The list is changed as a copy and set once, so the published history never exceeds its
    // limit: with 60 points held, the push makes 61 and the oldest goes.
    auto history = historyData.value();
    history.push_back(point);
    if (history.size() > kHistoryLimit)
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - kHistoryLimit));
    historyData.set(std::move(history));
    return point;
}

}  // namespace quillmar::controlcore
