/*
 * Builds the disabled record and converts settings to and from their JSON file form through the
 * shared record helpers.
 */
#include "daemon/service/CloudAlertSettings.h"

#include "platform/core/InternetDate.h"
#include "shared/Json/JsonRecord.h"

namespace quillmar::service {

CloudAlertSettings CloudAlertSettings::disabled(platform::Clock::WallTime now) {
    // The other members keep their in-class defaults, so only the time stamp has to be set.
    CloudAlertSettings settings;
    settings.updatedAt = platform::InternetDate::format(now);
    return settings;
}

nlohmann::json CloudAlertSettings::toFileObject() const {
    return shared::writeRecord(*this);
}

std::optional<CloudAlertSettings> CloudAlertSettings::fromFileObject(const nlohmann::json& object) {
    return shared::readRecord<CloudAlertSettings>(object);
}

}  // namespace quillmar::service
