/*
 * Forwards the control core's keep-awake calls to three objects: assertion, lid and permission
 * calls go to the controller, display calls to the virtual display manager, and the shield release
 * to the shield controller. The adapter keeps no state and adds no checks, so results, call order
 * and threading rules are those of the object behind it. It holds plain references, so all three
 * must outlive it; KeepAwakeModule ensures that by declaring it after them.
 */
#pragma once

#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "Quillmar/KeepAwake/DarkKeepAlive.h"
#include "Quillmar/KeepAwake/SafetyLockShieldController.h"
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"

namespace quillmar::power {

// The keep-awake runtime as the control core drives it: the keep-awake controller, the
// virtual clamshell display and the safety shield behind the one interface. Main thread only.
class DarkKeepAliveRuntime final : public controlcore::KeepAwakeRuntime {
public:
    DarkKeepAliveRuntime(DarkKeepAlive& keepAwake, VirtualDisplayManager& virtualDisplays,
                         SafetyLockShieldController& shield)
        : keepAwake_(keepAwake), virtualDisplays_(virtualDisplays), shield_(shield) {}

    void start(std::int64_t mode) override { keepAwake_.start(mode); }
    void stop(LidOpenMonitor lidOpenMonitor) override { keepAwake_.stop(lidOpenMonitor); }
    void preventDisplaySleep(bool prevent) override { keepAwake_.preventDisplaySleep(prevent); }
    void updateLidOpenLockMonitoring(bool enabled) override { keepAwake_.updateLidOpenLockMonitoring(enabled); }
    bool readClamshellClosed() override { return keepAwake_.readClamshellClosed(); }
    void checkSystemEventsAutomationPermission(std::function<void(bool granted)> completion) override {
        // Moved on rather than copied, since nothing here needs the callback again; the controller
        // runs it later on the main thread.
        keepAwake_.checkSystemEventsAutomationPermission(std::move(completion));
    }

    bool hasVirtualDisplay() override { return virtualDisplays_.hasDisplay(); }
    std::set<std::uint32_t> virtualDisplayIDs() override { return virtualDisplays_.virtualDisplayIDs(); }
    void startVirtualDisplay() override { virtualDisplays_.startVirtualDisplay(); }
    void stopVirtualDisplay(PreferenceMonitor preferenceMonitor) override {
        virtualDisplays_.stopVirtualDisplay(preferenceMonitor);
    }
    bool hasRealExternalDisplay(const std::set<std::uint32_t>& excluding, bool virtualDisplayRunning) override {
        return virtualDisplays_.hasRealExternalDisplay(excluding, virtualDisplayRunning);
    }

    // Carries no generation number, so a caller cannot limit the release to one particular shield
    // as releaseShieldIfCurrent does.
    void releaseShield(const std::string& reason) override { shield_.releaseShield(reason); }

private:
    DarkKeepAlive& keepAwake_;
    VirtualDisplayManager& virtualDisplays_;
    SafetyLockShieldController& shield_;
};

}  // namespace quillmar::power
