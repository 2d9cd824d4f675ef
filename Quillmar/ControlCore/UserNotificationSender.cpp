/*
 * Posts user notifications after consulting the stored preference, which is read afresh on each
 * send. Both public overloads check the switch first and then meet in postNotification, which
 * builds the request and reports the outcome. The incident overload also settles its gate on
 * either path: abandoned when switched off, finished with the result otherwise.
 */
#include "Quillmar/ControlCore/UserNotificationSender.h"

#include <utility>

#include "shared/Uuid/Uuid.h"

namespace quillmar::controlcore {

UserNotificationSender::UserNotificationSender(platform::DefaultsStore& defaults,
                                               platform::UserNotificationCenter& notifications,
                                               const AppConsole& console)
    : defaults_(defaults), notifications_(notifications), console_(console) {}

// A missing value means on. Stored false or a numeric 0 means off; other types, such as text,
// leave notifications on.
bool UserNotificationSender::notificationsSwitchedOff() const {
    const auto stored = defaults_.value("showNotifications");
    if (!stored) return false;
    if (stored->is_boolean()) return !stored->get<bool>();
    return stored->is_number() && stored->get<double>() == 0;
}

void UserNotificationSender::sendNotification(const std::string& title, const std::string& body,
                                              Completion completion) {
    if (notificationsSwitchedOff()) return;
    postNotification(title, body, std::move(completion));
}

void UserNotificationSender::sendNotification(const std::string& title, const std::string& body,
                                              std::shared_ptr<BatteryHelperIncidentNotificationGate> gate,
                                              const std::string& incidentID) {
    if (notificationsSwitchedOff()) {
        // Not announced: a later report of the incident may try again.
        gate->abandonDelivery(incidentID);
        return;
    }
    // The lambda shares ownership of the gate, so it lives until the outcome arrives.
    postNotification(title, body, [gate, incidentID](bool delivered) { gate->finishDelivery(incidentID, delivered); });
}

void UserNotificationSender::postNotification(const std::string& title, const std::string& body,
                                              Completion completion) {
    // A fresh random identifier keeps each request distinct from earlier ones.
    platform::UserNotificationRequest request{shared::Uuid::random().string(), title, body, true};
    // Captures the console rather than this, so the callback does not depend on the sender still
    // existing.
    const AppConsole& console = console_;
    notifications_.add(request,
                       [&console, completion = std::move(completion)](const std::optional<std::string>& error) {
                           if (error) console.print("Failed to send notification: " + *error);
                           if (completion) completion(!error);
                       });
}

}  // namespace quillmar::controlcore
