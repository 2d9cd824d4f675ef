/*
 * Drives a UtilityDisplayController through beginning, confirming and rolling back a layout
 * change, without real displays or real waiting. The controller reads and changes layouts through
 * the two callbacks that ScriptedDisplays hands out, and its timed rollback runs on a ManualQueue
 * that moves only when a test advances it. A test scripts failures or odd landings, calls the
 * controller, and then compares the displays' current layout, the pending list and the thrown
 * case. The last test needs no controller, since maintenanceDecision is static and just weighs two
 * layouts against each other.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Quillmar/Utilities/Displays/UtilityDisplayController.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Utilities/Displays/ThrownDisplayError.h"

namespace quillmar::utilities::displays {
namespace {

using Case = DisplayControllerError::Case;
using testing::thrownCase;
using namespace std::chrono_literals;

// The width fills both the narrowed 32-bit field and the 64-bit ones, while the height stays 768
// and the rate 60, so two states from here differ only through vendor, x and width.
DisplayLayout::State state(std::uint32_t vendor, std::int32_t x, std::int64_t width) {
    return {{vendor, 1, 1, DisplayIdentity::synthesizedName(vendor, 1, 1, false), false},
            {x, 0},
            0,
            {static_cast<std::int32_t>(width), width, 768, width, 768, 60.0},
            std::nullopt};
}

// The second display starts where the first one ends: arrangement(800) puts vendor 100 at x 0 and
// vendor 200 at x 800. Another width therefore changes the layout but keeps the same two displays,
// which is what the restore cases rely on.
DisplayLayout arrangement(std::int64_t leftWidth) {
    return DisplayLayout::sorted({state(100, 0, leftWidth), state(200, static_cast<std::int32_t>(leftWidth), 800)});
}

// Displays that take whatever is applied, unless told to fail or to end up elsewhere.
struct ScriptedDisplays {
    DisplayLayout current = arrangement(1024);
    // An entry of nullopt lets its apply succeed but is still used up, and an empty queue means
    // success.
    std::deque<std::optional<Case>> applyFailures;  // one per apply, front first
    // Used up only by applies that don't fail, because the failure check comes first.
    std::deque<DisplayLayout> applyLandsOn;         // the layout an apply really produces
    bool captureFails = false;
    std::vector<DisplayLayout> applied;

    // Both callbacks capture this, so the struct has to stay at its address for as long as the
    // controller may call them.
    UtilityDisplayController::LayoutTransport transport() {
        return {[this] {
                    if (captureFails) throw DisplayControllerError(Case::layoutApplyFailed);
                    return current;
                },
                [this](const DisplayLayout& target) {
                    // Recorded before the failure check, so applied counts attempts, including
                    // those that throw.
                    applied.push_back(target);
                    if (!applyFailures.empty()) {
                        auto failure = applyFailures.front();
                        // Popped before the throw, so the next apply meets the next entry instead
                        // of failing the same way again.
                        applyFailures.pop_front();
                        if (failure) throw DisplayControllerError(*failure);
                    }
                    // A failed apply never gets here and leaves the current layout as it was.
                    current = target;
                    if (!applyLandsOn.empty()) {
                        current = applyLandsOn.front();
                        applyLandsOn.pop_front();
                    }
                    return current;
                }};
    }
};

class LayoutTransactionTest : public ::testing::Test {
protected:
    platform::ManualClock clock;
    platform::ManualQueue rollbackQueue{"rollback", clock};
    ScriptedDisplays displays;
    std::vector<std::pair<shared::Uuid, DisplayControllerError>> automaticFailures;
    // Declared last because make() uses the clock's queue and the displays, which must be built by
    // then. It is also destroyed first, while the things its callbacks point at still exist.
    std::unique_ptr<UtilityDisplayController> controller = make();

    std::unique_ptr<UtilityDisplayController> make() {
        return std::make_unique<UtilityDisplayController>(
            UtilityDisplayController::DDCTransport{}, displays.transport(),
            UtilityDisplayController::scheduleOn(rollbackQueue), [](std::uint32_t) { return false; },
            [this](const shared::Uuid& id, const DisplayControllerError& error) {
                // A rollback started by the timer has no caller to throw to, so its error arrives
                // here together with the transaction's id.
                automaticFailures.emplace_back(id, error);
            });
    }
};

TEST_F(LayoutTransactionTest, AnUnconfirmedChangeIsRolledBackAfterFifteenSeconds) {
    const auto before = displays.current;
    const auto pending = controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now());
    EXPECT_EQ(pending.confirmationDeadline, clock.now() + 15s);
    // The rollback layout is the one captured before the apply, not the target.
    EXPECT_EQ(pending.rollback, before);
    EXPECT_EQ(displays.current, arrangement(800));
    EXPECT_EQ(controller->pendingLayoutTransactions(), std::vector<PendingLayout>{pending});

    // 14900 ms and then 100 ms add up to exactly 15 s, so both sides of the deadline are checked.
    rollbackQueue.advance(14900ms);
    EXPECT_EQ(displays.current, arrangement(800));
    rollbackQueue.advance(100ms);
    EXPECT_EQ(displays.current, before);
    EXPECT_TRUE(controller->pendingLayoutTransactions().empty());
    EXPECT_TRUE(automaticFailures.empty());
}

TEST_F(LayoutTransactionTest, AConfirmedChangeStaysAndItsTimerNeverFires) {
    const auto pending = controller->beginApplyingLayout(arrangement(800), arrangement(1024), clock.now());
    controller->confirmLayout(pending.id);
    rollbackQueue.advance(60s);
    EXPECT_EQ(displays.current, arrangement(800));
    // One apply in total: neither the confirmation nor the sixty seconds after it touched the
    // displays.
    EXPECT_EQ(displays.applied.size(), 1u);
    // Confirming ends the transaction, so its id is as unknown afterwards as the random one below.
    EXPECT_EQ(thrownCase([&] { controller->confirmLayout(pending.id); }), Case::layoutTransactionMissing);
    EXPECT_EQ(thrownCase([&] { controller->rollbackLayout(shared::Uuid::random()); }), Case::layoutTransactionMissing);
}

TEST_F(LayoutTransactionTest, OneTransactionAtATime) {
    controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now());
    // The second begin is refused before it applies anything. Were 640 applied, the snapshot at
    // 1024 would no longer be the layout directly before the pending change.
    EXPECT_EQ(thrownCase([&] { controller->beginApplyingLayout(arrangement(640), std::nullopt, clock.now()); }),
              Case::layoutTransactionPending);
    EXPECT_EQ(displays.current, arrangement(800));
    EXPECT_EQ(controller->pendingLayoutTransactions().size(), 1u);
}

TEST_F(LayoutTransactionTest, ACaptureErrorIsThrownAndFreesTheController) {
    displays.captureFails = true;
    EXPECT_EQ(thrownCase([&] { controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now()); }),
              Case::layoutApplyFailed);
    displays.captureFails = false;
    // Were the failed start still counted as a transaction, this call would throw
    // layoutTransactionPending.
    EXPECT_NO_THROW(controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now()));
}

TEST_F(LayoutTransactionTest, AFailedApplyThatIsRestoredLeavesNothingPending) {
    // Only one landing is scripted. The target 800 comes out as 640, which is the mismatch, and
    // the restoring apply then finds the queue empty and really lands on 1024.
    displays.applyLandsOn = {arrangement(640)};  // the target comes out differently
    EXPECT_EQ(thrownCase([&] { controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now()); }),
              Case::layoutReadbackMismatch);
    EXPECT_EQ(displays.current, arrangement(1024));
    EXPECT_TRUE(controller->pendingLayoutTransactions().empty());

    // A single failure hits the apply of the target, and the caller gets that very error rather
    // than one about restoring.
    displays.applyFailures = {Case::displayMissing};
    EXPECT_EQ(thrownCase([&] { controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now()); }),
              Case::displayMissing);
    EXPECT_TRUE(controller->pendingLayoutTransactions().empty());
}

TEST_F(LayoutTransactionTest, AnUnrestorableApplyStaysPendingWithItsTimerArmed) {
    // The first entry fails the target and the second fails the attempt to restore. The queue is
    // then empty, so the rollback fifteen seconds later goes through and clears the transaction.
    displays.applyFailures = {Case::layoutApplyFailed, Case::layoutApplyFailed};
    EXPECT_EQ(thrownCase([&] { controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now()); }),
              Case::layoutRollbackRequired);
    ASSERT_EQ(controller->pendingLayoutTransactions().size(), 1u);
    rollbackQueue.advance(15s);
    EXPECT_EQ(displays.current, arrangement(1024));
    EXPECT_TRUE(controller->pendingLayoutTransactions().empty());
}

// Nobody confirms and the automatic rollback fails too: the caller hears of it, and the
// transaction stays for the next try.
TEST_F(LayoutTransactionTest, AFailedAutomaticRollbackIsReportedAndKept) {
    const auto pending = controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now());
    // Set after the begin, so its apply has already succeeded and the failure meets the timer's
    // rollback.
    displays.applyFailures = {Case::layoutApplyFailed};
    rollbackQueue.advance(15s);
    ASSERT_EQ(automaticFailures.size(), 1u);
    EXPECT_EQ(automaticFailures[0].first, pending.id);
    EXPECT_EQ(automaticFailures[0].second.errorCase(), Case::layoutApplyFailed);
    EXPECT_EQ(controller->pendingLayoutTransactions(), std::vector<PendingLayout>{pending});
    // The scripted failure is used up, so a rollback by hand now succeeds and returns the layout
    // it restored.
    EXPECT_EQ(controller->rollbackLayout(pending.id), arrangement(1024));
    EXPECT_TRUE(controller->pendingLayoutTransactions().empty());
}

TEST_F(LayoutTransactionTest, ConfirmingAfterTheDisplaysChangedRestoresTheSnapshot) {
    const auto pending = controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now());
    displays.current = arrangement(640);  // someone else changed them
    // Confirming reads the displays again: it finds 640 where 800 was applied, puts 1024 back, and
    // still throws so that the caller knows the change was not kept.
    EXPECT_EQ(thrownCase([&] { controller->confirmLayout(pending.id); }), Case::layoutReadbackMismatch);
    EXPECT_EQ(displays.current, arrangement(1024));
    EXPECT_TRUE(controller->pendingLayoutTransactions().empty());
}

TEST_F(LayoutTransactionTest, AConfirmWhoseCaptureFailsStaysPendingWithoutATimer) {
    const auto pending = controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now());
    displays.captureFails = true;
    EXPECT_EQ(thrownCase([&] { controller->confirmLayout(pending.id); }), Case::layoutApplyFailed);
    displays.captureFails = false;
    // The confirmation has given up the timer by the time its capture throws, so even sixty
    // seconds change nothing. The transaction then ends only through an explicit call, as below.
    rollbackQueue.advance(60s);
    EXPECT_EQ(displays.current, arrangement(800));  // no automatic rollback any more
    EXPECT_EQ(controller->pendingLayoutTransactions().size(), 1u);
    EXPECT_EQ(controller->rollbackLayout(pending.id), arrangement(1024));
}

TEST_F(LayoutTransactionTest, ARollbackThatLandsElsewhereStaysPending) {
    const auto pending = controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now());
    // Scripted after the begin, so it is the rollback that aims for 1024 and lands on 640. Keeping
    // the transaction leaves its id usable for another try.
    displays.applyLandsOn = {arrangement(640)};
    EXPECT_EQ(thrownCase([&] { controller->rollbackLayout(pending.id); }), Case::layoutReadbackMismatch);
    EXPECT_EQ(controller->pendingLayoutTransactions().size(), 1u);
}

TEST_F(LayoutTransactionTest, ARollbackDueAfterTheControllerIsGoneDoesNothing) {
    controller->beginApplyingLayout(arrangement(800), std::nullopt, clock.now());
    // Goes while its rollback is still due. Advancing the queue must neither reach the destroyed
    // controller nor apply anything, so the layout stays at 800.
    controller.reset();
    rollbackQueue.advance(15s);
    EXPECT_EQ(displays.current, arrangement(800));
}

TEST(LayoutMaintenanceTest, DecidesWhetherASavedLayoutStillApplies) {
    using D = LayoutMaintenanceDecision;
    const auto saved = arrangement(1024);
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(saved, DisplayLayout{}), D::displaySetChanged);
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(saved, saved), D::matchesSaved);
    // The same two displays with other widths: the set matches, so the saved layout can be
    // restored.
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(arrangement(800), saved), D::restoreSaved);
    // Built without sorted(), so the displays are the same but their order is not. That counts as
    // a difference to restore, not as a match.
    DisplayLayout reordered{{saved.displays[1], saved.displays[0]}};
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(saved, reordered), D::restoreSaved);
    DisplayLayout unplugged{{saved.displays[0]}};
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(unplugged, saved), D::displaySetChanged);
    // Two entries, like the saved layout, but both are the same display. Comparing counts alone
    // would take 2 and 2 for the same set, so it is tried on both sides.
    DisplayLayout doubled{{saved.displays[0], saved.displays[0]}};
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(doubled, saved), D::displaySetChanged);
    EXPECT_EQ(UtilityDisplayController::maintenanceDecision(saved, doubled), D::displaySetChanged);
}

}  // namespace
}  // namespace quillmar::utilities::displays
