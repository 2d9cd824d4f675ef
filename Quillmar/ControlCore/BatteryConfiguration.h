#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmar::controlcore {

// The battery policy as the app hands it to the daemon, read from the battery-care settings
// at one moment.
struct BatteryConfiguration {
    // The charge protector's drop is fixed, whatever the (equally pinned) setting says.
    static constexpr std::int64_t kChargeProtectorDrop = 5;

    bool enabled = true;
    std::int64_t limit = 80;
    bool chargeProtector = true;
    bool heat = true;
    double maxTemp = 35;
    bool safetyDrain = false;
    std::optional<std::int64_t> safetyDrainTarget;

    // "true|80|true|5|true|35|false|auto": the configuration the daemon confirmed is
    // remembered by it. Absent when the temperature cannot be rounded to a whole number; such
    // a configuration is simply always sent.
    std::optional<std::string> signature() const;
    // "auto" without a fixed target, else the target percent.
    std::string safetyDrainTargetText() const;
};

}  // namespace quillmar::controlcore
