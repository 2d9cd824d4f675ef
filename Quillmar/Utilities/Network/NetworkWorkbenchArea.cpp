/*
 * Runs the network features of the workbench: the connection-drop log, the list of network shares
 * and the low-battery alerts. Reads of shares and batteries run on the read queue and the network
 * monitor is started and stopped on the lifecycle queue, while results are posted to the main
 * queue, where the published values and statuses are set. Those posts carry a weak anchor instead
 * of a pointer to the area. A generation counter, raised by each start request and each stop,
 * keeps an outdated permission answer from starting the battery monitor.
 */
#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/AnchoredPost.h"
#include "Quillmar/Utilities/Common/StoredRecords.h"

namespace quillmar::utilities::network {
namespace {

using workbench::UtilityWorkbenchText;
using F = UtilityBackendFeatureID;

constexpr std::string_view kFoundKey = "utility.ui.ee25241081";
constexpr std::string_view kNoneKey = "utility.ui.06de265b06";
constexpr std::string_view kWatchingKey = "utility.ui.139a01c221";
constexpr std::string_view kLowKey = "utility.ui.7fa0a1b26e";
constexpr std::string_view kRefusedKey = "utility.ui.6cea5f53ec";
constexpr std::string_view kNotPostedKey = "utility.ui.be09d590ed";
constexpr std::string_view kAlertsOnKey = "utility.ui.d0190abf70";
constexpr std::string_view kSwitchedOffKey = "utility.ui.6609ccb10f";
constexpr std::string_view kNotificationTitleKey = "utility.ui.e994546441";
constexpr std::string_view kDropLogUnsavedKey = "utility.ui.78bfa13530";
constexpr std::string_view kDropLogOnKey = "utility.ui.de79c1008a";
constexpr std::string_view kSharesReadingKey = "utility.ui.7b0baacb59";
constexpr std::string_view kSharesFoundKey = "utility.ui.0d86b11e3d";
constexpr std::string_view kNoSharesKey = "utility.ui.0bb1be667a";
// All low-battery notices are posted under this one identifier.
constexpr const char* kNotificationIdentifier = "quillmar.utility.peripheral-battery";

UtilityWorkbenchText text(std::string_view key) {
    return UtilityWorkbenchText::key(key);
}

}  // namespace

// Restores the selected devices. The flag depends on whether a value is stored, not on what it
// holds: a stored empty list counts as a choice, so the first look at the devices will not select
// them all.
NetworkWorkbenchArea::NetworkWorkbenchArea(workbench::WorkbenchOperations& operations, Services services)
    : ops_(operations), services_(services) {
    const auto selection = services_.defaults.value(std::string(peripheralSelectionKey));
    hasStoredPeripheralSelection_ = selection.has_value();
    if (auto ids = stringElements(selection))
        selectedPeripheralIDs_.set(std::set<std::string>(ids->begin(), ids->end()));
}

// Connects both monitors to the area. Their callbacks do not touch the area directly but post to
// the main queue, so its state changes there.
void NetworkWorkbenchArea::configureCallbacks() {
    auto& mainQueue = services_.mainQueue;
    services_.network.setDidChange([weak = anchor_.weak(), &mainQueue](UtilityNetworkState state,
                                                                       const UtilityConnectionDropRecorder& recorder,
                                                                       bool saved) {
        // The recorder is only lent for the call, so its completed drops are copied before the
        // post. The step is mutable so that this copy can be moved into the published value.
        postOnce<NetworkWorkbenchArea>(
            mainQueue, weak, [state, drops = recorder.completed, saved](NetworkWorkbenchArea& area) mutable {
                area.networkState_.set(state);
                area.networkDrops_.set(std::move(drops));
                const auto stateText = area.networkStatusText(state);
                // When the log could not be saved, the state is still told, but set inside the
                // text that says so.
                area.ops_.setStatus(
                    F::networkDropLog,
                    saved ? stateText : UtilityWorkbenchText::filled(text(kDropLogUnsavedKey), {stateText}));
            });
    });
    services_.batteryMonitor.setOnLowBattery(
        [weak = anchor_.weak(), &mainQueue](const std::vector<UtilityPeripheralBattery>& low) {
            // The list is copied because the posted step runs after the callback's reference has
            // ended. The same copy gives the count for the status and the text of the
            // notification.
            base::WeakAnchor<NetworkWorkbenchArea>::post(mainQueue, weak, [low](NetworkWorkbenchArea& area) {
                area.ops_.setStatus(F::networkPeripheralBattery,
                                    UtilityWorkbenchText::filled(text(kLowKey), {std::to_string(low.size())}));
                area.deliverBatteryNotification(low);
            });
        });
}

// The switch has no default, so the compiler can warn about a state that is added later. Unknown
// leaves the switch and gets the text at the end.
UtilityWorkbenchText NetworkWorkbenchArea::networkStatusText(UtilityNetworkState state) const {
    switch (state) {
        case UtilityNetworkState::online:
            return text("utility.ui.b0c4850e4b");
        case UtilityNetworkState::offline:
            return text("utility.ui.5180112766");
        case UtilityNetworkState::localOnly:
            return text("utility.ui.26e2b0c3d5");
        case UtilityNetworkState::captivePortal:
            return text("utility.ui.c527fb1d98");
        case UtilityNetworkState::unknown:
            break;
    }
    return text("utility.ui.414f13ede8");
}

// Reads shares and batteries in one job and publishes them together. The job captures the queue
// and the two services but not the area, which is reached only in the posted step.
void NetworkWorkbenchArea::refreshAccessories() {
    services_.readQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue, &nas = services_.nas,
                               &batteryController = services_.batteries] {
        auto shares = nas.mountedSMBVolumes();
        auto batteries = batteryController.supportedDevices();
        postOnce<NetworkWorkbenchArea>(
            mainQueue, weak,
            [shares = std::move(shares), batteries = std::move(batteries)](NetworkWorkbenchArea& area) mutable {
                // Counted before the move below empties the vector; the status at the end needs
                // the number.
                const std::size_t found = batteries.size();
                area.nasVolumes_.set(std::move(shares));
                area.peripheralBatteries_.set(std::move(batteries));
                if (!area.hasStoredPeripheralSelection_ && found > 0) {
                    // The first look that finds a device selects everything found; from then on
                    // the choice is the user's. A look that finds nothing chooses nothing, so a
                    // device that turns up later is still selected for the user.
                    std::set<std::string> all;
                    // With nothing stored and devices a and b found, both are selected and stored.
                    // If c turns up on a later look, the flag is already set and c stays
                    // unselected until the user picks it.
                    for (const auto& battery : area.peripheralBatteries_.value()) all.insert(battery.id);
                    area.selectedPeripheralIDs_.set(std::move(all));
                    area.hasStoredPeripheralSelection_ = true;
                    area.storePeripheralSelection();
                    // Only a monitor that is switched on is told at once. Otherwise the selection
                    // is handed over when the monitor next starts.
                    if (area.ops_.isOn(F::networkPeripheralBattery))
                        area.services_.batteryMonitor.updateSelectedIDs(area.selectedPeripheralIDs_.value());
                }
                area.ops_.setStatus(F::networkPeripheralBattery,
                                    found > 0 ? UtilityWorkbenchText::filled(text(kFoundKey), {std::to_string(found)})
                                              : text(kNoneKey));
            });
    });
}

// Shows that reading is under way before the job is queued, then replaces that status with the
// result. Finding no shares is a normal outcome: it has its own text and is logged with a count of
// 0.
void NetworkWorkbenchArea::listShares() {
    const auto id = F::networkNAS;
    ops_.setStatus(id, text(kSharesReadingKey));
    services_.readQueue.async([weak = anchor_.weak(), &mainQueue = services_.mainQueue, &nas = services_.nas, id] {
        auto shares = nas.mountedSMBVolumes();
        postOnce<NetworkWorkbenchArea>(
            mainQueue, weak, [id, shares = std::move(shares)](NetworkWorkbenchArea& area) mutable {
                const std::size_t count = shares.size();
                area.nasVolumes_.set(std::move(shares));
                area.ops_.setStatus(
                    id, count > 0 ? UtilityWorkbenchText::filled(text(kSharesFoundKey), {std::to_string(count)})
                                  : text(kNoSharesKey));
                area.ops_.log(id, "inspect", "verified", {{"count", std::to_string(count)}});
            });
    });
}

void NetworkWorkbenchArea::storePeripheralSelection() {
    // Starts as an array so that an empty selection is written as an empty list. That keeps a
    // choice of no devices apart from no choice made yet.
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& id : selectedPeripheralIDs_.value()) ids.push_back(id);  // a set: ascending
    services_.defaults.setValue(std::string(peripheralSelectionKey), ids);
}

// Any choice by the user sets the flag, so a later look at the devices no longer selects
// everything. Repeating a choice changes nothing, because inserting a known id or erasing an
// absent one leaves the set as it was.
void NetworkWorkbenchArea::setPeripheralSelected(bool selected, const UtilityPeripheralBattery& device) {
    hasStoredPeripheralSelection_ = true;
    // A copy is edited and then set as a whole, so the published value changes in one step.
    auto ids = selectedPeripheralIDs_.value();
    if (selected)
        ids.insert(device.id);
    else
        ids.erase(device.id);
    selectedPeripheralIDs_.set(std::move(ids));
    storePeripheralSelection();
    if (ops_.isOn(F::networkPeripheralBattery))
        services_.batteryMonitor.updateSelectedIDs(selectedPeripheralIDs_.value());
}

// Records the switch, queues the start or stop, and saves. The monitor is captured by reference
// and the wanted state by value, so switches made in quick succession each keep their own.
void NetworkWorkbenchArea::switchDropLog(bool enabled) {
    ops_.setToggleValue(F::networkDropLog, enabled);
    services_.lifecycleQueue.async([&monitor = services_.network, enabled] {
        if (enabled)
            monitor.start();
        else
            monitor.stop();
    });
    // Shown at once: the monitor reports its own state as the network changes.
    ops_.setStatus(F::networkDropLog, text(enabled ? kDropLogOnKey : kSwitchedOffKey));
    ops_.saveToggles();
}

void NetworkWorkbenchArea::startDropLogAsStored() {
    // The connection-drop log keeps the user's choice across restarts: its monitor runs
    // exactly when the stored switch is on.
    const bool dropLog = ops_.isOn(F::networkDropLog);
    // Stop is queued as well when the stored switch is off. Unlike switchDropLog, this saves
    // nothing and leaves the status alone in that case.
    services_.lifecycleQueue.async([&monitor = services_.network, dropLog] {
        if (dropLog)
            monitor.start();
        else
            monitor.stop();
    });
    if (dropLog) ops_.setStatus(F::networkDropLog, text(kDropLogOnKey));
}

void NetworkWorkbenchArea::stopNetworkMonitor() {
    // A permission answer still on its way no longer starts the battery monitor.
    ++batteryAuthorizationGeneration_;
    services_.lifecycleQueue.async([&monitor = services_.network] { monitor.stop(); });
}

// When switching on, the status is set before permission is asked for, so the answer can replace
// it afterwards.
void NetworkWorkbenchArea::switchPeripheralBattery(bool enabled) {
    const auto id = F::networkPeripheralBattery;
    ops_.setToggleValue(id, enabled);
    if (enabled) {
        ops_.setStatus(id, text(kAlertsOnKey));
        ops_.saveToggles();
        startBatteryMonitorAfterAuthorization();
        return;
    }
    // Raised before the monitor is stopped, so an answer to an earlier request finds a newer
    // generation and does not start it again.
    ++batteryAuthorizationGeneration_;
    services_.batteryMonitor.stop();
    ops_.setStatus(id, text(kSwitchedOffKey));
    ops_.log(id, "toggle", "verified", {{"enabled", "false"}});
    ops_.saveToggles();
}

// Each request takes a fresh stamp. If the user switches on, off and on again, the counter goes 1,
// 2, 3: the answer stamped 1 is ignored although the switch is on, and only the one stamped 3
// starts the monitor.
void NetworkWorkbenchArea::startBatteryMonitorAfterAuthorization() {
    const std::uint64_t stamp = ++batteryAuthorizationGeneration_;
    services_.notifications.requestAlertAuthorization([weak = anchor_.weak(), &mainQueue = services_.mainQueue, stamp](
                                                          bool granted, std::optional<std::string> error) {
        base::WeakAnchor<NetworkWorkbenchArea>::post(
            mainQueue, weak, [stamp, granted, error](NetworkWorkbenchArea& area) {
                const auto id = F::networkPeripheralBattery;
                // Only the newest request counts, and only while the switch is still on.
                if (stamp != area.batteryAuthorizationGeneration_ || !area.ops_.isOn(id)) return;
                // The monitor runs whatever the answer: the status still shows low batteries.
                area.services_.batteryMonitor.start(area.selectedPeripheralIDs_.value());
                // An error counts as a refusal even if permission was reported as granted. It is
                // shown as a status error, but the monitor started above keeps running.
                if (!granted || error)
                    area.ops_.reportStatusError(id, text(kRefusedKey));
                else
                    area.ops_.setStatus(id, text(area.peripheralBatteries_.value().empty() ? kNoneKey : kWatchingKey));
            });
    });
}

// The switch is checked again because the report may have been queued before the user turned the
// alerts off. Two devices give one body such as "Mouse 15% · Keyboard 8%".
void NetworkWorkbenchArea::deliverBatteryNotification(const std::vector<UtilityPeripheralBattery>& batteries) {
    if (!ops_.isOn(F::networkPeripheralBattery) || batteries.empty()) return;
    std::string body;
    for (const auto& battery : batteries) {
        if (!body.empty()) body += " · ";
        body += battery.name + " " + std::to_string(battery.percent) + "%";
    }
    services_.notifications.post(
        kNotificationIdentifier, ops_.shown(text(kNotificationTitleKey)), body,
        [weak = anchor_.weak(), &mainQueue = services_.mainQueue](std::optional<std::string> error) {
            // Success needs no further step, since the low-battery status was set before the
            // notification was posted. A failure goes to the main queue before the status is
            // touched.
            if (!error) return;
            base::WeakAnchor<NetworkWorkbenchArea>::post(mainQueue, weak, [](NetworkWorkbenchArea& area) {
                area.ops_.reportStatusError(F::networkPeripheralBattery, text(kNotPostedKey));
            });
        });
}

namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

// The rows the area offers to the workbench. The last two name no section, control or place and
// keep the defaults for these. A row with a switch or an action also needs its id handled in
// setToggle or perform.
constexpr std::array<WorkbenchFeatureRow, 3> kNetworkRows{{
    {.id = UtilityBackendFeatureID::networkPeripheralBattery,
     .section = Section::apps,
     .control = WorkbenchControl::configurableToggle,
     .titleKey = "utility.ui.84a3007917",
     .summaryKey = "utility.ui.4e18bdbd11",
     .conditionKey = "utility.ui.76d42ba576",
     .actionTitleKey = "utility.ui.6eb4b8308d",
     .detail = WorkbenchDetailKind::peripheralBatteries,
     .approvedCopy = 34,
     .explanationKey = "utility.ui.288dcc7d46",
     .place = 210},
    {.id = UtilityBackendFeatureID::networkNAS,
     .titleKey = "utility.views.title.network_shares",
     .detail = WorkbenchDetailKind::nas,
     .explanationKey = "utility.ui.3e7c1ca312"},
    {.id = UtilityBackendFeatureID::networkDropLog,
     .titleKey = "utility.views.title.drop_log",
     .detail = WorkbenchDetailKind::dropLog,
     .explanationKey = "utility.ui.9ed4952921"},
}};

}  // namespace

std::span<const WorkbenchFeatureRow> NetworkWorkbenchArea::rows() {
    return kNetworkRows;
}

// The result tells whether this area handles the id, not whether the switch took effect: the
// monitor's start is still to come when true is returned. The shares' id gives false, as it has no
// switch.
bool NetworkWorkbenchArea::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (id == UtilityBackendFeatureID::networkDropLog) {
        switchDropLog(enabled);
        return true;
    }
    if (id != UtilityBackendFeatureID::networkPeripheralBattery) return false;
    switchPeripheralBattery(enabled);
    return true;
}

// Listing the shares is the one action here. True means that the reading was begun; its result
// arrives later as a status.
bool NetworkWorkbenchArea::perform(UtilityBackendFeatureID id) {
    if (id != UtilityBackendFeatureID::networkNAS) return false;
    listShares();
    return true;
}

// The drop log is handled whether its switch is on or off, while the battery monitor is only
// started when its switch is on, and then only after a new permission request.
void NetworkWorkbenchArea::activate() {
    startDropLogAsStored();
    if (ops_.isOn(UtilityBackendFeatureID::networkPeripheralBattery))
        ops_.lifecycleStep("activate", "peripheral-battery", [this] { startBatteryMonitorAfterAuthorization(); });
}

// The order matters: stopNetworkMonitor also raises the battery generation, so a permission answer
// that arrives later cannot start the battery monitor again once it has been stopped.
void NetworkWorkbenchArea::deactivate() {
    stopNetworkMonitor();
    ops_.lifecycleStep("deactivate", "peripheral-battery", [this] { stopBatteryMonitor(); });
}

}  // namespace quillmar::utilities::network
