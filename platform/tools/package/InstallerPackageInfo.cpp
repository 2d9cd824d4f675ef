/*
 * Converts a package's identity to and from JSON text, reporting unusable input as an absent value
 * instead of an exception.
 */
#include "platform/tools/package/InstallerPackageInfo.h"

#include <nlohmann/json.hpp>

namespace quillmar::platform {

std::string InstallerPackageInfo::toJson() const {
    return nlohmann::json{{"identifier", identifier}, {"version", version}}.dump(2) + "\n";
}

std::optional<InstallerPackageInfo> InstallerPackageInfo::parse(std::string_view text) {
    // The false turns off parse exceptions; malformed text gives a discarded value instead.
    auto object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto identifier = object.find("identifier");
    auto version = object.find("version");
    // A missing key and a non-string value are treated alike.
    if (identifier == object.end() || !identifier->is_string()) return std::nullopt;
    if (version == object.end() || !version->is_string()) return std::nullopt;
    return InstallerPackageInfo{identifier->get<std::string>(), version->get<std::string>()};
}

}  // namespace quillmar::platform
