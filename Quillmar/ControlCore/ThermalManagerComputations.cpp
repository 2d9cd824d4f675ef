// Small computations shared by the monitoring loop, the fan-curve analysis and the pages.
#include <algorithm>
#include <cmath>

#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/ControlCore/ThermalManagerEnvironment.h"

namespace quillmar::controlcore {

double ThermalManager::getBatteryTemperature() const {
    return batteryTemperatureOf(env_->smc.readAllTemperatures());
}

double ThermalManager::batteryTemperatureOf(const std::vector<SensorReading>& readings) {
    double sum = 0;
    int count = 0;
    for (const auto& reading : readings) {
        if (reading.category != "Battery") continue;
        sum += reading.value;
        ++count;
    }
    return count == 0 ? 30.0 : sum / count;
}

std::pair<double, std::string> ThermalManager::macOSFanReferenceTemperature(const HistoryDataPoint& point) {
    const std::pair<double, std::string> candidates[] = {
        {point.cpuTemp, "CPU"}, {point.gpuTemp, "GPU"}, {point.batteryTemp, "Battery"}};
    const std::pair<double, std::string>* best = nullptr;
    for (const auto& candidate : candidates) {
        if (!(candidate.first > 0 && candidate.first < 120)) continue;
        // Strictly hotter only: on a tie the earlier sensor stays.
        if (!best || candidate.first > best->first) best = &candidate;
    }
    if (!best) return {point.cpuTemp, "Unknown"};
    return *best;
}

double ThermalManager::calculateInterpolatedFanPercent(double temp, const fancurve::FanCurveSettings& curve) {
    auto points = curve.points;
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.temperature < b.temperature; });
    if (points.empty()) return 0;
    if (temp <= points.front().temperature) return points.front().fanPercent;
    if (temp >= points.back().temperature) return points.back().fanPercent;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto& a = points[i];
        const auto& b = points[i + 1];
        if (!(a.temperature <= temp && temp <= b.temperature)) continue;
        if (a.temperature == b.temperature) return b.fanPercent;
        return a.fanPercent + (temp - a.temperature) / (b.temperature - a.temperature) * (b.fanPercent - a.fanPercent);
    }
    return 0;  // only a temperature that is not a number gets here
}

void ThermalManager::openSystemSettingsPane(const std::string& url) const {
    // The opener makes the URL and does nothing with text that is not one.
    env_->desktop.openURL(url);
}

}  // namespace quillmar::controlcore
