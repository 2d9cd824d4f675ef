/*
 * Keeps the computer awake with power assertions, follows the lid, and covers and locks the
 * desktop when the lid opens. Starting takes the assertions of the mode and runs the lid monitor,
 * whose samples drive the close and open handling. Lid reads, lock requests and pmset run on
 * queues of their own; their results return to the main queue through a weak anchor, where the
 * state changes. Counters for starts, monitors, locks and shields let a late result be recognised
 * and dropped. Findings gather in one status record, published when it differs from the last.
 */
#include "Quillmar/KeepAwake/DarkKeepAlive.h"

#include <chrono>
#include <utility>

#include "shared/Text/AsciiText.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::power {
namespace {

using platform::PowerAssertionType;
using namespace std::chrono_literals;

constexpr auto kDisplaySleepRequestSpacing = 1s;
constexpr auto kPmsetTimeout = 1s;

const char* flag(bool value) {
    return value ? "true" : "false";
}

const char* mark(bool value) {
    return value ? "✅" : "❌";
}

// The switch has no default, so a compiler can point out a new enumerator; the last return serves
// a value outside the enumeration.
std::string statusName(platform::PowerAssertionResult::Status status) {
    switch (status) {
        case platform::PowerAssertionResult::Status::created:
            return "created";
        case platform::PowerAssertionResult::Status::refused:
            return "refused";
        case platform::PowerAssertionResult::Status::unavailable:
            return "unavailable";
    }
    return "unavailable";
}

}  // namespace

// The slots are built from env_, since the parameter has been moved from by then. Two slots share
// the noDisplaySleep type so that the mode's own hold and the user's Stay Awake wish can be taken
// and released separately.
DarkKeepAlive::DarkKeepAlive(Environment environment)
    : env_(std::move(environment)),
      systemSleepAssertion_({env_.mainQueue, env_.powerQueue, env_.assertions}, PowerAssertionType::preventSystemSleep),
      idleSleepAssertion_({env_.mainQueue, env_.powerQueue, env_.assertions},
                          PowerAssertionType::preventUserIdleSystemSleep),
      displaySleepAssertion_({env_.mainQueue, env_.powerQueue, env_.assertions}, PowerAssertionType::noDisplaySleep),
      stayAwakeAssertion_({env_.mainQueue, env_.powerQueue, env_.assertions}, PowerAssertionType::noDisplaySleep) {}

// A sample already queued can outlast this object: it carries a weak anchor, but refers directly
// to the clamshell reader and the main queue, which must therefore live longer.
DarkKeepAlive::~DarkKeepAlive() {
    if (clamshellTimer_) clamshellTimer_->stop();
}

// Tells what is really held, not what was asked for: after start() it stays false while either
// assertion of the mode is missing.
bool DarkKeepAlive::isActive() const {
    if (!started_) return false;
    if (!systemSleepAssertion_.isHeld()) return false;
    return currentMode_ == 1 ? idleSleepAssertion_.isHeld() : displaySleepAssertion_.isHeld();
}

bool DarkKeepAlive::safetyShieldEnabled() const {
    // A setting that was never stored counts as on.
    return env_.defaults.boolean("safetyShieldEnabled").value_or(true);
}

// Mode 1 lets the display sleep; any other number gets the display pair. isActive() makes the same
// split, so the two must change together.
std::vector<PowerAssertionSlot*> DarkKeepAlive::modeAssertions(std::int64_t mode) {
    if (mode == 1) return {&systemSleepAssertion_, &idleSleepAssertion_};
    return {&systemSleepAssertion_, &displaySleepAssertion_};
}

// --- Keep-awake. ---

void DarkKeepAlive::start(std::int64_t mode) {
    if (started_ && mode == currentMode_) {
        // The reconcile calls again and again: what this mode still lacks is taken again.
        for (PowerAssertionSlot* slot : modeAssertions(mode)) {
            if (!slot->isWanted()) takeAssertion(*slot, keepAliveName);
        }
        if (!isClamshellMonitorRunning_) startClamshellMonitor(lockOnLidOpenMonitorEnabled_);
        return;
    }
    // A change of mode passes through a full stop, so nothing of the old pair lingers: going from
    // 1 to 0 gives up the idle assertion before the display one is taken. The stop also ends the
    // lid monitor, which applyMonitorRule() starts again below.
    if (started_) stop(LidOpenMonitor::release);

    currentMode_ = mode;
    started_ = true;
    // Marks this start. Both stop() and start() raise the number, so a summary whose assertions
    // are answered after a stop no longer matches and is not printed.
    const std::uint64_t generation = ++startGeneration_;
    if (mode == 1) {
        print("☕ DarkKeepAlive started (mode 1: system awake, display may sleep)");
        // Counts the two takes below and lets the later one print the summary. It must stand at 2
        // before the first take, because takeAssertion() may call back at once: 2 to 1 prints
        // nothing, 1 to 0 prints. The callback ignores its own result, as the summary reads the
        // slots itself.
        auto remaining = std::make_shared<int>(2);
        const auto taken = [this, generation, remaining](bool) {
            if (--*remaining == 0) printModeOneSummary(generation);
        };
        takeAssertion(systemSleepAssertion_, keepAliveName, taken);
        takeAssertion(idleSleepAssertion_, keepAliveName, taken);
        applyMonitorRule();
    } else {
        takeAssertion(systemSleepAssertion_, keepAliveName);
        takeAssertion(displaySleepAssertion_, keepAliveName);
        print("☕ DarkKeepAlive started (mode " + std::to_string(mode) + ": system and display stay awake)");
        applyMonitorRule();
    }
    publishStatus();
}

void DarkKeepAlive::printModeOneSummary(std::uint64_t startGeneration) {
    if (startGeneration != startGeneration_) return;
    print(std::string("   → 시스템 수면 차단: ") + mark(systemSleepAssertion_.isHeld()));
    print(std::string("   → 유휴 수면 차단:  ") + mark(idleSleepAssertion_.isHeld()));
    print(std::string("   → 가상 디스플레이: ") + mark(env_.virtualDisplays.hasDisplay()));
    print("   → 클램셸 모니터:   ✅ (덮개 닫힘 시 물리 디스플레이 수면 허용)");
}

// The callback is needed even when take() starts nothing; it then gets the present hold, so that
// the countdown in start() still reaches zero.
void DarkKeepAlive::takeAssertion(PowerAssertionSlot& slot, const std::string& name, std::function<void(bool)> done) {
    const bool started = slot.take(name, [this, &slot, done](const platform::PowerAssertionResult& result) {
        reportAssertion(slot, result);
        if (done) done(result.created());
    });
    if (!started && done) done(slot.isHeld());
}

// The slot is recognised by its address. Both display slots report into one pair of status fields,
// the system and idle slots into the other.
void DarkKeepAlive::reportAssertion(PowerAssertionSlot& slot, const platform::PowerAssertionResult& result) {
    const std::string type(platform::powerAssertionTypeName(slot.type()));
    const bool display = &slot == &stayAwakeAssertion_ || &slot == &displaySleepAssertion_;
    auto& failure = display ? knownStatus_.displayKeepAwakeFailure : knownStatus_.keepAwakeFailure;
    auto& unavailable = display ? knownStatus_.displayKeepAwakeUnavailable : knownStatus_.keepAwakeUnavailable;
    if (result.created()) {
        if (failure) appendDebugLog("Assertion taken again: type=" + type);
        failure.reset();
        unavailable.reset();
    } else {
        // Status and error are joined so that a change in either counts as a new failure:
        // "refused: busy" followed by "unavailable: busy" is logged twice, the same text repeated
        // is logged once.
        const std::string text = statusName(result.status) + ": " + result.error;
        // Reported once per distinct failure: the reconcile tries again every second.
        if (failure != text) {
            appendDebugLog("Assertion failed: type=" + type + " status=" + statusName(result.status) +
                           " error=" + result.error);
            print("⚠️ DarkKeepAlive: " + type + " could not be held (" + text + ")");
        }
        failure = text;
        // A refusal leaves an earlier unavailable reason standing; a successful take or the
        // availability refresh replaces it.
        if (result.status == platform::PowerAssertionResult::Status::unavailable) unavailable = result.error;
    }
    publishStatus();
}

// May be called when nothing was started: the releases still run, because Stay Awake, the lid
// monitor and the shield can be in use without keep-awake. wasStarted merely keeps the messages
// quiet.
void DarkKeepAlive::stop(LidOpenMonitor lidOpenMonitor) {
    const bool wasStarted = started_;
    // The monitor outlives the stop in one case: the caller asks to preserve it and locking on lid
    // open is switched on.
    if (lidOpenMonitor != LidOpenMonitor::preserve || !lockOnLidOpenMonitorEnabled_) stopClamshellMonitor();
    systemSleepAssertion_.release();
    idleSleepAssertion_.release();
    displaySleepAssertion_.release();
    stayAwakeAssertion_.release();
    if (shieldCoversUnlockedDesktop()) {
        // Stopping keep-awake does not lock the desktop: the shield stays until a lock works
        // or the user lifts it.
        if (wasStarted) appendDebugLog("Safety shield kept at stop: the desktop behind it is not locked");
    } else {
        // Raising the sequence also ends lock retries still waiting. In the branch above it is
        // left alone, so a pending retry can still lock the desktop behind the kept shield.
        env_.shield.releaseShield("DarkKeepAlive stop");
        ++lockSequence_;
    }
    if (env_.virtualDisplays.hasDisplay()) env_.virtualDisplays.stopVirtualDisplay();
    started_ = false;
    ++startGeneration_;
    if (wasStarted) print("🛑 DarkKeepAlive stopped (mode " + std::to_string(currentMode_) + ")");
    publishStatus();
}

// Does not depend on keep-awake being started; the hold has its own slot, though stop() releases
// that one too. Asking for the state already wanted prints nothing and takes nothing.
void DarkKeepAlive::preventDisplaySleep(bool on) {
    if (!on) {
        if (stayAwakeAssertion_.release()) {
            print("💡 Stay Awake OFF: Display sleep allowed");
            publishStatus();
        }
        return;
    }
    if (stayAwakeAssertion_.isWanted()) return;
    stayAwakeAssertion_.take(stayAwakeName, [this](const platform::PowerAssertionResult& result) {
        if (result.created()) print("💡 Stay Awake ON: Display sleep prevented");
        reportAssertion(stayAwakeAssertion_, result);
    });
}

// The monitor has two users, keep-awake and the lock on lid open, and ends here only when neither
// needs it. One that is already running needs no restart, because lidDidOpen() reads the flag at
// the moment of opening.
void DarkKeepAlive::updateLidOpenLockMonitoring(bool enabled) {
    lockOnLidOpenMonitorEnabled_ = enabled;
    if (enabled || started_) {
        if (!isClamshellMonitorRunning_) startClamshellMonitor(enabled);
        return;
    }
    stopClamshellMonitor();
}

// Applies the stored flag again after started_ has changed, which is what brings the monitor up
// for keep-awake even with the lock switched off.
void DarkKeepAlive::applyMonitorRule() {
    updateLidOpenLockMonitoring(lockOnLidOpenMonitorEnabled_);
}

// --- Lid monitor. ---

void DarkKeepAlive::startClamshellMonitor(std::optional<bool> lockOnOpen) {
    // Ends any earlier timer first, so there is one at a time. The number moves twice: from 4, the
    // stop makes it 5 and the line below makes it 6, and a sample still carrying 4 is ignored.
    stopClamshellMonitor();
    isClamshellMonitorRunning_ = true;
    const std::uint64_t generation = ++monitorGeneration_;
    if (lockOnOpen) lockOnLidOpenMonitorEnabled_ = *lockOnOpen;
    appendDebugLog(std::string("Clamshell monitor started. isActive=") + flag(isActive()) +
                   " mode=" + std::to_string(currentMode_) + " lockOnOpen=" + flag(lockOnLidOpenMonitorEnabled_));
    // Runs on the lid queue, so it carries the references and the number it needs instead of this
    // object.
    const auto sample = [weak = anchor_.weak(), &clamshell = env_.clamshell, &mainQueue = env_.mainQueue, generation] {
        sampleLid(weak, clamshell, mainQueue, generation);
    };
    env_.lidQueue.async(sample);  // the first look at once
    clamshellTimer_ = std::make_unique<platform::RepeatingTimer>(env_.lidQueue, lidSampleInterval, sample);
    clamshellTimer_->start();
}

void DarkKeepAlive::sampleLid(const Anchor::Weak& weak, platform::ClamshellState& clamshell,
                              platform::DispatchQueue& mainQueue, std::uint64_t monitorGeneration) {
    const auto reading = clamshell.readClamshellClosed();
    mainQueue.async([weak, monitorGeneration, reading] {
        Anchor::with(weak, [&](DarkKeepAlive& self) {
            // Kept even from an outdated monitor, since it still tells where the lid was;
            // readClamshellClosed() answers from it.
            if (reading) self.lastLidReading_ = reading;
            // A sample of a monitor since stopped or restarted changes nothing.
            if (monitorGeneration == self.monitorGeneration_ && self.isClamshellMonitorRunning_)
                self.checkClamshellState(reading);
        });
    });
}

void DarkKeepAlive::stopClamshellMonitor() {
    if (clamshellTimer_) clamshellTimer_->stop();
    clamshellTimer_.reset();
    ++monitorGeneration_;  // a sample already on its way is dropped
    if (isClamshellMonitorRunning_) appendDebugLog("Clamshell monitor stopped");
    isClamshellMonitorRunning_ = false;
}

// Answers at once from the last reading and never waits for the hardware. With no monitor running
// it also orders a fresh reading, which benefits a later call; the pending flag holds that to one
// at a time. Before any reading has arrived, the state last handled stands in.
bool DarkKeepAlive::readClamshellClosed() {
    if (!isClamshellMonitorRunning_ && !lidRefreshPending_) {
        lidRefreshPending_ = true;
        env_.lidQueue.async([weak = anchor_.weak(), &clamshell = env_.clamshell, &mainQueue = env_.mainQueue] {
            const auto reading = clamshell.readClamshellClosed();
            mainQueue.async([weak, reading] {
                Anchor::with(weak, [&](DarkKeepAlive& self) {
                    self.lidRefreshPending_ = false;
                    if (reading) self.lastLidReading_ = reading;
                });
            });
        });
    }
    return lastLidReading_.value_or(isLidClosed_);
}

// Acts on changes, not on readings: starting from open, the samples closed, closed, none, open run
// lidDidClose() once and lidDidOpen() once. Both handlers must update isLidClosed_, or the next
// sample would run them again.
void DarkKeepAlive::checkClamshellState(std::optional<bool> reading) {
    // Without a reading the last known state stands, so nothing changes.
    const bool closed = reading.value_or(isLidClosed_);
    if (closed && !isLidClosed_) {
        lidDidClose();
    } else if (!closed && isLidClosed_) {
        lidDidOpen();
    }
}

// The shield is prepared before the display assertions go. The system and idle assertions are left
// untouched, so the computer keeps running with its lid closed.
void DarkKeepAlive::lidDidClose() {
    isLidClosed_ = true;
    prepareSafetyShieldForClosedLidIfNeeded();
    // The setting counts as well as a display that already exists. The pmset request does not name
    // a single screen, so it is left out when a virtual display is in use.
    const bool virtualDisplayRunning = env_.settings.virtualDisplayEnabled() || env_.virtualDisplays.hasDisplay();
    displaySleepAssertion_.release();
    stayAwakeAssertion_.release();
    if (virtualDisplayRunning) {
        appendDebugLog("Lid closed detected. display assertions released; virtual display preserved");
    } else {
        requestDisplaySleepNowForLidClose();
        appendDebugLog("Lid closed detected. display assertions released; physical display sleep requested");
    }
    print("🔒 Lid closed → Display assertions released so built-in display can sleep");
    appendDebugLog(std::string("Lid closed detected. virtualDisplayRunning=") + flag(virtualDisplayRunning));
    appendDebugLog(std::string("Lid closed detected. system keep-alive remains active=") + flag(isActive()) +
                   " virtualDisplayRunning=" + flag(virtualDisplayRunning));
    publishStatus();
}

void DarkKeepAlive::lidDidOpen() {
    isLidClosed_ = false;
    appendDebugLog(std::string("Lid opened detected. lockOnOpen=") + flag(lockOnLidOpenMonitorEnabled_));
    if (lockOnLidOpenMonitorEnabled_) {
        lockScreenThenReleaseSafetyShield();
    } else {
        // The lock may have been switched off after a shield went up at closing. With no lock to
        // wait for, no confirmation would follow to lift it.
        env_.shield.releaseShield("lid opened without safety lock");
    }
    restoreOpenLidDisplayAssertionsIfNeeded();
    print("🔓 Lid opened → Display assertion restored only if user requested it");
}

// Gives back what closing the lid released. Without keep-awake, Stay Awake simply follows its
// setting, on or off. With it, mode 0 gets its display assertion back and mode 1 has none to
// restore; a setting that is off releases nothing here.
void DarkKeepAlive::restoreOpenLidDisplayAssertionsIfNeeded() {
    const bool displayKeepAlive = env_.settings.displayKeepAliveEnabled();
    if (!started_) {
        preventDisplaySleep(displayKeepAlive);
        return;
    }
    if (currentMode_ == 0 && !displaySleepAssertion_.isWanted()) takeAssertion(displaySleepAssertion_, keepAliveName);
    if (displayKeepAlive) preventDisplaySleep(true);
}

void DarkKeepAlive::requestDisplaySleepNowForLidClose() {
    const Duration now = env_.mainQueue.clock().uptime();
    // The limit itself is still too soon: after a request at 10.0 s, one at 11.0 s is dropped and
    // one at 11.1 s runs. A dropped request does not move the stored time, so repeated calls
    // cannot postpone the next one for ever.
    if (lastLidCloseDisplaySleepRequestAt_ && now - *lastLidCloseDisplaySleepRequestAt_ <= kDisplaySleepRequestSpacing)
        return;
    lastLidCloseDisplaySleepRequestAt_ = now;
    // The tool may take up to its timeout, which would hold up the main queue. runProcess() thus
    // runs on another queue and must not touch state that belongs to the main queue.
    env_.toolQueue.async([weak = anchor_.weak()] {
        bool ok = false;
        Anchor::with(weak, [&](DarkKeepAlive& self) {
            ok = self.runProcess("/usr/bin/pmset", {"displaysleepnow"}, kPmsetTimeout, true);
            self.appendDebugLog(std::string("Lid closed display sleep requested via pmset displaysleepnow ok=") +
                                flag(ok));
        });
    });
}

// --- Safety lock on lid open. ---

void DarkKeepAlive::prepareSafetyShieldForClosedLidIfNeeded() {
    if (!lockOnLidOpenMonitorEnabled_) return;
    if (!safetyShieldEnabled()) {
        appendDebugLog("Safety shield skipped: shield disabled; lock on open remains enabled");
        return;
    }
    if (!env_.virtualDisplays.hasDisplay()) {
        appendDebugLog("Safety lock skipped: virtual clamshell is not active");
        return;
    }
    // A shield that only a lock may lift would stay for good where nothing can lock.
    if (knownStatus_.screenLockUnavailable) {
        appendDebugLog("Safety shield skipped: screen lock unavailable error=" + *knownStatus_.screenLockUnavailable);
        return;
    }
    // Raised while the lid is still closed because an opening is noticed no sooner than the next
    // sample; a shield put up only then would leave the desktop in view until that moment.
    const bool shown = env_.shield.showBuiltInDisplayShieldOnce("lid closed pre-arm");
    appendDebugLog(std::string("Lid closed safety shield pre-arm requested shown=") + flag(shown));
    print(shown ? "🛡️ Lid closed → Built-in display shield pre-armed"
                : "⚠️ Lid closed → Built-in display shield pre-arm failed");
}

void DarkKeepAlive::lockScreenThenReleaseSafetyShield() {
    const bool shieldEnabled = safetyShieldEnabled();
    // Where the lock service is known to be missing, no shield is raised, but the lock is still
    // requested below.
    const bool shielded = shieldEnabled && !knownStatus_.screenLockUnavailable;
    if (shielded && !env_.shield.isShieldVisible()) {
        const bool shown = env_.shield.showBuiltInDisplayShieldOnce("lid opened fallback");
        appendDebugLog(std::string("Lid opened fallback shield shown=") + flag(shown));
    }
    // Read after the fallback above, so that it names the shield now in place, whether it was
    // raised at closing or just now.
    const std::uint64_t generation = env_.shield.currentShieldGeneration();
    appendDebugLog(std::string("Lid opened; system lock will be requested now. safetyShieldEnabled=") +
                   flag(shieldEnabled) + " shieldGeneration=" + std::to_string(generation) + " releaseDelay=1.25");
    // A new opening takes over: retries that belong to an earlier one see a different sequence and
    // stop.
    ++lockSequence_;
    // The last argument asks whether a shield is really visible. If showing it failed, the result
    // of the lock is reported and no shield is waited for or kept.
    requestLock(shieldEnabled ? "lid opened with pre-armed shield" : "lid opened without shield", generation, 1,
                shielded && env_.shield.isShieldVisible());
}

// The sequence is read here, on the main queue, and travels with the request, so the answer can be
// matched to the opening that caused it.
void DarkKeepAlive::requestLock(const std::string& reason, std::uint64_t shieldGeneration, int attempt, bool shielded) {
    env_.powerQueue.async([weak = anchor_.weak(), &screenLock = env_.screenLock, &mainQueue = env_.mainQueue,
                           sequence = lockSequence_, reason, shieldGeneration, attempt, shielded] {
        const auto result = screenLock.lockScreenImmediately();
        mainQueue.async([weak, sequence, reason, shieldGeneration, attempt, shielded, result] {
            Anchor::with(weak, [&](DarkKeepAlive& self) {
                self.finishLock(sequence, reason, shieldGeneration, attempt, shielded, result);
            });
        });
    });
}

// Ends in one of three ways: an accepted request leads to a confirmation if a shield is up, a
// failure without a shield is just reported, and a failure behind a shield keeps it and may try
// again.
void DarkKeepAlive::finishLock(std::uint64_t lockSequence, const std::string& reason, std::uint64_t shieldGeneration,
                               int attempt, bool shielded, const platform::ScreenLock::Result& result) {
    if (result.locked()) {
        appendDebugLog("System lock requested via SACLockScreenImmediate reason=" + reason);
        knownStatus_.screenLockFailure.reset();
        // This mark makes stop() keep the shield. finishLockCheck() sets it again if the session
        // turns out not to be locked.
        unlockedShieldGeneration_.reset();
        publishStatus();
        if (!shielded) return;
        // The lock screen takes a moment to come up; the shield covers the desktop meanwhile,
        // and comes off only once the session says its lock screen is up: a session without a
        // screen locker accepts the request and locks nothing.
        env_.mainQueue.asyncAfter(safetyShieldReleaseDelay, [weak = anchor_.weak(), shieldGeneration] {
            Anchor::with(weak, [&](DarkKeepAlive& self) { self.confirmLock(shieldGeneration, 1); });
        });
        return;
    }

    if (result.status == platform::ScreenLock::Result::Status::unavailable) {
        appendDebugLog("System lock failed: login.framework dlopen failed reason=" + reason +
                       " error=" + (result.error.empty() ? std::string("unknown") : result.error));
        // Remembered beyond this attempt: later lid changes raise no shield until an availability
        // check clears it.
        knownStatus_.screenLockUnavailable = result.error;
    } else {
        appendDebugLog("System lock failed: SACLockScreenImmediate not found reason=" + reason +
                       " error=" + result.error);
    }
    knownStatus_.screenLockFailure = result.error.empty() ? std::string("unknown") : result.error;
    publishStatus();
    if (!shielded) return;

    // The desktop is not locked: the shield stays over it. Only the user (through the release
    // signal, the settings or quitting) or a later successful lock lifts it.
    unlockedShieldGeneration_ = shieldGeneration;
    appendDebugLog("Safety shield kept: system lock failed shieldGeneration=" + std::to_string(shieldGeneration) +
                   " attempt=" + std::to_string(attempt));
    print("⚠️ Lid opened → Screen lock failed; the shield stays over the built-in display");
    // A missing service is not tried again, a refusal is. Attempts count from 1, so one opening
    // sends at most lockAttempts requests.
    const bool retry = result.status == platform::ScreenLock::Result::Status::refused && attempt < lockAttempts &&
                       lockSequence == lockSequence_;
    if (!retry) return;
    env_.mainQueue.asyncAfter(safetyShieldReleaseDelay,
                              [weak = anchor_.weak(), lockSequence, reason, shieldGeneration, attempt] {
                                  Anchor::with(weak, [&](DarkKeepAlive& self) {
                                      // Checked again because the delay leaves time for the shield
                                      // to be lifted or replaced, or for a newer opening to start
                                      // its own lock.
                                      if (lockSequence != self.lockSequence_ || !self.env_.shield.isShieldVisible() ||
                                          self.env_.shield.currentShieldGeneration() != shieldGeneration)
                                          return;
                                      self.requestLock(reason, shieldGeneration, attempt + 1, true);
                                  });
                              });
}

// One round of the confirmation: the session is asked on the power queue and finishLockCheck()
// decides whether to release, ask again or give up. Rounds count from 1 up to
// lockConfirmationChecks.
void DarkKeepAlive::confirmLock(std::uint64_t shieldGeneration, int check) {
    // Lifted meanwhile, or a newer shield that has a lock of its own to wait for.
    if (!env_.shield.isShieldVisible() || env_.shield.currentShieldGeneration() != shieldGeneration) return;
    env_.powerQueue.async(
        [weak = anchor_.weak(), &screenLock = env_.screenLock, &mainQueue = env_.mainQueue, shieldGeneration, check] {
            const auto locked = screenLock.isLocked();
            mainQueue.async([weak, shieldGeneration, check, locked] {
                Anchor::with(weak, [&](DarkKeepAlive& self) { self.finishLockCheck(shieldGeneration, check, locked); });
            });
        });
}

void DarkKeepAlive::finishLockCheck(std::uint64_t shieldGeneration, int check, std::optional<bool> locked) {
    // No answer counts as not locked, so a session that cannot tell does not get its shield lifted
    // here.
    if (locked.value_or(false)) {
        appendDebugLog("System lock confirmed: the session reports its lock screen check=" + std::to_string(check));
        // The generation goes along because a newer shield may have been raised while the session
        // was being asked.
        env_.shield.releaseShieldIfCurrent("post-lock transition guard release 1.25s", shieldGeneration);
        return;
    }
    if (check < lockConfirmationChecks) {
        env_.mainQueue.asyncAfter(lockConfirmationInterval, [weak = anchor_.weak(), shieldGeneration, check] {
            Anchor::with(weak, [&](DarkKeepAlive& self) { self.confirmLock(shieldGeneration, check + 1); });
        });
        return;
    }
    // The question took a trip through another queue; if the shield was lifted or replaced
    // meanwhile, reporting it as kept would be untrue.
    if (!env_.shield.isShieldVisible() || env_.shield.currentShieldGeneration() != shieldGeneration) return;
    // Accepted, yet nothing locked the session: the shield stays over the unlocked desktop
    // until the user lifts it or a later lock is confirmed.
    const std::string why = locked ? "the session did not report a lock screen (no screen locker answered)"
                                   : "the session cannot tell whether it is locked";
    knownStatus_.screenLockFailure = why;
    unlockedShieldGeneration_ = shieldGeneration;
    publishStatus();
    appendDebugLog("Safety shield kept: " + why + " shieldGeneration=" + std::to_string(shieldGeneration));
    print("⚠️ Lid opened → The screen did not lock; the shield stays over the built-in display");
}

// The mark alone is not enough: a generation noted for an earlier shield must not hold back the
// release of a newer one.
bool DarkKeepAlive::shieldCoversUnlockedDesktop() const {
    return unlockedShieldGeneration_ && env_.shield.isShieldVisible() &&
           env_.shield.currentShieldGeneration() == *unlockedShieldGeneration_;
}

// --- Outside tools. ---

bool DarkKeepAlive::runProcess(const std::string& path, const std::vector<std::string>& arguments, Duration timeout,
                               bool logFailure) {
    platform::ProcessRequest request;
    request.executable = path;
    request.arguments = arguments;
    // Anything below a millisecond is cut off; the one second given to pmset becomes 1000 ms.
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    const auto result = env_.processes.run(request);
    if (!result.launched) {
        appendDebugLog("Command failed to start: " + path + " " + result.launchError);
        return false;
    }
    if (result.timedOut) {
        appendDebugLog("Command timed out: " + path);
        return false;
    }
    // Success needs both an exit status of zero and no ending by a signal. logFailure governs this
    // last case alone; a failed start or a timeout is logged regardless.
    const bool succeeded = result.terminationSignal == 0 && result.exitStatus == 0;
    if (!succeeded && logFailure) {
        // Error output that is not valid UTF-8 is left out of the log, which then shows the status
        // with an empty error.
        const std::string error = shared::Utf8Text::isValid(result.standardError)
                                      ? shared::asciiTrimmed(result.standardError)
                                      : std::string();
        // Follows the shell's convention for a process ended by a signal: signal 9 is logged as
        // 137, a plain exit keeps its own number.
        const int status = result.terminationSignal != 0 ? 128 + result.terminationSignal : result.exitStatus;
        appendDebugLog("Command failed: " + path + " status=" + std::to_string(status) + " error=" + error);
    }
    return succeeded;
}

// Scripting another application has no counterpart on a Linux desktop, and no tool for it: what
// the lock features ask of the session is its lock service. The answer is whether the session
// can be locked, asked of the session once and kept current by the availability refresh, so the
// frequent readiness checks cost nothing and run no process.
void DarkKeepAlive::checkSystemEventsAutomationPermission(std::function<void(bool)> completion) {
    if (screenLockAvailabilityKnown_) {
        const bool allowed = !knownStatus_.screenLockUnavailable;
        // Posted even though the answer is known, so that the callback does not run inside the
        // caller, just as when the session has to be asked.
        env_.mainQueue.async([completion = std::move(completion), allowed] {
            if (completion) completion(allowed);
        });
        return;
    }
    env_.powerQueue.async([weak = anchor_.weak(), &screenLock = env_.screenLock, &mainQueue = env_.mainQueue,
                           completion = std::move(completion)] {
        const auto unavailable = screenLock.unavailableReason();
        mainQueue.async([weak, unavailable, completion] {
            Anchor::with(weak, [&](DarkKeepAlive& self) {
                self.screenLockAvailabilityKnown_ = true;
                self.knownStatus_.screenLockUnavailable = unavailable;
                self.publishStatus();
            });
            // Outside the anchor on purpose: the caller gets its answer even if this object has
            // gone in the meantime.
            if (completion) completion(!unavailable);
        });
    });
}

// --- Status. ---

void DarkKeepAlive::refreshServiceAvailability() {
    // The services are asked on the power queue and the three answers are stored together, giving
    // a single status update.
    env_.powerQueue.async([weak = anchor_.weak(), &assertions = env_.assertions, &screenLock = env_.screenLock,
                           &mainQueue = env_.mainQueue] {
        const auto keepAwake = assertions.unavailableReason(PowerAssertionType::preventSystemSleep);
        const auto display = assertions.unavailableReason(PowerAssertionType::noDisplaySleep);
        const auto lock = screenLock.unavailableReason();
        mainQueue.async([weak, keepAwake, display, lock] {
            Anchor::with(weak, [&](DarkKeepAlive& self) {
                // An empty answer overwrites too: a service that has come back clears the earlier
                // reason, and for the lock this allows the shield again.
                self.knownStatus_.keepAwakeUnavailable = keepAwake;
                self.knownStatus_.displayKeepAwakeUnavailable = display;
                self.knownStatus_.screenLockUnavailable = lock;
                self.screenLockAvailabilityKnown_ = true;
                self.publishStatus();
            });
        });
    });
}

// Whether the computer is kept awake is worked out here from the slots, so callers need not
// maintain it. An unchanged record is not set again, which lets them call this after any step
// without waking the observers.
void DarkKeepAlive::publishStatus() {
    knownStatus_.keepingAwake = isActive();
    if (status.value() == knownStatus_) return;
    status.set(knownStatus_);
}

}  // namespace quillmar::power
