// The settings page installing an update on the real daemon: the page is drawn on an X server
// of the test's own (Xvfb), its update card pressed with the X pointer. Behind it are the app's
// update client (talking to a local HTTPS server that offers a signed release) and the
// installation flow on the real daemon under the launchd stand-in on the simulated hardware.
// The card shows the download's progress, the daemon's installation, and its end; afterwards
// the new release is installed and its daemon runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <cstdlib>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/Settings/QtRecoveryAppLauncher.h"
#include "Quillmar/Settings/ServiceUpdatePreparation.h"
#include "Quillmar/Settings/SettingsActionCard.h"
#include "Quillmar/Settings/SettingsCardHeader.h"
#include "Quillmar/Settings/SettingsPage.h"
#include "Quillmar/Settings/SettingsPrimaryButton.h"
#include "Quillmar/Settings/SettingsProgressBar.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/Update/UpdateInstallationState.h"
#include "tests/Quillmar/Settings/SettingsPageFixture.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/Update/UpdateEndToEndFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::testing {
namespace {

using namespace updatee2e;
using qtsupport::QtMainQueue;

// Set by main: the X server the application shows its windows on, when there is one.
bool onXvfb = false;

// Runs the event loop until `condition` holds or `limit` passes.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    // Pumps Qt events between checks, for at most 50 ms at a time. The page and mainQueue_ do
    // their work on this thread's event loop, so a wait that merely slept would hold back the very
    // change it waits for.
    return eventually(
        condition, [] { QApplication::processEvents(QEventLoop::AllEvents, 50); }, limit);
}

class SettingsPageEndToEnd : public UpdateEndToEndFixture {
protected:
    // The check stands before the base set-up, so nothing of the base fixture is started without
    // an X server. The fatal failure makes GoogleTest skip the test body but still call TearDown,
    // where resetting the null pointers does nothing.
    void SetUp() override {
        ASSERT_TRUE(onXvfb) << "Xvfb is not installed (scripts/bootstrap installs it)";
        UpdateEndToEndFixture::SetUp();
    }
    void TearDown() override {
        // Reverse of the order in showPage: the page uses the preparation and the preparation uses
        // the service, so each user goes before what it uses.
        page_.reset();
        preparation_.reset();
        updateService_.reset();
        UpdateEndToEndFixture::TearDown();
    }

    // Builds the page from the service upwards and returns once its window is exposed. A failed
    // ASSERT_TRUE leaves only this function, so the caller has to test HasFatalFailure before
    // going on.
    void showPage() {
        updateService_ = makeService();
        preparation_ = std::make_unique<settings::ServiceUpdatePreparation>(*updateService_);
        page_ = std::make_unique<settings::SettingsPage>(settings::SettingsPage::Environment{
            .model = {
                .mainQueue = mainQueue_,
                .workQueue = workQueue_,
                .defaults = defaults_,
                .selectedLanguage = kit_.language,
                .capabilities = capabilities_,
                .localizer = kit_.localizer,
                .launchAtLogin = launchAtLogin_,
                .desktop = desktop_,
                .setActivityCollectionEnabled = [](bool) {},
                .applyAppTheme = [](const std::string&) {},
                .appVersion = [this] { return installed_.keys(); },
                .operatingSystemVersion = [] { return std::string("macOS 14.5.0"); },
                .update =
                    {
                        .mainQueue = mainQueue_,
                        .preparation = *preparation_,
                        .installed = installed_,
                        .startupUpdate = startupUpdate_,
                        .follower = followerEnvironment(mainQueue_),
                        .recovery = recovery_,
                    },
            },
            .kit = kit_.environment,
        });
        page_->resize(900, 900);
        page_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        // Everything the card shows, as it showed it.
        shown_ = page_->model().update().revision().subscribe([this](const std::uint64_t&) { recordCard(); });
    }

    // Runs at each revision of the card's model. A key is added just when it differs from the last
    // one, so checking, checking, installing is kept as checking, installing, while a later return
    // to checking would be added again and fail the comparison in the test.
    void recordCard() {
        const auto card = page_->model().update().card();
        if (seenKeys_.empty() || seenKeys_.back() != card.subtitleKey) seenKeys_.push_back(card.subtitleKey);
        // The largest value is kept because the bar may be hidden or reset once the download ends.
        // A hidden bar, or one without a fraction, is passed over.
        auto* bar = page_->updateCard()->progressBar();
        if (bar->isVisible() && bar->fraction())
            largestProgressShown_ = std::max(largestProgressShown_, *bar->fraction());
    }
    std::string subtitleKey() { return page_->model().update().card().subtitleKey; }
    void saveScreenshot(const std::string& state) {
        const auto folder = build_ / "screenshots";
        fs::create_directories(folder);
        const auto file = folder / ("settings-page-e2e-" + state + "-light-en.png");
        EXPECT_TRUE(page_->grab().save(QString::fromStdString(file.string()), "PNG")) << file;
    }

    // Declared ahead of capabilities_ and startupUpdate_, whose initializers take it: members are
    // constructed in declaration order and destroyed in reverse.
    QtMainQueue mainQueue_;
    KitTestEnvironment kit_{l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))};
    platform::SerialQueue workQueue_{"settings-work"};
    platform::SerialQueue profileQueue_{"settings-profile"};
    controlcore::HardwareCapabilityStore capabilities_{mainQueue_, profileQueue_,
                                                       [this] { return client_->getHardwareProfile(); }};
    FakeLaunchAtLogin launchAtLogin_{defaults_};
    FakeSettingsDesktop desktop_;
    // Resolving the bundle path against temp_ makes the launcher look inside the test's own
    // directory instead of under the machine's root.
    settings::QtRecoveryAppLauncher recovery_{
        platform::HostRoot(temp_.path()).resolve(settings::QtRecoveryAppLauncher::kBundleMacPath)};
    settings::QuillmarStartupUpdateController startupUpdate_{mainQueue_};
    std::unique_ptr<QuillmarUpdateService> updateService_;
    std::unique_ptr<settings::ServiceUpdatePreparation> preparation_;
    std::unique_ptr<settings::SettingsPage> page_;
    base::Subscription shown_;
    std::vector<std::string> seenKeys_;
    double largestProgressShown_ = 0;
};

// The waits alternate between the two sides: the card's subtitle up to started, then the daemon's
// state up to postinstall_verified, then the card again. The transaction ID in between comes from
// the daemon's state, and acknowledgeAndComplete needs it.
TEST_F(SettingsPageEndToEnd, TheUpdateCardInstallsASignedReleaseWithItsProgressShown) {
    publish(makePackage());
    showPage();
    if (HasFatalFailure()) return;
    // Shown: the page asked the daemon for the hardware profile and the installation state.
    ASSERT_TRUE(processEventsUntil([&] { return capabilities_.isLoaded.value(); }, 60s));
    EXPECT_EQ(subtitleKey(), "settings.update.subtitle");

    QTest::mouseClick(page_->updateCard()->button(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return subtitleKey() == "settings.update.started"; }, 180s)) << subtitleKey();
    EXPECT_DOUBLE_EQ(largestProgressShown_, 1.0) << "the download's progress was shown to its end";
    // An idle revision may have been recorded before the click, so that key is dropped and the
    // comparison covers what the click set off.
    std::erase(seenKeys_, "settings.update.subtitle");
    EXPECT_EQ(seenKeys_, (std::vector<std::string>{"settings.update.checking", "settings.update.installing",
                                                   "settings.update.started"}));
    // Started is not the end: the spinner has to turn until the card reaches completed, where it
    // is checked to be gone.
    EXPECT_TRUE(page_->updateCard()->button()->showsSpinner());
    ASSERT_TRUE(processEventsUntil([&] { return daemonState() == "postinstall_verified"; }, 180s)) << daemonState();
    const auto state = client_->getUpdateInstallationState();
    ASSERT_TRUE(state.has_value());
    const auto transaction = settings::UpdateInstallationState::transactionID(*state);
    ASSERT_TRUE(transaction.has_value());
    saveScreenshot("installing");

    acknowledgeAndComplete(*transaction);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(processEventsUntil([&] { return subtitleKey() == "settings.update.completed"; }, 60s)) << subtitleKey();
    EXPECT_EQ(page_->updateCard()->header()->subtitleLabel()->text().toStdString(),
              kit_.environment.tr("settings.update.completed"));
    EXPECT_FALSE(page_->updateCard()->button()->showsSpinner());
    EXPECT_FALSE(startupUpdate_.isUpdating().value());

    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(installed_.installedAppVersion(), (settings::InstalledAppVersion{kVersion, kNewBuild}));
    EXPECT_TRUE(eventually([&] { return runningDaemonProgram() == path(Locations::kCanonicalDaemon); }, 90s))
        << runningDaemonProgram();
}

}  // namespace
}  // namespace quillmar::testing

int main(int argc, char** argv) {
    using quillmar::testing::XvfbServer;
    const char* buildDir = std::getenv("QUILLMAR_BUILD_DIR");
    const std::filesystem::path log = std::filesystem::path(buildDir ? buildDir : ".") / "settings-e2e-xvfb.log";
    // Declared before the application so that it outlives it: locals are destroyed in reverse
    // order, and the windows need their X server until the application has gone.
    std::unique_ptr<XvfbServer> server;
    if (XvfbServer::installed()) server = std::make_unique<XvfbServer>(log);
    // False both when Xvfb is not installed and when it gave no display. The offscreen platform
    // then still lets the application start, and a test of the fixture fails in SetUp with its
    // message.
    quillmar::testing::onXvfb = server && !server->display().empty();
    if (quillmar::testing::onXvfb) {
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Qt reads DISPLAY and QT_QPA_PLATFORM while the application is constructed, so both must be
    // set by now.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
