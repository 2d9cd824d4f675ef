/*
 * Reports a denied start twice, as a console line and as a user notification, then passes the
 * caller's completion to the main queue once the notification centre has answered.
 */
#include "Quillmar/Shell/RuntimeConflictReporter.h"

#include <utility>

#include "shared/Uuid/Uuid.h"

namespace quillmar::shell {

RuntimeConflictReporter::RuntimeConflictReporter(platform::UserNotificationCenter& notifications,
                                                 platform::DispatchQueue& mainQueue,
                                                 const controlcore::AppConsole& console)
    : notifications_(notifications), mainQueue_(mainQueue), console_(console) {}

void RuntimeConflictReporter::reportRuntimeConflict(const std::string& message, const std::string& detail,
                                                    std::function<void()> delivered) {
    console_.print("Quillmar runtime admission denied: " + message + " " + detail);
    const platform::UserNotificationRequest request{
        .identifier = kIdentifierPrefix + shared::Uuid::random().string(),
        .title = message,
        .body = detail,
        .playsDefaultSound = true,
    };
    // The reply's optional string is ignored, so the completion is queued whatever the outcome.
    // The callback captures the queue and not the reporter, so the reporter may be gone by then,
    // but the queue must still exist.
    notifications_.add(request,
                       [&mainQueue = mainQueue_, delivered = std::move(delivered)](const std::optional<std::string>&) {
                           if (delivered) mainQueue.async(delivered);
                       });
}

}  // namespace quillmar::shell
