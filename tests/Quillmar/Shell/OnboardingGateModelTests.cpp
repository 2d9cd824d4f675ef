#include "Quillmar/Shell/OnboardingGateModel.h"

#include <gtest/gtest.h>

#include "platform/core/ManualQueue.h"

namespace quillmar::shell {
namespace {

using Phase = QuillmarOnboardingPhase;
using Color = OnboardingGateModel::StatusColor;
using Failure = BatteryHelperOnboardingInstaller::Failure;
using InstallerError = BatteryHelperOnboardingInstaller::InstallerError;

class OnboardingGateModelTest : public ::testing::Test {
public:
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
                                                         ++probes_;
                                                         return trusted_;
                                                     },
                                                     [this] { return helperReady_; },
                                                     [this]() -> std::optional<Failure> {
                                                         ++installs_;
                                                         if (installFailure_) return installFailure_;
                                                         helperReady_ = true;
                                                         return std::nullopt;
                                                     }};
        auto model = std::make_unique<OnboardingGateModel>(std::move(environment));
        model->setOnChange([this] { ++changes_; });
        return model;
    }

    // Runs the work the queues hold now, without moving the clock.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            work_.runUntilIdle();
            main_.runUntilIdle();
        }
    }
    void wait(std::chrono::milliseconds span) {
        main_.advance(span);
        settle();
    }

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
};

TEST_F(OnboardingGateModelTest, TheFirstPhaseFollowsTheStoredLanguageStepAndReadiness) {
    struct Case {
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
        defaults_.remove(OnboardingGateModel::kLanguageCompletedKey);
        if (c.languageDone) defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, *c.languageDone);
        trusted_ = c.trusted;
        helperReady_ = c.helper;
        auto model = gate();
        model->appeared();
        settle();
        EXPECT_EQ(model->phase(), c.expected);
        EXPECT_EQ(managerTrusted_, c.trusted);
    }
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

    model->completeLanguage();
    EXPECT_EQ(defaults_.boolean(OnboardingGateModel::kLanguageCompletedKey), true);
    EXPECT_EQ(model->phase(), Phase::permissions);

    model->finishPermissions();
    settle();
    EXPECT_EQ(model->phase(), Phase::permissions);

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
    trusted_ = false;
    const int before = probes_;
    wait(OnboardingGateModel::kPollInterval * 3);
    EXPECT_EQ(probes_, before) << "the poll rests while the app is shown";
    EXPECT_EQ(model->phase(), Phase::complete);
    model->applicationDidBecomeActive();
    settle();
    EXPECT_EQ(model->phase(), Phase::permissions);
}

TEST_F(OnboardingGateModelTest, OpeningTheSettingsSchedulesTenRefreshesAndAgainReplacesThem) {
    defaults_.setBoolean(OnboardingGateModel::kLanguageCompletedKey, true);
    helperReady_ = true;
    auto model = gate();
    model->appeared();
    settle();
    model->openAccessibilitySettings();
    EXPECT_EQ(settingsOpened_, 1);
    EXPECT_EQ(model->scheduledRefreshCount(), 10u);
    wait(std::chrono::milliseconds(1000));
    model->openAccessibilitySettings();
    EXPECT_EQ(model->scheduledRefreshCount(), 10u) << "not twenty";
    trusted_ = true;
    wait(std::chrono::milliseconds(500));
    EXPECT_EQ(model->phase(), Phase::complete);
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
    installFailure_ = Failure{InstallerError::commandFailed, {}};
    auto model = gate();
    model->appeared();
    settle();
    model->installBatteryHelper();
    settle();
    EXPECT_EQ(model->batteryHelperStatusText(), "Install failed: administrator approval was cancelled or failed");
    EXPECT_EQ(model->batteryHelperStatusColor(), Color::red);
    EXPECT_FALSE(model->isInstallingBatteryHelper());

    // A failed attempt that still left the helper ready: the failure text, in green.
    helperReady_ = true;
    model->installBatteryHelper();
    settle();
    EXPECT_EQ(model->batteryHelperStatusColor(), Color::green);
    EXPECT_EQ(installs_, 2);
}

TEST_F(OnboardingGateModelTest, ProbesNeverRunOnTheMainQueueAndNeverOverlap) {
    auto model = gate();
    model->appeared();
    model->refreshRuntimeReadiness();
    model->refreshRuntimeReadiness();
    main_.runUntilIdle();
    EXPECT_EQ(probes_, 0);
    work_.runUntilIdle();
    EXPECT_EQ(probes_, 1);
    settle();
    EXPECT_EQ(probes_, 2) << "the two later requests share the probe after the first";
}

}  // namespace
}  // namespace quillmar::shell
