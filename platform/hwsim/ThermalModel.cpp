/*
 * Keeps one temperature per sensor key and moves it toward a steady value worked out from power
 * and airflow. The constructor starts each sensor at its steady value for the initial power with
 * no airflow, so step() finds an entry for each.
 */
#include "platform/hwsim/ThermalModel.h"

#include <algorithm>
#include <cmath>

namespace quillmar::platform {

ThermalModel::ThermalModel(std::vector<SensorProfile> sensors, double ambientCelsius, double thermalResistance,
                           double airflowGain, double initialCPUWatts)
    : sensors_(std::move(sensors)),
      ambient_(ambientCelsius),
      resistance_(thermalResistance),
      airflowGain_(airflowGain) {
    for (const auto& sensor : sensors_) temperatures_[sensor.key] = steadyTemperature(sensor, initialCPUWatts, 0);
}

double ThermalModel::steadyTemperature(const SensorProfile& sensor, double cpuWatts, double airflow) const {
    // With a gain of 1, full airflow halves the resistance.
    const double resistance = resistance_ / (1.0 + airflowGain_ * std::clamp(airflow, 0.0, 1.0));
    return ambient_ + sensor.offset + sensor.scale * cpuWatts * resistance;
}

void ThermalModel::step(double seconds, double cpuWatts, double airflow) {
    if (seconds <= 0) return;
    for (const auto& sensor : sensors_) {
        double& temperature = temperatures_[sensor.key];
        const double target = steadyTemperature(sensor, cpuWatts, airflow);
        // Exact while the inputs hold, so one long step lands where many short ones would; a step
        // of tauSeconds closes about 63% of the gap.
        temperature += (target - temperature) * (1.0 - std::exp(-seconds / sensor.tauSeconds));
    }
}

double ThermalModel::temperature(const std::string& key) const {
    auto it = temperatures_.find(key);
    return it == temperatures_.end() ? 0.0 : it->second;
}

double ThermalModel::hottestCPU() const {
    // Also the answer when no sensor is marked as CPU.
    double hottest = ambient_;
    for (const auto& sensor : sensors_) {
        if (sensor.cpu) hottest = std::max(hottest, temperature(sensor.key));
    }
    return hottest;
}

}  // namespace quillmar::platform
