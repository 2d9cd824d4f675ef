#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/BatteryHelperIncidentNotificationGate.h"
#include "platform/core/DefaultsStore.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace quillmar::controlcore {

// Posts the app's own user notifications, unless the user switched them off
// ("showNotifications" stored false). Any thread; completions run on the notification
// centre's thread.
class UserNotificationSender {
public:
    using Completion = std::function<void(bool accepted)>;

    UserNotificationSender(platform::DefaultsStore& defaults, platform::UserNotificationCenter& notifications,
                           const AppConsole& console);

    // The completion receives whether the request was accepted; it is not called at all when
    // notifications are switched off.
    void sendNotification(const std::string& title, const std::string& body, Completion completion = {});
    // The same for one incident: it is announced through `gate` only when delivered.
    void sendNotification(const std::string& title, const std::string& body,
                          std::shared_ptr<BatteryHelperIncidentNotificationGate> gate, const std::string& incidentID);

private:
    bool notificationsSwitchedOff() const;
    void postNotification(const std::string& title, const std::string& body, Completion completion);

    platform::DefaultsStore& defaults_;
    platform::UserNotificationCenter& notifications_;
    const AppConsole& console_;
};

}  // namespace quillmar::controlcore
