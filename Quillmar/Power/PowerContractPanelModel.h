#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/Power/BatteryTelemetryRecord.h"
#include "Quillmar/Power/BatteryTemperatureSample.h"
#include "Quillmar/Power/PowerTone.h"
#include "platform/core/Clock.h"

namespace quillmar::power {

// The rules of the power page's battery panel: the power source text, the temperatures the
// charts get, and the two slider cards with their tappable marks.
class PowerContractPanelModel {
public:
    // One of the panel's two slider cards.
    struct SliderCard {
        std::string_view titleKey{};
        std::string_view subtitleKey{};
        double lower = 0;
        double upper = 0;
        double step = 1;
        std::string_view unit{};
        std::vector<int> marks{};
        std::vector<int> emphasizedMarks{};
    };

    // One mark under a slider, laid out in a strip of the given width.
    struct Mark {
        int value = 0;
        double x = 0;  // centre of the tick and of the label
        double tickHeight = 6;
        bool isCurrent = false;
        bool isEmphasized = false;

        friend bool operator==(const Mark&, const Mark&) = default;
    };

    static constexpr double markInset = 12;  // the strip keeps this much room at each end
    static constexpr double temperatureWindowSeconds = 3600;
    static constexpr double temperatureSlotSeconds = 10;  // at most one sample drawn per slot

    PowerContractPanelModel() = delete;

    static const SliderCard& chargeLimitCard();
    static const SliderCard& temperatureCard();
    static PowerTone chargeLimitTone(std::int64_t normalizedChargeLimit);
    static PowerTone temperatureTone(double maxTemp);
    // The value as a whole number and its unit ("80%", "38°C").
    static std::string valueText(double value, std::string_view unit);
    static std::vector<Mark> marks(const SliderCard& card, double value, double stripWidth);

    // "power.source.charging", ".adapter", ".battery" or ".waiting". `externalPower` is the
    // daemon's newest word on the adapter, read every refresh; it outranks the local reading,
    // which comes far less often and only adds whether the battery charges.
    static std::string_view powerSourceKey(const controlcore::PowerSourceInfo& info,
                                           std::optional<bool> externalPower = std::nullopt);
    // The mean of the "Battery" sensors; none without one.
    static std::optional<double> liveBatteryTemperature(const std::vector<controlcore::SensorReading>& sensors);
    // The reading's temperature, else the sensors'.
    static std::optional<double> currentTemperature(const controlcore::PowerSourceInfo& info,
                                                    const std::vector<controlcore::SensorReading>& sensors);
    // The records of the last hour that carry a temperature, in their order.
    static std::vector<BatteryTemperatureSample> displayTemperatureSamples(
        std::span<const BatteryTelemetryRecord> records, platform::Clock::WallTime now);
};

}  // namespace quillmar::power
