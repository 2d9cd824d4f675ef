#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillmar::hardware {

// What the battery is doing: its level, a state text for the dashboard and the time left.
struct BatteryActivitySnapshot {
    bool present = false;
    int percent = 0;  // 0-100
    std::string state = "unknown";
    std::string powerSource = "unknown";
    std::optional<int> timeRemainingMinutes;

    // Keys are the field names; an absent time is left out.
    nlohmann::json encode() const;
    // Absent unless every required key is there with its type.
    static std::optional<BatteryActivitySnapshot> decode(const nlohmann::json& object);

    friend bool operator==(const BatteryActivitySnapshot&, const BatteryActivitySnapshot&) = default;
};

}  // namespace quillmar::hardware
