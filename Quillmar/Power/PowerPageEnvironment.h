#pragma once

#include <functional>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/OnlyPowerEnergyStore.h"
#include "Quillmar/Power/PowerDaemonLink.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::power {

// Everything the power page works with. The app passes its shared objects; tests their own.
// Everything referred to must outlive the page.
struct PowerPageEnvironment {
    controlcore::BatteryCareState& intent;  // the user's persisted battery intent
    const controlcore::HardwareCapabilityStore& capabilities;
    PowerDaemonLink& daemon;
    platform::DispatchQueue& mainQueue;
    const platform::Clock& clock;
    // Reads the power source; blocks, so it runs on `readQueue`.
    std::function<controlcore::PowerSourceInfo()> readPowerSource;
    platform::DispatchQueue& readQueue;  // power-source reads and study loads; not the log's queue
    BatteryTelemetryLog& telemetryLog;
    const OnlyPowerEnergyStore& energyStore;
    std::function<platform::Clock::WallTime(platform::Clock::WallTime)> startOfDay;
    const base::Published<std::vector<controlcore::SensorReading>>& sensors;
    const uikit::KitEnvironment& kit;
    // Whether the daemon answers; none: taken as answering.
    const controlcore::DaemonConnectionState* connection = nullptr;
};

}  // namespace quillmar::power
