#pragma once

#include <filesystem>
#include <memory>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/KeepAwake/DarkKeepAlive.h"
#include "Quillmar/KeepAwake/DarkKeepAliveRuntime.h"
#include "Quillmar/KeepAwake/KeepAwakeDebugLog.h"
#include "Quillmar/KeepAwake/KeepAwakeSettings.h"
#include "Quillmar/KeepAwake/SafetyLockShieldController.h"
#include "Quillmar/KeepAwake/ShieldWindows.h"
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/QueueFactory.h"
#include "platform/display/Displays.h"
#include "platform/power/ClamshellState.h"
#include "platform/power/PowerAssertions.h"
#include "platform/power/ScreenLock.h"

namespace quillmar::power {

// What the keep-awake runtime takes from the app: the desktop session's services, the shield's
// windows, the app's defaults and where its files go. Everything referred to outlives the module.
struct KeepAwakeServices {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    const platform::Clock& clock;
    platform::PowerAssertions& assertions;
    platform::ClamshellState& clamshell;
    platform::ScreenLock& screenLock;
    platform::Displays& displays;
    ShieldWindows& shieldWindows;
    platform::ProcessRunner& processes;
    platform::DefaultsStore& defaults;
    std::filesystem::path debugLog;
    // Where a helper asks the shield to lift.
    std::filesystem::path releaseSignal;
    const controlcore::AppConsole& console;
};

// The keep-awake runtime: the keep-awake controller with its lid monitor, the safety shield and
// the virtual clamshell display, and the queues they wait on. The app builds it before the
// central state object, which drives it through `runtime()`; the sleep settings the controller
// reads when the lid moves come from that object once it is attached.
class KeepAwakeModule {
public:
    explicit KeepAwakeModule(KeepAwakeServices services);
    ~KeepAwakeModule();

    KeepAwakeModule(const KeepAwakeModule&) = delete;
    KeepAwakeModule& operator=(const KeepAwakeModule&) = delete;

    controlcore::KeepAwakeRuntime& runtime() { return runtime_; }
    DarkKeepAlive& keepAwake() { return keepAwake_; }
    VirtualDisplayManager& virtualDisplays() { return virtualDisplays_; }
    SafetyLockShieldController& shield() { return shield_; }

    // From here on the controller reads the user's sleep settings from `sleep`; until then it
    // wants neither the virtual clamshell nor the display kept awake.
    void attach(const controlcore::SleepState& sleep);

private:
    class SleepSettings final : public KeepAwakeSettings {
    public:
        bool virtualDisplayEnabled() const override;
        bool displayKeepAliveEnabled() const override;
        const controlcore::SleepState* sleep = nullptr;
    };

    KeepAwakeDebugLog log_;
    // The queues stop before the session's services they call, and after the controller, which
    // hands them work.
    std::unique_ptr<platform::DispatchQueue> powerQueue_;
    std::unique_ptr<platform::DispatchQueue> lidQueue_;
    std::unique_ptr<platform::DispatchQueue> toolQueue_;
    std::unique_ptr<platform::DispatchQueue> shieldSignalQueue_;
    SafetyLockShieldController shield_;
    VirtualDisplayManager virtualDisplays_;
    SleepSettings settings_;
    DarkKeepAlive keepAwake_;
    DarkKeepAliveRuntime runtime_;
};

}  // namespace quillmar::power
