#pragma once

#include <chrono>
#include <string>

#include "platform/core/SerialQueue.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace quillmar::platform {

// Notifications through the desktop's notification service ("org.freedesktop.Notifications"
// on the session bus). Requests are sent one at a time on the centre's own queue, where the
// completion runs too; a session without a bus or without the service reports the request
// as refused instead of waiting for it.
class DesktopNotificationCenter final : public UserNotificationCenter {
public:
    explicit DesktopNotificationCenter(std::string applicationName = "Quillmar",
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

    void add(const UserNotificationRequest& request, Completion completion) override;

private:
    const std::string applicationName_;
    const std::chrono::milliseconds timeout_;
    SerialQueue queue_{"com.quillmar.platform.notifications"};
};

}  // namespace quillmar::platform
