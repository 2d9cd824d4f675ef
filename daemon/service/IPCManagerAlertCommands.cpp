/*
 * Answers the app's commands for the webhook alert settings and the local alert queue.
 * Registration puts one handler per command into the shared table, and a handler reads typed
 * values from the request JSON, calls one of the two stores and turns its result or error into a
 * reply string. Handlers that change something ask the shutdown state first and may answer with
 * its refusal, while the two reads skip that check. Settings replies, after a read or a change
 * alike, come from one function that strips the webhook URL.
 */
#include "daemon/service/IPCManagerAlertCommands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemon/service/CloudAlertSettingsStore.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCRequestValues.h"
#include "daemon/service/IPCShutdownRefusal.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonField = shared::DaemonField;
namespace {

using nlohmann::json;

// Used when the request gives no readable number. A number it does give goes to the store as it
// is; no range is applied here.
constexpr std::int64_t kDefaultIntervalSeconds = 300;
constexpr std::int64_t kDefaultListLimit = 50;
constexpr std::int64_t kDefaultFlushLimit = 25;
// Fixed facts of the local queue that the app shows beside the items.
constexpr std::int64_t kRetentionDays = 30;
// Only reported in the listing reply: changing it here alters what the app shows, not what the
// queue keeps.
constexpr std::int64_t kMaxItems = 500;

// Holds a finished reply once shutdown has begun and nothing before that. A caller must return it
// before it touches a store.
std::optional<std::string> refusal(const AlertCommandServices& services) {
    return refuseWhileShuttingDown(services.shutdown);
}

std::string text(const json& request, std::string_view key, std::string fallback) {
    return textValue(request, key).value_or(std::move(fallback));
}

std::string settingsReply(CloudAlertSettingsStore& store) {
    // Always the redacted form: the webhook URL is a secret and never goes on the socket.
    json reply = store.response(false);
    // Erasing by key throws on anything but a JSON object, null included, so another shape is
    // swapped for an empty object first.
    if (!reply.is_object()) reply = json::object();
    // A second guard behind the redacted form; erasing an absent key does nothing.
    reply.erase("webhook_url");
    reply["status"] = "ok";
    return jsonResponse(reply);
}

// Starts from an explicit array, so an empty queue is sent as [] and not as null.
json itemsWithMessages(const std::vector<store::CloudAlertQueueItem>& items) {
    json list = json::array();
    for (const auto& item : items) list.push_back(item.toDictionary(true));
    return list;
}

// The missing-field check comes before the shutdown check, so a request without "enabled" gets
// ERR_MISSING_ENABLED even during shutdown. The stored values are not merged in: a request that
// holds only "enabled" is saved with the fallback texts and an interval of 300.
std::string setCloudAlertSettings(const AlertCommandServices& services, const IPCCommandContext& context) {
    const auto& request = context.request;
    const auto enabled = booleanValue(request, DaemonField::enabled);
    if (!enabled) return errorResponse("ERR_MISSING_ENABLED", "missing enabled");
    if (auto refused = refusal(services)) return *refused;
    CloudAlertSettingsError error;
    const auto saved = services.settings.save(
        *enabled, text(request, DaemonField::userID, ""), text(request, DaemonField::webhookURL, ""),
        integerValue(request, DaemonField::intervalSeconds).value_or(kDefaultIntervalSeconds), &error);
    if (!saved) return cloudAlertSettingsErrorResponse(error);
    // Read back from the store, so the reply shows what was kept, not what was asked for.
    return settingsReply(services.settings);
}

std::string clearCloudAlertSettings(const AlertCommandServices& services) {
    if (auto refused = refusal(services)) return *refused;
    CloudAlertSettingsError error;
    // On success the reply has the same shape as a read, so the caller sees the state left after
    // clearing.
    if (!services.settings.clear(&error)) return cloudAlertSettingsErrorResponse(error);
    return settingsReply(services.settings);
}

// Every field is optional: a bare request queues a "manual_test" alert of severity "info" under
// the default title.
std::string enqueueLocalAlert(const AlertCommandServices& services, const IPCCommandContext& context) {
    if (auto refused = refusal(services)) return *refused;
    const auto& request = context.request;
    store::CloudAlertQueueError error;
    const auto item = services.queue.enqueue(text(request, "kind", "manual_test"), text(request, "severity", "info"),
                                             text(request, "title", "Quillmar local alert"),
                                             text(request, "message", ""), std::nullopt, &error);
    if (!item) return cloudAlertQueueErrorResponse(error);
    return jsonResponse({{"status", "ok"}, {"queue_item", item->toDictionary(true)}});
}

// Changes nothing and so has no shutdown check. Without "queue_status" the store gets an empty
// optional instead of a default status.
std::string localAlertQueue(const AlertCommandServices& services, const IPCCommandContext& context) {
    const auto& request = context.request;
    const auto items = services.queue.list(integerValue(request, DaemonField::limit).value_or(kDefaultListLimit),
                                           textValue(request, "queue_status"));
    return jsonResponse({{"status", "ok"},
                         {"retention_days", kRetentionDays},
                         {"max_items", kMaxItems},
                         {"items", itemsWithMessages(items)}});
}

std::string flushLocalAlertQueue(const AlertCommandServices& services, const IPCCommandContext& context) {
    if (auto refused = refusal(services)) return *refused;
    store::CloudAlertQueueError error;
    const auto delivered = services.queue.flushLocalTest(
        integerValue(context.request, DaemonField::limit).value_or(kDefaultFlushLimit), &error);
    // Only a missing result is an error. An empty list is a success and is answered with a
    // delivered_count of 0.
    if (!delivered) return cloudAlertQueueErrorResponse(error);
    return jsonResponse({{"status", "ok"},
                         {"mode", "local_test"},
                         {"delivered_count", delivered->size()},
                         {"delivered", itemsWithMessages(*delivered)}});
}

}  // namespace

void registerAlertCommands(IPCCommandTable& table, AlertCommandServices services) {
    // One copy of the struct serves all the handlers, but its members are references: the shutdown
    // state and both stores must outlive the table.
    auto shared = std::make_shared<const AlertCommandServices>(services);
    // Each reads or writes a file of its own: on the settings-write lane, so a stalled disk
    // costs its caller the reply deadline and never holds up the request queue.
    constexpr auto lane = IPCCommandLane::settingsWrite;
    table.add(
        DaemonCommand::getCloudAlertSettings,
        [shared](const IPCCommandContext&) { return settingsReply(shared->settings); }, lane);
    table.add(
        DaemonCommand::setCloudAlertSettings,
        [shared](const IPCCommandContext& context) { return setCloudAlertSettings(*shared, context); }, lane);
    table.add(
        DaemonCommand::clearCloudAlertSettings,
        [shared](const IPCCommandContext&) { return clearCloudAlertSettings(*shared); }, lane);
    table.add(
        DaemonCommand::enqueueLocalAlert,
        [shared](const IPCCommandContext& context) { return enqueueLocalAlert(*shared, context); }, lane);
    table.add(
        DaemonCommand::getLocalAlertQueue,
        [shared](const IPCCommandContext& context) { return localAlertQueue(*shared, context); }, lane);
    table.add(
        DaemonCommand::flushLocalAlertQueue,
        [shared](const IPCCommandContext& context) { return flushLocalAlertQueue(*shared, context); }, lane);
}

}  // namespace quillmar::service
