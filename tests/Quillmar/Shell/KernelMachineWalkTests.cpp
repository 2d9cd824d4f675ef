// A user of a Linux machine whose fans and battery are the kernel's (a fake sysfs tree below a
// private root) goes through onboarding with the mouse and reaches the dashboard, the fan curve
// and the charge limit. The battery step is judged by the app's own readers over that tree, as
// the app builds them, and nothing the app looks at along the way starts a process: no sudo,
// no tool. The pages talk to the fake daemon of the other window walks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Quillmar/Dashboard/DashboardPage.h"
#include "Quillmar/FanCurve/FanChoiceCard.h"
#include "Quillmar/FanCurve/FanCurvePage.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Power/PowerContractPanel.h"
#include "Quillmar/Power/PowerPage.h"
#include "Quillmar/Power/ProtectionSliderCard.h"
#include "Quillmar/Shell/AppMachine.h"
#include "Quillmar/Shell/AppModules.h"
#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/QuillmarOnboardingGate.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/Power/PowerStateReplies.h"
#include "tests/Quillmar/Shell/AppWindowFixture.h"
#include "tests/Quillmar/Shell/FakeAppServices.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/GuiThreadGuard.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using Access = shell::OnboardingGateModel::HardwareAccess;
using Installer = shell::BatteryHelperOnboardingInstaller;

class KernelMachineWalk : public AppWindowTest {
protected:
    // The app's readers over the tree laid so far, as the app builds them, their processes
    // recorded; and the battery step as the app sets it up for this host.
    void buildMachine() {
        auto recording = std::make_unique<RecordingProcessRunner>();
        runner = recording.get();
        machine = std::make_unique<shell::AppMachine>(platform::HostRoot(root.path()), std::move(recording));
        installer = std::make_unique<Installer>(machine->batteryHelperEnvironment(platform::HostRoot(root.path())));
    }

    // The window behind the onboarding gate, wired as the app's composition wires it: the
    // desktop trusts the app, and the daemon answers with its hardware.
    void openWindow() {
        shell::QuillmarOnboardingGate::Environment onboarding{
            .model = {
                .mainQueue = world.mainQueue,
                .workQueue = onboardingQueue,
                .defaults = world.defaults,
                .language = [this] { return world.preferences.selectedLanguage.value(); },
                .setAccessibilityTrusted = {},
                .refreshAutomationStatus = {},
                .checkDaemonAvailability = {},
                .openAccessibilitySettings = {},
                .accessibilityTrusted = [] { return true; },
                .batteryHelperReady = [this] { return installer->isReady(); },
                .installBatteryHelper = [this] { return installer->install(); },
                .hardwareAccess = [this] { return installer->offered() ? Access::present : Access::noChargeThreshold; },
                .batteryHelperReadyAsked = [this] { return installer->isReady(Installer::Look::asked); },
                .kernelMachine = machine->hardware.kernelSMC(),
            },
            .selectLanguage = [this](const std::string& code) { world.preferences.selectedLanguage.set(code); },
            .hostIsMac = false,
        };
        window = world.showWindow(pages, nullptr, std::move(onboarding));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    shell::QuillmarOnboardingGate& gate() { return *window->rootView()->onboardingGate(); }

    uikit::LookButton* button(const char* name) {
        uikit::LookButton* found = nullptr;
        processEventsUntil([&] {
            found = window->findChild<uikit::LookButton*>(name);
            return found != nullptr && found->isVisible();
        });
        return found;
    }

    void click(const char* name) {
        auto* target = button(name);
        ASSERT_NE(target, nullptr) << name;
        ASSERT_TRUE(target->isEnabled()) << name;
        QTest::mouseClick(target, Qt::LeftButton);
    }

    // The gate has opened on the app's pages, at the dashboard.
    void expectTheDashboard() {
        ASSERT_TRUE(processEventsUntil([&] { return gate().content() && gate().shown() == gate().content(); }));
        ASSERT_NE(window->rootView()->mainSplitView(), nullptr);
        EXPECT_TRUE(processEventsUntil([&] { return view().currentPageId() == "dashboard"; }));
        EXPECT_NE(dynamic_cast<dashboard::DashboardPage*>(view().currentPage()), nullptr);
    }

    // The fan page takes the user's curve: its manual card is chosen and the daemon takes it.
    void takeTheFanCurve() {
        choose("fancurve");
        auto* page = dynamic_cast<fanpage::FanCurvePage*>(view().currentPage());
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(page->modeCards().at(1)->markButton(), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return world.fanDaemon.inFlight(); }));
        world.fanDaemon.accept();
        EXPECT_TRUE(processEventsUntil([&] { return !page->model().isApplying(); }));
        EXPECT_FALSE(world.fanDaemon.sent.empty());
    }

    std::vector<std::string> shownTexts(const QWidget& root) {
        std::vector<std::string> texts;
        for (const auto* label : root.findChildren<uikit::KitLabel*>())
            if (label->isVisibleTo(&root)) texts.push_back(label->text().toStdString());
        return texts;
    }

    TempDir root;
    FakeSysfs sysfs{root / "sys"};
    RecordingProcessRunner* runner = nullptr;
    std::unique_ptr<shell::AppMachine> machine;
    std::unique_ptr<Installer> installer;
    platform::SerialQueue onboardingQueue{"com.quillmar.test.onboarding"};
};

// A Mac running Linux: applesmc's two fans and a battery with its charge thresholds. The battery
// step holds at once, so the language step's Next opens the app.
TEST_F(KernelMachineWalk, WithFansAndAChargeThresholdTheUserGetsInAndSetsTheCurveAndTheLimit) {
    sysfs.addApplesmc(2);
    sysfs.addBattery("BAT0", 80, 70);
    buildMachine();
    ASSERT_TRUE(machine->hardware.kernelChargeLimit());
    openWindow();

    click("onboarding-language-ko");
    EXPECT_TRUE(processEventsUntil([&] { return world.preferences.selectedLanguage.value() == "ko"; }));
    click("onboarding-next");
    expectTheDashboard();
    takeTheFanCurve();

    choose("power");
    auto* page = dynamic_cast<power::PowerPage*>(view().currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(processEventsUntil([&] {
        return world.powerDaemon.outstandingStateReads() > 0 && world.powerDaemon.outstandingAlertReads() > 0;
    }));
    while (world.powerDaemon.outstandingStateReads() > 0) world.powerDaemon.answerStateRead(limitOnReply());
    while (world.powerDaemon.outstandingAlertReads() > 0) world.powerDaemon.answerAlertRead(std::nullopt);
    auto* slider = page->panel()->chargeLimitCard()->slider();
    slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(slider, Qt::Key_Left);
    ASSERT_TRUE(processEventsUntil([&] { return !world.powerDaemon.batterySends.empty(); }));
    EXPECT_EQ(world.powerDaemon.batterySends.back().configuration.limit, 70);

    EXPECT_EQ(runner->count(), 0u) << "the app started " << runner->requests().front().executable;
}

// A desktop board: a hwmon pwm fan and no battery. The battery step says there is nothing to
// limit here, offers nothing to install, and the user starts the app from it.
TEST_F(KernelMachineWalk, WithoutAChargeThresholdTheStepSaysSoAndTheUserStartsTheApp) {
    sysfs.addPwmFan("hwmon3", 5200);
    buildMachine();
    ASSERT_TRUE(machine->hardware.kernelSMC());
    ASSERT_FALSE(machine->hardware.kernelChargeLimit());
    openWindow();

    click("onboarding-next");
    ASSERT_TRUE(processEventsUntil([&] { return window->findChild<QWidget*>("onboarding-permissions-page"); }));
    for (int pass = 0; pass < 12; ++pass) QApplication::processEvents();
    auto* row = window->findChild<QWidget*>("onboarding-battery-row");
    ASSERT_NE(row, nullptr);
    const auto texts = shownTexts(*row);
    for (const char* key : {"onboarding.battery_helper.status_no_charge_threshold",
                            "onboarding.battery_helper.subtitle_no_charge_threshold"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), localizer.tr(key, "en")), texts.end()) << key;
    }
    EXPECT_EQ(window->findChild<uikit::LookButton*>("onboarding-install-helper"), nullptr) << "nothing to install";
    for (const auto& text : shownTexts(*window)) EXPECT_EQ(text.find("macOS"), std::string::npos) << text;
    saveScreenshot(*window, "onboarding-walk", "kernel-desktop", uikit::Appearance::light, "en");

    click("onboarding-start");
    expectTheDashboard();
    takeTheFanCurve();

    EXPECT_EQ(runner->count(), 0u) << "the app started " << runner->requests().front().executable;
}

}  // namespace
}  // namespace quillmar::testing
