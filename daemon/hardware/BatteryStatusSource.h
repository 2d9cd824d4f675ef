#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmar::hardware {

// What the charge limiter needs to know about the battery and the machine, read elsewhere
// (the sensor helper and the hardware profile).
class BatteryStatusSource {
public:
    virtual ~BatteryStatusSource() = default;

    // Whole percent 0…100; absent when it could not be read.
    virtual std::optional<int> batteryPercentage() = 0;
    virtual bool hasBattery() = 0;
    // Values of the sensor readings whose category is "Battery"; may hold non-finite values.
    virtual std::vector<double> batteryTemperatures() = 0;
    // The processor's marketing name ("Apple M2 Pro"); absent when unknown.
    virtual std::optional<std::string> processorName() = 0;
    // Whether the kernel holds the charge limit (a power_supply threshold): such a battery is
    // controlled whatever the processor.
    virtual bool kernelChargeLimit() { return false; }
};

}  // namespace quillmar::hardware
