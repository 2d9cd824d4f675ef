#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/Clock.h"
#include "platform/core/RecentReading.h"
#include "platform/power/PowerSources.h"

namespace quillmar::wiring {

// The machine's power sources read at most once per `maximumAge` for everyone who asks: the
// tick's power monitor, its battery current and the sensor pass each ask every second, and on
// the kernel's machine each answer is a score of the battery's attributes. The descriptions and
// the registry properties come from the same look, so a tick reads the battery once.
class RecentPowerSources final : public platform::PowerSources {
public:
    RecentPowerSources(platform::PowerSources& machine, const platform::Clock& clock,
                       platform::Clock::Duration maximumAge);

    std::vector<nlohmann::json> powerSourceDescriptions() override { return reading_()->descriptions; }
    std::optional<nlohmann::json> batteryRegistryProperties() override { return reading_()->registry; }
    Reading read() override { return *reading_(); }
    std::shared_ptr<const Reading> sharedReading() override { return reading_(); }
    std::shared_ptr<const std::vector<nlohmann::json>> sharedDescriptions() override {
        auto reading = reading_();
        return {reading, &reading->descriptions};
    }
    std::shared_ptr<const std::optional<nlohmann::json>> sharedRegistry() override {
        auto reading = reading_();
        return {reading, &reading->registry};
    }

private:
    platform::RecentReading<std::shared_ptr<const Reading>> reading_;
};

}  // namespace quillmar::wiring
