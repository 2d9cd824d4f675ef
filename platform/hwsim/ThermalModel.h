#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/hwsim/MachineProfile.h"

namespace quillmar::platform {

// First-order thermal model: each sensor relaxes exponentially toward the temperature the
// present CPU power and airflow would hold it at. More load raises the targets, more
// airflow lowers the thermal resistance and with it every target.
class ThermalModel {
public:
    ThermalModel(std::vector<SensorProfile> sensors, double ambientCelsius, double thermalResistance,
                 double airflowGain, double initialCPUWatts);

    // `airflow` is the fans' share of their full speed, 0…1.
    void step(double seconds, double cpuWatts, double airflow);

    double steadyTemperature(const SensorProfile& sensor, double cpuWatts, double airflow) const;
    const std::vector<SensorProfile>& sensors() const { return sensors_; }
    double temperature(const std::string& key) const;  // 0 for an unknown key
    double hottestCPU() const;
    double ambient() const { return ambient_; }

private:
    std::vector<SensorProfile> sensors_;
    double ambient_;
    double resistance_;
    double airflowGain_;
    std::map<std::string, double> temperatures_;
};

}  // namespace quillmar::platform
