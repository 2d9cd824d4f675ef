#pragma once

#include "Quillmar/Utilities/Common/WorkbenchUserPorts.h"
#include "platform/core/DefaultsStore.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace quillmar::utilities::views {

// The desktop's file chooser, shown without a nested event loop.
class DesktopPlacePicker final : public workbench::WorkbenchPlacePicker {
public:
    void choose(Places places, Answer answer) override;
};

// The low-battery alerts through the desktop's notification centre, the same road as the app's
// other alerts: nothing when the user switched the app's notifications off.
class DesktopAlertNotifications final : public workbench::WorkbenchAlertNotifications {
public:
    DesktopAlertNotifications(platform::DefaultsStore& defaults, platform::UserNotificationCenter& center)
        : defaults_(defaults), center_(center) {}

    void requestAlertAuthorization(Authorization answer) override;
    void post(const std::string& identifier, const std::string& title, const std::string& body,
              Delivery delivered) override;

private:
    bool switchedOff() const;

    platform::DefaultsStore& defaults_;
    platform::UserNotificationCenter& center_;
};

}  // namespace quillmar::utilities::views
