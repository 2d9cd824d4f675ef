/*
 * Captures the display arrangement, keeps it in the defaults store and puts it back when the
 * displays drift from it. Controller work goes through onDisplayQueue, whose first function talks
 * to the displays and whose second gets the result together with the model. Applying opens a
 * transaction in the controller that stays pending until it is confirmed, rolled back or overtaken
 * by its deadline, while a snapshot under pendingRollbackKey lets
 * recoverInterruptedDisplayLayoutIfNeeded undo a trial the program did not live to finish.
 * displayLayoutBusy_ and pendingLayout_ keep applies from overlapping, and
 * displayLayoutRollbackRequired_ holds maintenance back while the arrangement on screen is in
 * doubt.
 */
#include <chrono>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::displays::DisplayControllerError;
using utilities::displays::DisplayLayout;
using utilities::displays::LayoutMaintenanceDecision;
using utilities::displays::PendingLayout;
using utilities::displays::UtilityDisplayController;
using utilities::displays::UtilityDisplayNotices;
using F = UtilityBackendFeatureID;
using Case = DisplayControllerError::Case;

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

// The model's watch wakes this long after the controller's own deadline.
constexpr auto kExpiryGrace = std::chrono::milliseconds(500);

std::vector<std::uint8_t> layoutData(const DisplayLayout& layout) {
    const std::string text = layout.toJson().dump();
    return {text.begin(), text.end()};
}

// Asks the controller, not pendingLayout_, whether the transaction is still open. The two can
// differ after a call that threw or a deadline that passed, and the answer decides whether the
// model may forget the transaction.
bool holds(const UtilityDisplayController& controller, const shared::Uuid& id) {
    for (const auto& pending : controller.pendingLayoutTransactions())
        if (pending.id == id) return true;
    return false;
}

// The error's own text where the pack has none for it.
std::string describe(const std::exception_ptr& error) {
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

// Turns a throw into a value, since an exception can't travel from the display queue to the reply
// by itself. A result without a layout has its error set.
CapturedLayout captureLayout(UtilityDisplayController& controller) {
    try {
        return {controller.layout().capture(), nullptr};
    } catch (...) {
        return {std::nullopt, std::current_exception()};
    }
}

}  // namespace

// Gives unsupported mirroring its own message. Another controller case leaves the first handler
// normally and another type is swallowed by the second, so both arrive at failDisplay below with
// the original error.
void UtilityWorkbenchModel::failDisplayLayout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DisplayControllerError& display) {
        if (display.errorCase() == Case::mirroringUnsupported)
            return reportStatusError(F::displayLayout, text(kMirroringKey));
    } catch (...) {
    }
    failDisplay(F::displayLayout, error);
}

// Switching on does not set the toggle here: saveDisplayLayout does that once a layout is captured
// and stored. Switching off stops maintenance before a pending trial is rolled back, so no notice
// can put the saved layout back in between.
void UtilityWorkbenchModel::switchDisplayLayout(bool enabled) {
    if (enabled) return saveDisplayLayout();
    setToggleValue(F::displayLayout, false);
    saveToggles();
    stopDisplayLayoutMaintenance();
    setStatus(F::displayLayout, "");
    if (pendingLayout_.value()) return rollbackDisplayLayout();
    // Switched off with nothing pending: nothing is left to verify.
    displayLayoutRollbackRequired_.set(false);
}

// --- Transactions.

void UtilityWorkbenchModel::saveDisplayLayout() {
    if (displayLayoutBusy_.value()) return;
    // stopDisplayLayoutMaintenance raises this number. If the capture starts at 4 and the feature
    // is switched off meanwhile, the reply sees 5, drops the layout and does not turn the toggle
    // back on.
    const int generation = displayLayoutGeneration_;
    displayLayoutBusy_.set(true);
    setStatus(F::displayLayout, text(kSavingKey));
    onDisplayQueue(
        [&controller = env_.areas.displays.controller()] { return captureLayout(controller); },
        [generation](UtilityWorkbenchModel& model, const CapturedLayout& captured) {
            // Cleared before the generation check, or a dropped capture would leave the feature
            // busy for good.
            model.displayLayoutBusy_.set(false);
            if (model.displayLayoutGeneration_ != generation) return;
            if (!captured.layout) return model.failDisplayLayout(captured.error);
            model.savedLayout_.set(captured.layout);
            if (!model.env_.defaults.setData(std::string(displayLayoutKey), layoutData(*captured.layout)))
                return model.fail(F::displayLayout, {model.env_.defaults.lastError(), "DefaultsStoreError", 0});
            model.setToggleValue(F::displayLayout, true);
            model.saveToggles();
            // The user has just said this arrangement is the right one: nothing is left to verify,
            // and the maintenance must not stay blocked by an older recovery's doubt.
            model.displayLayoutRollbackRequired_.set(false);
            const std::string count = std::to_string(captured.layout->displays.size());
            model.setStatus(F::displayLayout, model.displayText(kSavedKey, count));
            model.startDisplayLayoutMaintenance();
            model.log(F::displayLayout, "capture", "verified", {{"count", count}});
        });
}

// Puts the saved layout on the displays as a trial. It ends in one of three ways: a transaction
// awaiting confirmation, a failure with nothing left pending, or a failure after which the
// controller still holds a transaction.
void UtilityWorkbenchModel::applySavedDisplayLayout() {
    if (!savedLayout_.value()) return setStatus(F::displayLayout, text(kNothingSavedKey));
    // One trial at a time: there is a single snapshot key, and a second run would overwrite the
    // arrangement to return to with the one on trial.
    if (displayLayoutBusy_.value() || pendingLayout_.value()) return;
    displayLayoutBusy_.set(true);
    setStatus(F::displayLayout, text(kApplyingKey));
    struct Applied {
        std::optional<PendingLayout> transaction;
        std::exception_ptr error;
        std::optional<PendingLayout> held;  // what the controller keeps pending afterwards
    };
    onDisplayQueue(
        [&services = env_.areas.displays, &defaults = env_.defaults, saved = *savedLayout_.value()] {
            auto& controller = services.controller();
            Applied applied;
            try {
                const DisplayLayout current = controller.layout().capture();
                // The displays may have changed since the check that led here, so the decision is
                // made again on a fresh capture. Any answer but restoreSaved ends the attempt
                // before a snapshot is written.
                if (UtilityDisplayController::maintenanceDecision(current, saved) !=
                    LayoutMaintenanceDecision::restoreSaved)
                    throw DisplayControllerError(Case::layoutReadbackMismatch);
                // Written before the displays change, so a crash in between is put right at the
                // next start.
                if (!defaults.setData(std::string(pendingRollbackKey), layoutData(current))) {
                    defaults.remove(std::string(pendingRollbackKey));
                    throw DisplayControllerError(Case::layoutApplyFailed);
                }
                try {
                    applied.transaction = controller.beginApplyingLayout(saved, current, services.clock().now());
                } catch (...) {
                    // With nothing pending the snapshot has no more use and would make the next
                    // start re-apply it. If the controller still holds a transaction, the displays
                    // may be in the trial state and the snapshot stays.
                    if (controller.pendingLayoutTransactions().empty())
                        defaults.remove(std::string(pendingRollbackKey));
                    throw;
                }
            } catch (...) {
                applied.error = std::current_exception();
            }
            const auto pending = controller.pendingLayoutTransactions();
            if (!pending.empty()) applied.held = pending.front();
            return applied;
        },
        [](UtilityWorkbenchModel& model, const Applied& applied) {
            model.displayLayoutBusy_.set(false);
            if (applied.transaction) {
                model.pendingLayout_.set(applied.transaction);
                model.displayLayoutRollbackRequired_.set(false);
                model.setStatus(F::displayLayout, model.text(kAwaitingConfirmationKey));
                model.log(F::displayLayout, "apply", "pending-confirmation", {});
                return model.startLayoutExpiryCheck(*applied.transaction);
            }
            // Without this, the next display notice could find the same mismatch and start the
            // failed apply again.
            model.setToggleValue(F::displayLayout, false);
            model.saveToggles();
            model.stopDisplayLayoutMaintenance();
            if (!applied.held) return model.failDisplayLayout(applied.error);
            // Adopts the transaction the controller kept, so that it can still be confirmed or
            // rolled back and its deadline is watched.
            model.pendingLayout_.set(applied.held);
            model.displayLayoutRollbackRequired_.set(true);
            model.reportStatusError(F::displayLayout, model.text(kApplyStuckKey));
            model.startLayoutExpiryCheck(*applied.held);
        });
}

// Arms one delayed check for this transaction. Raising layoutExpiryWatch_ makes timers armed
// earlier return without effect, so they needn't be cancelled.
void UtilityWorkbenchModel::startLayoutExpiryCheck(const PendingLayout& pending) {
    const std::uint64_t watch = ++layoutExpiryWatch_;
    layoutExpiryWatching_ = true;
    const auto left = pending.confirmationDeadline - env_.areas.displays.clock().now();
    // A deadline 10 s away gives a delay of 10.5 s. One that passed 2 s ago gives -1.5 s, which is
    // raised to zero so that the check is due at once.
    const auto delay = std::max(std::chrono::duration_cast<platform::Clock::Duration>(left) + kExpiryGrace,
                                platform::Clock::Duration::zero());
    env_.mainQueue.asyncAfter(delay, [weak = anchor_.weak(), watch, id = pending.id] {
        base::WeakAnchor<UtilityWorkbenchModel>::with(
            weak, [&](UtilityWorkbenchModel& model) { model.expireLayout(watch, id); });
    });
}

void UtilityWorkbenchModel::expireLayout(std::uint64_t watch, const shared::Uuid& id) {
    // A newer watch, or the transaction's end, cancelled this one.
    if (watch != layoutExpiryWatch_ || !layoutExpiryWatching_) return;
    layoutExpiryWatching_ = false;
    if (!pendingLayout_.value() || pendingLayout_.value()->id != id) return;
    // Nobody confirmed the layout, so maintenance has to end too, or it would apply the same
    // layout again.
    setToggleValue(F::displayLayout, false);
    saveToggles();
    stopDisplayLayoutMaintenance();
    // Still held past the deadline means the controller has not undone the change. pendingLayout_
    // and the stored snapshot then stay, for another rollback or for recovery at the next start.
    if (holds(env_.areas.displays.controller(), id)) {
        displayLayoutRollbackRequired_.set(true);
        return reportStatusError(F::displayLayout, text(kDeadlineStuckKey));
    }
    env_.defaults.remove(std::string(pendingRollbackKey));
    pendingLayout_.set(std::nullopt);
    displayLayoutRollbackRequired_.set(false);
    setStatus(F::displayLayout, text(kDeadlineUndoneKey));
}

void UtilityWorkbenchModel::confirmDisplayLayout() {
    if (!pendingLayout_.value() || displayLayoutBusy_.value()) return;
    displayLayoutBusy_.set(true);
    setStatus(F::displayLayout, text(kConfirmingKey));
    settleDisplayLayout(true);
}

void UtilityWorkbenchModel::rollbackDisplayLayout() {
    if (!pendingLayout_.value() || displayLayoutBusy_.value()) return;
    // The toggle goes off before the displays change back, since maintenance would otherwise see
    // the rolled back arrangement as a departure from the saved one.
    setToggleValue(F::displayLayout, false);
    saveToggles();
    stopDisplayLayoutMaintenance();
    displayLayoutBusy_.set(true);
    setStatus(F::displayLayout, text(kRollingBackKey));
    settleDisplayLayout(false);
}

// Ends the pending transaction either way. Callers must have checked pendingLayout_, which is
// dereferenced here, and set displayLayoutBusy_, which the reply clears.
void UtilityWorkbenchModel::settleDisplayLayout(bool confirm) {
    struct Settled {
        std::exception_ptr error;
        bool stillHeld = false;
    };
    onDisplayQueue(
        [&controller = env_.areas.displays.controller(), &defaults = env_.defaults, id = pendingLayout_.value()->id,
         confirm] {
            Settled settled;
            try {
                if (confirm)
                    controller.confirmLayout(id);
                else
                    controller.rollbackLayout(id);
                // Reached when the controller did not throw. After a throw the snapshot stays for
                // the next recovery.
                defaults.remove(std::string(pendingRollbackKey));
            } catch (...) {
                settled.error = std::current_exception();
            }
            // An exception alone does not tell whether the transaction survived, so the controller
            // is asked in both cases.
            settled.stillHeld = holds(controller, id);
            return settled;
        },
        [confirm](UtilityWorkbenchModel& model, const Settled& settled) {
            model.displayLayoutBusy_.set(false);
            if (!settled.stillHeld) {
                model.layoutExpiryWatching_ = false;
                model.pendingLayout_.set(std::nullopt);
                model.displayLayoutRollbackRequired_.set(false);
                if (settled.error) return model.failDisplay(F::displayLayout, settled.error);
            } else if (settled.error) {
                model.displayLayoutRollbackRequired_.set(true);
                return model.reportStatusError(F::displayLayout,
                                               model.text(confirm ? kConfirmStuckKey : kRollbackStuckKey));
            }
            model.setStatus(F::displayLayout, model.text(confirm ? kConfirmedKey : kRolledBackKey));
            model.log(F::displayLayout, confirm ? "confirm" : "rollback", "verified", {});
        });
}

// --- Recovery and maintenance.

void UtilityWorkbenchModel::recoverInterruptedDisplayLayoutIfNeeded() {
    if (displayLayoutBusy_.value()) return;
    const auto stored = env_.defaults.data(std::string(pendingRollbackKey));
    if (!stored) return;
    const auto snapshot = env_.areas.displays.checkedLayout(*stored);
    if (!snapshot) {
        // Bytes that can't be read now won't be readable later, so they are dropped. The flag goes
        // up instead and keeps maintenance from acting on an arrangement nobody could verify.
        env_.defaults.remove(std::string(pendingRollbackKey));
        displayLayoutRollbackRequired_.set(true);
        return setStatus(F::displayLayout, text(kSnapshotUnreadableKey));
    }
    displayLayoutBusy_.set(true);
    setStatus(F::displayLayout, text(kRecoveringKey));
    onDisplayQueue(
        [&controller = env_.areas.displays.controller(), snapshot = *snapshot]() -> std::exception_ptr {
            try {
                // The result of apply is compared with the snapshot, so an arrangement that came
                // out differently counts as a failure even though nothing was thrown.
                if (controller.layout().apply(snapshot) != snapshot)
                    throw DisplayControllerError(Case::layoutReadbackMismatch);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        [](UtilityWorkbenchModel& model, const std::exception_ptr& error) {
            model.displayLayoutBusy_.set(false);
            if (error) {
                model.displayLayoutRollbackRequired_.set(true);
                UtilityWorkbenchText reason = describe(error);
                try {
                    std::rethrow_exception(error);
                } catch (const DisplayControllerError& display) {
                    const std::string key = std::string("utility.display.error.") + display.what();
                    if (model.shown(model.text(key)) != key) reason = model.text(key);
                } catch (...) {
                }
                return model.reportStatusError(F::displayLayout,
                                               filledTemplate(model.text(kRecoveryFailedKey), {reason}));
            }
            model.env_.defaults.remove(std::string(pendingRollbackKey));
            model.displayLayoutRollbackRequired_.set(false);
            model.setStatus(F::displayLayout, model.text(kRecoveredKey));
        });
}

// displayLayoutObserver_ stands for all three observers: they are set and reset together, so
// checking one is enough.
void UtilityWorkbenchModel::startDisplayLayoutMaintenance() {
    if (displayLayoutObserver_) return;
    auto& notices = env_.areas.displays.notices();
    const auto check = [weak = anchor_.weak(), &mainQueue = env_.mainQueue] {
        mainQueue.async([weak] {
            base::WeakAnchor<UtilityWorkbenchModel>::with(
                weak, [](UtilityWorkbenchModel& model) { model.checkSavedDisplayLayout(); });
        });
    };
    displayLayoutObserver_ = notices.observe(UtilityDisplayNotices::Kind::screenParameters, check);
    layoutProfileObserver_ = notices.observe(UtilityDisplayNotices::Kind::colorProfiles, check);
    layoutWakeObserver_ = notices.observe(UtilityDisplayNotices::Kind::wake, check);
    checkSavedDisplayLayout();
}

void UtilityWorkbenchModel::stopDisplayLayoutMaintenance() {
    // Makes a capture begun by saveDisplayLayout stale. displayLayoutCheckInProgress_ is left
    // alone because a running check clears it itself when its reply arrives.
    ++displayLayoutGeneration_;
    displayLayoutObserver_.reset();
    layoutProfileObserver_.reset();
    layoutWakeObserver_.reset();
    displayLayoutNeedsCheck_ = false;
}

void UtilityWorkbenchModel::checkSavedDisplayLayout() {
    const auto wanted = [this] {
        return isOn(F::displayLayout) && displayLayoutObserver_ && !displayLayoutBusy_.value() &&
               !pendingLayout_.value() && savedLayout_.value();
    };
    if (!wanted() || displayLayoutRollbackRequired_.value()) return;
    // Notices can come in bursts. Three that arrive during one capture set the flag three times
    // and cost one further check, not three.
    if (displayLayoutCheckInProgress_) {
        displayLayoutNeedsCheck_ = true;
        return;
    }
    displayLayoutCheckInProgress_ = true;
    onDisplayQueue(
        [&controller = env_.areas.displays.controller()] { return captureLayout(controller); },
        [saved = *savedLayout_.value(), wanted](UtilityWorkbenchModel& model, const CapturedLayout& captured) {
            // Must be cleared before the repeated check below, which would otherwise only set
            // displayLayoutNeedsCheck_ and stop.
            model.displayLayoutCheckInProgress_ = false;
            // wanted() is tested first because it also guarantees that savedLayout_ holds a value.
            // A different layout saved during the capture makes this comparison out of date.
            if (!wanted() || *model.savedLayout_.value() != saved) return;
            if (model.displayLayoutNeedsCheck_) {
                model.displayLayoutNeedsCheck_ = false;
                return model.checkSavedDisplayLayout();
            }
            if (!captured.layout) return model.failDisplayLayout(captured.error);
            // Of the three answers only restoreSaved changes the displays, as a trial that still
            // needs confirming. A different set of displays leaves the saved layout in place.
            switch (UtilityDisplayController::maintenanceDecision(*captured.layout, saved)) {
                case LayoutMaintenanceDecision::restoreSaved:
                    return model.applySavedDisplayLayout();
                case LayoutMaintenanceDecision::matchesSaved:
                    return model.setStatus(F::displayLayout, model.text(kUnchangedKey));
                case LayoutMaintenanceDecision::displaySetChanged:
                    return model.setStatus(F::displayLayout, model.text(kIncompatibleKey));
            }
        });
}

}  // namespace quillmar::workbench
