#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/SerialQueue.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace quillmar::platform {

// Notifications through the desktop's notification service ("org.freedesktop.Notifications"
// on the session bus). Requests are sent one at a time on the centre's own queue, where the
// completion runs too; a session without a bus or without the service reports the request
// as refused instead of waiting for it. Titles and bodies are plain text: where the service
// reads markup in a body, the body's markup characters are escaped, so a device or file name
// is shown as it is. A request with the identifier of an earlier one replaces that notification
// where the service still shows it, as the desktop's own replacement id does.
class DesktopNotificationCenter final : public UserNotificationCenter {
public:
    // `busAddress` empty: the session's bus (SessionBus).
    explicit DesktopNotificationCenter(std::string applicationName = "Quillmar",
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                       std::string busAddress = {});

    void add(const UserNotificationRequest& request, Completion completion) override;

    // The body as a markup-reading service shows the plain text.
    static std::string escapedBody(const std::string& text);

private:
    const std::string applicationName_;
    const std::chrono::milliseconds timeout_;
    const std::string busAddress_;
    // The service's id of each recent identifier's notification; used on `queue_` only. Kept
    // short: most identifiers are never sent twice.
    std::vector<std::pair<std::string, std::uint32_t>> shownIDs_;
    SerialQueue queue_{"com.quillmar.platform.notifications"};
};

}  // namespace quillmar::platform
