#pragma once

#include <functional>

#include "daemon/service/IPCCommandTable.h"

namespace quillmar::store {
class CloudAlertQueueStore;
}

namespace quillmar::service {

class CloudAlertSettingsStore;

// The stores behind the webhook alert settings and the local alert queue commands.
struct AlertCommandServices {
    // Shutdown has begun: stored state must no longer change.
    std::function<bool()> isShuttingDown;
    // Looked up per request, so the stores are created on first use, not with the server.
    std::function<CloudAlertSettingsStore&()> settings;
    std::function<store::CloudAlertQueueStore&()> queue;
};

// "get_cloud_alert_settings", "set_cloud_alert_settings", "clear_cloud_alert_settings",
// "enqueue_local_alert", "get_local_alert_queue" and "flush_local_alert_queue". Replies never
// carry the webhook URL, and nothing here logs a request.
void registerAlertCommands(IPCCommandTable& table, AlertCommandServices services);
// The same on the daemon's shared stores.
void registerAlertCommands(IPCCommandTable& table);

}  // namespace quillmar::service
