#pragma once

#include <memory>

#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/KeepAwake/DarkKeepAlive.h"
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/Sleep/SleepBatteryReader.h"
#include "Quillmar/Power/Sleep/SleepPageLink.h"
#include "Quillmar/UIKit/PageModule.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::power {

// What the sleep page takes from the app. Everything referred to outlives the module.
struct SleepServices {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    const platform::Clock& clock;
    controlcore::SleepState& sleep;
    const controlcore::HardwareCapabilityStore& capabilities;
    SleepPageLink& manager;
    DarkKeepAlive& keepAwake;
    const VirtualDisplayManager& virtualDisplays;
    SleepBatteryReader& battery;  // blocking; read on the module's queue
    BatteryTelemetryLog& telemetry;
    const controlcore::DaemonConnectionState* connection = nullptr;
};

// The sleep page's part of the app: the queue its battery reads run on, and the page each time
// the window shows it.
class SleepModule final : public uikit::PageModule {
public:
    explicit SleepModule(SleepServices services);
    ~SleepModule() override;

    QWidget* makePage(const uikit::PageContext& context) override;

private:
    SleepServices services_;
    std::unique_ptr<platform::DispatchQueue> batteryQueue_;
};

}  // namespace quillmar::power
