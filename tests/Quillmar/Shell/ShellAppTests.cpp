// The delegate driving the real desktop side offscreen, with the daemon faked: what shows at
// start with and without "--background-status-only", the alerts and the progress panel.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/Shell/AppDelegate.h"
#include "Quillmar/Shell/AppLaunchOptions.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/ProgressPanel.h"
#include "Quillmar/Shell/QtApplicationShell.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/ReopenChannel.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/Shell/StatusItem.h"
#include "platform/core/DefaultsStore.h"
#include "tests/Quillmar/Shell/ShellFakes.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using shell::AppDelegate;
using shell::ApplicationShell;
using shell::QtApplicationShell;

// Searches by object name among all top-level widgets instead of asking the shell, so it also
// answers when no window has been created. Being a plain function without captures, it can be
// passed directly as a condition to wait for.
bool mainWindowOnScreen() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "quillmar-main" && widget->isVisible()) return true;
    }
    return false;
}

class ShellAppTest : public ::testing::Test {
protected:
    // Brings the app to its running phase on the faked environment, replacing the previous
    // delegate if there was one. A failed ASSERT here leaves only this function, not the test that
    // called it.
    void start(AppDelegate::LaunchOptions launch) {
        auto environment = plainDelegateEnvironment(main, lock, conflicts, daemon, runtime, keepAwake, keyboard, shell,
                                                    console.console());
        environment.launch = launch;
        delegate = std::make_unique<AppDelegate>(std::move(environment));
        // The shell must know its delegate before the launch begins, because the launch already
        // makes the shell install and show things.
        shell.setDelegate(delegate.get());
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(processEventsUntil([&] { return delegate->phase() == AppDelegate::Phase::running; }));
        // Events can still be posted when the running phase is reached. One more pass delivers
        // them, which matters most to a test expecting that no window appears.
        QApplication::processEvents();
    }

    // The delegate is the last member and so is destroyed first, while the shell still exists.
    // Detaching it here keeps the shell from holding a pointer to a destroyed object.
    void TearDown() override { shell.setDelegate(nullptr); }

    // Declared first so that the folder outlives the lock and the socket that are placed in it.
    TempDir folder;
    qtsupport::QtMainQueue main;
    platform::InMemoryDefaultsStore defaults;
    // The kit starts in English; a test that needs another language sets it in the defaults.
    KitTestEnvironment kit{l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en"};
    l10n::Localizer& localizer = kit.localizer;
    // The shell's own behaviour: every page its placeholder. The pages' views are tested in
    // their own suites, and this build's would reach the running app's composition.
    shell::PageCatalogue pages;
    // Both the lock and the reopen socket live in the temporary folder, so a copy of the app
    // running on the same machine is not disturbed.
    shell::InstanceLock lock{folder.path() / "run/production-instance.lock"};
    // Read through a callback, not copied into the shell, so a test can change it after the
    // fixture is built, as long as it does so before start().
    bool statusArea = true;
    int departures = 0;
    // The shell is the real one; what would reach beyond the window is replaced. Ejecting only
    // adds to a counter and renaming only records the item, so a test sees that the request
    // arrived without anything being done to a disk or a file.
    QtApplicationShell shell{{
        .channel = shell::QuillmarAppChannel::production,
        .root = platform::HostRoot(folder.path()),
        .defaults = defaults,
        .localizer = localizer,
        .kit = [this]() -> const uikit::KitEnvironment& { return kit.environment; },
        .pages = pages,
        .reopenSocket = folder.path() / "run/production-instance.reopen",
        .statusAreaAvailable = [this] { return statusArea; },
        .onboarding = {},
        .ejectAll = [this] { ++departures; },
        .renameItem = [this](const std::string& item) { renameRequests.push_back(item); },
    }};
    std::vector<std::string> renameRequests;
    controlcore::CapturedConsole console;
    FakeUserNotificationCenter notifications;
    shell::RuntimeConflictReporter conflicts{notifications, main, console.console()};
    FakeRuntimeDaemon daemon{main};
    FakeSavedSettingsRuntime runtime{main};
    FakeKeepAwake keepAwake;
    FakeKeyboard keyboard;
    // Built in start() and not with the fixture, because launch options differ between tests and
    // one test starts the app twice.
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(ShellAppTest, BackgroundStatusOnlyStartsWithoutTheWindow) {
    start({.backgroundStatusOnly = true});
    ASSERT_NE(shell.statusItem(), nullptr);
    EXPECT_TRUE(shell.statusItem()->isInstalled());
    // The saved settings are applied even though no window is shown.
    EXPECT_EQ(runtime.starts, 1);
    // The window has not been created at all, which is stronger than being hidden.
    EXPECT_EQ(shell.dashboardWindow(), nullptr);
    EXPECT_FALSE(mainWindowOnScreen());

    // The status item brings it up when asked.
    shell.statusItem()->statusItemClicked(QSystemTrayIcon::Trigger, Qt::NoModifier);
    EXPECT_TRUE(mainWindowOnScreen());
}

TEST_F(ShellAppTest, ANormalStartShowsTheWindowAndASecondLaunchBringsItBack) {
    start({});
    ASSERT_TRUE(processEventsUntil(mainWindowOnScreen));
    // Without animation the window is gone when the call returns, so the next line can check it
    // without running events.
    shell.hideDashboardWindow(false);
    EXPECT_FALSE(mainWindowOnScreen());

    // What a second launch of this copy does, before it quits.
    shell::ReopenChannel::knock(folder.path() / "run/production-instance.reopen");
    EXPECT_TRUE(processEventsUntil(mainWindowOnScreen));
}

// The file manager's action starts the app a second time with one item: the running copy is
// handed the item, byte for byte, and asked to rename it; an oversized request is dropped.
TEST_F(ShellAppTest, ASecondLaunchHandsTheItemToRenameToTheRunningCopy) {
    start({});
    ASSERT_TRUE(processEventsUntil(mainWindowOnScreen));
    const auto socket = folder.path() / "run/production-instance.reopen";
    // Quotes, a line break and $(x) are all legal in a file name. The break would cut the name
    // short if the request were split at every line, and the rest would change if it passed
    // through a shell.
    const std::string item = "/home/u/report \"final\"\n$(x).txt";
    shell::ReopenChannel::knock(socket, shell::AppLaunchOptions{.renameItem = item}.reopenRequest());
    ASSERT_TRUE(processEventsUntil([&] { return !renameRequests.empty(); }));
    EXPECT_EQ(renameRequests, std::vector<std::string>{item});

    // The text before the filler is 8 bytes: "rename", a line break and a slash. The request is
    // therefore 8 bytes over the limit, while its start looks like a valid one.
    shell::ReopenChannel::knock(socket, "rename\n/" + std::string(shell::ReopenChannel::kMaximumRequestBytes, 'a'));
    // A plain knock after it is still served: the window comes back, and nothing more was asked.
    shell.hideDashboardWindow(false);
    // That nothing happened cannot be waited for, so a later knock with a visible effect is used:
    // once the window is back, the list of renames is checked again.
    shell::ReopenChannel::knock(socket);
    EXPECT_TRUE(processEventsUntil(mainWindowOnScreen));
    QApplication::processEvents();
    EXPECT_EQ(renameRequests, std::vector<std::string>{item});
}

// The sidebar's eject button of the window the app shows starts safe departure, once a click.
TEST_F(ShellAppTest, TheSidebarsEjectButtonStartsTheDeparture) {
    start({});
    ASSERT_TRUE(processEventsUntil(mainWindowOnScreen));
    // Goes through the widgets of the window on screen, not a sidebar made for the test, so the
    // connection from button to shell is covered as well.
    auto* eject = shell.dashboardWindow()->rootView()->mainSplitView()->sidebar()->footerButton(
        shell::SidebarFooterButton::Action::ejectAll);
    ASSERT_NE(eject, nullptr);
    ASSERT_TRUE(eject->isVisibleTo(shell.dashboardWindow()));
    EXPECT_TRUE(eject->isEnabled());
    // Showing the window must not start a departure by itself; only the click may.
    EXPECT_EQ(departures, 0);
    QTest::mouseClick(eject, Qt::LeftButton);
    EXPECT_EQ(departures, 1);
}

// The two ways a user closes the main window.
void closeWithTheButton(QWidget* window) {
    // Sends the same close event to the window as its title bar button does.
    window->close();
}
void closeWithTheQuitShortcut(QWidget* window) {
    // Triggers the action that carries Ctrl+Q instead of sending the key, because Qt delivers
    // shortcuts only to an active window and offscreen that is not certain. If no action has the
    // shortcut nothing happens, and the caller's wait fails.
    for (QAction* action : window->actions())
        if (action->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) action->trigger();
}

// With a status item, closing the window or its quit shortcut only hides it: the app goes on in
// the status item, whose menu quits it.
TEST_F(ShellAppTest, WithAStatusItemClosingTheWindowHidesIt) {
    start({});
    for (auto close : {closeWithTheButton, closeWithTheQuitShortcut}) {
        // The pass before left the window hidden, so it is shown again before the second way of
        // closing is tried.
        shell.showDashboardWindow();
        ASSERT_TRUE(processEventsUntil(mainWindowOnScreen));
        close(shell.dashboardWindow());
        EXPECT_TRUE(processEventsUntil([] { return !mainWindowOnScreen(); }));
        EXPECT_EQ(delegate->phase(), AppDelegate::Phase::running);
    }
    // Hiding must not hand the hardware back, so neither way of closing may have asked for a
    // reset.
    EXPECT_TRUE(runtime.resetReasons.empty());
}

// Without a status item the window is the only way to the app: closing it quits, handing the
// hardware back to the system's defaults first.
TEST_F(ShellAppTest, WithoutAStatusItemClosingTheWindowQuits) {
    // Has to be set before start(), since the status item is installed during the launch.
    statusArea = false;
    for (auto close : {closeWithTheButton, closeWithTheQuitShortcut}) {
        // Cleared so that the count of one further down applies to this pass alone.
        runtime.resetReasons.clear();
        start({});
        ASSERT_TRUE(processEventsUntil(mainWindowOnScreen));
        // Either outcome is accepted: no status item object at all, or one that was not installed.
        ASSERT_FALSE(shell.statusItem() && shell.statusItem()->isInstalled());
        close(shell.dashboardWindow());
        EXPECT_TRUE(processEventsUntil([&] { return delegate->phase() == AppDelegate::Phase::terminated; }));
        EXPECT_EQ(runtime.resetReasons.size(), 1u);
        // The next pass replaces the delegate and thereby destroys this one, so the shell must let
        // go of it first.
        shell.setDelegate(nullptr);
    }
}

TEST_F(ShellAppTest, ServiceAlertShowsThePacksTextsAsPlainText) {
    // The stored choice wins over the English the kit was loaded with, which is why the text is
    // expected in Korean. No delegate is started: the alert needs the shell alone.
    defaults.setString("selectedLanguage", "ko");
    std::optional<ApplicationShell::ServiceAlertChoice> choice;
    shell.presentServiceUnavailableAlert([&](ApplicationShell::ServiceAlertChoice chosen) { choice = chosen; });
    QMessageBox* box = shell.currentAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Quillmar 서비스가 응답하지 않습니다");
    // Qt's default is to guess the format, and text that looks like markup would then be rendered
    // as such. The label below is checked separately because it has a format of its own.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // This is the object name Qt itself gives the label; QMessageBox offers no accessor for it.
    auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->isModal());
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return choice.has_value(); }));
    EXPECT_EQ(choice, ApplicationShell::ServiceAlertChoice::close);
}

TEST_F(ShellAppTest, QuitGuardAlertOffersAWayOut) {
    std::optional<ApplicationShell::QuitGuardChoice> choice;
    const auto ask = [&] {
        // Cleared before each question, or the second wait would be satisfied at once by the first
        // answer.
        choice.reset();
        shell.presentQuitGuardAlert(ApplicationShell::QuitGuardAlert::vanillaResetFailed,
                                    [&](ApplicationShell::QuitGuardChoice chosen) { choice = chosen; });
        return shell.currentAlert();
    };
    QMessageBox* box = ask();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "기본 상태 복귀를 확인하지 못했습니다");
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return choice.has_value(); }));
    EXPECT_EQ(choice, ApplicationShell::QuitGuardChoice::keepRunning) << "Escape keeps the app running";

    box = ask();
    QPushButton* quitAnyway = nullptr;
    // The buttons are told apart by their English caption, so a change to that text in the
    // language pack has to be made here too.
    for (auto* button : box->findChildren<QPushButton*>())
        if (button->text() == "Quit Anyway") quitAnyway = button;
    ASSERT_NE(quitAnyway, nullptr);
    QTest::mouseClick(quitAnyway, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return choice.has_value(); }));
    EXPECT_EQ(choice, ApplicationShell::QuitGuardChoice::quitAnyway);
}

TEST_F(ShellAppTest, AWithdrawnQuitGuardAlertClosesUnanswered) {
    bool answered = false;
    shell.presentQuitGuardAlert(ApplicationShell::QuitGuardAlert::keyboardRestoreFailed,
                                [&](ApplicationShell::QuitGuardChoice) { answered = true; });
    // A QPointer turns null when its object is destroyed, so the test can tell a deleted alert
    // from one that is only hidden.
    QPointer<QMessageBox> box = shell.currentAlert();
    ASSERT_NE(box, nullptr);
    // Waits until the alert is really on screen, so that the withdrawal closes an open question
    // and not one still about to appear.
    ASSERT_TRUE(processEventsUntil([&] { return box->isVisible(); }));
    shell.withdrawQuitGuardAlert();
    ASSERT_TRUE(processEventsUntil([&] { return box.isNull(); })) << "closed and gone";
    // The completion is not called on withdrawal, so whoever withdraws a question must not wait
    // for its answer.
    EXPECT_FALSE(answered);
    shell.withdrawQuitGuardAlert();  // nothing left to withdraw
}

TEST_F(ShellAppTest, ALongCallShowsProgressOnlyWhenItTakesLong) {
    shell.beginLongCall(ApplicationShell::LongCall::vanillaReset);
    // No events run between the two calls, so the delayed panel gets no chance to appear and is
    // not even created.
    shell.endLongCall(ApplicationShell::LongCall::vanillaReset);
    EXPECT_EQ(shell.progressPanel(), nullptr) << "a quick answer shows nothing";

    shell.beginLongCall(ApplicationShell::LongCall::vanillaReset);
    // The panel is created late, so the pointer is tested before its visibility on each try.
    ASSERT_TRUE(processEventsUntil([&] { return shell.progressPanel() && shell.progressPanel()->isVisible(); }));
    EXPECT_EQ(shell.progressPanel()->message(), "Returning fans and charging to the system defaults…");
    EXPECT_EQ(shell.progressPanel()->accessibleName(), shell.progressPanel()->message());
    shell.endLongCall(ApplicationShell::LongCall::vanillaReset);
    // The panel must be hidden when the call returns; no events are run in between.
    EXPECT_FALSE(shell.progressPanel()->isVisible());
}

}  // namespace
}  // namespace quillmar::testing
