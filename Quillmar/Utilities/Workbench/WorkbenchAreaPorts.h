#pragma once

#include "Quillmar/Utilities/Audio/UtilityAudioController.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"
#include "Quillmar/Utilities/Conveniences/UtilityInputFinderController.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayServices.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeAccess.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevices.h"
#include "Quillmar/Utilities/Network/UtilityNetworkMonitoring.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfileMonitor.h"
#include "Quillmar/Utilities/Pointer/UtilityPointerPreferences.h"
#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
// Audio devices, peripherals, network volumes and the actions.
#include "Quillmar/Utilities/Common/WorkbenchUserPorts.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderActions.h"
#include "Quillmar/Utilities/Network/UtilityNASController.h"
#include "Quillmar/Utilities/Network/UtilityPeripheralBattery.h"

namespace quillmar::workbench {

// The display tools as the workbench's teardown closes them: every blackout cover lifted, the
// test pattern closed, and the notice that tells the other display tools to close. Main queue.
class WorkbenchDisplayTools {
public:
    virtual ~WorkbenchDisplayTools() = default;
    virtual void restoreAllCovers() = 0;
    virtual void closePattern() = 0;
    virtual void postDeactivateNotice() = 0;
};

// The utility areas the workbench's switches drive, each through the interface its area
// implements. Everything here outlives the model and its work queues.
struct WorkbenchAreaPorts {
    utilities::audio::UtilityAudioController& audio;
    utilities::input::UtilityPointerPreferences& pointer;
    utilities::conveniences::UtilityInputFinderController& finder;
    utilities::network::UtilityNetworkMonitoring& network;
    const utilities::storage::UtilityStorageController& storage;
    // The shared input runtime (the workbench registers as one owner) and the keyboards.
    utilities::input::UtilityInputRuntimeAccess& inputRuntime;
    utilities::input::UtilityKeyboardDevices& keyboards;
    // Displays: the controller, the external displays, live peek, brightness keys, change notices.
    utilities::displays::UtilityDisplayServices& displays;
    // Peripheral batteries, network volumes, the file manager's actions and what they ask of the user.
    utilities::network::UtilityPeripheralBatteryMonitoring& batteryMonitor;
    const utilities::network::UtilityPeripheralBatteryController& batteries;
    const utilities::network::UtilityNASController& nas;
    utilities::conveniences::UtilityFinderActions& finderActions;
    WorkbenchPlacePicker& placePicker;
    WorkbenchAlertNotifications& notifications;
    // The mice with their profiles, and the names users give their keyboards and mice.
    utilities::input::UtilityMouseProfileMonitor& mice;
    utilities::input::UtilityPeripheralAliasStore& aliases;
    // The display tools the teardown closes; none where the composition has none.
    WorkbenchDisplayTools* displayTools = nullptr;
};

}  // namespace quillmar::workbench
