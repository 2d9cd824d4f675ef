#include "daemon/wiring/AlertQueueRestoreAlerts.h"

#include "shared/Uuid/Uuid.h"

namespace quillmar::wiring {

void AlertQueueRestoreAlerts::enqueueSafeRestoreAlert(const std::string& severity, const std::string& title,
                                                      const std::string& message) {
    // The alert queue's own failures are not the restore's concern.
    queue_.enqueue("safe_restore", severity, title, message, shared::Uuid::random().string());
}

}  // namespace quillmar::wiring
