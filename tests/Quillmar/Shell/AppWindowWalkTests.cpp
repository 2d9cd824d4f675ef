// The real main window built from the real page catalogue, every feature module made by the
// app's own module list from fake services: no daemon, no simulator. Every page is walked in
// English and Korean, and the fan chart and the charge limit are worked, with the GUI-thread
// checks on: a file, socket or process call made on the GUI thread fails the test.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Dashboard/DashboardModule.h"
#include "Quillmar/Dashboard/DashboardPage.h"
#include "Quillmar/FanCurve/FanChoiceCard.h"
#include "Quillmar/FanCurve/FanCurveChart.h"
#include "Quillmar/FanCurve/FanCurveOverview.h"
#include "Quillmar/FanCurve/FanCurvePage.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Power/PowerContractPanel.h"
#include "Quillmar/Power/PowerPage.h"
#include "Quillmar/Power/ProtectionSliderCard.h"
#include "Quillmar/Power/Sleep/SleepFeatureCatalogue.h"
#include "Quillmar/Power/Sleep/SleepPage.h"
#include "Quillmar/Settings/SettingsChoiceButtons.h"
#include "Quillmar/Settings/SettingsPage.h"
#include "Quillmar/Shell/AppModules.h"
#include "Quillmar/Shell/DaemonOutageBanner.h"
#include "Quillmar/Shell/DaemonOutageNotice.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/PagePlaceholder.h"
#include "Quillmar/Shell/PageRouter.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/Shell/WindowPlacement.h"
#include "Quillmar/UIKit/Appearance.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
#include "tests/Quillmar/Power/PowerStateReplies.h"
#include "tests/Quillmar/Shell/AppWindowFixture.h"
#include "tests/Quillmar/Shell/FakeAppServices.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;
using shell::DashboardWindow;
using shell::MainSplitView;
using Action = shell::SidebarFooterButton::Action;

json powerState() {
    return limitOnReply();
}

// A layout change travels up one parent per pass of the event loop; a page just shown (or just
// filled) has settled once a few passes changed nothing more.
void settleLayouts() {
    for (int pass = 0; pass < 12; ++pass) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

// What `root` still shows cut (`cutValues`) or clipped (`clippedTexts`) once it has settled: a
// reading that arrives while the window is judged changes a text before its layout has run, so
// the window is judged again after laying out, until it shows everything whole or time runs out.
std::vector<std::string> cutOnceSettled(const QWidget& root, bool clipped) {
    std::vector<std::string> problems;
    testing::eventually(
        [&] {
            problems = cutValues(root);
            if (clipped) {
                const auto more = clippedTexts(root);
                problems.insert(problems.end(), more.begin(), more.end());
            }
            return problems.empty();
        },
        [] { settleLayouts(); }, std::chrono::seconds(10));
    return problems;
}

class AppWindowWalk : public AppWindowTest {
protected:
    template <class Page>
    Page* shown() {
        return dynamic_cast<Page*>(view().currentPage());
    }

    // While the daemon does not answer, the hardware page `id` shows no figure as known and
    // names the reason on what needs the daemon.
    void expectShowsTheDaemonIsGone(const std::string& id, const std::string& lang) {
        const std::string reason = localizer.tr("daemon_outage.control_reason", lang);
        if (id == "dashboard") {
            auto* page = shown<dashboard::DashboardPage>();
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(processEventsUntil([&] { return page->model().state().daemonFiguresStale; }));
            const auto summaries = page->model().summaries();
            EXPECT_EQ(summaries.fanModeSummary(), localizer.tr("daemon_outage.unknown_state", lang));
            EXPECT_EQ(summaries.batteryModeSummary(), localizer.tr("daemon_outage.unknown_state", lang));
        }
        if (id == "fancurve") {
            auto* page = shown<fanpage::FanCurvePage>();
            ASSERT_NE(page, nullptr);
            EXPECT_FALSE(page->model().fanControlsExecutable());
            EXPECT_EQ(page->model().shownStatus().text, reason);
        }
        if (id == "power") {
            auto* page = shown<power::PowerPage>();
            ASSERT_NE(page, nullptr);
            answerPowerReads();
            EXPECT_FALSE(page->model().battery().controlsAvailable());
            EXPECT_EQ(power::PowerPageModel::statusLine(page->model().battery(), localizer, lang), reason);
        }
        if (id == "sleep") {
            auto* page = shown<power::SleepPage>();
            ASSERT_NE(page, nullptr);
            auto* row = page->row(power::SleepFeature::preventSleep);
            ASSERT_NE(row, nullptr);
            EXPECT_FALSE(row->toggleSwitch()->isEnabled()) << "system sleep is the daemon's to hold off";
            EXPECT_EQ(row->statusLabel()->text().toStdString(), reason);
        }
    }

    // The page fits the width it is given: it reflows rather than reach past the view, so the
    // window never scrolls it sideways and nothing at its right edge (a switch, a value, its own
    // scroll bar) is off screen.
    void expectFitsItsWidth(const QWidget& page, const std::string& id) {
        auto* scroll = view().pageScroll();
        ASSERT_NE(scroll, nullptr);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << id << " scrolls sideways";
        EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0) << id;
        const int beyond = page.mapTo(scroll->viewport(), QPoint(page.width(), 0)).x() - scroll->viewport()->width();
        EXPECT_LE(beyond, 0) << id << " reaches past the view by " << beyond;
        // What holds the page wider than the view: the innermost widgets asking for more.
        for (const auto& culprit : tooWide(page, scroll->viewport()->width())) ADD_FAILURE() << id << ": " << culprit;
        for (const QWidget* widget : page.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&page) || widget->width() <= 0) continue;
            const int right = widget->mapTo(scroll->viewport(), QPoint(widget->width(), 0)).x();
            const QAbstractScrollArea* inner = nullptr;
            for (const QWidget* up = widget->parentWidget(); up && up != &page; up = up->parentWidget())
                if ((inner = qobject_cast<const QAbstractScrollArea*>(up))) break;
            // Inside an inner scroll area (a chart, a list) only that area's own edge counts.
            if (inner) continue;
            if (right > scroll->viewport()->width() + 1) {
                ADD_FAILURE() << id << ": " << widget->metaObject()->className() << " '"
                              << widget->objectName().toStdString() << "' ends at " << right << " of "
                              << scroll->viewport()->width();
                break;
            }
        }
    }

    static std::vector<std::string> tooWide(const QWidget& root, int width) {
        std::vector<std::string> found;
        for (const QWidget* widget : root.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&root) || widget->minimumSizeHint().width() <= width) continue;
            const auto children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            const bool inner = std::any_of(children.begin(), children.end(), [&](const QWidget* child) {
                return child->isVisibleTo(&root) && child->minimumSizeHint().width() > width;
            });
            if (inner) continue;
            found.push_back(std::string("needs ") + std::to_string(widget->minimumSizeHint().width()) + ": " +
                            widget->metaObject()->className() + " '" + widget->objectName().toStdString() + "'");
        }
        return found;
    }

    // The page down to its end: the content of a page that scrolls (itself, or inside itself),
    // else the page.
    static QWidget& wholePage(QWidget& page) {
        QWidget* whole = &page;
        auto areas = page.findChildren<QScrollArea*>();
        if (auto* itself = qobject_cast<QScrollArea*>(&page)) areas.prepend(itself);
        for (auto* scroll : areas) {
            if (scroll->widget() && scroll->widget()->height() > whole->height()) whole = scroll->widget();
        }
        return *whole;
    }

    // Every page the sidebar offers, then Settings.
    std::vector<std::string> everyPage() {
        std::vector<std::string> ids;
        for (const auto* button : view().sidebar()->pageButtons()) ids.push_back(button->itemId());
        ids.push_back("settings");
        return ids;
    }

    // Goes to the page the user's way and lets it come to rest, its opening reads answered.
    void showAtRest(const std::string& id) {
        choose(id);
        if (id == "power") answerPowerReads();
        settleLayouts();
    }

    // Answers the power page's opening reads, as a daemon that holds a charge limit would.
    void answerPowerReads() {
        ASSERT_TRUE(processEventsUntil([&] {
            return world.powerDaemon.outstandingStateReads() > 0 && world.powerDaemon.outstandingAlertReads() > 0;
        }));
        while (world.powerDaemon.outstandingStateReads() > 0) world.powerDaemon.answerStateRead(powerState());
        while (world.powerDaemon.outstandingAlertReads() > 0) world.powerDaemon.answerAlertRead(std::nullopt);
        QApplication::processEvents();
    }
};

TEST_F(AppWindowWalk, EveryPageOfTheCatalogueShowsInEnglishAndKorean) {
    const std::set<std::string> built = {"dashboard",    "fancurve",      "power",        "sleep",
                                         "settings",     "utility-input", "utility-apps", "utility-display-audio",
                                         "utility-disks"};
    for (const std::string lang : {"en", "ko"}) {
        world.preferences.selectedLanguage.set(lang);
        openWindow();
        const std::vector<std::string> ids = everyPage();
        for (const auto& id : built)
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id << " is not in the sidebar";

        for (const auto& id : ids) {
            choose(id);
            const bool placeholder = qobject_cast<shell::PagePlaceholder*>(view().currentPage()) != nullptr;
            EXPECT_EQ(placeholder, !built.contains(id)) << id;
            if (id == "dashboard") {
                auto* page = shown<dashboard::DashboardPage>();
                ASSERT_NE(page, nullptr);
                // Its first refresh ran on its own queue and reached the page.
                EXPECT_TRUE(processEventsUntil([&] { return page->model().state().daemonStatus == "connected"; }));
            }
            if (id == "fancurve") {
                EXPECT_NE(shown<fanpage::FanCurvePage>(), nullptr);
            }
            if (id == "power") {
                ASSERT_NE(shown<power::PowerPage>(), nullptr);
                answerPowerReads();
            }
            if (id == "sleep") {
                EXPECT_NE(shown<power::SleepPage>(), nullptr);
            }
            if (id == "settings") {
                EXPECT_NE(shown<settings::SettingsPage>(), nullptr);
            }
            if (id.starts_with("utility-")) {
                auto* page = shown<utilities::views::UtilityWorkbenchPage>();
                ASSERT_NE(page, nullptr) << id;
                // Each route starts on its first category.
                EXPECT_EQ(std::string(utilities::rawValue(page->category())),
                          shell::PageRouter::workbenchCategories(id).front());
                // The display category's one switch lives in its display group, not in a row.
                EXPECT_EQ(page->rows().empty(), page->category() == utilities::UtilityWorkbenchCategory::display) << id;
            }
            settleLayouts();
            for (const auto& problem : cutOnceSettled(*window, true))
                ADD_FAILURE() << id << " " << lang << ": " << problem;
            saveScreenshot(*window, "app-window", id, uikit::Appearance::light, lang);
        }
        window.reset();
        QApplication::processEvents();
    }
    EXPECT_GT(world.dashboardDaemon.count("get_status"), 0u);
    EXPECT_TRUE(modules.dashboard->hasStartupValues());
}

// What the window draws is its layout at rest: opening it, going from page to page and
// switching the language on the settings page, the user never sees a frame with a text cut
// (a card still at the height its text needed at another width), in English or Korean.
TEST_F(AppWindowWalk, NoFrameTheWindowDrawsShowsATextCut) {
    for (const std::string lang : {"en", "ko"}) {
        SCOPED_TRACE(lang);
        world.preferences.selectedLanguage.set(lang);
        CutTextWatch watch;
        openWindow();
        settleLayouts();
        for (const auto& problem : watch.take()) ADD_FAILURE() << "on opening: " << problem;

        const std::vector<std::string> ids = everyPage();
        for (const auto& id : ids) {
            showAtRest(id);
            for (const auto& problem : watch.take()) ADD_FAILURE() << id << ": " << problem;
        }

        auto* page = shown<settings::SettingsPage>();
        ASSERT_NE(page, nullptr);
        const std::string other = lang == "en" ? "ko" : "en";
        auto* choice = page->languages()->button(other);
        ASSERT_NE(choice, nullptr);
        QTest::mouseClick(choice, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return world.preferences.selectedLanguage.value() == other; }));
        settleLayouts();
        for (const auto& problem : watch.take()) ADD_FAILURE() << "switching to " << other << ": " << problem;
        window.reset();
        QApplication::processEvents();
    }
}

// The window never gets smaller than its minimum, and there every page, in English and in
// Korean (whose words are wider and break only at spaces), light and dark, reflows to the width
// the window gives it and shows every value whole: it scrolls down only, never sideways, and
// nothing is cut or out of sight at its right edge.
TEST_F(AppWindowWalk, AtItsMinimumSizeEveryPageFitsAndShowsItsValuesWhole) {
    const QSize minimum(shell::WindowPlacement::kMinimumWidth, shell::WindowPlacement::kMinimumHeight);
    for (const auto appearance : {uikit::Appearance::light, uikit::Appearance::dark}) {
        QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
        for (const std::string lang : {"en", "ko"}) {
            SCOPED_TRACE(lang);
            world.preferences.selectedLanguage.set(lang);
            openWindow();
            window->resize(800, 600);
            QApplication::processEvents();
            ASSERT_EQ(window->size(), minimum);

            const std::vector<std::string> ids = everyPage();
            for (const auto& id : ids) {
                choose(id);
                if (id == "power") answerPowerReads();
                if (id == "dashboard") {
                    auto* page = shown<dashboard::DashboardPage>();
                    ASSERT_NE(page, nullptr);
                    EXPECT_TRUE(processEventsUntil([&] { return page->model().state().daemonStatus == "connected"; }));
                }
                settleLayouts();
                EXPECT_EQ(window->size(), minimum) << id << " made the window grow";
                const QWidget* page = view().currentPage();
                ASSERT_NE(page, nullptr);
                EXPECT_LE(page->minimumSizeHint().width(), page->width()) << id;
                expectFitsItsWidth(*page, id);
                for (const auto& value : cutOnceSettled(*window, false)) ADD_FAILURE() << id << ": " << value;
                saveScreenshot(*window, "app-minimum", id, appearance, lang);
            }
            window.reset();
            QApplication::processEvents();
        }
    }
}

// At a 1024x768 window and at a full-HD one, in English in the light look and in Korean in the
// dark one, every page and every category of the workbench's routes reflows to its width and
// shows every text whole: no label or button truncated with an ellipsis, none too low for its
// lines. Each is saved as window-<size>-<page>[-<category>]-<look>-<lang>.png, and the whole
// page, scrolled or not, as page-<size>-….
TEST_F(AppWindowWalk, AtBothSizesEveryPageAndCategoryShowsItsTextsWhole) {
    struct Look {
        uikit::Appearance appearance;
        std::string lang;
    };
    for (const auto& look : {Look{uikit::Appearance::light, "en"}, Look{uikit::Appearance::dark, "ko"}}) {
        SCOPED_TRACE(look.lang);
        QApplication::setPalette(uikit::KitTheme::standardPalette(look.appearance));
        world.preferences.selectedLanguage.set(look.lang);
        openWindow();
        for (const QSize size : {QSize(1024, 768), QSize(1920, 1080)}) {
            const std::string sizeName = std::to_string(size.width()) + "x" + std::to_string(size.height());
            SCOPED_TRACE(sizeName);
            window->resize(size);
            settleLayouts();
            ASSERT_EQ(window->size(), size);
            const auto expectWhole = [&](const std::string& shot) {
                settleLayouts();
                const QWidget* page = view().currentPage();
                ASSERT_NE(page, nullptr);
                expectFitsItsWidth(*page, shot);
                for (const auto& problem : cutOnceSettled(*window, true)) ADD_FAILURE() << shot << ": " << problem;
                // What the window shows, and the whole page down to its end.
                saveScreenshot(*window, "window-" + sizeName, shot, look.appearance, look.lang);
                saveScreenshot(wholePage(*view().currentPage()), "page-" + sizeName, shot, look.appearance, look.lang);
            };
            for (const auto& id : everyPage()) {
                showAtRest(id);
                if (id == "dashboard") {
                    auto* page = shown<dashboard::DashboardPage>();
                    ASSERT_NE(page, nullptr);
                    EXPECT_TRUE(processEventsUntil([&] { return page->model().state().daemonStatus == "connected"; }));
                }
                auto* workbench = shown<utilities::views::UtilityWorkbenchPage>();
                if (!workbench || workbench->categoryButtons().size() < 2) {
                    expectWhole(id);
                    continue;
                }
                for (auto* button : workbench->categoryButtons()) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    ASSERT_TRUE(processEventsUntil([&] {
                        QApplication::processEvents();
                        return world.workbench.pages().model.busyFeatureIDs().value().empty();
                    }));
                    expectWhole(id + "-" + std::string(utilities::rawValue(workbench->category())));
                }
            }
        }
        window.reset();
        QApplication::processEvents();
    }
    QApplication::setPalette(uikit::KitTheme::standardPalette(uikit::Appearance::light));
}

// The card pages at every width the window takes, from its minimum to a full-HD screen, in
// English and Korean: as the cards wrap to fewer columns and widen again, no figure or reason is
// truncated.
TEST_F(AppWindowWalk, TheCardPagesShowTheirTextsWholeAtEveryWidth) {
    for (const std::string lang : {"en", "ko"}) {
        SCOPED_TRACE(lang);
        world.preferences.selectedLanguage.set(lang);
        openWindow();
        for (const std::string id : {"dashboard", "power", "sleep", "fancurve"}) {
            showAtRest(id);
            if (id == "dashboard") {
                auto* page = shown<dashboard::DashboardPage>();
                ASSERT_NE(page, nullptr);
                EXPECT_TRUE(processEventsUntil([&] { return page->model().state().daemonStatus == "connected"; }));
            }
            for (int width = shell::WindowPlacement::kMinimumWidth; width <= 1920; width += 48) {
                window->resize(width, 800);
                settleLayouts();
                for (const auto& value : cutOnceSettled(*window, false))
                    ADD_FAILURE() << id << " at " << width << ": " << value;
            }
        }
        window.reset();
        QApplication::processEvents();
    }
}

// Every Tab stop of every page, reached with Tab as a keyboard user reaches it, has a name for
// assistive technology and shows that it has the focus; a box that would show neither is no
// Tab stop. Return on a focused mode card's mark chooses the mode, as Space does.
TEST_F(AppWindowWalk, EveryTabStopOfEveryPageIsNamedAndShowsItsFocus) {
    openWindow();
    window->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return window->isActiveWindow(); }));
    for (const auto& id : everyPage()) {
        SCOPED_TRACE(id);
        showAtRest(id);
        QWidget* page = view().currentPage();
        ASSERT_NE(page, nullptr);
        std::set<QWidget*> seen;
        int stops = 0;
        const auto buttons = view().sidebar()->pageButtons();
        QWidget* start = buttons.front();
        start->setFocus(Qt::TabFocusReason);
        for (int step = 0; step < 400; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            if (!seen.insert(focused).second) break;
            if (!page->isAncestorOf(focused)) continue;
            ++stops;
            const std::string what =
                std::string(focused->metaObject()->className()) + " \"" + focused->objectName().toStdString() + "\"";
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focused);
            ASSERT_NE(accessible, nullptr) << what;
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty()) << what << " has no name";
            settleLayouts();
            const QImage focusedLook = focused->grab().toImage();
            focused->clearFocus();
            QApplication::processEvents();
            const QImage restingLook = focused->grab().toImage();
            EXPECT_NE(focusedLook, restingLook)
                << what << " (" << accessible->text(QAccessible::Name).toStdString() << ") shows no focus";
            focused->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
        }
        EXPECT_GT(stops, 0) << "Tab never reaches the page";
    }

    // The keyboard chooses a mode on the fan page.
    showAtRest("fancurve");
    auto* fanPage = shown<fanpage::FanCurvePage>();
    ASSERT_NE(fanPage, nullptr);
    auto* curveCard = fanPage->modeCards().at(1);
    curveCard->markButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(curveCard->markButton(), Qt::Key_Return);
    EXPECT_TRUE(processEventsUntil([&] { return fanPage->model().selectedFanMode() == 2; }));
}

// On a 1024x768 screen (the app_shell_small_screen_tests run) and on one as small as the window's
// smallest frame (960x600) the window opens whole on the screen, its title bar and borders included, and every page
// reflows to the window's width and shows its values whole, scrolled down only.
using SmallScreen = AppWindowWalk;

TEST_F(SmallScreen, TheWindowOpensWholeOnA1024By768ScreenAndEveryPageFitsItsWidth) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QSize size = screen->geometry().size();
    if (size != QSize(1024, 768) && size != QSize(960, 600))
        GTEST_SKIP() << "needs a 1024x768 or 960x600 screen (app_shell_small_screen_tests and "
                        "app_shell_960x600_screen_tests give them)";
    const std::string shots = "app-" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    for (const std::string lang : {"en", "ko"}) {
        SCOPED_TRACE(lang);
        world.preferences.selectedLanguage.set(lang);
        openWindow();
        // Shown the way the app shows it: placed on the screen it opens on.
        window->hide();
        window->showDashboardWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settleLayouts();
        const QRect available = screen->availableGeometry();
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on " << available.width()
            << "x" << available.height();
        EXPECT_LE(window->minimumSizeHint().width(), available.width());
        EXPECT_LE(window->minimumSizeHint().height(), available.height());

        const std::vector<std::string> ids = everyPage();
        for (const auto& id : ids) {
            showAtRest(id);
            EXPECT_TRUE(available.contains(window->frameGeometry())) << id << " made the window leave the screen";
            const QWidget* page = view().currentPage();
            ASSERT_NE(page, nullptr);
            expectFitsItsWidth(*page, id);
            for (const auto& value : cutOnceSettled(*window, false)) ADD_FAILURE() << id << ": " << value;
            // English light and Korean dark, as two users would see it.
            const bool dark = lang == "ko";
            const auto look = dark ? uikit::Appearance::dark : uikit::Appearance::light;
            QApplication::setPalette(uikit::KitTheme::standardPalette(look));
            settleLayouts();
            saveScreenshot(*window, shots, id, look, lang);
            // And the whole page down to its end, at the width this screen gives it.
            saveScreenshot(wholePage(*view().currentPage()), shots + "-page", id, look, lang);
            // The tallest sheets, opened with a click: the disk benchmark's (720x640 where the
            // screen has room) and the one that adds a keyboard. Each opens whole on the screen,
            // its title bar included, and is named for assistive technology by its title.
            auto* workbench = shown<utilities::views::UtilityWorkbenchPage>();
            const auto expectWholeAndNamed = [&](QWidget* sheet, const std::string& what) {
                ASSERT_NE(sheet, nullptr) << what << " did not open";
                ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet)) << what;
                settleLayouts();
                const int titleBar = sheet->frameGeometry().height() > sheet->height() ? 0 : 32;
                EXPECT_TRUE(available.contains(sheet->frameGeometry().adjusted(0, -titleBar, 0, 0)))
                    << what << ": frame " << sheet->frameGeometry().width() << "x" << sheet->frameGeometry().height()
                    << " at " << sheet->frameGeometry().y() << " on " << available.width() << "x" << available.height();
                EXPECT_FALSE(sheet->accessibleName().trimmed().isEmpty()) << what << " has no name";
                saveScreenshot(*sheet, shots + "-sheet", what, look, lang);
                QTest::keyClick(sheet, Qt::Key_Escape);
            };
            if (id == "utility-disks" && workbench) {
                auto* row = workbench->row(utilities::UtilityBackendFeatureID::storageBenchmark);
                ASSERT_NE(row, nullptr);
                QTest::mouseClick(row->accessoryButton(), Qt::LeftButton);
                ASSERT_TRUE(processEventsUntil([&] { return workbench->detailSheet() != nullptr; }));
                expectWholeAndNamed(workbench->detailSheet(), "disk-benchmark");
                ASSERT_TRUE(processEventsUntil([&] { return workbench->detailSheet() == nullptr; }));
            }
            if (id == "utility-input" && workbench) {
                for (auto* button : workbench->categoryButtons()) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    ASSERT_TRUE(processEventsUntil([&] { return workbench->addButton() != nullptr; }));
                    if (workbench->category() != utilities::UtilityWorkbenchCategory::keyboard) continue;
                    QTest::mouseClick(workbench->addButton(), Qt::LeftButton);
                    ASSERT_TRUE(processEventsUntil([&] { return workbench->presetSheet() != nullptr; }));
                    expectWholeAndNamed(workbench->presetSheet(), "add-keyboard");
                    ASSERT_TRUE(processEventsUntil([&] { return workbench->presetSheet() == nullptr; }));
                }
            }
            QApplication::setPalette(uikit::KitTheme::standardPalette(uikit::Appearance::light));
        }
        window.reset();
        QApplication::processEvents();
    }
}

// A switch of the workbench page reaches its area through the model's work queue, never on
// the GUI thread, and the row follows the outcome.
TEST_F(AppWindowWalk, AWorkbenchSwitchReachesItsAreaOffTheGuiThread) {
    openWindow();
    choose("utility-apps");
    auto* page = shown<utilities::views::UtilityWorkbenchPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->category(), utilities::UtilityWorkbenchCategory::finder);
    auto* pathBar = page->row(utilities::UtilityBackendFeatureID::finderPathBar);
    ASSERT_NE(pathBar, nullptr);
    QTest::mouseClick(pathBar->toggleSwitch(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] {
        return !world.workbench.pages().model.isBusy(utilities::UtilityBackendFeatureID::finderPathBar) &&
               world.workbench.pages().model.isOn(utilities::UtilityBackendFeatureID::finderPathBar);
    }));
    EXPECT_FALSE(world.workbench.pages().model.statusErrors().value().contains(
        utilities::UtilityBackendFeatureID::finderPathBar))
        << "the file manager took it";
}

// The window and the pages that are not the workbench's never ask for the workbench, so the
// app builds it only when the user first opens a utility route; every route after shares it.
TEST_F(AppWindowWalk, TheWorkbenchIsAskedForOnlyWhenAUtilityRouteIsFirstShown) {
    openWindow();
    for (const auto* id : {"dashboard", "settings"}) {
        choose(id);
        EXPECT_EQ(world.workbenchRequests, 0) << id;
    }
    choose("utility-apps");
    ASSERT_NE(shown<utilities::views::UtilityWorkbenchPage>(), nullptr);
    EXPECT_EQ(world.workbenchRequests, 1);
    choose("utility-input");
    ASSERT_NE(shown<utilities::views::UtilityWorkbenchPage>(), nullptr);
    EXPECT_EQ(world.workbenchRequests, 1);
}

// With the daemon gone, every page carries the same one notice at its top, the dashboard stops
// presenting what the daemon last said as the present, and the controls that need the daemon
// are off with the reason; the notice clears by itself once the daemon answers again.
TEST_F(AppWindowWalk, AnOutageShowsOneNoticeOnEveryPageUntilTheDaemonAnswersAgain) {
    using controlcore::DaemonStatus;
    shell::DaemonOutageNotice notice({.connection = world.connection,
                                      .language = world.preferences.selectedLanguage,
                                      .localizer = localizer,
                                      .clockTime = [](platform::Clock::WallTime) { return std::string("14:02:11"); }});
    const auto at = platform::Clock::WallTime{};
    DaemonStatus answered;
    answered.status = "ok";
    for (const auto appearance : {uikit::Appearance::light, uikit::Appearance::dark}) {
        QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
        for (const std::string lang : {"en", "ko"}) {
            world.preferences.selectedLanguage.set(lang);
            world.connection.recordStatus(answered, at);
            world.dashboardDaemon.failAll();
            world.connection.recordUnreachable(at);
            openWindow(&notice);
            auto* banner = view().outageBanner();
            ASSERT_NE(banner, nullptr);
            for (const std::string id : {"dashboard", "fancurve", "power", "sleep", "settings"}) {
                choose(id);
                QApplication::processEvents();
                EXPECT_TRUE(banner->isVisible()) << id;
                EXPECT_EQ(window->findChildren<shell::DaemonOutageBanner*>().size(), 1u) << id;
                EXPECT_EQ(banner->titleText().toStdString(), localizer.tr("daemon_outage.title", lang));
                // Named for a screen reader by what it says, never by an identifier.
                EXPECT_EQ(banner->accessibleName(), banner->titleText());
                EXPECT_EQ(banner->detailText().toStdString(),
                          l10n::L10n::format(localizer.tr("daemon_outage.detail.last_seen", lang), {"14:02:11"}));
                expectShowsTheDaemonIsGone(id, lang);
                EXPECT_TRUE(clippedTexts(*banner).empty()) << id << " " << lang;
                if (id == "dashboard" || id == "power" || id == "fancurve")
                    saveScreenshot(*window, "app-outage", id, appearance, lang);
            }
            // The daemon answers a check again: the notice goes by itself.
            world.connection.recordStatus(answered, at);
            QApplication::processEvents();
            EXPECT_FALSE(banner->isVisible());
            window.reset();
            QApplication::processEvents();
        }
    }
    QApplication::setPalette(uikit::KitTheme::standardPalette(uikit::Appearance::light));
}

// The app opened on a machine where quillmar-node never answered (not installed, not running):
// every hardware page names the reason and shows no figure as known; the workbench is reached.
TEST_F(AppWindowWalk, WithoutTheDaemonEveryHardwarePageSaysWhyAndShowsNoFigure) {
    shell::DaemonOutageNotice notice({.connection = world.connection,
                                      .language = world.preferences.selectedLanguage,
                                      .localizer = localizer,
                                      .clockTime = [](platform::Clock::WallTime) { return std::string("-"); }});
    for (const auto appearance : {uikit::Appearance::light, uikit::Appearance::dark}) {
        QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
        for (const std::string lang : {"en", "ko"}) {
            world.preferences.selectedLanguage.set(lang);
            world.dashboardDaemon.failAll();
            world.connection.recordUnreachable(platform::Clock::WallTime{});
            openWindow(&notice);
            auto* banner = view().outageBanner();
            ASSERT_NE(banner, nullptr);
            for (const std::string id : {"dashboard", "fancurve", "power", "sleep"}) {
                choose(id);
                QApplication::processEvents();
                EXPECT_TRUE(banner->isVisible()) << id;
                EXPECT_EQ(banner->detailText().toStdString(), localizer.tr("daemon_outage.detail.never", lang));
                expectShowsTheDaemonIsGone(id, lang);
                EXPECT_TRUE(clippedTexts(*banner).empty()) << id << " " << lang;
                saveScreenshot(*window, "app-no-daemon", id, appearance, lang);
            }
            window.reset();
            QApplication::processEvents();
        }
    }
    QApplication::setPalette(uikit::KitTheme::standardPalette(uikit::Appearance::light));
}

// The app reads the presets once at start-up, which moves a damaged file aside; the fan page
// shown first tells the user so instead of reading the (now fresh) file again and saying
// nothing.
TEST_F(AppWindowWalk, ADamagedPresetsFileFoundAtStartUpIsReportedOnTheFanPage) {
    const auto presetsFile = world.fanPresets.presetsURL();
    std::filesystem::create_directories(presetsFile.parent_path());
    std::ofstream(presetsFile) << "[{\"name\": \"Night\"";
    world.fanPresetsAtStart = world.fanPresets.load();
    ASSERT_EQ(world.fanPresetsAtStart.damage, fanpage::FanPresetStore::LoadResult::Damage::movedAside);
    const std::string keptAs = world.fanPresetsAtStart.damagedFile.filename().string();

    openWindow();
    choose("fancurve");
    auto* page = shown<fanpage::FanCurvePage>();
    ASSERT_NE(page, nullptr);
    const std::string expected = l10n::L10n::format(localizer.tr("fan.preset.file_quarantined", "en"), {keptAs});
    EXPECT_TRUE(processEventsUntil([&] { return page->model().applyStatus().text == expected; }))
        << page->model().applyStatus().text;
    EXPECT_TRUE(std::filesystem::exists(world.fanPresetsAtStart.damagedFile));
}

// A drag on the fan chart and a move of the charge-limit slider store the user's choice, and
// every write reaches the defaults file from the write queue, never from the GUI thread.
TEST_F(AppWindowWalk, AFanChartDragAndAChargeLimitMoveWriteNothingOnTheGuiThread) {
    openWindow();
    choose("fancurve");
    auto* fanPage = shown<fanpage::FanCurvePage>();
    ASSERT_NE(fanPage, nullptr);
    fanPage->modeCards().at(1)->markButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return world.fanDaemon.inFlight(); }));
    world.fanDaemon.accept();
    ASSERT_TRUE(processEventsUntil([&] { return !fanPage->model().isApplying(); }));

    auto& chart = *fanPage->overview()->chart();
    const auto& bands = fanPage->model().bands();
    const QPoint start = chart.positionOf(bands.workBandTemperature, bands.workBandFanPercent).toPoint();
    const QPoint end = chart.positionOf(bands.workBandTemperature + 10, bands.workBandFanPercent + 20).toPoint();
    QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, start);
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(&chart, start + (end - start) * step / 10);
        QApplication::processEvents();
    }
    QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, end);
    for (int answered = 0; answered < 2; ++answered) {
        ASSERT_TRUE(processEventsUntil([&] { return world.fanDaemon.inFlight(); }));
        world.fanDaemon.accept();
    }
    ASSERT_TRUE(processEventsUntil([&] { return !fanPage->model().isApplying(); }));
    EXPECT_GE(world.fanDaemon.sent.size(), 3u);
    EXPECT_TRUE(processEventsUntil([&] { return world.defaultsFile.wasWritten("currentCurve"); }))
        << "the dragged curve is stored";

    choose("power");
    auto* powerPage = shown<power::PowerPage>();
    ASSERT_NE(powerPage, nullptr);
    answerPowerReads();
    auto* slider = powerPage->panel()->chargeLimitCard()->slider();
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Left);
    ASSERT_TRUE(processEventsUntil([&] { return !world.powerDaemon.batterySends.empty(); }));
    EXPECT_EQ(world.powerDaemon.batterySends.back().configuration.limit, 70);
    EXPECT_TRUE(processEventsUntil([&] { return world.defaultsFile.wasWritten("chargeLimit"); }))
        << "the new limit is stored";

    for (const auto& write : world.defaultsFile.writes())
        EXPECT_FALSE(write.onGuiThread) << "\"" << write.key << "\" was written on the GUI thread";
}

}  // namespace
}  // namespace quillmar::testing
