#pragma once

#include <functional>

#include "Quillmar/Base/Published.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/Dashboard/ActivityMonitorLauncher.h"
#include "Quillmar/Dashboard/DashboardReadbackCollector.h"
#include "Quillmar/Dashboard/DashboardStartupValues.h"
#include "Quillmar/Dashboard/DashboardThermalHistory.h"
#include "Quillmar/Dashboard/DashboardVanillaReset.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/DispatchQueue.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::dashboard {

// Everything the dashboard reaches outside itself. The app passes its shared objects; tests
// pass hand-run queues and fakes. Everything referred to must outlive every dashboard built
// on it and every collection such a dashboard started.
struct DashboardEnvironment {
    // Whether the app's main window is on screen (shown, not minimised, not covered).
    using MainWindowOnScreen = std::function<bool()>;

    // The view state, the refresh timer and the apply step.
    platform::DispatchQueue& mainQueue;
    // The collections; serial, so that they never overlap.
    platform::DispatchQueue& collectionQueue;
    // What the page starts on the desktop (the process monitor), apart from the collections,
    // which may wait seconds on a hung Mac.
    platform::DispatchQueue& launchQueue;
    const DashboardReadbackCollector& collector;
    // The thermal chart's samples, which outlive every page built on this environment.
    DashboardThermalHistory& thermalHistory;

    // The central state object's parts the dashboard reads (main queue).
    const controlcore::PreferencesState& preferences;
    // The fan and battery state also take the verdicts the readback brings, for every page.
    controlcore::FanState& fan;
    controlcore::BatteryCareState& batteryCare;
    const controlcore::SleepState& sleep;
    const controlcore::SensorState& sensors;
    const controlcore::DaemonConnectionState& connection;
    // The capability store's profile: which pages a card may open.
    const base::Published<shared::HardwareProfile>& hardwareProfile;
    controlcore::HeatProtectionAlertCenter& heatAlerts;
    const l10n::Localizer& localizer;

    const DashboardStartupValues& startup;
    MainWindowOnScreen mainWindowOnScreen;
    ActivityMonitorLauncher& activityMonitor;
    // The page's reset to the system's defaults: its one command that changes anything.
    DashboardVanillaReset& vanillaReset;
};

}  // namespace quillmar::dashboard
