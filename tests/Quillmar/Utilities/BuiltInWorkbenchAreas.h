/*
 * Builds the list of workbench areas for a test from the controllers and services the test
 * supplies. builtInAreas hands each area's maker the ports it needs, pairs the maker with that
 * area's start value and lets inStartOrder arrange the pairs. The two dispatch queues and the
 * activity log come as separate arguments, because the test owns them apart from the ports.
 */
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
#include "Quillmar/Utilities/Workbench/WorkbenchStartOrder.h"

namespace quillmar::workbench::testing {

// What the seven built-in areas drive, as a test hands them over. Everything outlives the model.
struct WorkbenchAreaPorts {
    // Reference members have no default, so a test must supply each of them when it fills the
    // struct; only displayTools may be left out.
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
    // Null means the test has no display tools, and their area is then missing from the list.
    WorkbenchDisplayTools* displayTools = nullptr;
};

// The built-in areas over the ports, in the order the app starts them.
inline std::vector<WorkbenchAreaMaker> builtInAreas(const WorkbenchAreaPorts& ports,
                                                    platform::DispatchQueue& audioQueue,
                                                    platform::DispatchQueue& displayQueue,
                                                    utilities::UtilityActivityLog& activityLog) {
    using namespace utilities;
    // One call yields two makers, because the keyboard and input runtime areas share these ports.
    // Each is moved out once, into an entry of its own, and input must not be used for them again.
    auto input = input::InputRuntimeWorkbenchArea::makers(activityLog, ports.inputRuntime, ports.keyboards);
    // The order written here does not decide the start order; the start value in each entry does.
    // The braces copy the entries into the vector, so WorkbenchAreaEntry has to stay copyable.
    std::vector<WorkbenchAreaEntry> areas{
        {displays::DisplaysWorkbenchArea::start, displays::DisplaysWorkbenchArea::maker(displayQueue, ports.displays)},
        {input::PointerWorkbenchArea::start,
         input::PointerWorkbenchArea::maker(ports.pointer, ports.mice, ports.aliases)},
        {input::KeyboardWorkbenchArea::start, std::move(input.keyboards)},
        {audio::AudioWorkbenchArea::start, audio::AudioWorkbenchArea::maker(audioQueue, ports.audio)},
        {network::NetworkWorkbenchArea::start,
         network::NetworkWorkbenchArea::maker(ports.network, ports.batteryMonitor, ports.batteries, ports.nas,
                                              ports.notifications)},
        {input::InputRuntimeWorkbenchArea::start, std::move(input.inputRuntime)},
        {storage::StorageWorkbenchArea::start, storage::StorageWorkbenchArea::maker(ports.storage)},
        {conveniences::ConveniencesWorkbenchArea::start,
         conveniences::ConveniencesWorkbenchArea::maker(ports.finder, ports.finderActions, ports.placePicker)},
    };
    // Appending at the end is enough, since the sort below has yet to run. The pointer is
    // dereferenced only inside this check.
    if (ports.displayTools)
        areas.push_back({displays::DisplayToolsWorkbenchArea::start,
                         displays::DisplayToolsWorkbenchArea::maker(*ports.displayTools)});
    // Sorting comes after the optional entry is added; otherwise the display tools would start
    // last whatever their start value.
    return inStartOrder(std::move(areas));
}

}  // namespace quillmar::workbench::testing
