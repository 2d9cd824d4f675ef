/*
 * Converts a drive health reading to JSON and back. encode() always writes the supported flag and
 * leaves out values that are absent. decode() insists on that flag, takes a missing or null
 * optional field as absent, and rejects the whole object if any field it knows has the wrong type.
 */
#include "daemon/hardware/SSDHealthSnapshot.h"

namespace quillmar::hardware {

nlohmann::json SSDHealthSnapshot::encode() const {
    nlohmann::json object = {{"supported", supported}};
    if (temperatureCelsius) object["temperatureCelsius"] = *temperatureCelsius;
    if (bytesWritten) object["bytesWritten"] = *bytesWritten;
    if (reason) object["reason"] = *reason;
    return object;
}

std::optional<SSDHealthSnapshot> SSDHealthSnapshot::decode(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto supported = object.find("supported");
    if (supported == object.end() || !supported->is_boolean()) return std::nullopt;
    SSDHealthSnapshot snapshot;
    snapshot.supported = supported->get<bool>();
    if (auto found = object.find("temperatureCelsius"); found != object.end() && !found->is_null()) {
        if (!found->is_number()) return std::nullopt;
        snapshot.temperatureCelsius = found->get<double>();
    }
    if (auto found = object.find("bytesWritten"); found != object.end() && !found->is_null()) {
        // Negative and fractional numbers fail this test, so -1 or 1.5 rejects the object.
        // Non-negative whole numbers parsed from text are stored as unsigned and pass.
        if (!found->is_number_unsigned()) return std::nullopt;
        snapshot.bytesWritten = found->get<std::uint64_t>();
    }
    if (auto found = object.find("reason"); found != object.end() && !found->is_null()) {
        if (!found->is_string()) return std::nullopt;
        snapshot.reason = found->get<std::string>();
    }
    return snapshot;
}

}  // namespace quillmar::hardware
