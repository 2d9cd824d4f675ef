/*
 * Turns the settings record into its file form and its reply form, and rebuilds it from the file
 * form. Both writers and the reader list the same six members, so a new section has to be added to
 * all three. Reading passes one JsonFieldReader through every member, and its finish() gives the
 * record or the error at the end.
 */
#include "daemon/store/QuillmarUserSettings.h"

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::store {
namespace {

// Decodes one section with its own reader, reporting its failure through the parent.
template <class Section>
Section readSection(shared::JsonFieldReader& reader, std::string_view key) {
    const nlohmann::json& value = reader.requiredObject(key);
    // The empty section returned on a failure is only a placeholder, since finish() then gives no
    // record.
    if (!reader.ok()) return {};
    std::string error;
    // The member path tells the section where it sits in the document, so its error can name the
    // full place.
    auto section = Section::fromFileJson(value, reader.memberPath(key), &error);
    if (!section) {
        reader.fail(error);
        return {};
    }
    return std::move(*section);
}

}  // namespace

// Only the time stamp is set here; the rest, schema version included, comes from the member
// initialisers.
QuillmarUserSettings QuillmarUserSettings::defaults(std::string updatedAt) {
    QuillmarUserSettings settings;
    settings.updatedAt = std::move(updatedAt);
    return settings;
}

nlohmann::json QuillmarUserSettings::toFileJson() const {
    return {{"schemaVersion", schemaVersion},  {"updatedAt", updatedAt},      {"fan", fan.toFileJson()},
            {"battery", battery.toFileJson()}, {"sleep", sleep.toFileJson()}, {"fleet", fleet.toFileJson()}};
}

std::optional<QuillmarUserSettings> QuillmarUserSettings::fromFileJson(const nlohmann::json& value,
                                                                       std::string* error) {
    shared::JsonFieldReader reader(value, "");
    QuillmarUserSettings settings;
    // The version must be present but is not compared with kSchemaVersion here.
    settings.schemaVersion = reader.requiredString("schemaVersion");
    settings.updatedAt = reader.requiredString("updatedAt");
    settings.fan = readSection<FanUserSettings>(reader, "fan");
    settings.battery = readSection<BatteryUserSettings>(reader, "battery");
    settings.sleep = readSection<SleepUserSettings>(reader, "sleep");
    settings.fleet = readSection<FleetUserSettings>(reader, "fleet");
    return reader.finish(settings, error);
}

nlohmann::json QuillmarUserSettings::toDictionary() const {
    return {{"schema_version", schemaVersion},   {"updated_at", updatedAt},       {"fan", fan.toDictionary()},
            {"battery", battery.toDictionary()}, {"sleep", sleep.toDictionary()}, {"fleet", fleet.toDictionary()}};
}

}  // namespace quillmar::store
