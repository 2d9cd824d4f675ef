#pragma once

#include <vector>

#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/DisplayToolsWorkbenchArea.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/InputRuntimeWorkbenchArea.h"
#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"

namespace quillmar::workbench::testing {

// What the seven built-in areas drive, as a test hands them over. Everything outlives the model.
struct WorkbenchAreaPorts {
    utilities::audio::UtilityAudioController& audio;
    utilities::input::UtilityPointerPreferences& pointer;
    utilities::conveniences::UtilityInputFinderController& finder;
    utilities::network::UtilityNetworkMonitoring& network;
    const utilities::storage::UtilityStorageController& storage;
    utilities::input::UtilityInputRuntimeAccess& inputRuntime;
    utilities::input::UtilityKeyboardDevices& keyboards;
    utilities::displays::UtilityDisplayServices& displays;
    utilities::network::UtilityPeripheralBatteryMonitoring& batteryMonitor;
    const utilities::network::UtilityPeripheralBatteryController& batteries;
    const utilities::network::UtilityNASController& nas;
    utilities::conveniences::UtilityFinderActions& finderActions;
    WorkbenchPlacePicker& placePicker;
    WorkbenchAlertNotifications& notifications;
    utilities::input::UtilityMouseProfileMonitor& mice;
    utilities::input::UtilityPeripheralAliasStore& aliases;
    WorkbenchDisplayTools* displayTools = nullptr;
};

// The built-in areas in the app's activation order: displays first (their start waits for the
// start-up recovery), mice before keyboards, audio, network, the input runtime once every
// switch is known, storage, the conveniences, and the display tools, whose teardown goes first.
inline std::vector<WorkbenchAreaMaker> builtInAreas(const WorkbenchAreaPorts& ports,
                                                    platform::DispatchQueue& audioQueue,
                                                    platform::DispatchQueue& displayQueue,
                                                    utilities::UtilityActivityLog& activityLog) {
    auto input = utilities::input::InputRuntimeWorkbenchArea::makers(activityLog, ports.inputRuntime, ports.keyboards);
    std::vector<WorkbenchAreaMaker> areas{
        utilities::displays::DisplaysWorkbenchArea::maker(displayQueue, ports.displays),
        utilities::input::PointerWorkbenchArea::maker(ports.pointer, ports.mice, ports.aliases),
        input.keyboards,
        utilities::audio::AudioWorkbenchArea::maker(audioQueue, ports.audio),
        utilities::network::NetworkWorkbenchArea::maker(ports.network, ports.batteryMonitor, ports.batteries, ports.nas,
                                                        ports.notifications),
        input.inputRuntime,
        utilities::storage::StorageWorkbenchArea::maker(ports.storage),
        utilities::conveniences::ConveniencesWorkbenchArea::maker(ports.finder, ports.finderActions, ports.placePicker),
    };
    if (ports.displayTools) areas.push_back(utilities::displays::DisplayToolsWorkbenchArea::maker(*ports.displayTools));
    return areas;
}

}  // namespace quillmar::workbench::testing
