// The settings page's rules without a display: the preferences it owns, launch at login, the
// usage-activity consent, the support mail, the version line and the removal card.
#include <gtest/gtest.h>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Settings/SettingsPageModel.h"
#include "tests/Quillmar/Settings/SettingsPageFixture.h"

namespace quillmar::testing {
namespace {

using settings::SettingsPageModel;

// The literal must stay valid JSON, because the parse result is dereferenced without a check. Its
// texts mix %s markers with doubled percent signs, so the tests see both filling in and
// unescaping, and the subject holds an ampersand that a mail link has to encode.
l10n::LanguagePack pack() {
    return *l10n::LanguagePack::parse(R"json({"strings": {
        "settings.startup.install_required": {"en": "Only at %s (100%% sure)", "ko": "%s에서만"},
        "settings.support.contact.subject": {"en": "Help & more"},
        "settings.support.contact.body": {"en": "App %s on %s, 50%% done"}
    }})json");
}

class SettingsPageModelTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so localizer_ and language_ exist before
    // world_ takes them.
    SettingsPageModelTest() : localizer_(pack()), world_(localizer_, language_) {}

    // The model is built on first use, which lets a test arrange the fakes before the model reads
    // them. Later calls return the same model.
    SettingsPageModel& page() {
        if (!page_) page_ = std::make_unique<SettingsPageModel>(world_.environment());
        return *page_;
    }

    l10n::Localizer localizer_;
    base::Published<std::string> language_{"en"};
    SettingsPageWorld world_;
    // Declared last and so destroyed first: the model goes before the world whose environment it
    // was built from.
    std::unique_ptr<SettingsPageModel> page_;
};

TEST_F(SettingsPageModelTest, AFreshInstallationShowsTheDefaults) {
    EXPECT_EQ(page().appTheme(), "system");
    EXPECT_FALSE(page().autoStart());
    EXPECT_FALSE(page().activityTelemetryEnabled());
    EXPECT_EQ(page().language(), "en");
    EXPECT_EQ(page().launchAtLoginMessage(), std::nullopt);
    EXPECT_TRUE(page().launchAtLoginSwitchEnabled());
    EXPECT_EQ(page().supportStatusKey(), std::nullopt);
    EXPECT_EQ(page().removalCard().subtitleKey, "settings.removal.subtitle");
    EXPECT_EQ(SettingsPageModel::supportedLanguages().front().code, "en");
    EXPECT_EQ(SettingsPageModel::supportedLanguages().back().label, "한국어");
}

TEST_F(SettingsPageModelTest, LanguageAndThemeChoicesAreStoredAndShownAtOnce) {
    int redraws = 0;
    // One redraw is expected in all, so a report of the current revision on subscribing, or a
    // choice that bumped the revision twice, would show up in the count.
    auto subscription = page().revision().subscribe([&](const std::uint64_t&) { ++redraws; });
    page().selectLanguage("ko");
    EXPECT_EQ(language_.value(), "ko");
    EXPECT_EQ(redraws, 1);
    page().selectLanguage("ko");
    EXPECT_EQ(language_.value(), "ko");

    page().setAppTheme("dark");
    EXPECT_EQ(world_.defaults.string("appTheme"), "dark");
    EXPECT_EQ(page().appTheme(), "dark");
    page().setAppTheme("system");
    EXPECT_EQ(world_.appliedThemes, (std::vector<std::string>{"dark", "system"}));
}

TEST_F(SettingsPageModelTest, LaunchAtLoginChangesOffTheMainQueueOneAtATime) {
    // This writes the stored language alone. The page's published language_ stays "en", so the two
    // sources can be told apart in the recorded call.
    world_.defaults.setString("selectedLanguage", "ko");
    page().setAutoStart(true);
    EXPECT_TRUE(page().updatingAutoStart());
    EXPECT_FALSE(page().launchAtLoginSwitchEnabled());
    page().setAutoStart(false);  // ignored while the first runs
    world_.settle();
    // One call proves that the second request was dropped and not queued. Had it been queued,
    // settle() would have run it too and left launch at login off.
    ASSERT_EQ(world_.launchAtLogin.calls.size(), 1u);
    EXPECT_TRUE(world_.launchAtLogin.calls[0].enabled);
    EXPECT_EQ(world_.launchAtLogin.calls[0].lang, "ko") << "the stored language, not the page's";
    EXPECT_TRUE(page().autoStart());
    EXPECT_FALSE(page().updatingAutoStart());

    // A failure leaves the stored choice and shows why; a later success clears it.
    world_.launchAtLogin.failure = "could not";
    page().setAutoStart(false);
    world_.settle();
    EXPECT_TRUE(page().autoStart());
    EXPECT_EQ(page().launchAtLoginMessage(), "could not");
    world_.launchAtLogin.failure.reset();
    page().setAutoStart(false);
    // The queues have not run yet, so the message goes as soon as a new change is asked for,
    // before its result is known.
    EXPECT_EQ(page().launchAtLoginMessage(), std::nullopt);
    world_.settle();
    EXPECT_FALSE(page().autoStart());
}

TEST_F(SettingsPageModelTest, AnAppOutsideTheCanonicalPlaceCannotLaunchAtLogin) {
    world_.launchAtLogin.canonical = false;
    EXPECT_FALSE(page().launchAtLoginSwitchEnabled());
    EXPECT_EQ(page().launchAtLoginMessage(), "Only at /Applications/Quillmar.app (100% sure)");
    // Neither a settle nor a new page follows, so the message is worked out from the stored
    // language at each read. language_ is still "en" here.
    world_.defaults.setString("selectedLanguage", "ko");
    EXPECT_EQ(page().launchAtLoginMessage(), "/Applications/Quillmar.app에서만");
}

TEST_F(SettingsPageModelTest, ConsentChangesSwitchTelemetryOncePerChange) {
    page();
    EXPECT_TRUE(world_.collectionSwitches.empty()) << "showing the page switches nothing";
    page().setActivityTelemetryEnabled(true);
    EXPECT_EQ(world_.defaults.boolean("privacy.activityTelemetryEnabled"), true);
    // Asking for the value already set is no change: three calls leave two entries, true and then
    // false.
    page().setActivityTelemetryEnabled(true);
    page().setActivityTelemetryEnabled(false);
    EXPECT_EQ(world_.collectionSwitches, (std::vector<bool>{true, false}));
}

TEST_F(SettingsPageModelTest, TheSupportMailCarriesTheVersionsAndCannotGrowFields) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // Markers are filled from left to right, first with the app version and then with the system.
    // A body with a single %s therefore gets the version, and one without markers passes through.
    const Case cases[] = {
        {"plain 10%% text", "plain 10% text"},
        {"app %s only", "app v1 · build 2 only"},
        {"app %s on %s", "app v1 · build 2 on macOS 14"},
        {"no markers", "no markers"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsPageModel::supportMailBody(c.body, "v1 · build 2", "macOS 14"), c.expected) << c.body;

    // A raw ampersand would end the body and start a cc field. Encoded, "a=b", the line break and
    // "&cc=x@y" become a%3Db%0A%26cc%3Dx%40y and stay inside the body.
    EXPECT_EQ(SettingsPageModel::supportMailURL("Help & more", "a=b\n&cc=x@y"),
              "mailto:support@quillmar.example?subject=Help%20%26%20more&body=a%3Db%0A%26cc%3Dx%40y");

    page().openSupportEmail();
    ASSERT_EQ(world_.desktop.opened.size(), 1u);
    EXPECT_EQ(world_.desktop.opened[0],
              SettingsPageModel::supportMailURL("Help & more", "App v2.0.0 \u00B7 build 6 on macOS 14.5.0, 50% done"));
    EXPECT_EQ(page().supportStatusKey(), "settings.support.status.opened");
    EXPECT_EQ(world_.desktop.pasteboard, std::nullopt);

    // When no mail app opens, the address goes to the pasteboard so that the user can still write.
    // The check before this shows that a successful opening leaves the pasteboard alone.
    world_.desktop.opens = false;
    page().openSupportEmail();
    EXPECT_EQ(world_.desktop.pasteboard, "support@quillmar.example");
    EXPECT_EQ(page().supportStatusKey(), "settings.support.status.failed");
}

TEST_F(SettingsPageModelTest, TheVersionLineMarksMissingKeys) {
    using Keys = SettingsPageModel::AppVersionKeys;
    EXPECT_EQ(SettingsPageModel::appVersionText(Keys{std::string("2.0.0"), std::string("6")}), "v2.0.0 \u00B7 build 6");
    // Version and build are marked separately, so one missing key does not hide the other.
    EXPECT_EQ(SettingsPageModel::appVersionText(Keys{std::string("2.0.0"), std::nullopt}), "v2.0.0 \u00B7 build -");
    EXPECT_EQ(SettingsPageModel::appVersionText(Keys{}), "v- \u00B7 build -");
}

TEST_F(SettingsPageModelTest, TheRemovalCardOpensTheRecoveryAppOnce) {
    world_.recovery.installed = false;
    page().openRemovalRecovery();
    EXPECT_EQ(page().removalCard().subtitleKey, "settings.removal.missing");
    EXPECT_EQ(world_.recovery.opens, 0);

    world_.recovery.installed = true;
    page().openRemovalRecovery();
    EXPECT_EQ(page().removalCard().subtitleKey, "settings.removal.opening");
    EXPECT_TRUE(page().removalCard().isBusy);
    EXPECT_FALSE(page().removalCard().allowsBusyAction);
    // A second press while the first opening is unanswered must not launch the app again, so the
    // count stays at 1.
    page().openRemovalRecovery();
    EXPECT_EQ(world_.recovery.opens, 1);
    world_.recovery.complete(true);
    world_.settle();
    EXPECT_EQ(page().removalCard().subtitleKey, "settings.removal.opened");
    EXPECT_FALSE(page().removalCard().isBusy);

    // Once an opening has ended, the card takes a press again, and the new answer replaces the
    // text of the old one.
    page().openRemovalRecovery();
    world_.recovery.complete(false);
    world_.settle();
    EXPECT_EQ(page().removalCard().subtitleKey, "settings.removal.failed");
}

TEST_F(SettingsPageModelTest, ShowingThePageStartsTheProfileOnlyWhenNothingEverStartedIt) {
    page().pageAppeared();
    world_.settle();
    EXPECT_EQ(world_.profileFetches, 1);
    EXPECT_EQ(world_.daemon.stateReads, 1) << "the installation state is read each time";
    // The second showing leaves the profile count at 1 but raises the state reads to 2: the
    // profile is started once, while the daemon may have moved on between showings.
    page().pageAppeared();
    world_.settle();
    EXPECT_EQ(world_.profileFetches, 1);
    EXPECT_EQ(world_.daemon.stateReads, 2);
}

}  // namespace
}  // namespace quillmar::testing
