#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace quillmar::controlcore {

// What the central state object needs of the keep-awake runtime of the power subsystem: the
// keep-awake controller, the virtual clamshell display and the safety-lock shield. Called on
// the main thread, once a second and more; a request for the state already in force must
// change nothing.
class KeepAwakeRuntime {
public:
    // Whether stopping keeps the lid monitor running for lid-open locking.
    enum class LidOpenMonitor { release, preserve };
    // Whether stopping the virtual display keeps watching the display preference.
    enum class PreferenceMonitor { release, preserve };

    virtual ~KeepAwakeRuntime() = default;

    // --- Keep-awake controller. ---
    // Mode 1 holds system and idle sleep off and watches the lid; mode 0 holds system and
    // display sleep off. Switching modes stops the other first.
    virtual void start(std::int64_t mode) = 0;
    // Releases what start() took, the safety-lock shield and a running virtual display; the
    // lid monitor keeps running only when preserved and lid-open locking is on.
    virtual void stop(LidOpenMonitor lidOpenMonitor) = 0;
    // Holds or releases the display-sleep assertion of "Stay Awake".
    virtual void preventDisplaySleep(bool prevent) = 0;
    // Whether the screen is locked when the lid opens.
    virtual void updateLidOpenLockMonitoring(bool enabled) = 0;
    virtual bool readClamshellClosed() = 0;
    // Whether the app may automate System Events; the completion runs on the main queue.
    virtual void checkSystemEventsAutomationPermission(std::function<void(bool granted)> completion) = 0;

    // --- Virtual clamshell display. ---
    virtual bool hasVirtualDisplay() = 0;  // the app's virtual display is running
    virtual std::set<std::uint32_t> virtualDisplayIDs() = 0;
    virtual void startVirtualDisplay() = 0;
    virtual void stopVirtualDisplay(PreferenceMonitor preferenceMonitor) = 0;
    // An online display that is not built in, not excluded and not the app's own.
    virtual bool hasRealExternalDisplay(const std::set<std::uint32_t>& excluding, bool virtualDisplayRunning) = 0;

    // --- Safety-lock shield. ---
    virtual void releaseShield(const std::string& reason) = 0;
};

}  // namespace quillmar::controlcore
