/*
 * Forwards the sleep page's battery reads to a monitor it holds by reference and doesn't own, so
 * the monitor must outlive it.
 */
#pragma once

#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/Power/Sleep/SleepBatteryReader.h"

namespace quillmar::power {

// The sleep page's battery through the app's power-source monitor.
class PowerSourceMonitorBatteryReader final : public SleepBatteryReader {
public:
    explicit PowerSourceMonitorBatteryReader(const controlcore::PowerSourceMonitor& monitor) : monitor_(monitor) {}

    controlcore::PowerSourceInfo readChargeSnapshot() override { return monitor_.readChargeSnapshot(); }
    std::optional<std::int64_t> batteryLevel() override {
        if (auto level = monitor_.currentBatteryPercent()) return level;
        // pmset is asked only after the monitor's current percent gave nothing, and its answer,
        // even an empty one, is final.
        return monitor_.pmsetBatteryPercent();
    }

private:
    const controlcore::PowerSourceMonitor& monitor_;
};

}  // namespace quillmar::power
