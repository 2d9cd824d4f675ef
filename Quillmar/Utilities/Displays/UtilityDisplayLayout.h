#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::utilities::displays {

// Which display a stored arrangement or calibration means: what it reports of itself. Stable
// across reconnections, unlike the id the system gives the display while it is online.
struct DisplayIdentity {
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::string name;
    bool builtIn = false;

    bool operator==(const DisplayIdentity&) const = default;

    // "Display-<vendor>-<model>-<serial>-<1 built in, 0 external>".
    static std::string synthesizedName(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial, bool builtIn);
    // "<vendor>-<model>-<serial>-<0 built in, 1 external>-<name>": identities order by this
    // text, character by character, so the built-in twin of a monitor comes first.
    std::string sortKey() const;
    friend bool operator<(const DisplayIdentity& a, const DisplayIdentity& b) { return a.sortKey() < b.sortKey(); }
};

struct DisplayMode {
    std::int32_t modeID = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;

    bool operator==(const DisplayMode&) const = default;

    // Sizes a display can really have and a rate that is a rate (0 for displays without one).
    bool isSane() const;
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

    // Element by element: the same states in another order are another layout.
    bool operator==(const DisplayLayout&) const = default;

    // The states sorted by identity; states with equal sort keys keep their order.
    static DisplayLayout sorted(std::vector<State> states);

    nlohmann::json toJson() const;
    // Nothing when a member is missing or out of range, two states name one display, a mode is
    // not one a display can have or a rotation is not a quarter turn. The states come back
    // sorted as a capture gives them, so a stored layout can compare equal to the current one.
    static std::optional<DisplayLayout> fromJson(const nlohmann::json& json);
};

// Three hardware brightness values of one display: the darkest, middle and brightest points the
// user chose. Coded as {"minimum", "midpoint", "maximum"}.
struct BrightnessCalibration {
    std::uint16_t minimum = 0;
    std::uint16_t midpoint = 0;
    std::uint16_t maximum = 0;

    bool operator==(const BrightnessCalibration&) const = default;

    // From fractions of the monitor's own maximum; nothing unless the hardware maximum is above
    // 0, the fractions are finite and 0 <= minimum <= midpoint <= maximum <= 1.
    static std::optional<BrightnessCalibration> fromNormalized(double normalizedMinimum, double normalizedMidpoint,
                                                               double normalizedMaximum, std::uint16_t hardwareMaximum);

    // The raw value for a normalised brightness, piecewise linear through (0, minimum),
    // (0.5, midpoint) and (1, maximum); always within 0...65535.
    std::uint16_t value(double normalized) const;
    // The normalised brightness of a raw value; 0...1, never fails.
    double normalizedValue(std::uint16_t raw) const;

    nlohmann::json toJson() const;
    // Nothing unless every value fits 16 bits and minimum <= midpoint <= maximum.
    static std::optional<BrightnessCalibration> fromJson(const nlohmann::json& json);
};

// One reading of a monitor's control.
struct DDCValue {
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    bool operator==(const DDCValue&) const = default;
};

// The key under which each display's calibration is stored: "<vendor>:<model>:<serial>", only
// for external displays with a serial that no other external display in the map shares.
std::map<std::uint32_t, std::string> calibrationIdentityKeys(const std::map<std::uint32_t, DisplayIdentity>& displays);

// Rounds to the nearest whole number, halves away from zero.
double roundHalfAway(double value);

}  // namespace quillmar::utilities::displays
