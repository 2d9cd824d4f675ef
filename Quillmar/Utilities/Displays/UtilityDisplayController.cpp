/*
 * Drives monitor controls over DDC and applies display layouts as transactions, in both cases
 * checking the result by reading it back and undoing it when it differs. A control change runs in
 * one call: read the old value, write, read back, restore on failure. A layout change spans
 * several: beginApplyingLayout stores an entry with a timer, and confirmLayout or rollbackLayout,
 * called by the user's side or by the timer, takes that entry out again. pendingLock_ guards the
 * entries and the in-progress flag but is not held during transport calls, while the lifeline's
 * mutex settles the race between a timer and the destructor.
 */
#include "Quillmar/Utilities/Displays/UtilityDisplayController.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <utility>

namespace quillmar::utilities::displays {

using Case = DisplayControllerError::Case;

// Returns string literals, so what() can pass the pointer on without owning memory. The switch has
// no default, which lets a compiler warn when a new case lacks its name.
const char* DisplayControllerError::name(Case c) {
    switch (c) {
        case Case::ddcReadbackMismatch:
            return "ddcReadbackMismatch";
        case Case::builtInDisplay:
            return "builtInDisplay";
        case Case::unsupportedDDC:
            return "unsupportedDDC";
        case Case::invalidValue:
            return "invalidValue";
        case Case::ddcTransactionFailed:
            return "ddcTransactionFailed";
        case Case::ddcMalformedReply:
            return "ddcMalformedReply";
        case Case::ddcRollbackFailed:
            return "ddcRollbackFailed";
        case Case::displayMissing:
            return "displayMissing";
        case Case::displayIdentityAmbiguous:
            return "displayIdentityAmbiguous";
        case Case::displayModeUnavailable:
            return "displayModeUnavailable";
        case Case::mirroringUnsupported:
            return "mirroringUnsupported";
        case Case::rotationChangeUnsupported:
            return "rotationChangeUnsupported";
        case Case::layoutApplyFailed:
            return "layoutApplyFailed";
        case Case::layoutReadbackMismatch:
            return "layoutReadbackMismatch";
        case Case::layoutRollbackRequired:
            return "layoutRollbackRequired";
        case Case::layoutTransactionMissing:
            return "layoutTransactionMissing";
        case Case::layoutTransactionPending:
            return "layoutTransactionPending";
        case Case::screenCaptureSourceUnavailable:
            return "screenCaptureSourceUnavailable";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

UtilityDisplayController::UtilityDisplayController(
    DDCTransport ddc, LayoutTransport layout, ScheduleRollback scheduleRollback,
    std::function<bool(std::uint32_t)> isBuiltInDisplay,
    std::function<void(const shared::Uuid&, const Error&)> automaticRollbackFailure)
    : ddc_(std::move(ddc)),
      layout_(std::move(layout)),
      scheduleRollback_(std::move(scheduleRollback)),
      isBuiltInDisplay_(std::move(isBuiltInDisplay)),
      automaticRollbackFailure_(std::move(automaticRollbackFailure)),
      lifeline_(std::make_shared<Lifeline>()) {
    // Timers hold the lifeline weakly and find the controller through this pointer, so they never
    // keep a bare `this` of their own.
    lifeline_->controller = this;
}

// Waits for a scheduled rollback that is running, then clears the pointer so later timers return
// at once. Because that rollback holds the same non-recursive mutex, the controller must not be
// destroyed from inside automaticRollbackFailure_ or a transport call the timer makes.
UtilityDisplayController::~UtilityDisplayController() {
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->controller = nullptr;
}

UtilityDisplayController::ScheduleRollback UtilityDisplayController::scheduleOn(platform::DispatchQueue& queue) {
    // The closure keeps a reference to the queue, so the queue must outlive every use of the
    // returned scheduler.
    return [&queue](double delaySeconds, std::function<void()> action) -> std::function<void()> {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        // Cancelling only sets the shared flag: the action stays queued until its delay is over
        // and then does nothing. An action already past the check runs to its end.
        queue.asyncAfter(
            std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(delaySeconds)),
            [cancelled, action = std::move(action)] {
                if (!cancelled->load()) action();
            });
        return [cancelled] { cancelled->store(true); };
    };
}

// MARK: DDC

DDCValue UtilityDisplayController::setBrightness(std::uint32_t displayID, double normalizedBrightness,
                                                 const std::optional<BrightnessCalibration>& calibration) {
    return setControl(displayID, brightnessCode, normalizedBrightness, calibration);
}

DDCValue UtilityDisplayController::setVolume(std::uint32_t displayID, double normalizedVolume) {
    return setControl(displayID, volumeCode, normalizedVolume, std::nullopt);
}

// Common path for brightness and volume. The first reading gives both the scale for the new value
// and the value to restore, so a failure in that read leaves the monitor untouched.
DDCValue UtilityDisplayController::setControl(std::uint32_t displayID, std::uint8_t code, double normalized,
                                              const std::optional<BrightnessCalibration>& calibration) {
    if (isBuiltInDisplay_(displayID)) throw Error(Case::builtInDisplay);
    const DDCValue previous = ddc_.read(displayID, code);
    // A maximum of 0 leaves no scale to map onto, and NaN must be stopped here because clamp would
    // pass it on to the integer cast.
    if (previous.maximum == 0 || !std::isfinite(normalized)) throw Error(Case::invalidValue);

    // Without a calibration the range is linear: 0.5 of a maximum of 80 gives 40, and 1.3 is
    // clamped to 80. A calibration gives raw units directly, capped at what the monitor reports
    // now: 120 against a maximum of 100 becomes 100.
    std::uint16_t target = 0;
    if (calibration)
        target = std::min(calibration->value(normalized), previous.maximum);
    else
        target = static_cast<std::uint16_t>(roundHalfAway(std::clamp(normalized, 0.0, 1.0) * previous.maximum));

    std::optional<Error> failure;
    try {
        ddc_.write(displayID, code, target);
    } catch (const Error& error) {
        // Refused before a byte went out (the monitor was unplugged, or has no DDC path any
        // more): it still holds the value read above, so there is nothing to put back.
        if (error.errorCase() == Case::displayMissing || error.errorCase() == Case::unsupportedDDC) throw;
        // Any other error leaves open whether the monitor took the value, so it is kept and the
        // restore below runs.
        failure = error;
    }
    // A write that returns normally is not yet proof, so success depends on the monitor reporting
    // exactly the target. A failed read counts as a failed change too.
    if (!failure) {
        try {
            const DDCValue readback = ddc_.read(displayID, code);
            if (readback.current == target) return readback;
            failure = Error::readbackMismatch(target, readback.current);
        } catch (const Error& error) {
            failure = error;
        }
    }

    // The monitor may hold a value nobody asked for: put the old one back and say which.
    bool restored = false;
    try {
        ddc_.write(displayID, code, previous.current);
        restored = ddc_.read(displayID, code).current == previous.current;
    } catch (const Error&) {
        restored = false;
    }
    // The first failure is reported once the old value is confirmed; ddcRollbackFailed replaces it
    // when the monitor's state is unknown.
    if (restored) throw *failure;
    throw Error(Case::ddcRollbackFailed);
}

// MARK: Layout transactions

PendingLayout UtilityDisplayController::beginApplyingLayout(const DisplayLayout& target,
                                                            const std::optional<DisplayLayout>& rollbackSnapshot,
                                                            Clock::WallTime now) {
    {
        // The flag covers the time before an entry exists. Test and set share one lock, so of two
        // simultaneous calls one gets through, and the lock is released before the slow display
        // work.
        std::lock_guard lock(pendingLock_);
        if (layoutApplicationInProgress_ || !pendingLayouts_.empty()) throw Error(Case::layoutTransactionPending);
        layoutApplicationInProgress_ = true;
    }
    // Clears the flag on every way out, including a throwing capture. It takes pendingLock_
    // itself, so the lock must not be held when this scope ends.
    struct ClearInProgress {
        UtilityDisplayController& self;
        ~ClearInProgress() {
            std::lock_guard lock(self.pendingLock_);
            self.layoutApplicationInProgress_ = false;
        }
    } clearInProgress{*this};

    // Must come before apply, since afterwards a capture would describe the new layout.
    const DisplayLayout rollback = rollbackSnapshot ? *rollbackSnapshot : layout_.capture();
    const PendingLayout pending{shared::Uuid::random(),
                                now + std::chrono::duration_cast<Clock::WallTime::duration>(
                                          std::chrono::duration<double>(confirmationWindowSeconds)),
                                target, rollback};

    std::optional<Error> failure;
    try {
        // apply returns what the displays report, and only an exact match starts the confirmation
        // window.
        if (layout_.apply(target) == target) {
            retainPending(pending);
            return pending;
        }
        failure = Error(Case::layoutReadbackMismatch);
    } catch (const Error& error) {
        failure = error;
    }

    bool restored = false;
    try {
        restored = layout_.apply(rollback) == rollback;
    } catch (const Error&) {
        restored = false;
    }
    // Back in the old layout nothing is left to confirm, so no entry is stored and the caller gets
    // the original failure.
    if (restored) throw *failure;
    // The displays are in neither layout: keep the transaction so the timer tries again.
    retainPending(pending);
    throw Error(Case::layoutRollbackRequired);
}

// Arms the timer first because the entry stores its cancel closure. The timer carries only the id
// and looks the entry up when it fires.
void UtilityDisplayController::retainPending(const PendingLayout& pending) {
    std::weak_ptr<Lifeline> weakLifeline = lifeline_;
    const shared::Uuid id = pending.id;
    auto cancel = scheduleRollback_(confirmationWindowSeconds, [weakLifeline, id] {
        const auto lifeline = weakLifeline.lock();
        if (!lifeline) return;
        // Held during the whole rollback, which is what makes the destructor wait for it.
        std::lock_guard lock(lifeline->mutex);
        UtilityDisplayController* controller = lifeline->controller;
        if (!controller) return;
        try {
            controller->rollbackLayout(id);
        } catch (const Error& error) {
            // No caller is there to catch an error from the timer, so it goes to the callback.
            controller->automaticRollbackFailure_(id, error);
        }
    });
    std::lock_guard lock(pendingLock_);
    pendingLayouts_[pending.id] = Entry{pending, std::move(cancel)};
}

// Removing the entry under the lock makes the taker its only owner: when a confirmation and the
// timer race, the second finds nothing and reports layoutTransactionMissing.
std::optional<UtilityDisplayController::Entry> UtilityDisplayController::takeEntry(const shared::Uuid& id) {
    std::lock_guard lock(pendingLock_);
    auto found = pendingLayouts_.find(id);
    if (found == pendingLayouts_.end()) return std::nullopt;
    Entry entry = std::move(found->second);
    pendingLayouts_.erase(found);
    return entry;
}

// Keeps a failed transaction so that it can be tried again by id. Its timer is already cancelled,
// so the new entry has an empty cancel closure and no further automatic attempt; until it is
// resolved, beginApplyingLayout refuses new layouts.
void UtilityDisplayController::restoreFailedTransaction(const Entry& entry) {
    if (!pendingLayouts_.contains(entry.transaction.id))
        pendingLayouts_[entry.transaction.id] = Entry{entry.transaction, [] {}};
}

// Confirms only if the displays still show the target. If they have changed meanwhile, the
// rollback layout is applied instead and the call throws.
void UtilityDisplayController::confirmLayout(const shared::Uuid& id) {
    auto entry = takeEntry(id);
    if (!entry) throw Error(Case::layoutTransactionMissing);
    // Comes before the display work, so the timer cannot start a rollback during the check.
    entry->cancel();
    const auto putBack = [&] {
        std::lock_guard lock(pendingLock_);
        restoreFailedTransaction(*entry);
    };

    DisplayLayout current;
    try {
        current = layout_.capture();
    } catch (const Error&) {
        putBack();
        throw;
    }
    if (current == entry->transaction.target) return;

    DisplayLayout restored;
    try {
        restored = layout_.apply(entry->transaction.rollback);
    } catch (const Error&) {
        putBack();
        throw;
    }
    // The mismatch is thrown even after a successful rollback, because the layout was not kept;
    // the entry goes back only if the rollback did not take.
    if (restored != entry->transaction.rollback) putBack();
    throw Error(Case::layoutReadbackMismatch);
}

// Serves both direct calls and the timer. For the timer, cancel() merely sets a flag that was
// already checked.
DisplayLayout UtilityDisplayController::rollbackLayout(const shared::Uuid& id) {
    auto entry = takeEntry(id);
    if (!entry) throw Error(Case::layoutTransactionMissing);
    entry->cancel();
    try {
        DisplayLayout restored = layout_.apply(entry->transaction.rollback);
        if (restored == entry->transaction.rollback) return restored;
    } catch (const Error&) {
        std::lock_guard lock(pendingLock_);
        restoreFailedTransaction(*entry);
        throw;
    }
    std::lock_guard lock(pendingLock_);
    restoreFailedTransaction(*entry);
    throw Error(Case::layoutReadbackMismatch);
}

std::vector<PendingLayout> UtilityDisplayController::pendingLayoutTransactions() const {
    std::lock_guard lock(pendingLock_);
    std::vector<PendingLayout> transactions;
    for (const auto& [id, entry] : pendingLayouts_) transactions.push_back(entry.transaction);
    return transactions;
}

// Compares the sets of displays before their settings, since a saved layout can be restored only
// onto the same displays. An empty saved layout counts as a changed set.
LayoutMaintenanceDecision UtilityDisplayController::maintenanceDecision(const DisplayLayout& current,
                                                                        const DisplayLayout& saved) {
    if (saved.displays.empty()) return LayoutMaintenanceDecision::displaySetChanged;
    const auto identities = [](const DisplayLayout& layout) -> std::optional<std::set<std::string>> {
        std::set<std::string> keys;
        // Two displays with the same key cannot be told apart, so the layout yields no set and the
        // decision becomes displaySetChanged.
        for (const auto& state : layout.displays)
            if (!keys.insert(state.identity.sortKey()).second) return std::nullopt;
        return keys;
    };
    const auto currentIDs = identities(current);
    const auto savedIDs = identities(saved);
    if (!currentIDs || !savedIDs || *currentIDs != *savedIDs) return LayoutMaintenanceDecision::displaySetChanged;
    return current == saved ? LayoutMaintenanceDecision::matchesSaved : LayoutMaintenanceDecision::restoreSaved;
}

}  // namespace quillmar::utilities::displays
