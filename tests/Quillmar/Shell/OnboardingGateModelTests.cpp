/*
 * Drives the gate that leads a user from the language step through the permissions step to the
 * app, with hand-run queues and a clock that moves only when told. The gate asks its environment
 * for trust, helper and hardware on the work queue and takes the answers on the main queue, where
 * its timers wait too. A test changes the fixture's flags, lets the queues run, then reads the
 * phase, the status text and the counters. The flags are not announced to the gate: it learns of
 * them by a poll, an activation or a refresh. That makes the moment a queue is run part of what is
 * tested.
 */
#include "Quillmar/Shell/OnboardingGateModel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/ManualQueue.h"

namespace quillmar::shell {
namespace {

using Phase = QuillmarOnboardingPhase;
using Color = OnboardingGateModel::StatusColor;
using Failure = BatteryHelperOnboardingInstaller::Failure;
using InstallerError = BatteryHelperOnboardingInstaller::InstallerError;
using HardwareAccess = OnboardingGateModel::HardwareAccess;

// The queues, the store and the counters are shared by the gates a test builds, so a stored key or
// a count carries over from one gate to the next.
class OnboardingGateModelTest : public ::testing::Test {
public:
    // The closures read the fixture when they are called, so a flag changed later is seen by the
    // next probe. The exception is kernelMachine_, which is copied here and has to be set before
    // this call.
    std::unique_ptr<OnboardingGateModel> gate() {
        OnboardingGateModel::Environment environment{main_,
                                                     work_,
                                                     defaults_,
                                                     [] { return std::string("en"); },
                                                     [this](bool trusted) { managerTrusted_ = trusted; },
                                                     [this] { ++automationRefreshes_; },
                                                     [this] { ++daemonChecks_; },
                                                     [this] { ++settingsOpened_; },
                                                     [this] {
                                                         // Counting in the trust question gives the number of
                                                         // probes, which the tests on overlap and resting
                                                         // polls rely on.
                                                         ++probes_;
                                                         return trusted_;
                                                     },
                                                     [this] { return helperReady_; },
                                                     [this]() -> std::optional<Failure> {
                                                         // Counted before the outcome is chosen, so failed
                                                         // attempts count too. A failure leaves helperReady_
                                                         // as it was, which lets a test set it by hand and
                                                         // get a failed install with a working helper.
                                                         ++installs_;
                                                         if (installFailure_) return installFailure_;
                                                         helperReady_ = true;
                                                         return std::nullopt;
                                                     }};
        environment.hardwareAccess = [this] {
            ++hardwareLooks_;
            return hardware_;
        };
        // Gives the same answer as the routine question above; only the separate counter tells
        // which of the two the gate asked.
        environment.batteryHelperReadyAsked = [this] {
            ++askedLooks_;
            return helperReady_;
        };
        environment.kernelMachine = kernelMachine_;
        auto model = std::make_unique<OnboardingGateModel>(std::move(environment));
        model->setOnChange([this] { ++changes_; });
        return model;
    }

    // Runs the work the queues hold now, without moving the clock.
    void settle() {
        // The queues feed each other: a probe on the work queue posts its answer to the main
        // queue, and that answer may start a probe that had to wait. One round finishes one probe,
        // so a single pass would leave the waiting one open.
        for (int i = 0; i < 4; ++i) {
            work_.runUntilIdle();
            main_.runUntilIdle();
        }
    }
    // Moving the clock makes the main queue's timers due; the settling then runs the probes they
    // start and delivers the answers.
    void wait(std::chrono::milliseconds span) {
        main_.advance(span);
        settle();
    }

    // Declared before both queues, which are built from it and share its time.
    platform::ManualClock clock_;
    platform::ManualQueue main_{"main", clock_};
    platform::ManualQueue work_{"work", clock_};
    platform::InMemoryDefaultsStore defaults_;
    bool trusted_ = false;
    bool helperReady_ = false;
    bool managerTrusted_ = false;
    std::optional<Failure> installFailure_;
    int probes_ = 0;
    int installs_ = 0;
    int automationRefreshes_ = 0;
    int daemonChecks_ = 0;
    int settingsOpened_ = 0;
    int changes_ = 0;
    // With the hardware present the helper is required, so a test that wants the step set aside
    // has to say so.
    HardwareAccess hardware_ = HardwareAccess::present;
    int hardwareLooks_ = 0;
    int askedLooks_ = 0;
    bool kernelMachine_ = false;
};

TEST_F(OnboardingGateModelTest, TheFirstPhaseFollowsTheStoredLanguageStepAndReadiness) {
    struct Case {
        // Empty stands for a key that was never stored, which has to lead to the language step
        // just as a stored false does.
        std::optional<bool> languageDone;
        bool trusted;
        bool helper;
        Phase expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, true, true, Phase::language}, {false, true, true, Phase::language},
        {true, true, true, Phase::complete},         {true, false, true, Phase::permissions},
        {true, true, false, Phase::permissions},
    };
    for (const auto& c : cases) {
        // The store outlives each case, so without this the value of the case before would leak
        // into one that stores none.
        defaults_.remove(OnboardingGateModel::kLanguageCompletedKey);
        if (c.languageDone) defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, *c.languageDone);
        trusted_ = c.trusted;
        helperReady_ = c.helper;
        auto model = gate();
        model->appeared();
        settle();
        EXPECT_EQ(model->phase(), c.expected);
        // Holds in the language step too: the result of the trust probe is passed on whatever the
        // phase.
        EXPECT_EQ(managerTrusted_, c.trusted);
    }
    // The counters run over the whole loop, so these show that the callbacks were reached, not how
    // often in each case.
    EXPECT_GT(automationRefreshes_, 0);
    EXPECT_GT(daemonChecks_, 0);
}

TEST_F(OnboardingGateModelTest, FirstLaunchGoesFromLanguageToPermissionsToTheApp) {
    auto model = gate();
    model->appeared();
    settle();
    ASSERT_EQ(model->phase(), Phase::language);
    model->refreshRuntimeReadiness();
    settle();
    EXPECT_EQ(model->phase(), Phase::language) << "the language step is never left by a refresh";

    // No queue runs before the checks below, so the choice is stored and the phase changed within
    // the call itself.
    model->completeLanguage();
    EXPECT_EQ(defaults_.boolean(OnboardingGateModel::kLanguageCompletedKey), true);
    EXPECT_EQ(model->phase(), Phase::permissions);

    model->finishPermissions();
    settle();
    EXPECT_EQ(model->phase(), Phase::permissions);

    // Nothing tells the gate of the two changes; the poll of the permissions step has to find
    // them.
    helperReady_ = true;
    trusted_ = true;  // granted in the settings while the step is shown
    wait(OnboardingGateModel::kPollInterval);
    EXPECT_EQ(model->phase(), Phase::complete);
}

TEST_F(OnboardingGateModelTest, ALostPrerequisiteBringsThePermissionsStepBackOnActivationOnly) {
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    trusted_ = true;
    helperReady_ = true;
    auto model = gate();
    model->appeared();
    settle();
    ASSERT_EQ(model->phase(), Phase::complete);
    EXPECT_EQ(main_.pendingCount(), 0u) << "no poll timer wakes the app while its content is shown";
    trusted_ = false;
    // The count is taken after the trust is gone: a poll still running would raise it and also
    // change the phase.
    const int before = probes_;
    wait(OnboardingGateModel::kPollInterval * 3);
    EXPECT_EQ(probes_, before) << "the poll rests while the app is shown";
    EXPECT_EQ(model->phase(), Phase::complete);
    model->applicationDidBecomeActive();
    settle();
    EXPECT_EQ(model->phase(), Phase::permissions);

    // Back in the permissions step the poll runs again, and finds the prerequisite restored.
    trusted_ = true;
    wait(OnboardingGateModel::kPollInterval);
    EXPECT_EQ(model->phase(), Phase::complete);
    // Lets a poll that was still armed come due. It must not arm another one now that the phase is
    // complete.
    wait(OnboardingGateModel::kPollInterval);
    EXPECT_EQ(main_.pendingCount(), 0u);
}

// Without the daemon or the hardware it serves, the battery helper step says why and does not
// hold the user back; with them, it is required as before.
TEST_F(OnboardingGateModelTest, TheBatteryHelperStepIsSetAsideWithoutItsHardwareAndSaysWhy) {
    struct Case {
        HardwareAccess access;
        Phase expected;
        const char* status;
        Color color;
    };
    const Case cases[] = {
        {HardwareAccess::present, Phase::permissions, "Battery helper install is required.", Color::orange},
        {HardwareAccess::noDaemon, Phase::complete, "Unavailable: quillmar-node is not running", Color::grey},
        {HardwareAccess::noHardware, Phase::complete, "Unavailable: no Mac battery controller answers on this computer",
         Color::grey},
    };
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    // helperReady_ stays false throughout, so a complete phase can only come from the step being
    // set aside.
    trusted_ = true;
    for (const auto& c : cases) {
        hardware_ = c.access;
        auto model = gate();
        model->appeared();
        settle();
        EXPECT_EQ(model->phase(), c.expected);
        EXPECT_EQ(model->batteryHelperRequired(), c.access == HardwareAccess::present);
        EXPECT_EQ(model->batteryHelperStatusText(), c.status);
        EXPECT_EQ(model->batteryHelperStatusColor(), c.color);
    }

    // The first time through, the permissions step shows why the step is set aside and stays
    // until the user starts; the start is open at once.
    defaults_.remove(OnboardingGateModel::kLanguageCompletedKey);
    hardware_ = HardwareAccess::noDaemon;
    auto model = gate();
    model->appeared();
    settle();
    model->completeLanguage();
    EXPECT_EQ(model->phase(), Phase::permissions);
    EXPECT_TRUE(model->permissionsReady());
    // Three polls find everything in order, and still only the user's own start may leave the
    // step.
    wait(OnboardingGateModel::kPollInterval * 3);
    EXPECT_EQ(model->phase(), Phase::permissions) << "the step is not left before the user read it";
    // Trust is withdrawn after permissionsReady() was true, and no poll runs in between. Finishing
    // therefore has to probe again and cannot go by the earlier answer.
    trusted_ = false;
    model->finishPermissions();
    settle();
    EXPECT_EQ(model->phase(), Phase::permissions) << "Accessibility still counts";
    trusted_ = true;
    model->finishPermissions();
    settle();
    EXPECT_EQ(model->phase(), Phase::complete);
}

// The app notices the daemon and the hardware turning up by itself, off the main queue, and
// brings the step back; once it is required again the slower look stops.
TEST_F(OnboardingGateModelTest, TheSetAsideStepComesBackByItselfWhenTheHardwareAppears) {
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    trusted_ = true;
    hardware_ = HardwareAccess::noDaemon;
    auto model = gate();
    model->appeared();
    settle();
    ASSERT_EQ(model->phase(), Phase::complete);

    // Taken once the opening probes are through, so that the difference below is the work of the
    // timer alone.
    const int looks = hardwareLooks_;
    // The main queue is moved on by hand because wait() would run the work queue as well and hide
    // where the look takes place.
    main_.advance(OnboardingGateModel::kSetAsidePollInterval);
    main_.runUntilIdle();
    EXPECT_EQ(hardwareLooks_, looks) << "the look runs on the work queue, not the main one";
    settle();
    EXPECT_EQ(hardwareLooks_, looks + 1);

    // One reason for setting the step aside gives way to another. The phase stays, but the gate
    // has to take up the new reason, since the status text depends on it.
    hardware_ = HardwareAccess::noHardware;  // the daemon runs, without the hardware
    wait(OnboardingGateModel::kSetAsidePollInterval);
    EXPECT_EQ(model->phase(), Phase::complete);
    EXPECT_EQ(model->hardwareAccess(), HardwareAccess::noHardware);

    // The helper is still not ready, so as soon as the hardware answers, the step is required and
    // the app's content gives way to it.
    hardware_ = HardwareAccess::present;
    wait(OnboardingGateModel::kSetAsidePollInterval);
    EXPECT_EQ(model->phase(), Phase::permissions);
    EXPECT_EQ(model->batteryHelperStatusText(), "Battery helper install is required.");

    // The permissions step polls on its own clock; the set-aside look has stopped.
    helperReady_ = true;
    wait(OnboardingGateModel::kPollInterval);
    EXPECT_EQ(model->phase(), Phase::complete);
    wait(OnboardingGateModel::kSetAsidePollInterval);
    EXPECT_EQ(main_.pendingCount(), 0u) << "nothing wakes the app once every step holds";
}

// The time of the probe is handed in, so the age of an answer is worked out without a real clock.
TEST(OnboardingHardwareAccess, ReadFromTheDaemonsHardwareProfileReply) {
    using nlohmann::json;
    // The probe's moment: 1000 s after 1970, as "hardware_answered_at" counts.
    const platform::Clock::WallTime now(std::chrono::seconds(1000));
    // Only no reply at all, a plain false or an outdated answer sets the step aside. An error, a
    // missing flag or one of the wrong type counts as present, which keeps the helper required.
    // For the age, an answer at 998 is 2 s old at 1000 and still counts, while one at 990 is 10 s
    // old and does not, though its flag says true.
    const std::pair<std::optional<json>, HardwareAccess> cases[] = {
        {std::nullopt, HardwareAccess::noDaemon},
        {json{{"status", "ok"}, {"schema_version", "quillmar_hardware_profile.v2"}, {"hardware_reachable", false}},
         HardwareAccess::noHardware},
        {json{{"status", "ok"}, {"schema_version", "quillmar_hardware_profile.v2"}, {"hardware_reachable", true}},
         HardwareAccess::present},
        {json{{"status", "ok"}}, HardwareAccess::present},  // an older daemon says nothing of it
        {json{{"status", "error"}, {"code", "ERR_HARDWARE_UNAVAILABLE"}}, HardwareAccess::present},
        {json{{"status", "ok"}, {"hardware_reachable", "no"}}, HardwareAccess::present},
        // A last answer a moment ago counts; one from before the daemon's last few passes does
        // not, whatever the flag says of it meanwhile.
        {json{{"status", "ok"}, {"hardware_reachable", true}, {"hardware_answered_at", 998.0}},
         HardwareAccess::present},
        {json{{"status", "ok"}, {"hardware_reachable", true}, {"hardware_answered_at", 990.0}},
         HardwareAccess::noHardware},
    };
    for (const auto& [reply, expected] : cases) {
        EXPECT_EQ(OnboardingGateModel::hardwareAccessFromProfileReply(reply, now), expected)
            << (reply ? reply->dump() : "no reply");
    }
}

TEST_F(OnboardingGateModelTest, OpeningTheSettingsSchedulesTenRefreshesAndAgainReplacesThem) {
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    // Only the trust is missing, so the gate stays in the permissions step until the grant is
    // seen.
    helperReady_ = true;
    auto model = gate();
    model->appeared();
    settle();
    model->openAccessibilitySettings();
    EXPECT_EQ(settingsOpened_, 1);
    EXPECT_EQ(model->scheduledRefreshCount(), 10u);
    // Time passes so that the second opening meets a partly used schedule. If the rest of the
    // first were kept, the count would rise above ten.
    wait(std::chrono::milliseconds(1000));
    model->openAccessibilitySettings();
    EXPECT_EQ(model->scheduledRefreshCount(), 10u) << "not twenty";
    // The grant comes without an activation and has to be noticed within half a second of the
    // second opening.
    trusted_ = true;
    wait(std::chrono::milliseconds(500));
    EXPECT_EQ(model->phase(), Phase::complete);
    // Whether the refreshes ran out or were dropped on completion, none may be left by now.
    wait(std::chrono::seconds(31));
    EXPECT_EQ(model->scheduledRefreshCount(), 0u);
}

TEST_F(OnboardingGateModelTest, InstallingRunsOnceAndReportsItsOutcome) {
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    auto model = gate();
    model->appeared();
    settle();
    EXPECT_EQ(model->batteryHelperStatusText(), "Battery helper install is required.");
    EXPECT_EQ(model->batteryHelperStatusColor(), Color::orange);

    // The second call comes before the work queue has run. The installing state is set by the
    // first call at once, so the second starts nothing and installs_ ends at 1.
    model->installBatteryHelper();
    model->installBatteryHelper();
    EXPECT_TRUE(model->isInstallingBatteryHelper());
    EXPECT_EQ(model->batteryHelperStatusText(), "Installing battery helper...");
    settle();
    EXPECT_EQ(installs_, 1);
    EXPECT_FALSE(model->isInstallingBatteryHelper());
    EXPECT_EQ(model->batteryHelperStatusText(), "Battery helper install complete.");
    EXPECT_EQ(model->batteryHelperStatusColor(), Color::green);
    EXPECT_EQ(model->phase(), Phase::permissions) << "Accessibility is still missing";
}

TEST_F(OnboardingGateModelTest, ACancelledPromptShowsTheReasonInRedAndAllowsAnotherTry) {
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    // The failure carries no detail, so the line below the sentence is the gate's own wording for
    // this kind of error.
    installFailure_ = Failure{InstallerError::commandFailed, {}};
    auto model = gate();
    model->appeared();
    settle();
    model->installBatteryHelper();
    settle();
    EXPECT_EQ(model->batteryHelperStatusText(),
              "The battery helper was not installed: administrator approval was cancelled or the installer stopped."
              "\nadministrator approval was cancelled or failed");
    EXPECT_EQ(model->batteryHelperStatusColor(), Color::red);
    EXPECT_FALSE(model->isInstallingBatteryHelper());

    // A failed attempt that still left the helper ready: the failure text, in green.
    helperReady_ = true;
    // The fake returns its failure before it would touch helperReady_, so the color here follows
    // the readiness and not the outcome of the attempt. The count of two shows that a failure does
    // not block the next try.
    model->installBatteryHelper();
    settle();
    EXPECT_EQ(model->batteryHelperStatusColor(), Color::green);
    EXPECT_EQ(installs_, 2);
}

// A failed install reads in the interface's language, each failure its own sentence, with the
// installer's own words (the system's, in English) on a line below, never inside the sentence.
TEST_F(OnboardingGateModelTest, AFailedInstallSaysWhatFailedInTheUsersLanguageWithTheDetailBelow) {
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    // Declared outside the loop because the closures hold it by reference and have to find it
    // alive as long as a gate may ask.
    std::string language = "ko";
    struct Case {
        Failure failure;
        std::string ko;
        std::string detail;
    };
    // The first case brings a detail, which has to appear word for word. The other two bring none
    // and get a fixed English line for their kind of error, while the sentence above it stays
    // Korean.
    const Case cases[] = {
        {{InstallerError::commandFailed, "pkexec: Error executing command as another user: Not authorized"},
         "배터리 helper를 설치하지 못했습니다. 관리자 승인이 취소되었거나 설치가 중단되었습니다.",
         "pkexec: Error executing command as another user: Not authorized"},
        {{InstallerError::missingBundledTools, {}},
         "배터리 helper를 설치하지 못했습니다. Quillmar에 포함된 도구가 없습니다. Quillmar을 다시 설치하세요.",
         "bundled battery helper was not found"},
        {{InstallerError::installVerificationFailed, {}},
         "설치된 배터리 helper 파일을 확인하지 못해 사용하지 않습니다.",
         "installed helper files could not be verified"},
    };
    for (const auto& c : cases) {
        // A gate in Korean.
        OnboardingGateModel::Environment environment{
            main_,
            work_,
            defaults_,
            [&language] { return language; },
            {},
            {},
            {},
            {},
            [] { return false; },
            [] { return false; },
            [failure = c.failure]() -> std::optional<Failure> { return failure; }};
        // Four callbacks are empty, and calling an empty std::function throws, so this install
        // also has to get through without them. The gate is never told that it appeared:
        // installing does not depend on it.
        OnboardingGateModel model(std::move(environment));
        model.installBatteryHelper();
        settle();
        EXPECT_EQ(model.batteryHelperStatusText(), c.ko + "\n" + c.detail);
        EXPECT_EQ(model.batteryHelperStatusColor(), Color::red);
    }
}

// The refresh shows that it is looking until its probe answers, also when it has to wait for
// a probe already under way.
TEST_F(OnboardingGateModelTest, ARefreshShowsItIsCheckingUntilItsProbeAnswers) {
    // The queues are not run after appeared(), so its probe is still open when the refresh comes
    // and the refresh has to wait its turn.
    auto model = gate();
    model->appeared();
    EXPECT_FALSE(model->isRefreshing()) << "the gate's own probe is no refresh of the user's";
    const int before = changes_;
    model->refreshRuntimeReadiness();
    EXPECT_TRUE(model->isRefreshing());
    EXPECT_GT(changes_, before) << "the screen is told at once";
    // A single round on purpose: it finishes the first probe and delivers its answer, but leaves
    // the refresh's own probe waiting. settle() would run both and hide the state in between.
    work_.runUntilIdle();
    main_.runUntilIdle();
    EXPECT_TRUE(model->isRefreshing()) << "the probe that ran was asked for before the refresh";
    settle();
    EXPECT_FALSE(model->isRefreshing());
    // One probe for the appearance and one for the refresh. The refresh is not answered by the
    // probe that began before it.
    EXPECT_EQ(probes_, 2);
}

// The polls and activations are routine looks, which the installer may answer from before; only
// the user's refresh asks it to look afresh, also when it has to wait for a probe under way.
TEST_F(OnboardingGateModelTest, OnlyTheUsersRefreshAsksForAFreshProbe) {
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    trusted_ = true;
    auto model = gate();
    model->appeared();
    settle();
    ASSERT_EQ(model->phase(), Phase::permissions);
    // The helper is missing, so the gate stays in the permissions step and its poll goes on
    // through all these intervals.
    wait(OnboardingGateModel::kPollInterval * 25);
    model->applicationDidBecomeActive();
    settle();
    EXPECT_EQ(askedLooks_, 0);

    // The activation starts a routine probe and the refresh arrives while it is under way. The
    // wish for a fresh look has to be kept for the probe that follows, or the count would stay at
    // 0.
    model->applicationDidBecomeActive();
    model->refreshRuntimeReadiness();
    settle();
    EXPECT_EQ(askedLooks_, 1);
    helperReady_ = true;
    // No probe is under way this time, so the refresh gets its fresh look directly, and that look
    // finds the helper ready.
    model->refreshRuntimeReadiness();
    settle();
    EXPECT_EQ(askedLooks_, 2);
    EXPECT_EQ(model->phase(), Phase::complete);
}

// On the kernel's machine the step tells what holds the limit there: the battery's threshold,
// which leaves nothing to do; or none, which sets the step aside for the whole run, so no look
// is spent on it while the app is shown.
TEST_F(OnboardingGateModelTest, OnTheKernelsMachineTheStepSaysWhatHoldsTheLimit) {
    // Set before the gates are built, since gate() copies the flag into the environment.
    kernelMachine_ = true;
    trusted_ = true;
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    helperReady_ = true;
    auto withThreshold = gate();
    withThreshold->appeared();
    settle();
    EXPECT_EQ(withThreshold->phase(), Phase::complete);
    EXPECT_EQ(withThreshold->batteryHelperStatusText(), "Ready: the battery has a charge threshold");
    EXPECT_EQ(withThreshold->batteryHelperStatusColor(), Color::green);
    // Ends the first gate before the flags change. Both would share the queues and counters, and
    // its looks or timers would mix with those of the second.
    withThreshold.reset();

    helperReady_ = false;
    hardware_ = HardwareAccess::noChargeThreshold;
    defaults_.remove(OnboardingGateModel::kLanguageCompletedKey);
    auto without = gate();
    without->appeared();
    settle();
    without->completeLanguage();
    // Being ready is not enough the first time through: the step stays until finishPermissions().
    ASSERT_EQ(without->phase(), Phase::permissions) << "the user first reads why";
    EXPECT_FALSE(without->batteryHelperRequired());
    EXPECT_TRUE(without->permissionsReady());
    EXPECT_EQ(without->batteryHelperStatusText(), "Not needed: no battery charge threshold here");
    EXPECT_EQ(without->batteryHelperStatusColor(), Color::grey);
    without->finishPermissions();
    settle();
    ASSERT_EQ(without->phase(), Phase::complete);
    // A missing daemon or controller is looked for again after each kSetAsidePollInterval. A
    // missing threshold is not, so three intervals add no look and leave no timer.
    const int looks = hardwareLooks_;
    wait(OnboardingGateModel::kSetAsidePollInterval * 3);
    EXPECT_EQ(hardwareLooks_, looks);
    EXPECT_EQ(main_.pendingCount(), 0u);
}

// Three requests are made before either queue runs: one from appeared() and two refreshes.
TEST_F(OnboardingGateModelTest, ProbesNeverRunOnTheMainQueueAndNeverOverlap) {
    auto model = gate();
    model->appeared();
    model->refreshRuntimeReadiness();
    model->refreshRuntimeReadiness();
    // Running the main queue alone must not probe, which shows that the question waits on the work
    // queue.
    main_.runUntilIdle();
    EXPECT_EQ(probes_, 0);
    // The work queue runs until it is idle and still probes once: the next probe starts only after
    // the first answer has been taken on the main queue.
    work_.runUntilIdle();
    EXPECT_EQ(probes_, 1);
    settle();
    EXPECT_EQ(probes_, 2) << "the two later requests share the probe after the first";
}

}  // namespace
}  // namespace quillmar::shell
