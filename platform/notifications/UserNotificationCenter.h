#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quillmar::platform {

// One notification, shown at once.
struct UserNotificationRequest {
    std::string identifier;  // a later request with the same one replaces this notification
    std::string title;
    std::string body;
    bool playsDefaultSound = true;
};

// The desktop session's user-notification centre. `add` never blocks its caller; the
// completion runs exactly once, on a thread of the centre's choosing, with the reason when the
// request was not accepted and nothing when it was.
class UserNotificationCenter {
public:
    using Completion = std::function<void(const std::optional<std::string>& error)>;

    virtual ~UserNotificationCenter() = default;

    virtual void add(const UserNotificationRequest& request, Completion completion) = 0;
};

}  // namespace quillmar::platform
