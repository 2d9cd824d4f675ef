/*
 * Checks how an interrupted update is judged and brought to an end, from two things left on disk:
 * a marker that says a transaction is open and a status record that says how far it got. The first
 * group covers the fence, which holds back hardware changes and normal daemon starts. The second
 * runs recovery passes against a fake set of backup, rollback and health operations. A test opens
 * a transaction, writes a record, moves the sandbox clock and then looks at the verdict, the
 * record and the marker. Time comes from that clock, so deadlines are reached without waiting.
 */
#include <cstdio>
#include <fstream>

#include "tests/daemon/update/RecoveryTransactionFixture.h"

namespace quillmar::testing {
namespace {

using FenceTest = RecoveryTransactionFixture;
using RecoveryTest = RecoveryTransactionFixture;

// Rewinds first, because the position is at the end after writing and C requires a reposition
// between writing and reading. The stream is left at its end and stays the caller's to close.
std::string readAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[256];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, got);
    return text;
}

// The marker decides whether a transaction is open. Once it is finished, a leftover "installing"
// record has no hold over the daemon.
TEST_F(FenceTest, NoMarkerLeavesTheDaemonFreeWhateverTheStatusFileSays) {
    auto snapshot = openTransaction();
    record(State::installing, snapshot);
    ASSERT_TRUE(assembly->installationGate().finish(snapshot.transactionID));

    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
    EXPECT_TRUE(assembly->fence().daemonMayStartNormally());
    EXPECT_EQ(assembly->fence().normalStartupRefusal(nullptr), std::nullopt);
}

TEST_F(FenceTest, IsUpWhileTheTransactionIsOpenAndDownOnceItIsTerminal) {
    auto snapshot = openTransaction();
    EXPECT_TRUE(assembly->fence().mutationFenceIsActive()) << "marker without its first record";
    // launchFailed is in this list: with the marker still present it does not lower the fence,
    // unlike completed and rolledBack below.
    for (State open : {State::preparing, State::installing, State::postinstallVerified, State::rollbackPendingHealth,
                       State::manualRecoveryRequired, State::launchFailed}) {
        record(open, snapshot);
        EXPECT_TRUE(assembly->fence().mutationFenceIsActive()) << update::UpdateInstallationStatusStore::rawValue(open);
    }
    record(State::completed, snapshot);
    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
    record(State::rolledBack, snapshot);
    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
}

TEST_F(FenceTest, ARecordOfAnotherTransactionOrAnUnreadableOneKeepsItUp) {
    auto snapshot = openTransaction();
    // The record claims completion, but for another transaction ID than the marker's. Accepting it
    // would lower the fence in the middle of the open transaction.
    Snapshot other = snapshot;
    other.transactionID = shared::Uuid::random();
    record(State::completed, other);
    EXPECT_TRUE(assembly->fence().mutationFenceIsActive());

    std::ofstream(assembly->locations().updateStatusURL) << "{not json";
    EXPECT_TRUE(assembly->fence().mutationFenceIsActive());
}

// A marker that cannot be read counts as an open transaction. The refusal is the exit status for
// the daemon, with the reason written to the given stream.
TEST_F(FenceTest, UnreadableMarkerRefusesTheNormalStartWithStatus74) {
    std::filesystem::create_directories(assembly->locations().updateTransactionMarker.parent_path());
    std::ofstream(assembly->locations().updateTransactionMarker) << "not a property list";

    EXPECT_TRUE(assembly->fence().mutationFenceIsActive());
    EXPECT_FALSE(assembly->fence().daemonMayStartNormally());
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(assembly->fence().normalStartupRefusal(errors), 74);
    EXPECT_EQ(readAll(errors),
              "update transaction requires the independent recovery actor; refusing normal daemon startup\n");
    std::fclose(errors);
}

// Whether the daemon may start is a separate question from the fence. States in which an update or
// rollback needs the daemon up let it start without the owner, preparing needs a living owner, and
// installing refuses even then.
TEST_F(FenceTest, StartUpGateByState) {
    struct Case {
        State state;
        // Whether the process named as owner in the marker appears in the process table.
        bool ownerAlive;
        bool mayStart;
    };
    const Case cases[] = {
        {State::postinstallBootstrapAuthorized, false, true},
        {State::rollbackPendingHealth, false, true},
        {State::rollbackHealthRetrying, false, true},
        {State::rollbackHealthResuming, false, true},
        {State::preparing, true, true},
        {State::preparing, false, false},
        {State::installing, true, false},
        {State::appRelaunchAcknowledged, false, false},
        {State::completed, false, false},
    };
    for (const auto& c : cases) {
        // A new sandbox for each row keeps the marker, record and process entry of one case from
        // deciding the next.
        UpdateSandbox fresh;
        auto assemblyHere = fresh.assembly();
        update::UpdateInstallationGate gate(assemblyHere->locations().updateTransactionMarker, ::geteuid(), kOwnerPID);
        Snapshot values;
        values.source = "app";
        values.startedAtUTC = "2026-01-01T00:00:00Z";
        ASSERT_TRUE(gate.publishMarker(values));
        // The record is written from the marker as read back, so both carry the same transaction;
        // a mismatch would keep the fence up even for completed.
        auto snapshot = gate.readMarker();
        assemblyHere->installationStatus().write(c.state, *snapshot, "2026-01-01T00:00:00Z");
        if (c.ownerAlive) fresh.processes->processes.push_back({kOwnerPID, ::geteuid(), "quillmar-node --serve"});
        EXPECT_EQ(assemblyHere->fence().daemonMayStartNormally(), c.mayStart)
            << update::UpdateInstallationStatusStore::rawValue(c.state) << " owner alive " << c.ownerAlive;
        // Whoever may start, the hardware stays fenced until a terminal record.
        EXPECT_EQ(assemblyHere->fence().mutationFenceIsActive(), c.state != State::completed);
    }
}

// An unreadable stamp yields an age beyond every deadline, so such a transaction cannot be waited
// for without end. A stamp one hour ahead gives 0, not a negative age.
TEST_F(FenceTest, AgesCountFromTheStampsAndAnUnreadableStampIsOlderThanEverything) {
    auto snapshot = openTransaction();
    advance(42);
    EXPECT_DOUBLE_EQ(assembly->recovery().transactionAgeSeconds(snapshot), 42);
    snapshot.startedAtUTC = "yesterday";
    EXPECT_GT(assembly->recovery().transactionAgeSeconds(snapshot), 1e300);
    snapshot.startedAtUTC = platform::InternetDate::format(sandbox.clock->now() + std::chrono::hours(1));
    EXPECT_EQ(assembly->recovery().transactionAgeSeconds(snapshot), 0) << "a stamp in the future";
}

TEST_F(RecoveryTest, NothingToDoWithoutAMarker) {
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::noTransaction);
}

// A launch that closed its transaction but left its record at "preparing" would keep the app
// showing an update under way; a fresh record may belong to a launch publishing right now.
TEST_F(RecoveryTest, APreparingRecordWithoutItsMarkerBecomesALaunchFailureOnceItIsNotFresh) {
    auto snapshot = openTransaction();
    record(State::preparing, snapshot);
    ASSERT_TRUE(assembly->installationGate().finish(snapshot.transactionID));

    // At 5 seconds the record still counts as fresh and is left alone; the next step brings it to
    // 15 seconds, and it is moved. The verdict is noTransaction both times, since there is no
    // marker.
    advance(5);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::noTransaction);
    EXPECT_EQ(recordedState(), State::preparing);

    advance(10);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::noTransaction);
    EXPECT_EQ(recordedState(), State::launchFailed);
    // The record is moved on, not replaced: it still names the transaction that failed to launch.
    EXPECT_EQ(assembly->installationStatus().read()->transactionID, snapshot.transactionID);
    EXPECT_EQ(sandbox.installer()->installationStateResponse()["state"], "launch_failed");

    // Any other record without a marker is the last transaction's end, and stays as it is.
    for (State ended : {State::installing, State::completed, State::rolledBack}) {
        record(ended, snapshot);
        advance(60);
        EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::noTransaction);
        EXPECT_EQ(recordedState(), ended);
    }
}

// The marker can no longer say which transaction is open, so recovery relies on the backup's own
// validation. The restore is counted under validatedRestores, apart from the ordinary rollbacks.
TEST_F(RecoveryTest, UnreadableMarkerWithAValidBackupIsRolledBack) {
    auto snapshot = openTransaction();
    record(State::installing, snapshot);
    std::ofstream(assembly->locations().updateTransactionMarker, std::ios::trunc) << "garbage";
    operations->validated = {true, false};
    operations->backupTransaction = snapshot.transactionID;

    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(operations->validatedRestores, 1);
    EXPECT_EQ(recordedState(), State::rolledBack);
    EXPECT_FALSE(markerExists());
    EXPECT_EQ(operations->backupRemovals, 1);
    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
}

// A seal that exists but cannot be used is neither a valid backup nor proof that there is none.
// Recovery therefore neither restores nor discards; it leaves the marker, and with it the fence,
// in place.
TEST_F(RecoveryTest, UnreadableMarkerWithAnUnusableSealNeedsManualRecovery) {
    auto snapshot = openTransaction();
    record(State::installing, snapshot);
    std::ofstream(assembly->locations().updateTransactionMarker, std::ios::trunc) << "garbage";
    std::filesystem::create_directories(assembly->locations().updateBackupDirectory);
    std::ofstream(assembly->locations().backupSealURL) << "damaged seal";

    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::failed);
    EXPECT_EQ(recordedState(), State::manualRecoveryRequired);
    EXPECT_TRUE(markerExists());
}

// With no backup there is nothing to restore, so the marker is dropped, the record becomes a
// launch failure, and the daemon may start again.
TEST_F(RecoveryTest, UnreadableMarkerWithoutBackupIsALaunchFailure) {
    auto snapshot = openTransaction();
    record(State::preparing, snapshot);
    std::ofstream(assembly->locations().updateTransactionMarker, std::ios::trunc) << "garbage";

    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(recordedState(), State::launchFailed);
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(assembly->fence().daemonMayStartNormally());
}

// A terminal record with its marker still there means the closing steps were cut short. The pass
// completes them by removing the staged package, the backup and the marker, which also lets the
// loop open a second transaction.
TEST_F(RecoveryTest, TerminalRecordsAreClosedAndTheMarkerFinished) {
    for (State terminal : {State::rolledBack, State::completed}) {
        auto snapshot = openTransaction();
        record(terminal, snapshot);
        std::filesystem::create_directories(assembly->locations().rootStagingDirectory);
        std::ofstream(snapshot.stagedPackagePath) << "pkg";
        operations->backupTransaction = snapshot.transactionID;

        EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
        EXPECT_FALSE(markerExists());
        EXPECT_FALSE(std::filesystem::exists(snapshot.stagedPackagePath));
        EXPECT_FALSE(operations->backupTransaction);
    }
}

// The marker stays so that a later pass tries the removal again. The fence is down all the same,
// because the record is already terminal.
TEST_F(RecoveryTest, AFailedBackupRemovalIsRetriedLaterWithTheFenceAlreadyDown) {
    auto snapshot = openTransaction();
    record(State::rolledBack, snapshot);
    operations->backupRemovalFails = true;
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::deferred);
    EXPECT_TRUE(markerExists());
    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
}

// A backup is at hand, yet an installation started manually is not rolled back when its time runs
// out; it is handed to manual recovery.
TEST_F(RecoveryTest, ManualInstallingIsWaitedForUntil900Seconds) {
    auto snapshot = openTransaction("manual");
    record(State::installing, snapshot);
    operations->backupTransaction = snapshot.transactionID;
    for (double at : {20.0, 500.0, 899.0}) {
        // Advances by the difference between the wanted and the current age: 20, then 480, then
        // 399 seconds. The single second after the loop makes it exactly 900.
        advance(at - assembly->recovery().transactionAgeSeconds(snapshot));
        EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::deferred) << at;
        EXPECT_EQ(recordedState(), State::installing);
    }
    advance(1);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::failed);
    EXPECT_EQ(recordedState(), State::manualRecoveryRequired);
    EXPECT_TRUE(operations->rollbacks.empty()) << "never rolled back by recovery";
}

// At 5 seconds the reserved runner may still start, so recovery waits. At 700 seconds its job is
// removed, named by the transaction ID, and the backup is rolled back.
TEST_F(RecoveryTest, AReservedRunnerIsWaitedForThenItsJobRemovedAndTheTransactionRolledBack) {
    auto snapshot = openTransaction("app");
    record(State::preparing, snapshot);
    reserveRunner(snapshot);
    operations->runnerLoaded = true;
    advance(5);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::deferred);
    advance(695);
    operations->backupTransaction = snapshot.transactionID;
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    ASSERT_EQ(operations->removedRunners.size(), 1u);
    EXPECT_EQ(operations->removedRunners[0], snapshot.transactionID.string());
    ASSERT_EQ(operations->rollbacks.size(), 1u);
}

// The same age as in the test above, but with no backup: the outcome is a launch failure instead
// of a rollback.
TEST_F(RecoveryTest, ARunnerThatNeverStartedWithoutBackupIsALaunchFailure) {
    auto snapshot = openTransaction("app");
    record(State::preparing, snapshot);
    reserveRunner(snapshot);
    advance(700);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(recordedState(), State::launchFailed);
    EXPECT_FALSE(markerExists());
}

// What recovery gets past changes no verdict, but each is logged with what failed.
TEST_F(RecoveryTest, FailuresRecoveryGetsPastAreLoggedWithWhatFailed) {
    auto snapshot = openTransaction("app");
    record(State::preparing, snapshot);
    reserveRunner(snapshot);
    // In contrast to a terminal record, where a failed removal defers the pass, a transaction that
    // never launched is closed anyway and the failure goes to the log.
    operations->backupRemovalFails = true;
    advance(700);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(recordedState(), State::launchFailed);
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(
        sandbox.log->contains("UpdateInstaller: a transaction that never launched is closed, but its backup "
                              "cannot be removed: backup folder is still there"));

    // An unreadable marker with no record to move: the marker still goes.
    std::filesystem::remove(assembly->locations().updateStatusURL);
    // Opens a transaction without writing a record, so together with the deleted status file there
    // is nothing that could be moved to "launch_failed".
    openTransaction();
    std::ofstream(assembly->locations().updateTransactionMarker, std::ios::trunc) << "garbage";
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(
        sandbox.log->contains("UpdateInstaller: an unreadable marker without a backup is discarded, but its "
                              "backup cannot be removed"));
    EXPECT_TRUE(sandbox.log->contains("UpdateInstaller: recovery cannot move the status record to \"launch_failed\""));
}

// A live owner that never gets past "preparing" must not leave the app polling for ever.
TEST_F(RecoveryTest, PreparingPastItsDeadlineBecomesAVisibleFailureEvenWithTheOwnerAlive) {
    auto snapshot = openTransaction("app");
    record(State::preparing, snapshot);
    ownerIsAlive();
    // At 300 seconds the living owner is still given time; the second step reaches 600, where
    // being alive no longer helps.
    advance(300);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::deferred);
    EXPECT_EQ(recordedState(), State::preparing);

    advance(300);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(recordedState(), State::launchFailed);
    EXPECT_EQ(sandbox.installer()->installationStateResponse()["state"], "launch_failed");
    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
}

// Differs from the test above in having a backup, which turns the launch failure past the deadline
// into a rollback.
TEST_F(RecoveryTest, PreparingPastItsDeadlineWithABackupIsRolledBack) {
    auto snapshot = openTransaction("app");
    record(State::preparing, snapshot);
    ownerIsAlive();
    operations->backupTransaction = snapshot.transactionID;
    advance(601);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(operations->rollbacks.size(), 1u);
}

TEST_F(RecoveryTest, AReleaseThatDoesNotVerifyAfterTheRelaunchIsRolledBack) {
    // Nothing is installed in the sandbox, so the release check fails.
    auto snapshot = openTransaction("app");
    record(State::appRelaunchAcknowledged, snapshot);
    operations->backupTransaction = snapshot.transactionID;
    // A release that does not verify is given time first: nothing happens at 60 seconds, and at
    // 121 the rollback starts.
    advance(60);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::deferred);
    EXPECT_TRUE(operations->rollbacks.empty());

    advance(61);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(operations->rollbacks.size(), 1u);

    // The fake rollback leaves marker and record as they were, so another pass finds the same
    // transaction and tries again. A rollback that fails makes the whole pass fail.
    operations->rollbackSucceeds = false;
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::failed);
}

TEST_F(RecoveryTest, AVerifiedReleaseAfterTheRelaunchIsCompleted) {
    const std::string digest = installRelease("1.4.2", "58");
    auto snapshot = openTransactionFor("app", "1.4.2", "58", digest);
    record(State::appRelaunchAcknowledged, snapshot);
    operations->backupTransaction = snapshot.transactionID;

    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(recordedState(), State::completed);
    EXPECT_FALSE(markerExists());
    EXPECT_TRUE(operations->rollbacks.empty());
    EXPECT_EQ(assembly->releaseFloor().loadProtectedReleaseFloor()->version, "1.4.2");
}

// The release itself verifies, but 1.4.2 is below the stored floor of 1.5. It is rolled back
// without waiting, because time would not change the comparison.
TEST_F(RecoveryTest, AVerifiedReleaseBelowTheFloorIsRolledBackNotCompleted) {
    const std::string digest = installRelease("1.4.2", "58");
    assembly->releaseFloor().persistProtectedReleaseFloor(
        {"quillmar_protected_release_floor.v1", "1.5", "1", "2026-01-01T00:00:00Z"});
    auto snapshot = openTransactionFor("app", "1.4.2", "58", digest);
    record(State::appRelaunchAcknowledged, snapshot);

    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(operations->rollbacks.size(), 1u);
    EXPECT_EQ(recordedState(), State::appRelaunchAcknowledged) << "the fake rollback writes nothing";

    // Even a record that already says completed is not closed below the floor; the marker stays
    // and the pass reports failure.
    record(State::completed, snapshot);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::failed)
        << "completed below the floor";
    EXPECT_TRUE(markerExists());
}

// The limit is inclusive: 299 seconds still waits, 300 rolls back.
TEST_F(RecoveryTest, PostinstallVerifiedIsWaitedFor300SecondsThenRolledBack) {
    auto snapshot = openTransaction("app");
    record(State::postinstallVerified, snapshot);
    advance(299);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::deferred);
    advance(1);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::resolved);
    EXPECT_EQ(operations->rollbacks.size(), 1u);
}

// Each state allows one step fewer. A failed check after a rollback leads to manual recovery, a
// retry from there leads to recoveryFailed, and that state is final.
TEST_F(RecoveryTest, RollbackHealthRetriesThenGivesUp) {
    auto snapshot = openTransaction("app");
    operations->backupTransaction = snapshot.transactionID;
    operations->healthSucceeds = false;

    record(State::rollbackPendingHealth, snapshot);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::failed);
    ASSERT_EQ(operations->healthFinalizations.size(), 1u);
    EXPECT_EQ(operations->healthFinalizations[0].inventoryLoad, FakeTransactionOperations::InventoryLoad::byRollback);
    EXPECT_EQ(operations->healthFinalizations[0].failureState, State::manualRecoveryRequired);

    record(State::manualRecoveryRequired, snapshot);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::failed);
    // Recovery writes the retrying state before it runs the check. The fake does not write the
    // failure state it is handed, so the record still shows the retry.
    EXPECT_EQ(recordedState(), State::rollbackHealthRetrying);
    EXPECT_EQ(operations->healthFinalizations.back().failureState, State::recoveryFailed);

    record(State::rollbackHealthResuming, snapshot);
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::failed);
    EXPECT_EQ(recordedState(), State::recoveryFailed);
    // Counted before one more pass, so an equal number afterwards shows that recoveryFailed starts
    // no further health check.
    const auto attempts = operations->healthFinalizations.size();
    EXPECT_EQ(assembly->recovery().recoverInterruptedInstallationIfNeeded(), Result::failed);
    EXPECT_EQ(operations->healthFinalizations.size(), attempts) << "recovery_failed is never left automatically";
}

// The pass turns the recovery verdict into an exit status and at most one launchctl call: none
// without a transaction, a restart of the daemon once it is resolved, and an unload when it has
// failed.
TEST_F(RecoveryTest, ActorPassRestartsOrUnloadsTheDaemon) {
    std::vector<std::vector<std::string>> launchctl;
    sandbox.runner->route("/bin/launchctl", [&](const platform::ProcessRequest& request) {
        launchctl.push_back(request.arguments);
        return RoutingProcessRunner::exited(0);
    });
    EXPECT_EQ(assembly->recovery().runRecoveryActorPass(), 0);
    EXPECT_TRUE(launchctl.empty());

    auto snapshot = openTransaction();
    record(State::rolledBack, snapshot);
    EXPECT_EQ(assembly->recovery().runRecoveryActorPass(), 0);
    ASSERT_EQ(launchctl.size(), 1u);
    EXPECT_EQ(launchctl[0], (std::vector<std::string>{"kickstart", "-k", "system/com.quillmar.node"}));

    // A new transaction can be opened because the pass above finished the earlier marker.
    snapshot = openTransaction();
    record(State::recoveryFailed, snapshot);
    EXPECT_EQ(assembly->recovery().runRecoveryActorPass(), 74);
    ASSERT_EQ(launchctl.size(), 2u);
    EXPECT_EQ(launchctl[1][0], "bootout");

    // Without the privileged user the pass ends with its own status, 2, which differs from the 74
    // that the open transaction gave above.
    auto unprivileged =
        sandbox.assembly({}, [](update::UpdateEnvironment& e) { e.effectiveUID = [] { return 12345u; }; });
    EXPECT_EQ(unprivileged->recovery().runRecoveryActorPass(), 2);
}

}  // namespace
}  // namespace quillmar::testing
