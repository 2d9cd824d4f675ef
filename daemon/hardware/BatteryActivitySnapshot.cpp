/*
 * Converts the battery snapshot to JSON and back. encode() writes the fields under their own
 * names, and decode() checks presence and type before it builds anything, so a caller gets a
 * complete snapshot or none.
 */
#include "daemon/hardware/BatteryActivitySnapshot.h"

#include <climits>
#include <cstdint>

namespace quillmar::hardware {
namespace {

// Reads into 64 bits first so that the range check sees the real value: 3000000000 is refused
// instead of being narrowed. A number stored as floating point, such as 80.0, is refused too.
std::optional<int> integer(const nlohmann::json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto whole = value.get<std::int64_t>();
    if (whole < INT_MIN || whole > INT_MAX) return std::nullopt;
    return static_cast<int>(whole);
}

}  // namespace

nlohmann::json BatteryActivitySnapshot::encode() const {
    nlohmann::json object = {
        {"present", present}, {"percent", percent}, {"state", state}, {"powerSource", powerSource}};
    if (timeRemainingMinutes) object["timeRemainingMinutes"] = *timeRemainingMinutes;
    return object;
}

std::optional<BatteryActivitySnapshot> BatteryActivitySnapshot::decode(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto present = object.find("present");
    const auto percent = object.find("percent");
    const auto state = object.find("state");
    const auto powerSource = object.find("powerSource");
    if (present == object.end() || !present->is_boolean()) return std::nullopt;
    if (percent == object.end() || !integer(*percent)) return std::nullopt;
    if (state == object.end() || !state->is_string()) return std::nullopt;
    if (powerSource == object.end() || !powerSource->is_string()) return std::nullopt;
    BatteryActivitySnapshot snapshot{present->get<bool>(), *integer(*percent), state->get<std::string>(),
                                     powerSource->get<std::string>(), std::nullopt};
    // A missing or null time is accepted as unknown, but one of the wrong type rejects the whole
    // snapshot.
    if (auto found = object.find("timeRemainingMinutes"); found != object.end() && !found->is_null()) {
        snapshot.timeRemainingMinutes = integer(*found);
        if (!snapshot.timeRemainingMinutes) return std::nullopt;
    }
    return snapshot;
}

}  // namespace quillmar::hardware
