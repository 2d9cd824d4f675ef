#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "Quillmar/Utilities/Common/WorkbenchUserPorts.h"
#include "Quillmar/Utilities/Network/UtilityNASController.h"
#include "Quillmar/Utilities/Network/UtilityNetworkMonitoring.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::network {

// The workbench's network area: the network state with its connection-drop log
// ("network-drop-log"), the mounted network volumes ("network-nas") and the low-battery alerts
// of the peripherals the user picked ("network-peripheral-battery"), with that choice stored.
// Lives on the main queue; reads run on the read queue, the monitors' starts and stops on the
// lifecycle queue, and their answers come back to the main queue while the area exists.
class NetworkWorkbenchArea final : public workbench::TabledWorkbenchArea<NetworkWorkbenchArea> {
public:
    static constexpr std::string_view peripheralSelectionKey = "utility.workbench.peripheral-selection.v1";

    // What the area drives; everything here outlives the area and its queues' work.
    struct Services {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& readQueue;
        platform::DispatchQueue& lifecycleQueue;
        platform::DefaultsStore& defaults;
        UtilityNetworkMonitoring& network;
        UtilityPeripheralBatteryMonitoring& batteryMonitor;
        const UtilityPeripheralBatteryController& batteries;
        const UtilityNASController& nas;
        workbench::WorkbenchAlertNotifications& notifications;
    };

    // Loads the stored peripheral choice; starts nothing.
    NetworkWorkbenchArea(workbench::WorkbenchOperations& operations, Services services);
    static constexpr workbench::WorkbenchAreaStart start{.name = "network", .place = 50};
    // The area as the workbench makes it.
    static workbench::WorkbenchAreaMaker maker(UtilityNetworkMonitoring& network,
                                               UtilityPeripheralBatteryMonitoring& batteryMonitor,
                                               const UtilityPeripheralBatteryController& batteries,
                                               const UtilityNASController& nas,
                                               workbench::WorkbenchAlertNotifications& notifications) {
        return [&network, &batteryMonitor, &batteries, &nas,
                &notifications](const workbench::WorkbenchAreaSupport& support) {
            return std::make_unique<NetworkWorkbenchArea>(
                support.operations, Services{support.mainQueue, support.readQueue, support.lifecycleQueue,
                                             support.defaults, network, batteryMonitor, batteries, nas, notifications});
        };
    }

    // The workbench's view of the area: the peripheral batteries' row, the network volumes' and
    // drop log's panes, their switches, and the monitors' start and stop.
    static std::span<const workbench::WorkbenchFeatureRow> rows();
    bool setToggle(bool enabled, UtilityBackendFeatureID id) override;
    bool perform(UtilityBackendFeatureID id) override;
    void activate() override;
    void deactivate() override;

    const base::Published<std::vector<UtilityPeripheralBattery>>& peripheralBatteries() const {
        return peripheralBatteries_;
    }
    const base::Published<std::set<std::string>>& selectedPeripheralIDs() const { return selectedPeripheralIDs_; }
    bool hasStoredPeripheralSelection() const { return hasStoredPeripheralSelection_; }
    const base::Published<std::vector<UtilityNASVolume>>& nasVolumes() const { return nasVolumes_; }
    const base::Published<UtilityNetworkState>& networkState() const { return networkState_; }
    const base::Published<std::vector<UtilityConnectionDrop>>& networkDrops() const { return networkDrops_; }

    // Installs the network and battery monitors' callbacks (at the workbench's creation).
    void configureCallbacks() override;
    // Reads the network volumes and peripheral batteries again; the first look that finds a
    // battery selects everything found.
    void refreshAccessories();
    // Lists the network volumes again as the row's action.
    void listShares();
    void setPeripheralSelected(bool selected, const UtilityPeripheralBattery& device);
    workbench::UtilityWorkbenchText networkStatusText(UtilityNetworkState state) const;

    // The switches.
    void switchDropLog(bool enabled);
    void switchPeripheralBattery(bool enabled);
    void startBatteryMonitorAfterAuthorization();
    void deliverBatteryNotification(const std::vector<UtilityPeripheralBattery>& batteries);

    // Activation: the drop log's monitor runs exactly when its stored switch is on.
    void startDropLogAsStored();
    // Teardown: a permission answer still on its way no longer starts the battery monitor and
    // the network monitor stops; then the battery monitor stops.
    void stopNetworkMonitor();
    void stopBatteryMonitor() { services_.batteryMonitor.stop(); }

private:
    void storePeripheralSelection();

    workbench::WorkbenchOperations& ops_;
    Services services_;

    base::Published<std::vector<UtilityPeripheralBattery>> peripheralBatteries_{{}};
    base::Published<std::set<std::string>> selectedPeripheralIDs_{{}};
    bool hasStoredPeripheralSelection_ = false;
    base::Published<std::vector<UtilityNASVolume>> nasVolumes_{{}};
    base::Published<UtilityNetworkState> networkState_{UtilityNetworkState::unknown};
    base::Published<std::vector<UtilityConnectionDrop>> networkDrops_{{}};
    std::uint64_t batteryAuthorizationGeneration_ = 0;

    base::WeakAnchor<NetworkWorkbenchArea> anchor_{this};  // last: goes first
};

}  // namespace quillmar::utilities::network
