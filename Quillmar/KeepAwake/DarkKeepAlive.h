#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "Quillmar/KeepAwake/KeepAwakeDebugLog.h"
#include "Quillmar/KeepAwake/KeepAwakeSettings.h"
#include "Quillmar/KeepAwake/KeepAwakeStatus.h"
#include "Quillmar/KeepAwake/PowerAssertionSlot.h"
#include "Quillmar/KeepAwake/SafetyLockShieldController.h"
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/RepeatingTimer.h"
#include "platform/power/ClamshellState.h"
#include "platform/power/PowerAssertions.h"
#include "platform/power/ScreenLock.h"

namespace quillmar::power {

// Keeps the Mac awake, also with the lid closed, by holding power-management assertions, and
// watches the lid: when it closes the built-in panel may sleep, when it opens the screen is
// locked behind the safety shield if the user asked for that. It decides nothing about
// whether the Mac should stay awake; the central state object's reconcile drives it.
//
// Every field lives on the main thread. What may wait on the session (assertions, the lid,
// the lock, outside tools) runs on the controller's own queues and reports back to the main
// thread, so nothing here waits on another thread and no thread waits on the main one.
// Keep-awake counts as active only while every assertion of its mode is really held; an
// assertion that could not be taken is reported and taken again on the next start.
class DarkKeepAlive {
public:
    using LidOpenMonitor = controlcore::KeepAwakeRuntime::LidOpenMonitor;
    using Duration = platform::Clock::Duration;

    struct Environment {
        platform::DispatchQueue& mainQueue;   // its clock times the lid and the shield
        platform::DispatchQueue& powerQueue;  // assertions and the screen lock
        platform::DispatchQueue& lidQueue;    // lid samples
        platform::DispatchQueue& toolQueue;   // outside tools
        platform::PowerAssertions& assertions;
        platform::ClamshellState& clamshell;
        platform::ScreenLock& screenLock;
        platform::ProcessRunner& processes;
        platform::DefaultsStore& defaults;  // "safetyShieldEnabled"
        SafetyLockShieldController& shield;
        VirtualDisplayManager& virtualDisplays;
        const KeepAwakeSettings& settings;
        KeepAwakeDebugLog& log;
        const controlcore::AppConsole& console;
    };

    static constexpr const char* keepAliveName = "Quillmar Keep-Alive";
    static constexpr const char* stayAwakeName = "Quillmar Stay Awake";

    explicit DarkKeepAlive(Environment environment);
    ~DarkKeepAlive();

    DarkKeepAlive(const DarkKeepAlive&) = delete;
    DarkKeepAlive& operator=(const DarkKeepAlive&) = delete;

    // Mode 1: system and idle sleep held off, the display may sleep. Any other mode (0): system
    // and display sleep held off. Starting in the mode already running only takes again what
    // this mode lacks; starting in another mode stops first.
    void start(std::int64_t mode);
    // Releases everything held, the display keep-awake too, and lifts the shield unless the
    // desktop behind it failed to lock; the lid monitor keeps running only when asked and the
    // lock on lid open is on.
    void stop(LidOpenMonitor lidOpenMonitor);
    // Holds or releases the user's display keep-awake, whether keep-awake runs or not.
    void preventDisplaySleep(bool on);
    // Records the lock-on-open wish and starts or stops the lid monitor.
    void updateLidOpenLockMonitoring(bool enabled);
    // The lid as last read; the lid is read off this thread, so the answer may be a moment old.
    bool readClamshellClosed();
    // Whether the app may drive the session's lock (the permission the lock features need); the
    // completion runs on the main thread.
    void checkSystemEventsAutomationPermission(std::function<void(bool)> completion);
    // Asks the session which of its services can be had, for `status`.
    void refreshServiceAvailability();

    bool isActive() const;
    bool isStarted() const { return started_; }
    std::int64_t currentMode() const { return currentMode_; }
    bool isClamshellMonitorRunning() const { return isClamshellMonitorRunning_; }
    bool isLidClosed() const { return isLidClosed_; }
    bool lockOnLidOpenMonitorEnabled() const { return lockOnLidOpenMonitorEnabled_; }
    bool isDisplayKeepAwakeHeld() const { return stayAwakeAssertion_.isHeld(); }

    base::Published<KeepAwakeStatus> status{KeepAwakeStatus{}};

    // Runs an outside tool on the calling thread (never the main thread) and tells whether it
    // ended with status 0; launch failures, time-outs and, when asked, failures go to the log.
    bool runProcess(const std::string& path, const std::vector<std::string>& arguments, Duration timeout,
                    bool logFailure);
    // "safetyShieldEnabled" in the defaults; on when it was never stored.
    bool safetyShieldEnabled() const;

    static constexpr Duration lidSampleInterval = std::chrono::milliseconds(250);
    static constexpr Duration safetyShieldReleaseDelay = std::chrono::milliseconds(1250);
    // After that delay, how often and how many times in all the session is asked whether its
    // lock screen is up before the shield is kept for good (ten seconds more).
    static constexpr Duration lockConfirmationInterval = std::chrono::milliseconds(250);
    static constexpr int lockConfirmationChecks = 40;
    // A lock that failed is asked for again this many times in all, while its shield is up.
    static constexpr int lockAttempts = 3;

private:
    using Anchor = base::WeakAnchor<DarkKeepAlive>;

    std::vector<PowerAssertionSlot*> modeAssertions(std::int64_t mode);
    void takeAssertion(PowerAssertionSlot& slot, const std::string& name, std::function<void(bool)> done = {});
    void reportAssertion(PowerAssertionSlot& slot, const platform::PowerAssertionResult& result);
    void printModeOneSummary(std::uint64_t startGeneration);
    void applyMonitorRule();

    void startClamshellMonitor(std::optional<bool> lockOnOpen);
    void stopClamshellMonitor();
    // On the lid queue: reads the lid and hands the reading to the main thread.
    static void sampleLid(const Anchor::Weak& weak, platform::ClamshellState& clamshell,
                          platform::DispatchQueue& mainQueue, std::uint64_t monitorGeneration);
    void checkClamshellState(std::optional<bool> reading);
    void lidDidClose();
    void lidDidOpen();
    void restoreOpenLidDisplayAssertionsIfNeeded();
    void requestDisplaySleepNowForLidClose();
    void prepareSafetyShieldForClosedLidIfNeeded();
    void lockScreenThenReleaseSafetyShield();
    void requestLock(const std::string& reason, std::uint64_t shieldGeneration, int attempt, bool shielded);
    void finishLock(std::uint64_t lockSequence, const std::string& reason, std::uint64_t shieldGeneration, int attempt,
                    bool shielded, const platform::ScreenLock::Result& result);
    // Asks the session (on the power queue) whether the lock screen is up; the shield of
    // `shieldGeneration` comes off only when it says so.
    void confirmLock(std::uint64_t shieldGeneration, int check);
    void finishLockCheck(std::uint64_t shieldGeneration, int check, std::optional<bool> locked);

    bool shieldCoversUnlockedDesktop() const;
    void publishStatus();
    void appendDebugLog(const std::string& message) { env_.log.append("DarkKeepAlive: " + message); }
    void print(const std::string& line) const { env_.console.print(line); }

    Environment env_;
    PowerAssertionSlot systemSleepAssertion_;
    PowerAssertionSlot idleSleepAssertion_;
    PowerAssertionSlot displaySleepAssertion_;
    PowerAssertionSlot stayAwakeAssertion_;
    bool started_ = false;  // start() was called and stop() not since
    std::int64_t currentMode_ = 1;
    std::uint64_t startGeneration_ = 0;  // bumped by every start and stop

    std::unique_ptr<platform::RepeatingTimer> clamshellTimer_;
    bool isClamshellMonitorRunning_ = false;
    std::uint64_t monitorGeneration_ = 0;  // bumped by every start and stop of the monitor
    bool isLidClosed_ = false;
    std::optional<bool> lastLidReading_;
    bool lidRefreshPending_ = false;
    bool lockOnLidOpenMonitorEnabled_ = false;
    std::optional<Duration> lastLidCloseDisplaySleepRequestAt_;  // uptime
    // Bumped by every lid opening and every stop that lifts the shield.
    std::uint64_t lockSequence_ = 0;
    // The shield left up because the desktop behind it did not lock.
    std::optional<std::uint64_t> unlockedShieldGeneration_;

    KeepAwakeStatus knownStatus_;
    // The session was asked whether it can be locked (knownStatus_ holds the answer).
    bool screenLockAvailabilityKnown_ = false;
    Anchor anchor_{this};  // last
};

}  // namespace quillmar::power
