#pragma once

#include <functional>
#include <memory>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/Dashboard/ActivityMonitorLauncher.h"
#include "Quillmar/Dashboard/DashboardDaemonReader.h"
#include "Quillmar/Dashboard/DashboardEnvironment.h"
#include "Quillmar/Dashboard/DashboardReadbackCollector.h"
#include "Quillmar/Dashboard/DashboardStartupValues.h"
#include "Quillmar/Dashboard/DashboardVanillaReset.h"
#include "Quillmar/Dashboard/LocalTimeText.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/PageModule.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/QueueFactory.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::dashboard {

// What the dashboard takes from the app. Everything referred to outlives the module.
struct DashboardServices {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    const platform::Clock& clock;
    const l10n::Localizer& localizer;
    LocalTimeText localTime;

    // The central state object's parts the dashboard shows (main queue).
    const controlcore::PreferencesState& preferences;
    controlcore::FanState& fan;                  // also takes the fans' verdict the readback brings
    controlcore::BatteryCareState& batteryCare;  // also takes the charge verdict
    const controlcore::SleepState& sleep;
    const controlcore::SensorState& sensors;
    const controlcore::DaemonConnectionState& connection;
    const base::Published<shared::HardwareProfile>& hardwareProfile;
    controlcore::HeatProtectionAlertCenter& heatAlerts;

    // The daemon's readings and the page's one command.
    DashboardDaemonReader& daemon;
    DashboardVanillaReset& vanillaReset;

    // This machine, for what the daemon leaves out. Blocking; read on the module's queue only.
    platform::ProcessRunner& runner;
    platform::HostStatistics& host;
    platform::ProcessTable& processes;
    const controlcore::SystemMonitor& memory;
    platform::PowerSources& power;
    // The first frame's values: the machine's profile as this host detects it (asked for only
    // while the daemon's has not come) and one charge reading.
    std::function<shared::HardwareProfile()> detectHardwareProfile;
    std::function<controlcore::PowerSourceInfo()> readChargeSnapshot;

    DashboardEnvironment::MainWindowOnScreen mainWindowOnScreen;
    ActivityMonitorLauncher& activityMonitor;
};

// The dashboard's part of the app: the collection queue every refresh runs on, the collector,
// and the first frame's values. Those are worked out on the collection queue as soon as the
// module is built (they run tools and read the simulated Mac); a dashboard built before they
// arrive starts from the capability store's profile and no power reading, and its first refresh
// fills in the rest.
class DashboardModule final : public uikit::PageModule {
public:
    explicit DashboardModule(DashboardServices services);
    ~DashboardModule() override;

    QWidget* makePage(const uikit::PageContext& context) override;

    // Whether the first frame's values have arrived.
    bool hasStartupValues() const { return startupReady_; }
    const DashboardEnvironment& environment() const { return *environment_; }

private:
    using Anchor = base::WeakAnchor<DashboardModule>;

    void workOutStartupValues();

    DashboardServices services_;
    DashboardReadbackCollector collector_;
    // Kept here, not by the page, so the chart goes on where it left off when shown again.
    DashboardThermalHistory thermalHistory_;
    DashboardStartupValues startup_;
    bool startupReady_ = false;
    std::unique_ptr<DashboardEnvironment> environment_;
    // After everything a collection reaches, so that it stops first.
    std::unique_ptr<platform::DispatchQueue> collectionQueue_;
    std::unique_ptr<platform::DispatchQueue> launchQueue_;

    Anchor anchor_{this};  // last: the start-up values' delivery stops reaching this once it goes
};

}  // namespace quillmar::dashboard
