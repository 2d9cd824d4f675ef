#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::utilities::displays {

// Which display a stored arrangement or calibration means: what it reports of itself.
struct DisplayIdentity {
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::string name;
    bool builtIn = false;

    bool operator==(const DisplayIdentity&) const = default;
};

struct DisplayMode {
    std::int32_t modeID = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;

    bool operator==(const DisplayMode&) const = default;
};

// An arrangement of the online displays, as it is stored and applied. Coded as JSON whose keys
// are the field names; decoding needs every field but the colour profile.
struct DisplayLayout {
    struct Point {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const Point&) const = default;
    };
    struct State {
        DisplayIdentity identity;
        Point origin;
        std::int64_t rotation = 0;
        DisplayMode mode;
        std::optional<std::string> colorProfileURL;  // left out of the JSON when absent
        bool operator==(const State&) const = default;
    };

    std::vector<State> displays;

    bool operator==(const DisplayLayout&) const = default;

    nlohmann::json toJson() const;
    static std::optional<DisplayLayout> fromJson(const nlohmann::json& json);
};

// Three hardware brightness values of one display: the darkest, middle and brightest points the
// user chose. Coded as {"minimum", "midpoint", "maximum"}.
struct BrightnessCalibration {
    std::uint16_t minimum = 0;
    std::uint16_t midpoint = 0;
    std::uint16_t maximum = 0;

    bool operator==(const BrightnessCalibration&) const = default;

    nlohmann::json toJson() const;
    static std::optional<BrightnessCalibration> fromJson(const nlohmann::json& json);
};

}  // namespace quillmar::utilities::displays
