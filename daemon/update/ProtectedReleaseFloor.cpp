/*
 * Writes the release floor as an XML property list and reads it back. Both directions spell out
 * the same four keys, so a renamed key must change in both.
 */
#include "daemon/update/ProtectedReleaseFloor.h"

#include "platform/plist/PropertyList.h"

namespace quillmar::update {

std::optional<std::string> ProtectedReleaseFloor::propertyList() const {
    return platform::PropertyList::xml(nlohmann::json{{"schema_version", schemaVersion},
                                                      {"version", version},
                                                      {"bundle_version", bundleVersion},
                                                      {"updated_at_utc", updatedAtUTC}});
}

std::optional<ProtectedReleaseFloor> ProtectedReleaseFloor::decode(std::string_view bytes) {
    auto plist = platform::PropertyList::parse(bytes);
    if (!plist || !plist->is_object()) return std::nullopt;
    ProtectedReleaseFloor floor;
    for (auto [key, into] :
         {std::pair{"schema_version", &floor.schemaVersion}, std::pair{"version", &floor.version},
          std::pair{"bundle_version", &floor.bundleVersion}, std::pair{"updated_at_utc", &floor.updatedAtUTC}}) {
        auto it = plist->find(key);
        // A value of another type counts like a missing key: a bundle_version stored as the
        // integer 310 is refused, not converted. Leaving here discards the partly filled floor, so
        // callers never see one.
        if (it == plist->end() || !it->is_string()) return std::nullopt;
        *into = it->get<std::string>();
    }
    return floor;
}

}  // namespace quillmar::update
