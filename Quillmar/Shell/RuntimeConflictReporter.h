#pragma once

#include <functional>
#include <string>

#include "Quillmar/ControlCore/AppConsole.h"
#include "platform/core/DispatchQueue.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace quillmar::shell {

// Tells the user why this copy of the app may not run: one console line and a notification.
// The texts are the fixed ones each refusal names.
class RuntimeConflictReporter {
public:
    static constexpr const char* kIdentifierPrefix = "quillmar-runtime-admission-";

    RuntimeConflictReporter(platform::UserNotificationCenter& notifications, platform::DispatchQueue& mainQueue,
                            const controlcore::AppConsole& console = controlcore::AppConsole::standard());

    // Prints "Quillmar runtime admission denied: <message> <detail>" and posts a notification
    // titled `message` with `detail` as its body, under a fresh identifier. `delivered` runs on
    // the main queue once the notification centre has taken or refused it, so a copy that quits
    // afterwards does not cut the notification off; a refusal is silent.
    void reportRuntimeConflict(const std::string& message, const std::string& detail,
                               std::function<void()> delivered = {});

private:
    platform::UserNotificationCenter& notifications_;
    platform::DispatchQueue& mainQueue_;
    const controlcore::AppConsole& console_;
};

}  // namespace quillmar::shell
