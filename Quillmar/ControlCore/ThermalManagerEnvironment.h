#pragma once

#include <filesystem>
#include <vector>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/DesktopServices.h"
#include "Quillmar/ControlCore/FanMaximumReader.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "Quillmar/ControlCore/MacOSFanCurveLog.h"
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/ProcessActivities.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "shared/FanCurve/FanCurveSettings.h"
#include "shared/LLM/LLMDetector.h"

namespace quillmar::controlcore {

// Everything the central state object reaches outside itself. The app passes the shared
// production objects; tests pass fakes, hand-run queues and a manual clock. Every member but
// the last two must be given: a collaborator left out does not compile.
struct ThermalManagerEnvironment {
    // The state object's own queue; its clock is the manager's clock.
    platform::DispatchQueue& mainQueue;
    // Daemon exchanges of availability checks, settings sync, applies and sleep sends. The app
    // passes the daemon client's command lane, so this work talks to the daemon without a
    // thread of its own waiting for the lane.
    platform::DispatchQueue& daemonQueue;
    // The lease heartbeat: nothing else runs here, so it never waits behind other work. The
    // app passes the daemon client's heartbeat lane.
    platform::DispatchQueue& heartbeatQueue;
    // The once-a-second sensor refresh (runs the smc tool).
    platform::DispatchQueue& sensorQueue;
    // The sleep runtime's power source reads (the simulator's socket, `pmset`).
    platform::DispatchQueue& powerQueue;
    platform::DispatchQueue& fanAnalysisQueue;

    platform::DefaultsStore& defaults;  // the app's own defaults domain
    DaemonClient& daemon;
    HardwareCapabilityStore& capabilities;
    SMCHelper& smc;
    FanMaximumReader& fanMaximum;
    PowerSourceMonitor& power;
    MacOSFanCurveLog& fanCurveLog;
    OnlyPowerPolicyEvidenceRecorder& evidenceRecorder;
    KeepAwakeRuntime& keepAwake;
    shared::LLMDetector& llmDetector;
    ProcessActivities& processActivities;
    platform::UserNotificationCenter& notifications;
    DesktopServices& desktop;
    const l10n::Localizer& localizer;
    const AppConsole& console;

    // The fan presets the app offers, in display order.
    std::vector<fancurve::FanCurveSettings> fanPresets;
    // "/tmp/quillmar_safety.log" below the host root.
    std::filesystem::path survivalLogPath;
    // The daemon client's notices that it found no daemon, or was answered again; none: the
    // connection state learns only from the manager's own checks.
    AppNotificationCenter* daemonNotices = nullptr;
};

}  // namespace quillmar::controlcore
