/*
 * Saves the present display arrangement, puts it back when the displays drift from it, and undoes
 * a change that nobody confirms. Each operation starts on the main queue, does its controller work
 * on the display queue, and returns to the main queue to update the published state; the busy flag
 * keeps a second operation from starting meanwhile. An apply writes a snapshot of the current
 * arrangement to the defaults before touching the displays, then stays pending until it is
 * confirmed, rolled back or past its deadline. A snapshot still stored at a later start is what
 * the recovery puts back. Maintenance listens for screen, colour profile and wake notices and
 * applies the saved arrangement through that same transaction.
 */
#include <chrono>

#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"

namespace quillmar::utilities::displays {
namespace {

using F = UtilityBackendFeatureID;
using workbench::UtilityWorkbenchText;
using Case = DisplayControllerError::Case;

// The four keys named Stuck go with displayLayoutRollbackRequired_ being set: the controller still
// holds the transaction after an apply, a deadline, a confirmation or a rollback.
constexpr std::string_view kSavingKey = "utility.ui.30a72e4315";
constexpr std::string_view kSavedKey = "utility.ui.385f17a76c";
constexpr std::string_view kNothingSavedKey = "utility.ui.3002ccb192";
constexpr std::string_view kApplyingKey = "utility.ui.49bb292947";
constexpr std::string_view kAwaitingConfirmationKey = "utility.ui.df5690c532";
constexpr std::string_view kApplyStuckKey = "utility.ui.5e821e9114";
constexpr std::string_view kDeadlineStuckKey = "utility.ui.766841826e";
constexpr std::string_view kDeadlineUndoneKey = "utility.ui.a58ceaf6dc";
constexpr std::string_view kConfirmingKey = "utility.ui.5ba298229e";
constexpr std::string_view kConfirmStuckKey = "utility.ui.c9fc28ba46";
constexpr std::string_view kConfirmedKey = "utility.ui.1b54460868";
constexpr std::string_view kRollingBackKey = "utility.ui.ee5462dffa";
constexpr std::string_view kRollbackStuckKey = "utility.ui.450c99b015";
constexpr std::string_view kRolledBackKey = "utility.ui.b49a287ec3";
constexpr std::string_view kMirroringKey = "utility.ui.512ca22ac0";
constexpr std::string_view kSnapshotUnreadableKey = "utility.ui.03a64f88ea";
constexpr std::string_view kRecoveringKey = "utility.ui.4bd6076ff4";
constexpr std::string_view kRecoveryFailedKey = "utility.ui.347ba5ae0c";
constexpr std::string_view kRecoveredKey = "utility.ui.29e8cd84ef";
constexpr std::string_view kUnchangedKey = "utility.ui.dddd456f8e";
constexpr std::string_view kIncompatibleKey = "utility.ui.814d04a068";
constexpr std::string_view kSnapshotSetAsideKey = "display.layout.snapshot-set-aside";

// Starts whose recovery of the same snapshot failed before it is set aside.
constexpr int kRecoveryAttempts = 3;

// The model's watch wakes this long after the controller's own deadline.
constexpr auto kExpiryGrace = std::chrono::milliseconds(500);

// The saved arrangement and the rollback snapshot are both stored as the bytes of this JSON text.
// A snapshot may be read back by a later start through checkedLayout, so a change of form must
// stay readable there.
std::vector<std::uint8_t> layoutData(const DisplayLayout& layout) {
    const std::string text = layout.toJson().dump();
    return {text.begin(), text.end()};
}

// Asks the controller itself, since pendingLayout_ is only the main queue's copy and can lag
// behind what the controller has already ended.
bool holds(const UtilityDisplayController& controller, const shared::Uuid& id) {
    for (const auto& pending : controller.pendingLayoutTransactions())
        if (pending.id == id) return true;
    return false;
}

// The error's own text where the pack has none for it.
std::string describe(const std::exception_ptr& error) {
    // Rethrowing is the way to look inside an exception_ptr; it must not be null here.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

// The displays as they stand, or what kept them from being read. Display queue.
struct CapturedLayout {
    std::optional<DisplayLayout> layout;
    std::exception_ptr error;
};

// Failures come back as a value because onDisplayQueue queues `done` only after `work` returns: an
// exception escaping from the work would leave displayLayoutBusy_ or displayLayoutCheckInProgress_
// set.
CapturedLayout captureLayout(UtilityDisplayController& controller) {
    try {
        return {controller.layout().capture(), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

}  // namespace

// Gives unsupported mirroring its own message; every other error, of whatever type, falls through
// both handlers to failDisplay. The pointer must hold an exception.
void DisplaysWorkbenchArea::failDisplayLayout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DisplayControllerError& display) {
        if (display.errorCase() == Case::mirroringUnsupported)
            return ops_.reportStatusError(F::displayLayout, text(kMirroringKey));
    } catch (...) {
    }
    failDisplay(F::displayLayout, error);
}

void DisplaysWorkbenchArea::switchDisplayLayout(bool enabled) {
    // Switching on means capturing the present arrangement. The switch is stored as on only once
    // that capture has been read and written to the defaults.
    if (enabled) return saveDisplayLayout();
    ops_.setToggleValue(F::displayLayout, false);
    ops_.saveToggles();
    // Also moves the generation on, so a capture still under way from saveDisplayLayout is dropped
    // and cannot turn the switch back on.
    stopDisplayLayoutMaintenance();
    // Cleared before the rollback starts, so that the rollback's own status is the one left
    // showing.
    ops_.setStatus(F::displayLayout, "");
    if (pendingLayout_.value()) return rollbackDisplayLayout();
    // Switched off with nothing pending: nothing is left to verify.
    displayLayoutRollbackRequired_.set(false);
}

// --- Transactions.

void DisplaysWorkbenchArea::saveDisplayLayout() {
    if (displayLayoutBusy_.value()) return;
    // Remembered so that the answer can tell whether maintenance was stopped while the capture
    // ran.
    const int generation = displayLayoutGeneration_;
    displayLayoutBusy_.set(true);
    ops_.setStatus(F::displayLayout, text(kSavingKey));
    onDisplayQueue(
        [&controller = services_.displays.controller()] { return captureLayout(controller); },
        [generation](DisplaysWorkbenchArea& area, const CapturedLayout& captured) {
            // Cleared ahead of the generation check: a dropped capture must still release the area
            // for the next operation.
            area.displayLayoutBusy_.set(false);
            if (area.displayLayoutGeneration_ != generation) return;
            if (!captured.layout) return area.failDisplayLayout(captured.error);
            area.savedLayout_.set(captured.layout);
            if (!area.services_.defaults.setData(std::string(displayLayoutKey), layoutData(*captured.layout)))
                return area.ops_.fail(F::displayLayout, {area.services_.defaults.lastError(), "DefaultsStoreError", 0});
            area.ops_.setToggleValue(F::displayLayout, true);
            area.ops_.saveToggles();
            // The user has just said this arrangement is the right one: nothing is left to verify,
            // and the maintenance must not stay blocked by an older recovery's doubt.
            area.displayLayoutRollbackRequired_.set(false);
            const std::string count = std::to_string(captured.layout->displays.size());
            area.ops_.setStatus(F::displayLayout, displayText(kSavedKey, count));
            // Comes after the switch is on and the rollback flag is cleared, because the first
            // check it makes returns at once without them. If maintenance is already running this
            // does nothing.
            area.startDisplayLayoutMaintenance();
            area.ops_.log(F::displayLayout, "capture", "verified", {{"count", count}});
        });
}

void DisplaysWorkbenchArea::applySavedDisplayLayout() {
    if (!savedLayout_.value()) return ops_.setStatus(F::displayLayout, text(kNothingSavedKey));
    // One transaction at a time: a second apply would overwrite the stored snapshot with an
    // arrangement that is itself still unconfirmed.
    if (displayLayoutBusy_.value() || pendingLayout_.value()) return;
    displayLayoutBusy_.set(true);
    ops_.setStatus(F::displayLayout, text(kApplyingKey));
    // On success `transaction` is set; otherwise `error` is. An error together with `held` means
    // the failed apply left a transaction in the controller that still has to be undone.
    struct Applied {
        std::optional<PendingLayout> transaction;
        std::exception_ptr error;
        std::optional<PendingLayout> held;  // what the controller keeps pending afterwards
    };
    onDisplayQueue(
        [&services = services_.displays, &defaults = services_.defaults, saved = *savedLayout_.value()] {
            auto& controller = services.controller();
            Applied applied;
            try {
                // Captured afresh, since the displays may have changed after the maintenance check
                // took its own reading. This capture is also the arrangement a rollback returns
                // to.
                const DisplayLayout current = controller.layout().capture();
                if (UtilityDisplayController::maintenanceDecision(current, saved) !=
                    LayoutMaintenanceDecision::restoreSaved)
                    throw DisplayControllerError(Case::layoutReadbackMismatch);
                // Written before the displays change, so a crash in between is put right at the
                // next start.
                if (!defaults.setData(std::string(pendingRollbackKey), layoutData(current))) {
                    // The displays have not been touched yet, so there is nothing to recover and
                    // no snapshot may stay behind for the next start.
                    defaults.remove(std::string(pendingRollbackKey));
                    throw DisplayControllerError(Case::layoutApplyFailed);
                }
                // A new snapshot starts with no failed recoveries behind it.
                defaults.remove(std::string(pendingRollbackFailuresKey));
                try {
                    applied.transaction = controller.beginApplyingLayout(saved, current, services.clock().now());
                } catch (...) {
                    // The snapshot goes only if the controller holds nothing pending. Otherwise
                    // the displays may still be changed, and the next start needs it to put them
                    // back.
                    if (controller.pendingLayoutTransactions().empty())
                        defaults.remove(std::string(pendingRollbackKey));
                    throw;
                }
            } catch (...) {
                applied.error = std::current_exception();
            }
            // Read after success and failure alike, but the main queue uses it only when there is
            // no transaction.
            const auto pending = controller.pendingLayoutTransactions();
            if (!pending.empty()) applied.held = pending.front();
            return applied;
        },
        [](DisplaysWorkbenchArea& area, const Applied& applied) {
            area.displayLayoutBusy_.set(false);
            if (applied.transaction) {
                area.pendingLayout_.set(applied.transaction);
                area.displayLayoutRollbackRequired_.set(false);
                area.ops_.setStatus(F::displayLayout, text(kAwaitingConfirmationKey));
                area.ops_.log(F::displayLayout, "apply", "pending-confirmation", {});
                return area.startLayoutExpiryCheck(*applied.transaction);
            }
            // Switched off after a failure, so that the next notice does not try the same
            // arrangement again.
            area.ops_.setToggleValue(F::displayLayout, false);
            area.ops_.saveToggles();
            area.stopDisplayLayoutMaintenance();
            if (!applied.held) return area.failDisplayLayout(applied.error);
            // Shown as pending although the apply failed: rollbackDisplayLayout needs a pending
            // transaction to act on, and the expiry check needs its id and deadline.
            area.pendingLayout_.set(applied.held);
            area.displayLayoutRollbackRequired_.set(true);
            area.ops_.reportStatusError(F::displayLayout, text(kApplyStuckKey));
            area.startLayoutExpiryCheck(*applied.held);
        });
}

void DisplaysWorkbenchArea::startLayoutExpiryCheck(const PendingLayout& pending) {
    // Taking a new number makes older timers return without effect when they fire; they are not
    // cancelled in the queue.
    const std::uint64_t watch = ++layoutExpiryWatch_;
    layoutExpiryWatching_ = true;
    const auto left = pending.confirmationDeadline - services_.displays.clock().now();
    // With 10 s left the timer waits 10.5 s, by which time the controller's deadline has passed.
    // With a deadline already 2 s gone the sum is -1.5 s, and the lower bound turns it into zero.
    const auto delay = std::max(std::chrono::duration_cast<platform::Clock::Duration>(left) + kExpiryGrace,
                                platform::Clock::Duration::zero());
    services_.mainQueue.asyncAfter(delay, [weak = anchor_.weak(), watch, id = pending.id] {
        base::WeakAnchor<DisplaysWorkbenchArea>::with(
            weak, [&](DisplaysWorkbenchArea& area) { area.expireLayout(watch, id); });
    });
}

void DisplaysWorkbenchArea::expireLayout(std::uint64_t watch, const shared::Uuid& id) {
    // A newer watch, or the transaction's end, cancelled this one.
    if (watch != layoutExpiryWatch_ || !layoutExpiryWatching_) return;
    layoutExpiryWatching_ = false;
    // The id guards against acting on a different transaction from the one this watch was started
    // for.
    if (!pendingLayout_.value() || pendingLayout_.value()->id != id) return;
    // An arrangement nobody confirmed must not be applied again by maintenance, so the switch goes
    // off whether or not the controller managed to undo it.
    ops_.setToggleValue(F::displayLayout, false);
    ops_.saveToggles();
    stopDisplayLayoutMaintenance();
    // Still held after the deadline means the change was not undone. The pending state and the
    // stored snapshot both stay, so a rollback or the next start's recovery can still use them.
    if (holds(services_.displays.controller(), id)) {
        displayLayoutRollbackRequired_.set(true);
        return ops_.reportStatusError(F::displayLayout, text(kDeadlineStuckKey));
    }
    services_.defaults.remove(std::string(pendingRollbackKey));
    pendingLayout_.set(std::nullopt);
    displayLayoutRollbackRequired_.set(false);
    ops_.setStatus(F::displayLayout, text(kDeadlineUndoneKey));
}

// Leaves the switch and maintenance as they are, unlike a rollback: a confirmed arrangement goes
// on being looked after.
void DisplaysWorkbenchArea::confirmDisplayLayout() {
    if (!pendingLayout_.value() || displayLayoutBusy_.value()) return;
    displayLayoutBusy_.set(true);
    ops_.setStatus(F::displayLayout, text(kConfirmingKey));
    settleDisplayLayout(true);
}

void DisplaysWorkbenchArea::rollbackDisplayLayout() {
    if (!pendingLayout_.value() || displayLayoutBusy_.value()) return;
    // Maintenance has to stop first, or its next check would find the displays differing from the
    // saved arrangement and apply again what is being undone.
    ops_.setToggleValue(F::displayLayout, false);
    ops_.saveToggles();
    stopDisplayLayoutMaintenance();
    displayLayoutBusy_.set(true);
    ops_.setStatus(F::displayLayout, text(kRollingBackKey));
    settleDisplayLayout(false);
}

// Needs a pending arrangement, whose id it reads without checking, and the busy flag already set;
// both callers see to that.
void DisplaysWorkbenchArea::settleDisplayLayout(bool confirm) {
    struct Settled {
        std::exception_ptr error;
        bool stillHeld = false;
    };
    onDisplayQueue(
        [&controller = services_.displays.controller(), &defaults = services_.defaults, id = pendingLayout_.value()->id,
         confirm] {
            Settled settled;
            try {
                if (confirm)
                    controller.confirmLayout(id);
                else
                    controller.rollbackLayout(id);
                // Reached only when the controller call did not throw. After a failure the
                // snapshot stays for the next start's recovery.
                defaults.remove(std::string(pendingRollbackKey));
            } catch (...) {
                settled.error = std::current_exception();
            }
            // Asked separately because an exception alone does not tell whether the transaction
            // ended.
            settled.stillHeld = holds(controller, id);
            return settled;
        },
        [confirm](DisplaysWorkbenchArea& area, const Settled& settled) {
            area.displayLayoutBusy_.set(false);
            if (!settled.stillHeld) {
                // The transaction is over, so its deadline timer must do nothing when it fires.
                // While the transaction is still held the watch is left running.
                area.layoutExpiryWatching_ = false;
                area.pendingLayout_.set(std::nullopt);
                area.displayLayoutRollbackRequired_.set(false);
                if (settled.error) return area.failDisplay(F::displayLayout, settled.error);
            } else if (settled.error) {
                area.displayLayoutRollbackRequired_.set(true);
                return area.ops_.reportStatusError(F::displayLayout,
                                                   text(confirm ? kConfirmStuckKey : kRollbackStuckKey));
            }
            area.ops_.setStatus(F::displayLayout, text(confirm ? kConfirmedKey : kRolledBackKey));
            area.ops_.log(F::displayLayout, confirm ? "confirm" : "rollback", "verified", {});
        });
}

// --- Recovery and maintenance.

void DisplaysWorkbenchArea::recoverInterruptedDisplayLayoutIfNeeded() {
    // Run before maintenance can apply anything, since a new apply replaces the stored snapshot
    // with its own.
    if (displayLayoutBusy_.value()) return;
    const auto stored = services_.defaults.data(std::string(pendingRollbackKey));
    if (!stored) return;
    const auto snapshot = services_.displays.checkedLayout(*stored);
    if (!snapshot) {
        // A snapshot that cannot be read would fail in the same way at each start, so it is
        // removed. The flag set next holds maintenance checks back until something clears it, such
        // as saving an arrangement again.
        services_.defaults.remove(std::string(pendingRollbackKey));
        displayLayoutRollbackRequired_.set(true);
        return ops_.setStatus(F::displayLayout, text(kSnapshotUnreadableKey));
    }
    displayLayoutBusy_.set(true);
    ops_.setStatus(F::displayLayout, text(kRecoveringKey));
    onDisplayQueue(
        [&controller = services_.displays.controller(), snapshot = *snapshot]() -> std::exception_ptr {
            try {
                // An apply that returns without throwing is not enough: the arrangement it reports
                // must equal the snapshot, or the recovery counts as failed.
                if (controller.layout().apply(snapshot) != snapshot)
                    throw DisplayControllerError(Case::layoutReadbackMismatch);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        [stored = *stored](DisplaysWorkbenchArea& area, const std::exception_ptr& error) {
            area.displayLayoutBusy_.set(false);
            auto& defaults = area.services_.defaults;
            if (error) {
                // Starts from the exception's own text, which the translated one replaces below
                // only if there is one.
                UtilityWorkbenchText reason = describe(error);
                try {
                    std::rethrow_exception(error);
                } catch (const DisplayControllerError& display) {
                    const std::string key = std::string("utility.display.error.") + display.what();
                    // A key shown as itself has no text in the pack, and the exception's own text
                    // is then kept.
                    if (area.ops_.shown(text(key)) != key) reason = text(key);
                } catch (...) {
                }
                const std::string failuresKey(pendingRollbackFailuresKey);
                const auto counted = defaults.value(failuresKey);
                // A missing or non-integer count is taken as 0. Two failed starts leave 2 stored,
                // so the third makes 3, reaches kRecoveryAttempts and has the snapshot set aside.
                const int failures = (counted && counted->is_number_integer() ? counted->get<int>() : 0) + 1;
                // An arrangement that cannot be put back start after start (its displays are gone
                // for good, say) would otherwise block the saved arrangement for ever: it is kept
                // aside instead, and said so once.
                if (failures >= kRecoveryAttempts && defaults.setData(std::string(setAsideRollbackKey), stored)) {
                    // The pending copy is removed only once the set-aside copy is written. If that
                    // write fails, the ordinary failure below runs instead and the snapshot stays
                    // pending, with its count still rising.
                    defaults.remove(std::string(pendingRollbackKey));
                    defaults.remove(failuresKey);
                    area.displayLayoutRollbackRequired_.set(false);
                    return area.ops_.reportStatusError(F::displayLayout,
                                                       filledTemplate(text(kSnapshotSetAsideKey), {reason}));
                }
                defaults.setValue(failuresKey, failures);
                // Holds maintenance checks back, as the displays may still stand in an arrangement
                // left by an interrupted apply.
                area.displayLayoutRollbackRequired_.set(true);
                return area.ops_.reportStatusError(F::displayLayout,
                                                   filledTemplate(text(kRecoveryFailedKey), {reason}));
            }
            defaults.remove(std::string(pendingRollbackKey));
            // The count belongs to consecutive failures, so a success starts it again from
            // nothing.
            defaults.remove(std::string(pendingRollbackFailuresKey));
            area.displayLayoutRollbackRequired_.set(false);
            area.ops_.setStatus(F::displayLayout, text(kRecoveredKey));
        });
}

void DisplaysWorkbenchArea::startDisplayLayoutMaintenance() {
    // This observer also serves as the mark that maintenance is running; checkSavedDisplayLayout
    // reads it that way too.
    if (displayLayoutObserver_) return;
    auto& notices = services_.displays.notices();
    // The notice only queues the check on the main queue. The weak anchor is looked up when the
    // check runs, so one that is still queued when the area goes does nothing.
    const auto check = [weak = anchor_.weak(), &mainQueue = services_.mainQueue] {
        mainQueue.async([weak] {
            base::WeakAnchor<DisplaysWorkbenchArea>::with(
                weak, [](DisplaysWorkbenchArea& area) { area.checkSavedDisplayLayout(); });
        });
    };
    displayLayoutObserver_ = notices.observe(UtilityDisplayNotices::Kind::screenParameters, check);
    layoutProfileObserver_ = notices.observe(UtilityDisplayNotices::Kind::colorProfiles, check);
    layoutWakeObserver_ = notices.observe(UtilityDisplayNotices::Kind::wake, check);
    // Covers changes made before the observers were in place, for which no notice will come.
    checkSavedDisplayLayout();
}

void DisplaysWorkbenchArea::stopDisplayLayoutMaintenance() {
    // Makes a capture begun by saveDisplayLayout out of date. A maintenance check under way is
    // stopped by the missing observer instead, and still clears its own in-progress flag when it
    // returns.
    ++displayLayoutGeneration_;
    displayLayoutObserver_.reset();
    layoutProfileObserver_.reset();
    layoutWakeObserver_.reset();
    displayLayoutNeedsCheck_ = false;
}

void DisplaysWorkbenchArea::checkSavedDisplayLayout() {
    // Tested both before the capture and after it, since any of these can change in between. Being
    // busy or pending rules a check out, so notices that arrive during an apply do not start
    // another. The captured `this` is used later only inside `done`, which runs while the area
    // exists.
    const auto wanted = [this] {
        return ops_.isOn(F::displayLayout) && displayLayoutObserver_ && !displayLayoutBusy_.value() &&
               !pendingLayout_.value() && savedLayout_.value();
    };
    if (!wanted() || displayLayoutRollbackRequired_.value()) return;
    if (displayLayoutCheckInProgress_) {
        // Notices during a capture are merged: three of them lead to one further check, not three.
        displayLayoutNeedsCheck_ = true;
        return;
    }
    displayLayoutCheckInProgress_ = true;
    onDisplayQueue(
        [&controller = services_.displays.controller()] { return captureLayout(controller); },
        [saved = *savedLayout_.value(), wanted](DisplaysWorkbenchArea& area, const CapturedLayout& captured) {
            area.displayLayoutCheckInProgress_ = false;
            // The order matters: wanted() establishes that a saved arrangement exists before it is
            // dereferenced. A result for an arrangement that has since been replaced is dropped.
            if (!wanted() || *area.savedLayout_.value() != saved) return;
            // A notice came after this capture was asked for, so its result may be out of date; it
            // is thrown away and the displays are read again.
            if (area.displayLayoutNeedsCheck_) {
                area.displayLayoutNeedsCheck_ = false;
                return area.checkSavedDisplayLayout();
            }
            if (!captured.layout) return area.failDisplayLayout(captured.error);
            switch (UtilityDisplayController::maintenanceDecision(*captured.layout, saved)) {
                case LayoutMaintenanceDecision::restoreSaved:
                    // Goes through the full transaction, so an arrangement restored by maintenance
                    // also has to be confirmed before its deadline.
                    return area.applySavedDisplayLayout();
                case LayoutMaintenanceDecision::matchesSaved:
                    return area.ops_.setStatus(F::displayLayout, text(kUnchangedKey));
                // With a different set of displays nothing is applied, but the switch and the
                // observers stay on, so a later notice can restore the arrangement once the
                // displays match again.
                case LayoutMaintenanceDecision::displaySetChanged:
                    return area.ops_.setStatus(F::displayLayout, text(kIncompatibleKey));
            }
        });
}

}  // namespace quillmar::utilities::displays
