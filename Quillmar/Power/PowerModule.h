#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/OnlyPowerEnergyStore.h"
#include "Quillmar/Power/PowerDaemonLink.h"
#include "Quillmar/Power/PowerPageEnvironment.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/PageModule.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::power {

// What the power page takes from the app. Everything referred to outlives the module.
struct PowerServices {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    const platform::Clock& clock;
    const uikit::KitEnvironment& kit;
    controlcore::BatteryCareState& intent;  // the user's persisted battery intent
    const controlcore::HardwareCapabilityStore& capabilities;
    PowerDaemonLink& daemon;
    // Reads the power source; blocking, so the module runs it on its own queue.
    std::function<controlcore::PowerSourceInfo()> readPowerSource;
    BatteryTelemetryLog& telemetryLog;
    // The power-only study's file, which something outside the app writes.
    std::filesystem::path energyLog;
    std::function<platform::Clock::WallTime(platform::Clock::WallTime)> startOfDay;
    const base::Published<std::vector<controlcore::SensorReading>>& sensors;
    // Whether the daemon answers; none: taken as answering.
    const controlcore::DaemonConnectionState* connection = nullptr;
};

// The power page's part of the app: the queue its power-source reads and study loads run on,
// the study's reader, and the page each time the window shows it.
class PowerModule final : public uikit::PageModule {
public:
    explicit PowerModule(PowerServices services);
    ~PowerModule() override;

    QWidget* makePage(const uikit::PageContext& context) override;

    const PowerPageEnvironment& environment() const { return *environment_; }

private:
    PowerServices services_;
    OnlyPowerEnergyStore energyStore_;
    std::unique_ptr<platform::DispatchQueue> readQueue_;
    std::unique_ptr<PowerPageEnvironment> environment_;
};

}  // namespace quillmar::power
