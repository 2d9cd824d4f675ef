#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::store {

// Battery care choices; the defaults are the record handed out before anything was saved.
struct BatteryUserSettings {
    // The ranges the file keeps. The policy engine refuses values outside them, so what is in
    // force is what comes back after a restart.
    static constexpr std::int64_t kMinTargetLimit = 50;
    static constexpr std::int64_t kMaxTargetLimit = 100;
    static constexpr double kMinMaxBatteryTemp = 25.0;
    static constexpr double kMaxMaxBatteryTemp = 60.0;

    bool limitEnabled = false;
    std::int64_t targetLimit = 80;  // percent, 50…100 after normalisation
    bool chargeProtectorEnabled = false;
    std::int64_t chargeProtectorDropPercent = 5;  // always 5 after normalisation
    bool safetyDrainEnabled = false;
    std::optional<std::int64_t> safetyDrainTargetPercent;  // 50, 60, 70 or 80; absent: no fixed target
    bool heatProtectionEnabled = false;
    double maxBatteryTemp = 35.0;  // °C, 25…60 after normalisation

    nlohmann::json toFileJson() const;
    static std::optional<BatteryUserSettings> fromFileJson(const nlohmann::json& value, const std::string& path,
                                                           std::string* error);
    // Reply form; an absent safety-drain target is null.
    nlohmann::json toDictionary() const;

    friend bool operator==(const BatteryUserSettings&, const BatteryUserSettings&) = default;
};

}  // namespace quillmar::store
