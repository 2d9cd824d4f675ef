#pragma once

#include "daemon/policy/RestoreAlertSink.h"
#include "daemon/store/CloudAlertQueueStore.h"

namespace quillmar::wiring {

// Alerts about a return to the system's defaults, queued locally as "safe_restore".
class AlertQueueRestoreAlerts final : public policy::RestoreAlertSink {
public:
    explicit AlertQueueRestoreAlerts(store::CloudAlertQueueStore& queue) : queue_(queue) {}

    void enqueueSafeRestoreAlert(const std::string& severity, const std::string& title,
                                 const std::string& message) override;

private:
    store::CloudAlertQueueStore& queue_;
};

}  // namespace quillmar::wiring
