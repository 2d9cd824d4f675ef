#include "daemon/service/CloudAlertSettings.h"

#include "platform/core/InternetDate.h"
#include "shared/Json/JsonFieldReader.h"

namespace quillmar::service {

CloudAlertSettings CloudAlertSettings::disabled(platform::Clock::WallTime now) {
    CloudAlertSettings settings;
    settings.updatedAt = platform::InternetDate::format(now);
    return settings;
}

nlohmann::json CloudAlertSettings::toFileObject() const {
    nlohmann::json object = {
        {"schemaVersion", schemaVersion},     {"enabled", enabled},     {"userId", userId},
        {"intervalSeconds", intervalSeconds}, {"updatedAt", updatedAt},
    };
    if (webhookURL) object["webhookURL"] = *webhookURL;
    if (webhookKeychainService) object["webhookKeychainService"] = *webhookKeychainService;
    return object;
}

std::optional<CloudAlertSettings> CloudAlertSettings::fromFileObject(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    shared::JsonFieldReader reader(object, "");
    CloudAlertSettings settings;
    settings.schemaVersion = reader.requiredString("schemaVersion");
    settings.enabled = reader.requiredBool("enabled");
    settings.userId = reader.requiredString("userId");
    settings.webhookURL = reader.optionalString("webhookURL");
    settings.webhookKeychainService = reader.optionalString("webhookKeychainService");
    settings.intervalSeconds = reader.requiredInteger("intervalSeconds");
    settings.updatedAt = reader.requiredString("updatedAt");
    if (!reader.ok()) return std::nullopt;
    return settings;
}

}  // namespace quillmar::service
