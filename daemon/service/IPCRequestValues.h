#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/store/FleetDeviceSetting.h"
#include "shared/FanCurve/CurvePoint.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::service {

// Loosely typed request values turned into numbers and records. Stateless; any thread.

// A JSON number, or a string that is wholly a decimal number; nothing for anything else
// (null or a discarded value stands for an absent key).
std::optional<double> numeric(const nlohmann::json& value);

// Forces a requested curve into the daemon's shape: five points, (0, 0) first and
// (100, 100) last, three interior points at least 3 °C apart and at most 91/94/97 °C with
// fan values that never fall (the third at most 99 %). Too few usable points give the
// balanced preset's shape. Every returned point has a new identity.
std::vector<fancurve::CurvePoint> normalizeCurvePoints(const std::vector<fancurve::CurvePoint>& points);

// One {"temp", "fan"} object of a curve request; nothing when either value is missing or
// not a number (a decimal string counts as a number).
std::optional<fancurve::CurvePoint> decodePoint(const nlohmann::json& object);
// A curve from the raw value of a points key (null when absent): anything but an array of
// objects gives the balanced preset unchanged; otherwise the decodable points, normalised,
// under `name`.
fancurve::FanCurveSettings decodeCurve(const std::string& name, const nlohmann::json& rawPoints);

// One element of a "set_fleet_devices" request; missing or mistyped keys take defaults.
// Trimming and length limits are left to the settings store's normalisation.
store::FleetDeviceSetting decodeFleetDevice(const nlohmann::json& request);

// A request key read with the socket's typing rules; a value of another type counts as
// missing. Integers accept any whole JSON number, Booleans also 0 and 1, text only strings.
std::optional<std::int64_t> integerValue(const nlohmann::json& request, std::string_view key);
std::optional<double> numberValue(const nlohmann::json& request, std::string_view key);
std::optional<bool> booleanValue(const nlohmann::json& request, std::string_view key);
std::optional<std::string> textValue(const nlohmann::json& request, std::string_view key);

}  // namespace quillmar::service
