#pragma once

#include "daemon/service/IPCCommandTable.h"
#include "daemon/service/ShutdownState.h"

namespace quillmar::store {
class CloudAlertQueueStore;
}

namespace quillmar::service {

class CloudAlertSettingsStore;

// The stores behind the webhook alert settings and the local alert queue commands.
struct AlertCommandServices {
    ShutdownState& shutdown;
    CloudAlertSettingsStore& settings;
    store::CloudAlertQueueStore& queue;
};

// "get_cloud_alert_settings", "set_cloud_alert_settings", "clear_cloud_alert_settings",
// "enqueue_local_alert", "get_local_alert_queue" and "flush_local_alert_queue". Replies never
// carry the webhook URL, and nothing here logs a request.
void registerAlertCommands(IPCCommandTable& table, AlertCommandServices services);

}  // namespace quillmar::service
