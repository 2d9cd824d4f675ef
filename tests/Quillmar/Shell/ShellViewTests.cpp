// The main window's content, the status item and the window, drawn offscreen: the sidebar's
// order in English and Korean, the page placeholders, the router, keyboard paths, light and
// dark, and the screenshots under build/screenshots. Run at 100 % and at 200 %.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "Quillmar/Base/Published.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/OnboardingGateModel.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/PagePlaceholder.h"
#include "Quillmar/Shell/QtUpdateHandoverPresenter.h"
#include "Quillmar/Shell/QuillmarOnboardingGate.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/Shell/StatusItem.h"
#include "Quillmar/Shell/UpdateHandover.h"
#include "Quillmar/Shell/WindowPlacement.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using shell::MainSplitView;
using shell::PagePlaceholder;
using shell::QuillmarAppChannel;
using shell::SidebarButton;
using Action = shell::SidebarFooterButton::Action;
using uikit::Appearance;

// The texts come from the resource folder named by the build, so the titles expected below are
// checked against the language files themselves and not against a copy made for the tests.
l10n::LanguagePack shippedPack() {
    return l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR));
}

std::vector<QString> titlesOf(const std::vector<SidebarButton*>& buttons) {
    std::vector<QString> titles;
    for (const auto* button : buttons) titles.push_back(button->text());
    return titles;
}

// The ids do not depend on the language, so comparing them beside the titles tells a wrong order
// from a wrong translation.
std::vector<std::string> idsOf(const std::vector<SidebarButton*>& buttons) {
    std::vector<std::string> ids;
    for (const auto* button : buttons) ids.push_back(button->itemId());
    return ids;
}

// Holds what a split view borrows: the kit, the page catalogue and the close button's language.
// The views are locals of the tests, so they are destroyed before the members that their callbacks
// reach through `this`.
class ShellViewTest : public ::testing::Test {
protected:
    // The palette belongs to the application and outlives a test, so each test starts by putting
    // it back to light.
    void SetUp() override { setAppearance(Appearance::light); }

    // Events are processed at once so that widgets already open have received the palette change
    // before a test looks at them.
    static void setAppearance(Appearance appearance) {
        QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
        QApplication::processEvents();
    }

    // The view is given a fixed size and shown, and its events are run before it is returned, so
    // layout has happened when a test measures clipping or clicks on a row. The close button's
    // language is a callback, so a later change of the member reaches a view that already exists.
    std::unique_ptr<MainSplitView> makeSplitView(shell::QuillmarSidebar::Actions actions = {}) {
        auto view = std::make_unique<MainSplitView>(MainSplitView::Environment{
            .kit = kit.environment,
            .pages = pages,
            .channel = QuillmarAppChannel::production,
            .closeLanguage = [this] { return closeLanguage; },
            .sidebarActions = std::move(actions),
        });
        view->resize(1100, 720);
        view->show();
        QApplication::processEvents();
        return view;
    }

    // Gives null when the current page is not a placeholder, which is the case once a test has put
    // a page of its own into the catalogue.
    PagePlaceholder* placeholder(const MainSplitView& view) {
        return qobject_cast<PagePlaceholder*>(view.currentPage());
    }

    KitTestEnvironment kit{shippedPack(), "en"};
    // The shell's own behaviour: every page its placeholder. The pages' views are tested in
    // their own suites, and this build's would reach the running app's composition.
    shell::PageCatalogue pages;
    // Kept apart from the kit's language because the Close button asks for its language through
    // its own callback. A test that switches language has to set both.
    std::string closeLanguage = "en";
};

TEST_F(ShellViewTest, SidebarShowsThePagesInOrderInEnglishAndKorean) {
    struct Case {
        std::string lang;
        std::vector<QString> groups;
        std::vector<QString> pages;
        std::vector<QString> footer;
    };
    const std::vector<Case> cases = {
        {"en",
         {"Hardware Control", "Convenience"},
         {"Dashboard", "Fan Curve", "Power · Battery", "System Control", "Keyboard · Mouse", "Display · Audio",
          "Disks · System", "Finder · Apps"},
         {"Eject All", "Settings", "Close"}},
        {"ko",
         {"하드웨어 제어", "편의 기능"},
         {"대시보드", "팬 커브", "전력 · 배터리", "시스템 통제", "키보드 · 마우스", "디스플레이 · 오디오",
          "디스크 · 시스템", "Finder · 앱"},
         {"모든 마운트 해제", "설정", "닫기"}},
    };
    auto view = makeSplitView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // Set ahead of the kit's language, since that change makes the view rewrite its texts and
        // a callback read during it must already give the new value.
        closeLanguage = c.lang;
        kit.language.set(c.lang);  // the view follows the language as it changes
        const auto* sidebar = view->sidebar();
        EXPECT_EQ(sidebar->groupTitles(), c.groups);
        EXPECT_EQ(titlesOf(sidebar->pageButtons()), c.pages);
        // The same ids are expected in both rounds: switching language renames the rows but must
        // neither reorder nor replace them.
        EXPECT_EQ(idsOf(sidebar->pageButtons()),
                  (std::vector<std::string>{"dashboard", "fancurve", "power", "sleep", "utility-input",
                                            "utility-display-audio", "utility-disks", "utility-apps"}));
        std::vector<QString> footer;
        for (const auto action : {Action::ejectAll, Action::settings, Action::closeWindow})
            footer.push_back(sidebar->footerButton(action)->text());
        EXPECT_EQ(footer, c.footer);
        EXPECT_EQ(sidebar->productName(), "Quillmar");
        for (const auto* button : sidebar->pageButtons()) {
            EXPECT_EQ(button->accessibleName(), button->text()) << "every row is named as it reads";
            EXPECT_FALSE(button->isTitleElided()) << button->text().toStdString();
        }
        // The dashboard is the page on show, so its title must have followed the language too, and
        // it equals the first row's title.
        EXPECT_EQ(placeholder(*view)->title(), c.pages.front());
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(clippedTexts(*view).empty()) << clippedTexts(*view).front();
    }
}

TEST_F(ShellViewTest, APageButtonShowsItsPageAndOnlyItIsHighlighted) {
    auto view = makeSplitView();
    const auto& buttons = view->sidebar()->pageButtons();
    EXPECT_EQ(view->currentPageId(), "dashboard");
    EXPECT_TRUE(buttons[0]->isSelected());

    // Row 1 is the fan curve. The click has to travel from the sidebar through the router to the
    // page area, so both the page and the highlight are checked afterwards.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(view->currentPageId(), "fancurve");
    ASSERT_NE(placeholder(*view), nullptr);
    EXPECT_EQ(placeholder(*view)->title(), "Fan Curve");
    // The catalogue is empty, so the router can reach a page that has no view of its own; the
    // placeholder then carries the page's title above this sentence.
    EXPECT_EQ(placeholder(*view)->message(), "This feature is not in this build.");
    for (std::size_t index = 0; index < buttons.size(); ++index) EXPECT_EQ(buttons[index]->isSelected(), index == 1);

    // Settings sits in the footer, outside the list of rows. Choosing it must light the footer
    // button and also clear the row that was lit before, so that one place at most looks current.
    QTest::mouseClick(view->sidebar()->footerButton(Action::settings), Qt::LeftButton);
    EXPECT_EQ(view->currentPageId(), "settings");
    EXPECT_TRUE(view->sidebar()->footerButton(Action::settings)->isSelected());
    EXPECT_EQ(placeholder(*view)->title(), "Settings");
    for (const auto* button : buttons) EXPECT_FALSE(button->isSelected());
}

TEST_F(ShellViewTest, AnUpdateAcceptedAtStartUpShowsTheSettingsPage) {
    // Declared ahead of the views that receive its address, so it is still there when they are
    // destroyed.
    base::Published<bool> requested{false};
    auto view = std::make_unique<MainSplitView>(MainSplitView::Environment{
        .kit = kit.environment,
        .pages = pages,
        .closeLanguage = [this] { return closeLanguage; },
        .sidebarActions = {},
        .installationRequested = &requested,
    });
    EXPECT_EQ(view->currentPageId(), "dashboard");
    // The page is checked with no events run in between, so the view has to react to the change
    // directly.
    requested.set(true);
    EXPECT_EQ(view->currentPageId(), "settings");
    // Moving to another page first makes the next step tell something: the fall back to false must
    // leave the user on "power" instead of returning to settings or the dashboard.
    view->navigateIfAllowed("power");
    requested.set(false);
    EXPECT_EQ(view->currentPageId(), "power");

    // A request made before the window existed shows the page at once.
    requested.set(true);
    // This view is built while the value is already true, so no change will arrive to wake it. It
    // has to look at the current value as it is constructed.
    auto later = std::make_unique<MainSplitView>(MainSplitView::Environment{
        .kit = kit.environment,
        .pages = pages,
        .closeLanguage = [this] { return closeLanguage; },
        .sidebarActions = {},
        .installationRequested = &requested,
    });
    EXPECT_EQ(later->currentPageId(), "settings");
}

TEST_F(ShellViewTest, KeyboardReachesAndChoosesEveryRow) {
    auto view = makeSplitView();
    const auto& buttons = view->sidebar()->pageButtons();
    buttons[0]->setFocus(Qt::TabFocusReason);
    // Tab goes to whichever widget holds the focus, so this checks the focus chain itself: from
    // the first row it must lead to the second.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), buttons[1]);
    QTest::keyClick(buttons[1], Qt::Key_Return);
    EXPECT_EQ(view->currentPageId(), "fancurve");
    QTest::keyClick(buttons[1], Qt::Key_Tab);
    // Return chose the row above and Space chooses this one, since both keys have to work. The key
    // is sent to the row directly, so it is the answer to Space that is tested here, not the
    // focus.
    QTest::keyClick(buttons[2], Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(view->currentPageId(), "power");
    // The policy is a set of flags, so the Tab bit is masked out and compared; a row may accept
    // other kinds of focus as well.
    for (auto* button : buttons) EXPECT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
}

TEST_F(ShellViewTest, NavigationRequestsGoThroughTheRouter) {
    auto view = makeSplitView();
    view->navigateIfAllowed("convenience");
    EXPECT_EQ(view->currentPageId(), "utility-input");
    // "convenience" is an alias, and the fifth row, index 4, is utility-input. The highlight must
    // go by the page reached and not by the name that was asked for.
    EXPECT_TRUE(view->sidebar()->pageButtons()[4]->isSelected());
    // A QPointer turns null when its widget is destroyed, which lets the test see later that the
    // old page has really gone.
    QPointer<QWidget> inputPage = view->currentPage();

    // The same workbench categories under another route make a fresh page.
    view->navigateIfAllowed("utility-workbench");
    EXPECT_EQ(view->currentPageId(), "utility-workbench");
    EXPECT_NE(view->currentPage(), inputPage.data());
    // utility-workbench has no row of its own, so none may be lit, although it shows the same
    // categories as the fifth row.
    for (const auto* button : view->sidebar()->pageButtons()) EXPECT_FALSE(button->isSelected());
    QApplication::processEvents();
    // Running events does not by itself guarantee that widgets given to deleteLater are deleted at
    // this level of the loop. Sending the deferred deletes explicitly makes the next check
    // certain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(inputPage.isNull()) << "the page left behind is gone";

    view->navigateIfAllowed("Settings");
    EXPECT_EQ(view->currentPageId(), "dashboard");
}

TEST_F(ShellViewTest, APageCanNavigateFromInsideItsOwnHandler) {
    // A page that sends the user elsewhere from one of its buttons is replaced while its own
    // click is still being handled.
    pages.add("dashboard", [](const shell::PageContext& context) -> QWidget* {
        auto* page = new SidebarButton("go");
        page->setTitle("Go to fans");
        // The navigate function is copied into the handler because the context is only lent to the
        // builder by reference. Naming the page as the receiver ends the connection together with
        // the page.
        QObject::connect(page, &SidebarButton::clicked, page, [navigate = context.navigate] { navigate("fancurve"); });
        return page;
    });
    // The page is registered before the view is made, because the dashboard is the page a new view
    // shows at once.
    auto view = makeSplitView();
    auto* go = qobject_cast<SidebarButton*>(view->currentPage());
    ASSERT_NE(go, nullptr);
    // Were the old page deleted inside navigate, the rest of this click would run in a destroyed
    // button. The test therefore passes only if the page outlives its own handler.
    QTest::mouseClick(go, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(view->currentPageId(), "fancurve");
}

TEST_F(ShellViewTest, FooterButtonsActOrStayDimmedWithoutTheirFeature) {
    int closes = 0;
    // An empty function is how a missing feature is announced: the footer keeps the eject button
    // but disables it, while the close button, which has a function, calls it once per click.
    auto view = makeSplitView({.ejectAll = {}, .closeWindow = [&] { ++closes; }});
    auto* eject = view->sidebar()->footerButton(Action::ejectAll);
    EXPECT_FALSE(eject->isEnabled()) << "the storage tools are not in this build";
    QTest::mouseClick(view->sidebar()->footerButton(Action::closeWindow), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

TEST_F(ShellViewTest, ScreenshotsOfTheMainWindowContent) {
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        setAppearance(appearance);
        for (const std::string lang : {"en", "ko"}) {
            closeLanguage = lang;
            kit.language.set(lang);
            // A new view is made for each pair of appearance and language, so nothing drawn
            // earlier carries over. Two appearances, two languages and three pages give twelve
            // pictures.
            auto view = makeSplitView();
            for (const std::string page : {"dashboard", "fancurve", "utility-input"}) {
                view->router().select(page);
                QApplication::processEvents();
                EXPECT_TRUE(clippedTexts(*view).empty()) << page << " " << lang;
                saveScreenshot(*view, "shell-main", page, appearance, lang);
            }
        }
    }
    // The palette is shared by the whole process, and fixtures such as StatusItemTest do not reset
    // it, so it is put back here.
    setAppearance(Appearance::light);
}

// The callbacks just count, so a test can tell exactly which request a click or a menu entry made
// and how often it did.
class StatusItemTest : public ::testing::Test {
protected:
    // The language is read through a callback, which lets a test change it under a status item
    // that has already been built.
    shell::StatusItem::Environment environment(QuillmarAppChannel channel = QuillmarAppChannel::production) {
        return {.channel = channel,
                .localizer = kit.localizer,
                .language = [this] { return language; },
                .toggleWindow = [this] { ++toggles; },
                .showWindow = [this] { ++shows; },
                .hideWindow = [this] { ++hides; },
                .quit = [this] { ++quits; }};
    }

    KitTestEnvironment kit{shippedPack(), "en"};
    std::string language = "en";
    int toggles = 0;
    int shows = 0;
    int hides = 0;
    int quits = 0;
};

TEST_F(StatusItemTest, InstalledWhereTheDesktopHasAStatusArea) {
    shell::StatusItem item(environment());
    // The argument says whether the desktop has a status area. Without one the item refuses and
    // stays uninstalled, and the same object can still be installed later, as the following lines
    // do.
    EXPECT_FALSE(item.installStatusItem(false));
    EXPECT_FALSE(item.isInstalled());
    ASSERT_TRUE(item.installStatusItem(true));
    ASSERT_NE(item.trayIcon(), nullptr);
    EXPECT_EQ(item.trayIcon()->toolTip(), "Quillmar");
    EXPECT_EQ(item.trayIcon()->contextMenu(), item.menu());
    EXPECT_TRUE(item.installStatusItem(true)) << "a second install changes nothing";

    const QPixmap icon = item.trayIcon()->icon().pixmap(QSize(18, 18));
    ASSERT_FALSE(icon.isNull());
    // At 200 % the pixmap holds more real pixels than the 18 by 18 asked for, so the size is
    // compared in device-independent units and the test holds at both scales.
    EXPECT_EQ(icon.deviceIndependentSize().toSize(), QSize(18, 18));
    const QImage image = icon.toImage();
    // A pixmap can have the right size and still be blank, so the middle pixel must not be fully
    // transparent.
    EXPECT_NE(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 0) << "drawn in its own colours";
}

TEST_F(StatusItemTest, MenuInBothLanguagesAndWhatClicksDo) {
    shell::StatusItem item(environment());
    ASSERT_TRUE(item.installStatusItem(true));
    const auto texts = [&] {
        // The menu renews its texts when it is about to show. Sending that signal by hand gives
        // the same refresh without opening a popup.
        emit item.menu()->aboutToShow();
        std::vector<QString> shown;
        for (const QAction* action : item.menu()->actions())
            shown.push_back(action->isSeparator() ? "-" : action->text());
        return shown;
    };
    // The separators take up positions too, so the three actions stand at 0, 2 and 4. Those are
    // the indexes used for triggering them below.
    EXPECT_EQ(texts(), (std::vector<QString>{"Show Quillmar", "-", "Hide Quillmar", "-", "Quit Quillmar"}));
    language = "ko";
    // The status item is not told of the new language. It has to pick it up from the callback on
    // the next aboutToShow.
    EXPECT_EQ(texts(), (std::vector<QString>{"Quillmar 보기", "-", "Quillmar 숨기기", "-", "Quillmar 종료"}));
    EXPECT_EQ(item.menu()->actions()[2]->shortcut(), QKeySequence(Qt::Key_Q));

    item.statusItemClicked(QSystemTrayIcon::Trigger, Qt::NoModifier);
    EXPECT_EQ(toggles, 1);
    item.statusItemClicked(QSystemTrayIcon::Trigger, Qt::ControlModifier);
    // The count stays at 1 after both of these, so neither a Control click nor a context click may
    // reach toggleWindow.
    item.statusItemClicked(QSystemTrayIcon::Context, Qt::NoModifier);
    EXPECT_EQ(toggles, 1) << "a right or Control click opens the menu instead";
    // The two clicks above asked for the menu, so it is closed before its actions are triggered
    // directly.
    item.menu()->close();

    item.menu()->actions()[0]->trigger();
    item.menu()->actions()[2]->trigger();
    item.menu()->actions()[4]->trigger();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(StatusItemTest, DebugCopyNamesItself) {
    shell::StatusItem item(environment(QuillmarAppChannel::debug));
    ASSERT_TRUE(item.installStatusItem(true));
    EXPECT_EQ(item.trayIcon()->toolTip(), "Quillmar Debug");
}

// Adds a real window around the split view of the base fixture and keeps its settings in memory,
// so no frame saved on the machine can influence a test.
class DashboardWindowTest : public ShellViewTest {
protected:
    // The channel goes to the window and to the split view alike, since each takes it from its own
    // environment. A caller who changed just one would get a title and a sidebar that disagree.
    std::unique_ptr<shell::DashboardWindow> makeWindow(QuillmarAppChannel channel = QuillmarAppChannel::production) {
        return std::make_unique<shell::DashboardWindow>(
            shell::DashboardWindow::Environment{.channel = channel,
                                                .defaults = defaults,
                                                .localizer = kit.localizer,
                                                .language = [] { return std::string("en"); }},
            MainSplitView::Environment{.kit = kit.environment,
                                       .pages = pages,
                                       .channel = channel,
                                       .closeLanguage = [] { return std::string("en"); },
                                       .sidebarActions = {}});
    }

    // One store serves every window a test makes, which is how a frame saved earlier is found by
    // the next window.
    platform::InMemoryDefaultsStore defaults;
};

TEST_F(DashboardWindowTest, IsTheMainWindowWithItsTitleAndSize) {
    auto window = makeWindow();
    window->showDashboardWindow();
    EXPECT_EQ(window->objectName(), "quillmar-main");
    EXPECT_EQ(window->windowTitle(), "Quillmar");
    // Nothing has been saved in this store, so this is the size a window opens with by default.
    EXPECT_EQ(window->size(), QSize(1200, 720));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    auto debug = makeWindow(QuillmarAppChannel::debug);
    EXPECT_EQ(debug->windowTitle(), "Quillmar Debug");
}

// The start-up benchmark stops its clock on this signal: it comes once the window's content is
// drawn, although the window itself is covered whole by it and never painted.
TEST_F(DashboardWindowTest, TellsOnceWhenItsFirstFrameHasBeenPainted) {
    auto window = makeWindow();
    // The spies are attached before the window is shown because both signals belong to the first
    // painting and would otherwise be missed.
    QSignalSpy painted(window.get(), &shell::DashboardWindow::firstFramePainted);
    QSignalSpy content(window.get(), &shell::DashboardWindow::contentPainted);
    window->showDashboardWindow();
    processEventsUntil([&] { return painted.count() > 0 && content.count() > 0; });
    EXPECT_EQ(painted.count(), 1);
    EXPECT_EQ(content.count(), 1) << "without a gate the first frame shows the pages";
    // update() asks for a later paint and repaint() paints a child at once. Both give the window a
    // chance to announce itself again, and the counts must not move.
    window->update();
    window->findChild<QWidget*>()->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(painted.count(), 1) << "once";
    EXPECT_EQ(content.count(), 1) << "once";
}

// Work that comes in while the first frame is being painted (the onboarding gate's first answer,
// which builds the pages) goes after the frame's announcement, not before it.
TEST_F(DashboardWindowTest, TellsOfItsFirstFrameAheadOfWorkQueuedWhileItWasPainted) {
    auto window = makeWindow();
    std::vector<std::string> order;
    // Installed after the window's own watch, so it sees the first paint before the window does.
    class QueueOnFirstPaint final : public QObject {
    public:
        QueueOnFirstPaint(QWidget& window, std::vector<std::string>& order) : window_(window), order_(order) {}

    protected:
        // Sits on the application, so events for all kinds of objects pass through it. It picks
        // the first paint of a widget inside this window, checks that the object is a widget
        // before the cast, and returns false throughout so that the paint goes on as usual.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (queued_ || event->type() != QEvent::Paint || !watched->isWidgetType() ||
                static_cast<QWidget*>(watched)->window() != &window_)
                return false;
            // Marked before the work is posted, so later paints, of which one frame can bring
            // several, do not queue it a second time.
            queued_ = true;
            // A queued call runs in a later turn of the event loop, never inside the paint. If the
            // window posted its own announcement after this one, "queued work" would come first in
            // the list.
            QMetaObject::invokeMethod(
                qApp, [&order = order_] { order.push_back("queued work"); }, Qt::QueuedConnection);
            return false;
        }

    private:
        QWidget& window_;
        std::vector<std::string>& order_;
        bool queued_ = false;
    } queueOnFirstPaint(*window, order);
    // Qt calls the filter installed last first, so this one has to go in after the window is made
    // and before it is shown.
    qApp->installEventFilter(&queueOnFirstPaint);
    QObject::connect(window.get(), &shell::DashboardWindow::firstFramePainted,
                     [&order] { order.push_back("first frame"); });
    window->showDashboardWindow();
    ASSERT_TRUE(processEventsUntil([&] { return order.size() >= 2; }));
    qApp->removeEventFilter(&queueOnFirstPaint);
    EXPECT_EQ(order, (std::vector<std::string>{"first frame", "queued work"}));
}

TEST_F(DashboardWindowTest, ASavedFrameOnNoScreenOpensCentred) {
    // Places are taken relative to the real available area, so the test does not depend on the
    // size of the screen it runs on.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    shell::WindowPlacement::saveFrame(defaults, {screen.right() + 4000, 40, 900, 600});
    auto window = makeWindow();
    window->showDashboardWindow();
    EXPECT_TRUE(screen.contains(window->geometry().center())) << "centred on the main screen";
    // The saved 900 by 600 is dropped along with its place: the window comes back at its default
    // size instead of a centred copy of the old frame.
    EXPECT_EQ(window->size(), QSize(1200, 720));

    // This size differs from the default 1200 by 720, so matching geometry can only have come from
    // the store.
    shell::WindowPlacement::saveFrame(defaults, {screen.x() + 30, screen.y() + 40, 1320, 760});
    auto restored = makeWindow();
    restored->showDashboardWindow();
    EXPECT_EQ(restored->geometry(), QRect(screen.x() + 30, screen.y() + 40, 1320, 760));

    // A frame saved smaller than the window may be opens at its place, at the smallest size.
    shell::WindowPlacement::saveFrame(defaults, {screen.x() + 30, screen.y() + 40, 900, 600});
    auto small = makeWindow();
    small->showDashboardWindow();
    // The saved place is kept and just the size is raised to the minimum, so a frame that is too
    // small is corrected and not rejected like one that is on no screen.
    EXPECT_EQ(small->geometry(), QRect(screen.x() + 30, screen.y() + 40, shell::WindowPlacement::kMinimumWidth,
                                       shell::WindowPlacement::kMinimumHeight));
}

TEST_F(DashboardWindowTest, HidingKeepsTheWindowAndItsPageAndSavesTheFrame) {
    auto window = makeWindow();
    window->showDashboardWindow();
    // This pointer is used again after the window was closed and reopened, which works because
    // closing hides the window and leaves its contents alive.
    auto* split = window->rootView()->mainSplitView();
    split->router().select("power");

    window->close();
    EXPECT_FALSE(window->isVisible());
    // The store was empty until now, so the frame must have been written by the closing itself.
    EXPECT_TRUE(shell::WindowPlacement::savedFrame(defaults).has_value());
    window->showDashboardWindow();
    EXPECT_EQ(split->currentPageId(), "power") << "the same window comes back with its page";

    // A shortcut is delivered only to an active window, so the test waits for that before it sends
    // Ctrl+Q.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible()) << "the quit shortcut only hides the window";
}

// The dashboard refreshes only while this says so: the main window shown, not minimised and
// exposed; another window of the app, shown or not, counts for nothing.
TEST_F(DashboardWindowTest, OnScreenOnlyWhileTheMainWindowIsShownAndNotMinimised) {
    // A visible window of the same application with another object name. If every window counted,
    // the first check below would already find one on screen.
    QWidget other;
    other.setObjectName(QStringLiteral("quillmar-other"));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    auto window = makeWindow();
    EXPECT_FALSE(shell::DashboardWindow::isAnyOnScreen()) << "made, never shown";
    window->showDashboardWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(shell::DashboardWindow::isAnyOnScreen());
    window->showMinimized();
    // Minimising takes effect through the window system, so the answer is awaited here and after
    // the next show. Hiding is checked at once.
    EXPECT_TRUE(processEventsUntil([] { return !shell::DashboardWindow::isAnyOnScreen(); })) << "minimised";
    window->showDashboardWindow();
    EXPECT_TRUE(processEventsUntil([] { return shell::DashboardWindow::isAnyOnScreen(); })) << "shown again";
    // False asks for no fade, so the window is gone when the call returns and the next line need
    // not wait.
    window->hideDashboardWindow(false);
    EXPECT_FALSE(shell::DashboardWindow::isAnyOnScreen()) << "hidden";
    // The question is static and asked of no particular window, so it must also give an answer
    // once the last main window has been destroyed.
    window.reset();
    EXPECT_FALSE(shell::DashboardWindow::isAnyOnScreen()) << "gone";
}

TEST_F(DashboardWindowTest, ToggleFadesOutAndIgnoresClicksMeanwhile) {
    auto window = makeWindow();
    window->toggleDashboardWindow();
    EXPECT_TRUE(window->isVisible());
    // Toggling a visible window starts the fade. The window stays visible until the fade ends, so
    // isDashboardTransitioning is what tells this state from simply being shown.
    window->toggleDashboardWindow();
    EXPECT_TRUE(window->isDashboardTransitioning());
    // Were this click taken as a new request, it would turn the fade back or start a second one.
    // The wait below shows that the first fade still runs to its end.
    window->toggleDashboardWindow();
    EXPECT_TRUE(window->isVisible()) << "a click during the fade is ignored";
    ASSERT_TRUE(processEventsUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(window->isDashboardTransitioning());
    // The fade works through the window's opacity, so it has to be put back once the window is
    // hidden; otherwise the next show would bring up a window nobody can see.
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    window->toggleDashboardWindow();
    EXPECT_TRUE(window->isVisible());

    // A show during the fade cancels it.
    window->hideDashboardWindow(true);
    // Unlike a toggle, an outright show is obeyed during the fade: it ends the transition at once
    // and leaves the window visible.
    window->showDashboardWindow();
    EXPECT_FALSE(window->isDashboardTransitioning());
    EXPECT_TRUE(window->isVisible());
}

// The window's content behind the onboarding gate, with the probes the app runs on this system:
// trusted, and a battery helper set up or not.
class OnboardingWindowTest : public DashboardWindowTest {
protected:
    // Shown, and with `answered` its first readiness look has come back.
    std::unique_ptr<shell::DashboardWindow> makeGatedWindow(bool answered = true) {
        // The two probes near the end of the model are the ones that matter here. The first always
        // answers true, and the second reads helperReady at the moment it is asked, so a test can
        // change the answer between windows.
        shell::QuillmarOnboardingGate::Environment onboarding{
            .model = {main,
                      work,
                      defaults,
                      [this] { return language; },
                      {},
                      {},
                      {},
                      {},
                      [] { return true; },
                      [this] { return helperReady; },
                      {}},
            .selectLanguage = [this](const std::string& code) { language = code; },
        };
        auto window = std::make_unique<shell::DashboardWindow>(
            shell::DashboardWindow::Environment{
                .defaults = defaults, .localizer = kit.localizer, .language = [this] { return language; }},
            MainSplitView::Environment{.kit = kit.environment,
                                       .pages = pages,
                                       .closeLanguage = [this] { return language; },
                                       .sidebarActions = {}},
            std::move(onboarding));
        window->showDashboardWindow();
        // Both queues run only when told to. Without settle() the first readiness look stays
        // unanswered and the gate remains on its bare background.
        if (answered) settle();
        return window;
    }

    // A result goes from the work queue to the main queue and may cause more work, so the two are
    // emptied in turn, followed by Qt's events. Four rounds leave room for a chain of such steps
    // without waiting on real time.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            work.runUntilIdle();
            main.runUntilIdle();
            QApplication::processEvents();
        }
    }

    // Members are built in the order they are declared, so the clock has to stand above the two
    // queues that are given it.
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::ManualQueue work{"work", clock};
    std::string language = "en";
    bool helperReady = true;
};

TEST_F(OnboardingWindowTest, AFreshProfileSeesOnboardingAndFinishingItShowsTheMainView) {
    auto window = makeGatedWindow();
    auto* root = window->rootView();
    ASSERT_NE(root->onboardingGate(), nullptr);
    auto* languagePage = root->findChild<QWidget*>("onboarding-language-page");
    ASSERT_NE(languagePage, nullptr);
    EXPECT_TRUE(languagePage->isVisible());
    EXPECT_EQ(root->mainSplitView(), nullptr) << "the main view is made only once onboarding is done";
    saveScreenshot(*window, "shell-main", "onboarding", Appearance::light, "en");

    // Next is the last step here: the trusted probe and helperReady both say yes, so no
    // permissions page comes between the language page and the main view.
    QTest::mouseClick(root->findChild<uikit::LookButton*>("onboarding-next"), Qt::LeftButton);
    settle();
    EXPECT_EQ(defaults.boolean(shell::OnboardingGateModel::kLanguageCompletedKey), true);
    ASSERT_NE(root->mainSplitView(), nullptr);
    EXPECT_TRUE(root->mainSplitView()->isVisible());
    EXPECT_EQ(root->mainSplitView()->currentPageId(), "dashboard");
}

TEST_F(OnboardingWindowTest, AUserWhoFinishedItSeesTheMainViewAtOnceUnlessTheHelperIsGone) {
    // Written before the window is made, so its first readiness look already finds onboarding
    // completed.
    defaults.setBoolean(shell::OnboardingGateModel::kLanguageCompletedKey, true);
    {
        // The inner block destroys the first window before helperReady changes, so the second one
        // starts afresh, as a new launch would.
        auto window = makeGatedWindow();
        ASSERT_NE(window->rootView()->mainSplitView(), nullptr);
        EXPECT_TRUE(window->rootView()->mainSplitView()->isVisible());
    }
    helperReady = false;
    auto window = makeGatedWindow();
    // A completed flag alone is not enough: with the helper gone the gate stops at the permissions
    // page, not the language page, and the main view is not built.
    EXPECT_EQ(window->rootView()->mainSplitView(), nullptr);
    auto* permissions = window->rootView()->findChild<QWidget*>("onboarding-permissions-page");
    ASSERT_NE(permissions, nullptr);
    EXPECT_TRUE(permissions->isVisible());
}

// While the gate waits for its first look the window's first frame is its background; what
// waits for the window (the stored utilities, the telemetry's reachability) waits for the frame
// that shows the pages, so the pages are not held up behind it.
TEST_F(OnboardingWindowTest, TellsWhenThePagesArePaintedAfterTheBareFirstFrame) {
    defaults.setBoolean(shell::OnboardingGateModel::kLanguageCompletedKey, true);
    // Left unanswered on purpose. Settling would run events and paint the pages before the spies
    // below are attached, and their signals would be lost.
    auto window = makeGatedWindow(false);
    QSignalSpy first(window.get(), &shell::DashboardWindow::firstFramePainted);
    QSignalSpy content(window.get(), &shell::DashboardWindow::contentPainted);
    ASSERT_TRUE(processEventsUntil([&] { return first.count() > 0; }));
    // Painting the background again must not pass for content: the first frame has been announced,
    // but contentPainted has to wait until the gate has an answer.
    window->rootView()->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(content.count(), 0) << "the background alone shows nothing of the pages";
    EXPECT_EQ(window->rootView()->mainSplitView(), nullptr);

    // Now the look is answered and the main view is made. Its first painting is the content, and
    // the extra repaint below must not announce it twice.
    settle();
    ASSERT_TRUE(processEventsUntil([&] { return content.count() > 0; }));
    ASSERT_NE(window->rootView()->mainSplitView(), nullptr);
    EXPECT_TRUE(window->rootView()->mainSplitView()->isVisible());
    window->rootView()->mainSplitView()->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(content.count(), 1) << "once";
    EXPECT_EQ(first.count(), 1) << "once";
}

TEST_F(OnboardingWindowTest, TheOnboardingScreenIsTheContentOfAFreshProfile) {
    // Shown without an answer so that the spy is in place before the onboarding screen is painted.
    auto window = makeGatedWindow(false);
    QSignalSpy content(window.get(), &shell::DashboardWindow::contentPainted);
    settle();
    ASSERT_TRUE(processEventsUntil([&] { return content.count() > 0; }));
    // The signal came although there is no main view, so "content" means whatever the gate decided
    // to show and not the pages in particular.
    EXPECT_EQ(window->rootView()->mainSplitView(), nullptr);
    EXPECT_TRUE(window->rootView()->findChild<QWidget*>("onboarding-language-page")->isVisible());
}

// The update hand-over with its Qt alerts, after an update the daemon completed, with a newer
// release waiting from the start-up check.
class UpdateHandoverViewTest : public ::testing::Test {
protected:
    std::unique_ptr<shell::UpdateHandover> makeHandover(shell::QtUpdateHandoverPresenter& presenter) {
        // The daemon's completed state, the installed copy and the notes all say 1.4.0 (140), so
        // the notes are due. Taking the candidate empties the member as it hands the value over,
        // which lets a test see from `candidate` whether the prompt has claimed it.
        return std::make_unique<shell::UpdateHandover>(shell::UpdateHandover::Environment{
            .mainQueue = main,
            .workQueue = work,
            .daemon = {.getUpdateInstallationState = [] { return std::optional(completed); },
                       .acknowledgeUpdateAppRelaunch = {}},
            .presenter = presenter,
            .defaults = defaults,
            .installed = {.version = "1.4.0", .build = "140"},
            .launch = {},
            .loadReleaseNotes =
                [] {
                    return std::optional(shell::UpdateHandover::ReleaseNotes{
                        .version = "1.4.0",
                        .bundleVersion = "140",
                        .notesFor =
                            [](const std::string&) {
                                // The title carries markup on purpose, to show that the alert
                                // prints the tags instead of interpreting them.
                                return std::optional(shell::UpdateHandover::LocalizedNotes{.title = "<b>New</b> in 1.4",
                                                                                           .items = {"Quieter fans"}});
                            },
                    });
                },
            .language = [] { return std::string("en"); },
            .refreshCapabilities = {},
            .takeCandidate = [this] { return std::exchange(candidate, std::nullopt); },
            .requestInstallation = [this] { ++installRequests; },
        });
    }

    // The handover needs the presenter when it is built, and the presenter has to reach the
    // handover when a sheet ends. The reference to a pointer breaks that circle: the test fills it
    // in once both exist.
    shell::QtUpdateHandoverPresenter::Environment presenterEnvironment(shell::UpdateHandover*& handover) {
        return {
            .dashboardWindow = [this] { return &window; },
            .showDashboardWindow = [this] { window.show(); },
            .sheetDidEnd =
                [&handover] {
                    // The pointer is null before the handover is made and again after the test
                    // lets it go, so the end of a sheet is then simply ignored.
                    if (handover) handover->dashboardSheetDidEnd();
                },
            .windowTitle = "Quillmar",
        };
    }

    void settle() {
        for (int i = 0; i < 4; ++i) {
            work.runUntilIdle();
            main.runUntilIdle();
            QApplication::processEvents();
        }
    }

    // Finds a button by its exact shown text and gives null when there is none, so the caller must
    // check before it clicks.
    static QAbstractButton* button(QMessageBox& box, const QString& text) {
        for (auto* candidate : box.buttons()) {
            if (candidate->text() == text) return candidate;
        }
        return nullptr;
    }

    // Static because the daemon's callback captures nothing and still has to reach it.
    static inline const nlohmann::json completed = {{"transaction_id", "t-1"},
                                                    {"state", "completed"},
                                                    {"expected_version", "1.4.0"},
                                                    {"expected_bundle_version", "140"}};
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::ManualQueue work{"work", clock};
    platform::InMemoryDefaultsStore defaults;
    QWidget window;
    std::optional<shell::UpdateHandover::Candidate> candidate =
        shell::UpdateHandover::Candidate{.version = "1.5.0", .bundleVersion = "150"};
    int installRequests = 0;
};

TEST_F(UpdateHandoverViewTest, TheNotesShowOncePerBuildAndThePromptFollowsThem) {
    window.resize(800, 600);
    window.show();
    // Declared ahead of the presenter, whose callback keeps a reference to this variable, so it is
    // still there when the presenter is destroyed.
    shell::UpdateHandover* current = nullptr;
    shell::QtUpdateHandoverPresenter presenter(presenterEnvironment(current));
    auto handover = makeHandover(presenter);
    current = handover.get();

    handover->acknowledgePendingUpdateRelaunch();
    settle();
    // Alerts may be deleted once they close, so they are held through QPointer, which turns null
    // instead of dangling.
    QPointer<QMessageBox> notes = presenter.currentAlert();
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->objectName(), "update-release-notes");
    EXPECT_EQ(notes->textFormat(), Qt::PlainText) << "texts from files are never markup";
    EXPECT_EQ(notes->text(), "<b>New</b> in 1.4");
    // The text is put together from the version with its build in brackets, an empty line and one
    // bullet for each item.
    EXPECT_EQ(notes->informativeText(), QString::fromUtf8("1.4.0 (140)\n\n\u2022 Quieter fans"));
    // The build is recorded while the notes are still open, so it is the showing that counts and
    // not the closing.
    EXPECT_EQ(defaults.string(shell::UpdateHandover::kLastPresentedBuildKey), "140");

    // The start-up check found a newer release meanwhile: it waits for the notes.
    handover->presentStartupUpdateIfReady();
    settle();
    // The same alert must still be up and the candidate still untaken. If the prompt claimed it
    // here, the release would be used up behind the notes.
    EXPECT_EQ(presenter.currentAlert(), notes.data());
    ASSERT_TRUE(candidate.has_value());

    // value(0) gives null for an empty list where plain indexing would run past its end, so the
    // assertion below can catch a missing button.
    auto* close = notes->buttons().value(0);
    ASSERT_NE(close, nullptr);
    close->click();
    // Closing the notes reaches dashboardSheetDidEnd through the presenter's callback, and that is
    // what lets the waiting prompt come up now.
    settle();
    QPointer<QMessageBox> prompt = presenter.currentAlert();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->objectName(), "update-prompt");
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal) << "a sheet on the window";
    EXPECT_EQ(prompt->parentWidget(), &window);
    EXPECT_FALSE(candidate.has_value());
    // The button is looked up by its translated label, so the test keeps working if the English
    // wording in the language files changes.
    auto* install = button(*prompt, QString::fromStdString(l10n::L10n::tr("settings.update.available.install", "en")));
    ASSERT_NE(install, nullptr);
    install->click();
    settle();
    EXPECT_EQ(installRequests, 1);

    // The next start of the same build shows no notes.
    current = nullptr;
    // `current` was cleared first, so a sheet that ends from here on cannot call into the handover
    // being destroyed.
    handover.reset();
    // A new presenter and a new handover stand for the next launch. The store is the same and
    // already holds build 140, which is why no alert may appear.
    shell::QtUpdateHandoverPresenter again(presenterEnvironment(current));
    auto second = makeHandover(again);
    current = second.get();
    second->acknowledgePendingUpdateRelaunch();
    settle();
    EXPECT_EQ(again.currentAlert(), nullptr);
    // `second` is destroyed before the presenter `again`, so the pointer is cleared to keep a late
    // callback from reaching it.
    current = nullptr;
}

TEST_F(DashboardWindowTest, TheChosenAppearanceOrTheDesktops) {
    auto window = makeWindow();
    window->showDashboardWindow();
    auto* root = window->rootView();
    root->applyAppTheme("dark");
    EXPECT_EQ(uikit::KitTheme::appearance(*root->mainSplitView()), Appearance::dark);
    root->applyAppTheme("light");
    EXPECT_EQ(uikit::KitTheme::appearance(*root->mainSplitView()), Appearance::light);
    // The desktop turns dark while "light" is still chosen, so when the choice becomes "system"
    // the view has to take up the palette that is in force by then.
    setAppearance(Appearance::dark);
    root->applyAppTheme("system");
    EXPECT_EQ(uikit::KitTheme::appearance(*root->mainSplitView()), Appearance::dark) << "follows the desktop";
    setAppearance(Appearance::light);
    // applyAppTheme is not called again, so under "system" the view must follow later changes of
    // the desktop by itself.
    EXPECT_EQ(uikit::KitTheme::appearance(*root->mainSplitView()), Appearance::light);
}

}  // namespace
}  // namespace quillmar::testing
