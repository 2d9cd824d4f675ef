// The settings page's update card on a scripted update client and daemon, on hand-run queues:
// what the card shows at each step of a check, a download, the daemon's installation and its
// end, and what it never takes for the current state.
#include <gtest/gtest.h>

#include <memory>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Settings/SettingsUpdateCardModel.h"
#include "tests/Quillmar/Settings/SettingsPageFixture.h"

namespace quillmar::testing {
namespace {

using settings::QuillmarUpdateError;
using settings::SettingsTint;
using settings::SettingsUpdateCardModel;
using settings::UpdateFailure;
using Kind = settings::UpdateInstallationDaemon::InstallAnswer::Kind;
using Progress = settings::SettingsActionCardContent::Progress;

// kOld is the transaction on record before a handover, kNew the one that the card follows. Giving
// a record one or the other decides whether its state concerns the card.
const std::string kOld = "11111111-1111-4111-8111-111111111111";
const std::string kNew = "5B1D6C1E-8E2A-4C4F-9B7B-0F8D7E6A5C41";

class SettingsUpdateCardTest : public ::testing::Test {
protected:
    // The world takes the localizer and the language, so both are declared, and so built, before
    // it.
    SettingsUpdateCardTest() : world_(localizer_, language_) {}

    // The card is built on first use. Resetting card_ and calling this again stands for closing
    // and reopening the card on the same world: stored defaults, the daemon's records and the
    // update flag are still there.
    SettingsUpdateCardModel& card() {
        if (!card_) card_ = std::make_unique<SettingsUpdateCardModel>(world_.updateEnvironment());
        return *card_;
    }
    // The content is fetched anew at each call, so two calls around an event show the card before
    // and after it.
    settings::SettingsActionCardContent shown() { return card().card(); }
    // The flag lives in the world and not in the card, so it can still be read once the card is
    // gone.
    bool updating() const { return world_.startupUpdate.isUpdating().value(); }

    // Presses the button and lets the preparation deliver `update`.
    void prepareAndHandOver(const settings::QuillmarPreparedUpdate& update) {
        // After this the package has been offered to the daemon and the first records have been
        // read, but no tick has passed. A test that expects the end of an installation has to tick
        // afterwards.
        card().pressButton();
        world_.preparation.finish(update);
        world_.settle();
    }

    // An empty pack is enough, because the card's content holds text keys and the tests compare
    // those, not sentences.
    l10n::Localizer localizer_{l10n::LanguagePack()};
    base::Published<std::string> language_{"en"};
    SettingsPageWorld world_;
    std::unique_ptr<SettingsUpdateCardModel> card_;
};

TEST_F(SettingsUpdateCardTest, ACheckDownloadsWithProgressInstallsAndFollowsTheInstallationToItsEnd) {
    EXPECT_EQ(shown().subtitleKey, "settings.update.subtitle");
    EXPECT_EQ(shown().buttonTitleKey, "settings.update.button");
    EXPECT_EQ(shown().buttonIcon, "arrow.clockwise.circle.fill");
    EXPECT_FALSE(shown().isBusy);

    card().pressButton();
    // No queue has run since the press, so the preparation, the flag and the checking text all
    // follow from the press itself.
    EXPECT_EQ(world_.preparation.prepares, 1);
    EXPECT_TRUE(updating());
    EXPECT_EQ(shown().subtitleKey, "settings.update.checking");
    EXPECT_EQ(shown().buttonTitleKey, "common.cancel");
    EXPECT_EQ(shown().buttonIcon, "xmark.circle.fill");
    EXPECT_TRUE(shown().isBusy);
    EXPECT_TRUE(shown().allowsBusyAction) << "cancel stays offered while preparing";
    EXPECT_EQ(shown().progress, std::nullopt);

    world_.preparation.report(250, 1000);
    // Progress reaches the card through a queue, so each report needs a settle before it can be
    // seen.
    world_.settle();
    EXPECT_EQ(shown().progress, (Progress{250, 1000}));
    world_.preparation.report(1000, 1000);
    world_.settle();
    EXPECT_EQ(shown().progress, (Progress{1000, 1000}));

    // The records are read one by one: the handover takes the first two, and each tick takes one
    // more. Tick one meets "completed", but for kOld; tick two meets a state that is no end yet;
    // tick three meets "completed" for kNew, which alone ends the wait.
    world_.daemon.states = {installationRecord("idle", kOld), installationRecord("installing", kNew),
                            installationRecord("completed", kOld), installationRecord("postinstall_verified", kNew),
                            installationRecord("completed", kNew)};
    const auto update = world_.prepared();
    world_.preparation.finish(update);
    // Running just the main queue stops the flow between the card's handover and the daemon's
    // answer, so the short-lived installing text can be seen. The settle below lets the rest run.
    world_.main.runUntilIdle();
    EXPECT_EQ(shown().subtitleKey, "settings.update.installing");
    EXPECT_FALSE(shown().allowsBusyAction) << "handed to the daemon: nothing to press";
    EXPECT_EQ(shown().progress, std::nullopt);

    world_.settle();
    ASSERT_EQ(world_.daemon.packages.size(), 1u);
    EXPECT_EQ(world_.daemon.packages[0].path, update.localPackageURL);
    EXPECT_EQ(world_.daemon.packages[0].expectedVersion, "2.1.0");
    EXPECT_EQ(world_.daemon.packages[0].expectedBundleVersion, "7");
    EXPECT_FALSE(world_.packageStaged()) << "the daemon works from its own copy";
    EXPECT_EQ(shown().subtitleKey, "settings.update.started");
    EXPECT_TRUE(shown().isBusy);

    // In-progress states and another transaction's end leave the card as it is.
    world_.tick();
    world_.tick();
    EXPECT_EQ(shown().subtitleKey, "settings.update.started");
    EXPECT_TRUE(updating());
    world_.tick();
    EXPECT_EQ(shown().subtitleKey, "settings.update.completed");
    EXPECT_FALSE(updating());
    EXPECT_FALSE(shown().isBusy);
    EXPECT_EQ(shown().tint, SettingsTint::blue);
    EXPECT_EQ(shown().buttonTitleKey, "settings.update.button");
}

TEST_F(SettingsUpdateCardTest, EachEndOfAnInstallationShowsItsTextTintAndButton) {
    struct Case {
        std::string state;
        std::string key;
        bool recovery;
    };
    // Two daemon states share one text, because both leave the user needing the recovery app;
    // these bring the orange tint and the recovery button. A failed launch is an ordinary failure,
    // and its button checks for updates again.
    const Case cases[] = {
        {"completed", "settings.update.completed", false},
        {"rolled_back", "settings.update.rolled_back", false},
        {"recovery_failed", "settings.update.recovery_failed", true},
        {"manual_recovery_required", "settings.update.recovery_failed", true},
        {"launch_failed", "settings.update.failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        card_.reset();
        // The cases all end the same transaction, kNew. Dropping the note that its end was already
        // presented keeps one case from affecting the next.
        world_.defaults.remove("quillmar.update.lastPresentedInstallationTransaction");
        world_.daemon.states = {installationRecord("idle", kOld), installationRecord("installing", kNew),
                                installationRecord(c.state, kNew)};
        prepareAndHandOver(world_.prepared());
        // The handover used up the first two records, so this one tick reads the end under test.
        world_.tick();
        EXPECT_EQ(shown().subtitleKey, c.key);
        EXPECT_FALSE(updating());
        EXPECT_EQ(card().needsUpdateRecovery(), c.recovery);
        EXPECT_EQ(shown().tint, c.recovery ? SettingsTint::orange : SettingsTint::blue);
        EXPECT_EQ(shown().buttonTitleKey, c.recovery ? "settings.update.recovery.button" : "settings.update.button");
        EXPECT_EQ(shown().buttonIcon, c.recovery ? "cross.case.fill" : "arrow.clockwise.circle.fill");
    }
}

// The check says it is checking, then its specific outcome: a failure whose text says only
// that nothing was installed carries its reason below it.
TEST_F(SettingsUpdateCardTest, FailuresOfThePreparationShowTheirTexts) {
    // The reason is empty where the main text already names the cause. In this table it is set
    // exactly for the rows that use the general failed text.
    struct Case {
        UpdateFailure failure;
        std::string key;
        std::optional<std::string> reason;
    };
    const std::string failed = "settings.update.failed";
    // The status codes show the split: 404 and 410 mean that the release is not there, while 503
    // means that the server is not ready. The other rows come from different error types, yet may
    // share a reason: a size mismatch and a failed download both count as a bad download.
    const Case cases[] = {
        {QuillmarUpdateError::httpStatus(404), "settings.update.release_unavailable", std::nullopt},
        {QuillmarUpdateError::httpStatus(410), "settings.update.release_unavailable", std::nullopt},
        {QuillmarUpdateError::httpStatus(503), "settings.update.server_unavailable", std::nullopt},
        {QuillmarUpdateError::of(QuillmarUpdateError::Case::alreadyUpToDate), "settings.update.no_update",
         std::nullopt},
        {QuillmarUpdateError::of(QuillmarUpdateError::Case::invalidManifestURL), failed,
         "settings.update.reason.no_source"},
        {QuillmarUpdateError::of(QuillmarUpdateError::Case::untrustedManifest), failed,
         "settings.update.reason.untrusted_release"},
        {QuillmarUpdateError::of(QuillmarUpdateError::Case::sizeMismatch), failed,
         "settings.update.reason.bad_download"},
        {QuillmarUpdateError::of(QuillmarUpdateError::Case::daemonRejectedPackage), failed,
         "settings.update.reason.package_rejected"},
        {shared::UpdateDownloadError::downloadFailed, failed, "settings.update.reason.bad_download"},
        {shared::UpdateDownloadError::untrustedResponse, failed, "settings.update.reason.untrusted_release"},
        {shared::UpdateDownloadError::networkFailed, "settings.update.network_failed", std::nullopt},
        {std::make_error_code(std::errc::no_space_on_device), failed, "settings.update.reason.storage"},
        {settings::ManifestDecodingError{}, failed, "settings.update.reason.untrusted_release"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The mapping is checked on its own first, and then through a whole check, so a wrong text
        // can be traced to the one or the other.
        EXPECT_EQ(SettingsUpdateCardModel::updateFailureStatusKey(c.failure), c.key);
        // One card goes through all the cases, so from the second on a press starts from the
        // failure before it. That is what gives the new check an earlier reason to clear.
        card().pressButton();
        EXPECT_EQ(shown().subtitleKey, "settings.update.checking") << "checking shows before any outcome";
        EXPECT_FALSE(shown().reasonKey) << "an earlier reason goes with the new check";
        world_.preparation.finish(c.failure);
        world_.settle();
        EXPECT_EQ(shown().subtitleKey, c.key);
        EXPECT_EQ(shown().reasonKey, c.reason);
        EXPECT_FALSE(updating());
        EXPECT_FALSE(shown().isBusy);
        EXPECT_TRUE(world_.daemon.packages.empty());
    }
}

TEST_F(SettingsUpdateCardTest, CancellingAPreparationDiscardsWhatItStillDelivers) {
    card().pressButton();
    // This report is left on its queue on purpose. It arrives only with the settle after the
    // cancellation, when the card must no longer take it in.
    world_.preparation.report(10, 1000);
    card().pressButton();
    EXPECT_EQ(world_.preparation.cancels, 1);
    EXPECT_EQ(shown().subtitleKey, "settings.update.cancelled");
    EXPECT_FALSE(shown().isBusy);
    EXPECT_FALSE(updating());

    // A preparation may finish although it was cancelled. Its package is then on disk with nobody
    // to install it, so the card has to delete it and neither hand it over nor change its text.
    world_.preparation.finish(world_.prepared());
    world_.settle();
    EXPECT_FALSE(world_.packageStaged()) << "a cancelled preparation's package is deleted";
    EXPECT_EQ(shown().subtitleKey, "settings.update.cancelled");
    EXPECT_EQ(shown().progress, std::nullopt) << "progress of the cancelled download is not shown";
    EXPECT_TRUE(world_.daemon.packages.empty());
}

TEST_F(SettingsUpdateCardTest, AReleaseNoLongerNewerEndsWithNoUpdateAndAPressChecksAgain) {
    // The package has the same version and build as the installed app, so the preparation succeeds
    // and the card itself must find that there is nothing to install.
    prepareAndHandOver(world_.prepared(SettingsPageWorld::kInstalledVersion, SettingsPageWorld::kInstalledBuild));
    EXPECT_EQ(shown().subtitleKey, "settings.update.no_update");
    EXPECT_EQ(shown().buttonTitleKey, "settings.update.no_update");
    EXPECT_EQ(shown().buttonIcon, "checkmark.circle.fill");
    EXPECT_TRUE(world_.daemon.packages.empty());
    EXPECT_FALSE(world_.packageStaged()) << "nothing will install it";
    EXPECT_FALSE(updating());

    // The button reads "no update" in this state but still works: the press raises the number of
    // preparations from 1 to 2.
    card().pressButton();
    EXPECT_EQ(world_.preparation.prepares, 2);
    EXPECT_EQ(shown().subtitleKey, "settings.update.checking");
}

TEST_F(SettingsUpdateCardTest, ARefusedInstallationOrOneWithoutTransactionFails) {
    // An acceptance without a transaction counts as a failure, because later records could not be
    // matched to it. As with a refusal, the staged package is removed.
    const std::pair<Kind, std::optional<std::string>> answers[] = {{Kind::refused, std::nullopt},
                                                                   {Kind::accepted, std::nullopt}};
    for (const auto& [kind, transaction] : answers) {
        card_.reset();
        world_.daemon.answer = {kind, transaction};
        prepareAndHandOver(world_.prepared());
        EXPECT_EQ(shown().subtitleKey, "settings.update.failed");
        EXPECT_FALSE(updating());
        EXPECT_FALSE(world_.packageStaged());
    }
}

TEST_F(SettingsUpdateCardTest, APressWhileAnInstallationIsFollowedDoesNothing) {
    world_.daemon.states = {installationRecord("idle", kOld), installationRecord("installing", kNew)};
    prepareAndHandOver(world_.prepared());
    ASSERT_TRUE(shown().isBusy);
    // The card is busy and offers no action, so the press below may neither start a second
    // preparation nor cancel the first, and both counts stay as they were.
    EXPECT_FALSE(shown().allowsBusyAction);
    card().pressButton();
    world_.settle();
    EXPECT_EQ(world_.preparation.prepares, 1);
    EXPECT_EQ(world_.preparation.cancels, 0);
    EXPECT_EQ(shown().subtitleKey, "settings.update.started");
}

TEST_F(SettingsUpdateCardTest, AWaitWithoutAnEndGivesUpAsFailed) {
    world_.daemon.states = {installationRecord("idle", kOld), installationRecord("installing", kNew)};
    prepareAndHandOver(world_.prepared());
    // No record here ends kNew, so the wait runs until its limit of attempts. The card then
    // reports a failure and lowers the flag, or the update would count as running forever.
    for (int attempt = 0; attempt < settings::UpdateInstallationFollower::kMaximumAttempts; ++attempt) world_.tick();
    EXPECT_EQ(shown().subtitleKey, "settings.update.failed");
    EXPECT_FALSE(updating());
}

TEST_F(SettingsUpdateCardTest, OpeningTheCardPicksUpWhereTheDaemonStands) {
    struct Case {
        std::string state;
        std::string key;
        bool busy;
    };
    // Being under way is decided by the state: a rollback waiting for its health check is followed
    // like an installation, while one retrying that check leaves the card idle. A failed recovery
    // is an end, so it is shown without being busy.
    const Case cases[] = {
        {"installing", "settings.update.installing", true},
        {"rollback_pending_health", "settings.update.installing", true},
        {"rollback_health_retrying", "settings.update.subtitle", false},
        {"recovery_failed", "settings.update.recovery_failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        card_.reset();
        // Closing the card may leave work on the queues. It runs before the new record is set, so
        // it cannot use up the record meant for the next card.
        world_.settle();
        world_.daemon.states = {installationRecord(c.state, kNew)};
        card().refreshUpdateInstallationState();
        world_.settle();
        EXPECT_EQ(shown().subtitleKey, c.key);
        EXPECT_EQ(updating(), c.busy);
        EXPECT_EQ(shown().isBusy, c.busy);
    }
    // The resumed wait ends with its transaction.
    card_.reset();
    // The refresh reads the first record and starts to follow it, and the tick reads the second,
    // which has the same transaction and therefore ends the wait.
    world_.daemon.states = {installationRecord("installing", kNew), installationRecord("completed", kNew)};
    card().refreshUpdateInstallationState();
    world_.settle();
    world_.tick();
    EXPECT_EQ(shown().subtitleKey, "settings.update.completed");
    EXPECT_FALSE(updating());
}

TEST_F(SettingsUpdateCardTest, AnEndAlreadyShownIsNotShownAgainAsCurrent) {
    world_.daemon.states = {installationRecord("idle", kOld), installationRecord("installing", kNew),
                            installationRecord("completed", kNew)};
    // This first round is needed because presenting the end is what leaves the stored note that
    // the reopened card goes by.
    prepareAndHandOver(world_.prepared());
    world_.tick();
    ASSERT_EQ(shown().subtitleKey, "settings.update.completed");

    // Weeks later the status file still says "completed" for that transaction.
    card_.reset();
    card().refreshUpdateInstallationState();
    world_.settle();
    EXPECT_EQ(shown().subtitleKey, "settings.update.subtitle");
    EXPECT_FALSE(shown().isBusy);
}

TEST_F(SettingsUpdateCardTest, TheRecoveryButtonOpensTheRecoveryAppOrSaysWhyNot) {
    world_.daemon.states = {installationRecord("manual_recovery_required", kNew)};
    card().refreshUpdateInstallationState();
    world_.settle();
    ASSERT_TRUE(card().needsUpdateRecovery());

    // A missing recovery app changes the text but not the need for recovery, so the next press
    // tries the app again once it is installed.
    world_.recovery.installed = false;
    card().pressButton();
    EXPECT_EQ(world_.recovery.opens, 0);
    EXPECT_EQ(shown().subtitleKey, "settings.update.failed");
    EXPECT_EQ(world_.preparation.prepares, 0) << "no update is checked instead";

    world_.recovery.installed = true;
    card().pressButton();
    EXPECT_EQ(world_.recovery.opens, 1);
    world_.recovery.complete(false);
    world_.settle();
    EXPECT_EQ(shown().subtitleKey, "settings.update.failed");
    // A failed opening leaves the recovery button in place, so the user can try once more.
    EXPECT_EQ(shown().buttonTitleKey, "settings.update.recovery.button");
}

TEST_F(SettingsUpdateCardTest, AnInstallationAcceptedAtStartUpIsTakenUpWhenTheCardIsShown) {
    // The request is made before any card exists, so it has to be kept in the world until a card
    // is there to take it up.
    world_.startupUpdate.requestInstallation();
    card();
    EXPECT_EQ(world_.preparation.prepares, 0) << "taken up from the main queue";
    world_.settle();
    EXPECT_EQ(world_.preparation.prepares, 1);
    // Taking up the request also clears it; otherwise the same request could start another check
    // later.
    EXPECT_FALSE(world_.startupUpdate.installationRequested().value());

    // A request while the card is shown and busy waits until the update ends.
    world_.startupUpdate.requestInstallation();
    world_.settle();
    EXPECT_EQ(world_.preparation.prepares, 1);
}

// Closing has to undo what the press began: cancel the preparation and lower the shared flag,
// which outlives the card and would otherwise stay raised.
TEST_F(SettingsUpdateCardTest, ClosingTheCardGivesUpItsPreparationAndLowersTheFlag) {
    card().pressButton();
    ASSERT_TRUE(updating());
    card_.reset();
    EXPECT_EQ(world_.preparation.cancels, 1);
    EXPECT_FALSE(updating());
    // The result arrives when the card is already destroyed. It must be handled without the card,
    // and its package still has to be deleted.
    world_.preparation.finish(world_.prepared());
    world_.settle();
    EXPECT_FALSE(world_.packageStaged());
}

}  // namespace
}  // namespace quillmar::testing
