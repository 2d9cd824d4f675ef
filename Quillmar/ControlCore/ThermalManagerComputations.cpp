// Small computations shared by the monitoring loop, the fan-curve analysis and the pages.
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
    return curve.percentAt(temp);
}

void ThermalManager::openSystemSettingsPane(const std::string& url) const {
    // The opener makes the URL and does nothing with text that is not one.
    env_->desktop.openURL(url);
}

}  // namespace quillmar::controlcore
