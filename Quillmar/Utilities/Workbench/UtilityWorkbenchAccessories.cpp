#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::network::UtilityConnectionDropRecorder;
using utilities::network::UtilityNetworkState;
using utilities::network::UtilityPeripheralBattery;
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
constexpr const char* kNotificationIdentifier = "quillmar.utility.peripheral-battery";

}  // namespace

void UtilityWorkbenchModel::configureAccessoryCallbacks() {
    auto& mainQueue = env_.mainQueue;
    env_.areas.network.setDidChange([weak = anchor_.weak(), &mainQueue](UtilityNetworkState state,
                                                                        const UtilityConnectionDropRecorder& recorder,
                                                                        bool saved) {
        mainQueue.async([weak, state, drops = recorder.completed, saved]() mutable {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                model.networkState_.set(state);
                model.networkDrops_.set(std::move(drops));
                const auto stateText = model.networkStatusText(state);
                model.setStatus(F::networkDropLog,
                                saved ? stateText : filledTemplate(model.text(kDropLogUnsavedKey), {stateText}));
            });
        });
    });
    env_.areas.batteryMonitor.setOnLowBattery(
        [weak = anchor_.weak(), &mainQueue](const std::vector<UtilityPeripheralBattery>& low) {
            mainQueue.async([weak, low] {
                base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                    model.setStatus(F::networkPeripheralBattery,
                                    filledTemplate(model.text(kLowKey), {std::to_string(low.size())}));
                    model.deliverBatteryNotification(low);
                });
            });
        });
}

UtilityWorkbenchText UtilityWorkbenchModel::networkStatusText(UtilityNetworkState state) const {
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

void UtilityWorkbenchModel::refreshSystemAccessories() {
    storage_.refreshStorage();
    env_.readWorkQueue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, &areas = env_.areas] {
        auto shares = areas.nas.mountedSMBVolumes();
        auto batteries = areas.batteries.supportedDevices();
        mainQueue.async([weak, shares = std::move(shares), batteries = std::move(batteries)]() mutable {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                const std::size_t found = batteries.size();
                model.nasVolumes_.set(std::move(shares));
                model.peripheralBatteries_.set(std::move(batteries));
                if (!model.hasStoredPeripheralSelection_ && found > 0) {
                    // The first look that finds a device selects everything found; from then on
                    // the choice is the user's. A look that finds nothing chooses nothing, so a
                    // device that turns up later is still selected for the user.
                    std::set<std::string> all;
                    for (const auto& battery : model.peripheralBatteries_.value()) all.insert(battery.id);
                    model.selectedPeripheralIDs_.set(std::move(all));
                    model.hasStoredPeripheralSelection_ = true;
                    model.storePeripheralSelection();
                    if (model.isOn(F::networkPeripheralBattery))
                        model.env_.areas.batteryMonitor.updateSelectedIDs(model.selectedPeripheralIDs_.value());
                }
                model.setStatus(
                    F::networkPeripheralBattery,
                    found > 0 ? filledTemplate(model.text(kFoundKey), {std::to_string(found)}) : model.text(kNoneKey));
            });
        });
    });
}

void UtilityWorkbenchModel::storePeripheralSelection() {
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& id : selectedPeripheralIDs_.value()) ids.push_back(id);  // a set: ascending
    env_.defaults.setValue(std::string(peripheralSelectionKey), ids);
}

void UtilityWorkbenchModel::setPeripheralSelected(bool selected, const UtilityPeripheralBattery& device) {
    hasStoredPeripheralSelection_ = true;
    auto ids = selectedPeripheralIDs_.value();
    if (selected)
        ids.insert(device.id);
    else
        ids.erase(device.id);
    selectedPeripheralIDs_.set(std::move(ids));
    storePeripheralSelection();
    if (isOn(F::networkPeripheralBattery)) env_.areas.batteryMonitor.updateSelectedIDs(selectedPeripheralIDs_.value());
}

void UtilityWorkbenchModel::switchPeripheralBattery(bool enabled) {
    const auto id = F::networkPeripheralBattery;
    setToggleValue(id, enabled);
    if (enabled) {
        setStatus(id, text(kAlertsOnKey));
        saveToggles();
        startBatteryMonitorAfterAuthorization();
        return;
    }
    ++batteryAuthorizationGeneration_;
    env_.areas.batteryMonitor.stop();
    setStatus(id, text(kSwitchedOffKey));
    log(id, "toggle", "verified", {{"enabled", "false"}});
    saveToggles();
}

void UtilityWorkbenchModel::startBatteryMonitorAfterAuthorization() {
    const std::uint64_t stamp = ++batteryAuthorizationGeneration_;
    env_.areas.notifications.requestAlertAuthorization(
        [weak = anchor_.weak(), &mainQueue = env_.mainQueue, stamp](bool granted, std::optional<std::string> error) {
            mainQueue.async([weak, stamp, granted, error] {
                base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                    const auto id = F::networkPeripheralBattery;
                    // Only the newest request counts, and only while the switch is still on.
                    if (stamp != model.batteryAuthorizationGeneration_ || !model.isOn(id)) return;
                    // The monitor runs whatever the answer: the status still shows low batteries.
                    model.env_.areas.batteryMonitor.start(model.selectedPeripheralIDs_.value());
                    if (!granted || error)
                        model.reportStatusError(id, model.text(kRefusedKey));
                    else
                        model.setStatus(
                            id, model.text(model.peripheralBatteries_.value().empty() ? kNoneKey : kWatchingKey));
                });
            });
        });
}

void UtilityWorkbenchModel::deliverBatteryNotification(const std::vector<UtilityPeripheralBattery>& batteries) {
    if (!isOn(F::networkPeripheralBattery) || batteries.empty()) return;
    std::string body;
    for (const auto& battery : batteries) {
        if (!body.empty()) body += " · ";
        body += battery.name + " " + std::to_string(battery.percent) + "%";
    }
    env_.areas.notifications.post(
        kNotificationIdentifier, shown(text(kNotificationTitleKey)), body,
        [weak = anchor_.weak(), &mainQueue = env_.mainQueue](std::optional<std::string> error) {
            if (!error) return;
            mainQueue.async([weak] {
                base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [](UtilityWorkbenchModel& model) {
                    model.reportStatusError(F::networkPeripheralBattery, model.text(kNotPostedKey));
                });
            });
        });
}

}  // namespace quillmar::workbench
