// The conveniences' panel offscreen over a real coordinator (its daemon and input runtime
// scripted, the dock simulated, the style sheet in a temporary home): the catalogue and the
// rows each section lists, the switches reaching the coordinator, a refused change shown as
// not applied, the browser style sheet's settings sheet and the rename service's alerts, with
// screenshots in English and Korean, light and dark, under build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/CountStepper.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/FeatureRowAdjustmentPanel.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Conveniences/Views/FinderRenameDialogs.h"
#include "platform/core/ManualQueue.h"
#include "platform/filemanager/FileManagerBackends.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/Conveniences/ScriptedDiskWarning.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using uikit::Appearance;
using utilities::conveniences::ConvenienceInputRuntime;
using utilities::conveniences::DockPreferenceTools;
using utilities::conveniences::FinderPreferenceController;
using utilities::conveniences::SimulatedDockPreferenceTools;
using utilities::conveniences::SystemConvenienceCoordinator;
using utilities::views::ConvenienceContractPanel;
using utilities::views::ConvenienceContractSection;
using utilities::views::ConveniencePage;
using utilities::views::SafariStyleSettingsModal;
using utilities::views::SafariStyleSettingsServices;
using Row = utilities::views::ConvenienceContractPanelModel::Row;

using ScriptedDaemon = ScriptedDiskWarning;

// Both configuration calls answer before they return, so a Command-T change needs no queue to run
// on this side. The permission answer is whatever the test last put in `trusted`, whether or not
// the caller asks for a prompt.
struct ScriptedRuntime final : ConvenienceInputRuntime {
    bool trusted = true;
    bool active = false;
    bool isAccessibilityTrusted(bool) override { return trusted; }
    bool isConfigurationActive() override { return active; }
    void setCommandTConfiguration(std::function<void(std::exception_ptr)> done) override {
        // Set before the callback, so a coordinator that asks for the configuration's state from
        // inside `done` already sees it active. The null exception pointer reports that nothing
        // failed.
        active = true;
        done(nullptr);
    }
    void removeConfiguration(std::function<void(bool)> done) override {
        active = false;
        done(false);
    }
    void setErrorHandler(std::function<void(std::optional<std::string>)>) override {}
};

// The simulated dock, whose "show-recents" write can be made to fail.
struct FlakyDock final : DockPreferenceTools {
    // The domain is borrowed: the simulated dock writes into the store the test passes in, which
    // is how tests read back what the dock took.
    explicit FlakyDock(platform::DefaultsStore& domain) : dock(domain) {}
    Result run(const std::string& program, const std::vector<std::string>& arguments) override {
        // The size check keeps the index 2 in range for short commands. Only the exact key is
        // refused: a write of "show-recents" gets status 1 and never reaches the store, while a
        // write of "show-recent-count" still goes through.
        if (refuseVisibility && arguments.size() > 2 && arguments[0] == "write" && arguments[2] == "show-recents")
            return {1, "refused"};
        return dock.run(program, arguments);
    }
    SimulatedDockPreferenceTools dock;
    // Read on every run, so a test can let the dock accept a change first and refuse the next one.
    bool refuseVisibility = false;
};

// Holds one coordinator over scripted services and two queues that run only when a test tells them
// to. A test shows a section, looks at the waiting state, calls drain() and then looks at the
// result. Text is compared as the user reads it, because the shipped language pack is loaded.
class ConvenienceContractPanelTest : public ::testing::Test {
protected:
    // The screenshot helper ends on the dark palette, so each test starts by setting the light one
    // again.
    void SetUp() override { setPalette(Appearance::light); }
    void drain() {
        // A work task may post to the main queue and a main task back to the work queue, so one
        // pass is not enough. If the first pass runs a read and its reply is posted after the main
        // queue was emptied, the second pass delivers it; the loop ends after a pass in which
        // neither queue ran anything.
        while (work.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }
    SafariStyleSettingsServices safariServices() {
        // Both functions look at the fixture when they are called, not when the panel is built. A
        // test can therefore change `chosenFont` between two clicks on an open sheet; an empty
        // value acts as a cancelled open panel.
        return {[this](QWidget*) { return chosenFont; }, [this](const fs::path& item) { revealed.push_back(item); }};
    }
    // Points `panel` at the new panel, replacing the one shown before. Callers keep the returned
    // host for as long as they use the panel or its rows.
    std::unique_ptr<QWidget> show(ConvenienceContractSection section, int width = 640) {
        panel = new ConvenienceContractPanel(coordinator, kit.environment, section, safariServices());
        std::unique_ptr<QWidget> host(hostAtWidth(panel, width));
        return host;
    }
    static std::string text(uikit::KitLabel* label) { return label->text().toStdString(); }
    std::vector<std::string> titles() const {
        std::vector<std::string> found;
        // The titles come in the order the child widgets are walked, and the section test compares
        // them as an ordered list, so a changed row order fails it too.
        for (auto* row : panel->findChildren<uikit::FeatureRow*>()) found.push_back(text(row->titleLabel()));
        return found;
    }
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    // The panel in English and Korean, light and dark, every text whole, under build/screenshots.
    void shootPanel(QWidget& host, const std::string& state) {
        // The loops end on Korean and dark. A test that goes on after the pictures has to set the
        // language and palette it needs.
        for (const char* language : {"en", "ko"}) {
            kit.language.set(language);
            for (const auto appearance : {Appearance::light, Appearance::dark}) {
                setPalette(appearance);
                // Texts differ in length between languages, so the layout is redone before the
                // check for clipped text and before the picture is taken.
                relayout(&host);
                EXPECT_TRUE(clippedTexts(host).empty()) << language;
                saveScreenshot(host, "conveniences-panel", state, appearance, language);
            }
        }
    }

    // Declared first and so destroyed last, after the coordinator and the style sheet folder that
    // use paths below it.
    TempDir home;
    KitTestEnvironment kit{l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))};
    // Both queues share one manual clock and run nothing by themselves. This is what lets a test
    // look at a row between a click and its result.
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::ManualQueue work{"work", clock};
    platform::InMemoryDefaultsStore defaults;
    platform::InMemoryDefaultsStore dockDomain;
    FlakyDock dock{dockDomain};
    ScriptedDaemon daemon;
    ScriptedRuntime runtime;
    utilities::conveniences::SafariStyleSheetFolder safariFiles{
        SystemConvenienceCoordinator::safariDirectory(home.path())};
    // Built from the members above, so it has to stay below them: members are constructed in the
    // order they are declared and destroyed in reverse.
    SystemConvenienceCoordinator coordinator{{main, work, defaults, daemon, dock, runtime, safariFiles}, nullptr};
    std::optional<fs::path> chosenFont;
    std::vector<fs::path> revealed;
    ConvenienceContractPanel* panel = nullptr;

    // The file manager's section over preferences reached through `transport`, shown 720 wide,
    // with the desktop and controller it needs, which go after it.
    struct FinderSection {
        // Uses the fixture's queues, so the fixture's drain() also runs this section's reads and
        // writes. The transport is taken by value, which means the section works on its own copy.
        FinderSection(ConvenienceContractPanelTest& test, FinderPreferenceController::PreferenceTransport transport)
            : preferences(std::move(transport), window, "/bin/true"),
              desktop{{test.main, test.work, test.defaults, test.daemon, test.dock, test.runtime, test.safariFiles,
                       nullptr, &preferences},
                      nullptr},
              panel(new ConvenienceContractPanel(desktop, test.kit.environment, ConvenienceContractSection::finder,
                                                 test.safariServices())),
              host(hostAtWidth(panel, 720)) {}

        // The order of these members matters. The preferences need the window, the coordinator
        // takes a pointer to the preferences, the panel is built on the coordinator and the host
        // on the panel. Destruction runs the other way, so the widgets go before anything they
        // read.
        platform::UnavailableFinderWindowSurface window;
        FinderPreferenceController preferences;
        SystemConvenienceCoordinator desktop;
        ConvenienceContractPanel* panel;
        std::unique_ptr<QWidget> host;
    };
};

TEST_F(ConvenienceContractPanelTest, TheCatalogueAndTheRowsEachSectionLists) {
    const auto& specs = ConveniencePage::specs();
    ASSERT_EQ(specs.size(), 10u);
    std::vector<std::int64_t> ids;
    for (const auto& spec : specs) ids.push_back(spec.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{41, 42, 43, 44, 45, 46, 47, 57, 59, 61}));
    // Positions follow the list of ids checked above: specs[2] is id 43 and specs[9] is id 61.
    EXPECT_EQ(specs[2].title, "feature.convenience.animation_zero");
    EXPECT_EQ(specs[2].uiLabel, "feature.convenience.animation_zero.desc");
    EXPECT_EQ(specs[2].modal.back(), "feature.convenience.animation_zero.modal.4");
    EXPECT_EQ(specs[2].result, "feature.convenience.animation_zero.result");
    EXPECT_EQ(specs[2].guideAvailability, uikit::FeatureGuideAvailability::hold);
    EXPECT_EQ(specs[9].guideAvailability, uikit::FeatureGuideAvailability::copyReady);
    EXPECT_EQ(ConveniencePage::baseSpecs().size(), 7u);

    // A row keeps its catalogue identity and shows its approved copy.
    const auto disk = utilities::views::ConvenienceContractPanelModel::rowSpec(Row::diskWarning);
    EXPECT_EQ(disk.id, 41);
    EXPECT_EQ(disk.title, "utility.copy.33.title");
    EXPECT_EQ(disk.modal, std::vector<std::string>{"utility.copy.33.more"});
    EXPECT_TRUE(disk.result.empty());

    const struct {
        ConvenienceContractSection section;
        std::vector<std::string> titles;
        bool refreshes;
    } cases[] = {
        {ConvenienceContractSection::all,
         {"Quiet disk-eject warning", "Recent apps in the Dock", "⌘T opens a Finder window", "Safari reading style"},
         true},
        {ConvenienceContractSection::finder, {"⌘T opens a Finder window"}, false},
        {ConvenienceContractSection::system, {"Quiet disk-eject warning"}, true},
        {ConvenienceContractSection::apps, {"Recent apps in the Dock", "Safari reading style"}, true},
    };
    // Each pass builds a new panel over the same coordinator, and its host is gone before the next
    // pass starts.
    for (const auto& c : cases) {
        auto host = show(c.section);
        EXPECT_EQ(titles(), c.titles);
        // Showing asks for a refresh, except where nothing is read.
        EXPECT_EQ(work.runUntilIdle() > 0, c.refreshes);
        // The count above has already run the work queue; this delivers the replies to the main
        // queue. It also leaves both queues empty, so the next case counts only the work its own
        // panel asks for.
        drain();
        // The rows are updated where they stand; the host takes their new height as a page would.
        relayout(host.get());
        // Comparing with an empty list, rather than asking whether it is empty, makes a failure
        // print the texts that were cut off.
        EXPECT_EQ(clippedTexts(*host), std::vector<std::string>{});
    }
}

TEST_F(ConvenienceContractPanelTest, EveryTextThePanelAndTheCatalogueShowIsInEveryLanguage) {
    std::vector<std::string> keys;
    for (const auto row : {Row::diskWarning, Row::dockRecentApps, Row::finderCommandTWindow, Row::safariStyle}) {
        const auto spec = utilities::views::ConvenienceContractPanelModel::rowSpec(row);
        // Each explanation page has a heading stored under its own key plus ".heading": the disk
        // row adds both "utility.copy.33.more" and "utility.copy.33.more.heading".
        keys.insert(keys.end(), {spec.title, spec.uiLabel, spec.modal.front(), spec.modal.front() + ".heading"});
    }
    for (const auto& spec : ConveniencePage::specs()) keys.insert(keys.end(), {spec.title, spec.uiLabel});
    // Only the lab records' explanations are shown; the base records' are on hold.
    for (const auto& spec : ConveniencePage::labSpecs()) {
        keys.push_back(spec.result);
        for (const auto& page : spec.modal) keys.insert(keys.end(), {page, page + ".heading"});
    }
    for (const char* key : {"convenience.system.unavailable",
                            "convenience.system.authorization_failed",
                            "convenience.disk_warning.read_failed",
                            "convenience.disk_warning.unsupported",
                            "convenience.dock_recent.failed",
                            "convenience.finder.permission_required",
                            "convenience.safari_style.settings",
                            "convenience.safari_style.settings_title",
                            "convenience.safari_style.setup_body",
                            "convenience.safari_style.font",
                            "convenience.safari_style.default_font",
                            "convenience.safari_style.font_note",
                            "convenience.safari_style.use_default",
                            "convenience.safari_style.choose_font",
                            "convenience.safari_style.zoom",
                            "convenience.safari_style.setup",
                            "convenience.safari_style.reveal",
                            SystemConvenienceCoordinator::writeFailedKey,
                            SystemConvenienceCoordinator::unsupportedFontKey,
                            "최근 앱 표시 개수",
                            "적용"})
        keys.push_back(key);
    // Adding a language to the application means adding it to the list in this loop, as the
    // languages are not read from the pack.
    for (const auto& key : keys) {
        for (const char* language : {"en", "ko", "zh-Hans", "zh-Hant", "ja", "de", "es", "fr"}) {
            const auto text = kit.localizer.tr(key, language);
            EXPECT_FALSE(text.empty()) << key << " " << language;
            // A text equal to its key counts as a missing translation. Korean is left out because
            // the last two keys in the list are Korean sentences themselves, so there the right
            // text may well be the key.
            if (std::string(language) != "ko") {
                EXPECT_NE(text, key) << key << " " << language;
            }
        }
    }
}

TEST_F(ConvenienceContractPanelTest, BeforeAndAfterTheFirstRefresh) {
    auto host = show(ConvenienceContractSection::all);
    auto* disk = panel->row(Row::diskWarning);
    auto* dockRow = panel->row(Row::dockRecentApps);
    // Neither queue has run yet, so the rows are still waiting for their first read. The spinner
    // and the "checking" key must show here, as the "Unavailable" badge would claim a result
    // nobody has.
    EXPECT_TRUE(disk->model().showsBusySpinner());
    EXPECT_EQ(disk->model().badgeText(), std::nullopt);  // checking, not yet unavailable
    EXPECT_EQ(disk->inputs().disabledBadgeKey, "common.checking");
    EXPECT_TRUE(dockRow->model().showsBusySpinner());

    drain();  // the daemon did not answer
    EXPECT_FALSE(disk->model().showsBusySpinner());
    EXPECT_FALSE(disk->toggleSwitch()->isEnabled());
    EXPECT_EQ(disk->model().badgeText(), "Unavailable");
    EXPECT_EQ(text(disk->statusLabel()), "Unavailable: quillmar-node is not answering");
    EXPECT_FALSE(dockRow->model().showsBusySpinner());
    // The dock did answer, from an empty store, so its switch is simply off, without a spinner.
    // Only the disk row depends on the daemon.
    EXPECT_FALSE(dockRow->toggleSwitch()->isChecked());

    // The app coming to the front reads again; a section that reads nothing does not.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_GT(work.runUntilIdle(), 0u);
    drain();
    // The first panel would read again on the next activation. Hiding it makes the zero below
    // speak for the finder section alone.
    host->hide();
    {
        auto finderOnly = show(ConvenienceContractSection::finder);
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(work.runUntilIdle(), 0u);
    }
    // The finder panel went with the block above, so the pointer is cleared. The checks that
    // follow use `disk`, which belongs to the first host and is still alive.
    panel = nullptr;

    // A refusal by the daemon's access check says so.
    daemon.answer = {std::nullopt, "ERR_RUNTIME_CALLER_UNAUTHORIZED"};
    // Showing the panel again asks for a new read, as the first showing did. The daemon's answer
    // has to be in place before the drain, which is when the read is made.
    host->hide();
    host->show();
    drain();
    EXPECT_EQ(text(disk->statusLabel()), "Quillmar's helper did not accept this app's request.");

    // A system that shows no eject warning: the row says why it cannot work here.
    daemon.answer = {std::nullopt, "ERR_DISK_WARNING_PREFERENCE_UNSUPPORTED"};
    host->hide();
    host->show();
    drain();
    EXPECT_FALSE(disk->toggleSwitch()->isEnabled());
    EXPECT_EQ(disk->model().badgeText(), "Unavailable");
    EXPECT_EQ(text(disk->statusLabel()),
              "Unavailable here: this desktop shows no warning when a disk is removed without ejecting it, so there "
              "is nothing to quiet.");
}

TEST_F(ConvenienceContractPanelTest, SwitchesReachTheCoordinatorAndARefusedChangeShowsAsNotApplied) {
    // An answer holds either a state or an error code. With a state and no code the row becomes
    // usable, which the clicks below depend on.
    daemon.answer = {controlcore::DiskEjectWarningState{false, false}, std::nullopt};
    auto host = show(ConvenienceContractSection::all);
    drain();
    auto* disk = panel->row(Row::diskWarning);
    ASSERT_TRUE(disk->toggleSwitch()->isEnabled());

    // The daemon does not confirm the write: the switch stays off and says why.
    click(disk->toggleSwitch());
    // The click only queues the write. Until the drain the row is busy and the switch keeps its
    // old position, so it never shows a value the daemon has not confirmed.
    EXPECT_TRUE(disk->model().showsBusySpinner());
    EXPECT_FALSE(disk->toggleSwitch()->isChecked());
    drain();
    // The request did go out, once and with the value asked for; only its confirmation was
    // missing.
    EXPECT_EQ(daemon.writes, std::vector<bool>{true});
    EXPECT_FALSE(disk->toggleSwitch()->isChecked());
    EXPECT_EQ(text(disk->statusLabel()), "The system setting could not be read or changed.");
    // Confirmed, it shows on.
    daemon.writeAnswer = controlcore::DiskEjectWarningState{true, false};
    click(disk->toggleSwitch());
    drain();
    EXPECT_TRUE(disk->toggleSwitch()->isChecked());
    EXPECT_FALSE(disk->statusLabel()->isVisible());

    // The dock: the count is applied only while the section shows; switching it on applies the
    // count the dock holds (3 when it stores none).
    auto* dockRow = panel->row(Row::dockRecentApps);
    coordinator.setPendingDockRecentCount(5);
    // Calls the row's handler directly, without going through a button, to show that applying a
    // count does nothing while the section is off. The 5 set above is not written.
    dockRow->inputs().onCountAdjustmentApply();
    drain();
    EXPECT_EQ(dockDomain.value("show-recent-count"), std::nullopt);
    click(dockRow->toggleSwitch());
    drain();
    EXPECT_TRUE(dockRow->toggleSwitch()->isChecked());
    // Switching on writes 3 and not the pending 5: the store was empty, so the default count is
    // used.
    EXPECT_EQ(dockDomain.value("show-recent-count"), 3);
    EXPECT_EQ(dockDomain.value("show-recents"), true);
    // The count's apply button waits for a different count, then applies it.
    auto* adjustment = dockRow->adjustmentPanel();
    ASSERT_NE(adjustment, nullptr);
    EXPECT_FALSE(adjustment->model().isCountApplyEnabled());
    // The step leads to 4, not 6, which shows that the pending count went back from 5 to the
    // dock's 3 when the section was switched on.
    emit adjustment->countStepper()->stepRequested(+1);
    QApplication::processEvents();
    EXPECT_EQ(coordinator.state().pendingDockRecentCount, 4);
    // The step changed the row's inputs, so its adjustment panel is fetched again instead of
    // relying on the earlier pointer.
    adjustment = dockRow->adjustmentPanel();
    ASSERT_TRUE(adjustment->model().isCountApplyEnabled());
    click(adjustment->countApplyButton());
    drain();
    EXPECT_EQ(dockDomain.value("show-recent-count"), 4);
    // The dock refuses to hide its section: the switch stays on, with the failure.
    dock.refuseVisibility = true;
    // Hiding the section means writing "show-recents", the one write the flag refuses. The switch
    // therefore has to follow what the dock still holds, not what the click asked for.
    click(dockRow->toggleSwitch());
    drain();
    EXPECT_TRUE(dockRow->toggleSwitch()->isChecked());
    EXPECT_EQ(text(dockRow->statusLabel()), "The Dock did not take the change; the previous setting was kept.");

    // Command-T without the accessibility permission: on, with what it needs.
    runtime.trusted = false;
    auto* finder = panel->row(Row::finderCommandTWindow);
    click(finder->toggleSwitch());
    // Checked without a drain, because this row is updated during the click itself. The switch
    // shows the user's choice, while `active` shows that no configuration is installed without the
    // permission.
    EXPECT_TRUE(finder->toggleSwitch()->isChecked());
    EXPECT_FALSE(runtime.active);
    EXPECT_EQ(text(finder->statusLabel()), "Allow Quillmar under Accessibility to use this.");

    // The style sheet follows the browser row's switch.
    click(panel->row(Row::safariStyle)->toggleSwitch());
    drain();
    EXPECT_TRUE(panel->row(Row::safariStyle)->toggleSwitch()->isChecked());
    // The choice is also stored under the coordinator's own key, apart from the style sheet that
    // is written to the folder.
    EXPECT_EQ(defaults.value(SystemConvenienceCoordinator::safariEnabledKey), true);
}

TEST_F(ConvenienceContractPanelTest, TheBrowserRowOpensItsSettingsSheet) {
    auto host = show(ConvenienceContractSection::apps);
    drain();
    auto* safari = panel->row(Row::safariStyle);
    ASSERT_TRUE(safari->accessoryButton()->isVisible());
    // The click has to do two things: raise the panel's flag and create the sheet. Both are
    // checked before the sheet is used.
    click(safari->accessoryButton());
    ASSERT_TRUE(panel->showSafariStyleSettings());
    SafariStyleSettingsModal* sheet = panel->safariStyleSettings();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->size(), QSize(620, 470));
    EXPECT_EQ(text(sheet->fontNameLabel()), "Default font (Malgun Gothic, Apple SD Gothic Neo)");
    // With the default font in use there is nothing to go back to, so this button stays hidden
    // until a font has been imported.
    EXPECT_FALSE(sheet->useDefaultButton()->isVisible());
    EXPECT_EQ(text(sheet->zoomValueLabel()), "115%");

    // The zoom is applied when the slider is let go, in steps of five.
    emit sheet->zoomSlider()->editingChanged(true);
    // The slider reports 142 and the label shows 140, a multiple of five. The coordinator stays at
    // 115 while the drag lasts, so no style sheet is rewritten for the values passed on the way.
    emit sheet->zoomSlider()->valueEdited(142);
    EXPECT_EQ(text(sheet->zoomValueLabel()), "140%");
    EXPECT_EQ(coordinator.state().safariZoomPercent, 115);
    emit sheet->zoomSlider()->editingChanged(false);
    drain();
    EXPECT_EQ(coordinator.state().safariZoomPercent, 140);

    // A cancelled open panel imports nothing; a chosen font is imported and shown.
    click(sheet->chooseFontButton());
    // Looked at before any drain: the click must not even start an import when no file was chosen.
    EXPECT_FALSE(coordinator.state().safariStyleApplying);
    // The extension is in capitals, so the import that follows also shows that its case does not
    // matter.
    chosenFont = home.write("Nanum Reading.TTF", "font");
    click(sheet->chooseFontButton());
    // The flag goes up with the click, before the work queue has run. The button is disabled for
    // that time, so a second import cannot be started on top of the first.
    EXPECT_TRUE(coordinator.state().safariStyleApplying);
    EXPECT_FALSE(sheet->chooseFontButton()->isEnabled());
    drain();
    EXPECT_EQ(text(sheet->fontNameLabel()), "Nanum Reading.TTF");
    EXPECT_TRUE(sheet->useDefaultButton()->isVisible());
    // An unusable file shows the failure.
    chosenFont = home.write("empty.woff", "");
    click(sheet->chooseFontButton());
    drain();
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(text(sheet->errorLabel()), "Choose an OTF, TTF, WOFF or WOFF2 file of up to 50 MB.");

    click(sheet->revealButton());
    // Revealing waits its turn on the queue, so the path handed over is not shown before the
    // pending write is done.
    EXPECT_TRUE(revealed.empty()) << "once the sheet is written";
    drain();
    EXPECT_EQ(revealed, std::vector<fs::path>{coordinator.safariStyleSheetFile()});

    // Closing sets the flag back.
    QPointer<SafariStyleSettingsModal> closing = sheet;
    click(sheet->closeButton());
    EXPECT_FALSE(panel->showSafariStyleSettings());
    // The deletion may come through the event loop, after the click has returned, so the test runs
    // events until it has happened.
    EXPECT_TRUE(processEventsUntil([&] { return closing.isNull(); }));
}

TEST_F(ConvenienceContractPanelTest, Screenshots) {
    // The daemon, the dock and the style sheet are all set up before the panel is shown, so the
    // first read finds these rows switched on.
    daemon.answer = {controlcore::DiskEjectWarningState{true, false}, std::nullopt};
    dockDomain.setValue("show-recents", true);
    dockDomain.setValue("show-recent-count", 6);
    coordinator.setSafariStyleEnabled(true);
    auto host = show(ConvenienceContractSection::all, 720);
    drain();
    // The permission is taken away before Command-T is switched on, so the pictures include a row
    // that is on but still needs something from the user.
    runtime.trusted = false;
    coordinator.setFinderCommandTOpensWindow(true);
    shootPanel(*host, "all");

    // The panel's pictures ended in Korean and dark, so the sheet's part starts again from English
    // and light.
    kit.language.set("en");
    setPalette(Appearance::light);
    click(panel->row(Row::safariStyle)->accessoryButton());
    SafariStyleSettingsModal* sheet = panel->safariStyleSettings();
    ASSERT_NE(sheet, nullptr);
    // An empty font file makes the sheet show its error text, which the second picture of each
    // round needs.
    chosenFont = home.write("empty.otf", "");
    click(sheet->chooseFontButton());
    drain();
    for (const char* language : {"en", "ko"}) {
        kit.language.set(language);
        for (const auto appearance : {Appearance::light, Appearance::dark}) {
            setPalette(appearance);
            QApplication::processEvents();
            EXPECT_TRUE(clippedTexts(*sheet).empty()) << language;
            auto* scroll = sheet->findChild<QScrollArea*>()->verticalScrollBar();
            scroll->setValue(0);
            saveScreenshot(*sheet, "conveniences-safari-settings", "top", appearance, language);
            // The end of the scroll range depends on how tall the texts are, so it is read in each
            // round, after the language has changed and the events have run.
            scroll->setValue(scroll->maximum());
            saveScreenshot(*sheet, "conveniences-safari-settings", "error", appearance, language);
        }
    }
    sheet->close();
}

// A desktop with no Dock and no browser that reads a user style sheet: both rows are disabled
// with the "unavailable" badge and say why, in every language, and nothing is shown as on.
TEST_F(ConvenienceContractPanelTest, WithoutADockOrABrowserThatReadsTheSheetTheRowsSayWhy) {
    // The two services are declared before the coordinator that is built from them, so they
    // outlive it.
    utilities::conveniences::UnavailableDockPreferenceTools noDock;
    utilities::conveniences::NoBrowserStyleSheet noBrowser(home.path() / ".local/share/epiphany/user-stylesheet.css");
    // The setting is stored as on, as it might be after a change of browser. The row must still
    // show its switch off, since no browser here reads the sheet.
    defaults.setValue(SystemConvenienceCoordinator::safariEnabledKey, true);
    SystemConvenienceCoordinator desktop{{main, work, defaults, daemon, noDock, runtime, noBrowser}, nullptr};
    // The state is read before the panel exists, so the rows can be checked as soon as it is
    // shown.
    desktop.refresh();
    drain();
    auto* apps =
        new ConvenienceContractPanel(desktop, kit.environment, ConvenienceContractSection::apps, safariServices());
    std::unique_ptr<QWidget> host(hostAtWidth(apps, 720));
    for (const Row row : {Row::dockRecentApps, Row::safariStyle}) {
        auto* shown = apps->row(row);
        ASSERT_NE(shown, nullptr);
        EXPECT_FALSE(shown->toggleSwitch()->isEnabled());
        EXPECT_FALSE(shown->toggleSwitch()->isChecked());
        EXPECT_EQ(shown->model().badgeText(), "Unavailable");
        EXPECT_FALSE(shown->model().showsBusySpinner());
    }
    EXPECT_EQ(text(apps->row(Row::safariStyle)->statusLabel()),
              "No browser here reads a style sheet through a setting.");
    // A row may have no adjustment panel at all or keep a hidden one; either way the user sees no
    // count to change.
    auto* count = apps->row(Row::dockRecentApps)->adjustmentPanel();
    EXPECT_TRUE(!count || count->isHidden()) << "no count to set without a dock";
    shootPanel(*host, "apps-unavailable");
    // Checks the topmost folder of the path rather than the file, so even an empty folder left
    // behind would fail.
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << "nothing written for a browser that reads nothing";
}

// The file manager's hidden files and status bar rows: a preference the installed file manager
// does not keep says why on its card from the start, in the window's language, and its switch
// asks for nothing; the other's switch shows what the file manager's settings read back, and a
// change they did not confirm is shown as not made, with why.
TEST_F(ConvenienceContractPanelTest, TheFileManagerPreferenceRowsShowWhatWasReadBackOrWhyNot) {
    using workbench::UtilityWorkbenchText;
    platform::InMemoryDefaultsStore finderDomain;
    platform::InMemoryDefaultsStore globalDomain;
    // Gives a working transport over the two stores; the test then replaces single functions in it
    // and leaves the rest as they are.
    auto transport = FinderPreferenceController::PreferenceTransport::over(finderDomain, globalDomain);
    // Settings that can be made to drop the switching off, as one another program overrides.
    bool dropsOff = false;
    // The original function is copied before it is replaced, so the wrapper calls the original and
    // not itself.
    const auto setValue = transport.setValue;
    transport.setValue = [&dropsOff, setValue](const std::optional<nlohmann::json>& value, const std::string& key,
                                               const std::string& domain) {
        // Drops only writes of false, and reports nothing. With the flag set, switching hidden
        // files off leaves the stored true in place, so only reading the value back can reveal it.
        // A write of true, or of no value, still goes through.
        if (!(dropsOff && value == nlohmann::json(false))) setValue(value, key, domain);
    };
    // As on a desktop whose file manager has no status bar.
    transport.unavailableReason = [](const std::string& key, const std::string&) {
        std::optional<utilities::conveniences::FinderReason> reason;
        // An empty reason means the preference can be used. The reason for this key carries a
        // plain English sentence and a text key with the name to fill in; the key is what lets the
        // row follow the window's language.
        if (key == "ShowStatusBar")
            reason = {{"Files has no status bar.",
                       UtilityWorkbenchText::filled(
                           UtilityWorkbenchText::key("convenience.finder_preference.absent.status_bar"), {"Files"})}};
        return reason;
    };
    // The section copies the transport, so every replacement has to be made before this line.
    // `dropsOff` still works later because the wrapper holds it by reference.
    FinderSection shown(*this, transport);
    auto* finder = shown.panel;
    // Three rows, where the fixture's own coordinator gives this section one: passing the
    // preference controller adds the hidden files and status bar rows.
    EXPECT_EQ(finder->findChildren<uikit::FeatureRow*>().size(), 3u);
    auto* hidden = finder->row(Row::finderHiddenFiles);
    auto* statusBar = finder->row(Row::finderStatusBar);
    ASSERT_TRUE(hidden && statusBar);
    EXPECT_TRUE(hidden->model().showsBusySpinner()) << "checking until read";
    EXPECT_EQ(text(hidden->titleLabel()), "Show hidden files");
    drain();

    // Said before any click, and the switch cannot be flipped.
    EXPECT_FALSE(statusBar->toggleSwitch()->isEnabled());
    EXPECT_EQ(statusBar->model().badgeText(), "Unavailable");
    EXPECT_EQ(text(statusBar->statusLabel()), "Files has no status bar.");
    kit.language.set("ko");
    // The language change reaches the labels through the event loop, so the events are run before
    // the texts are read.
    QApplication::processEvents();
    EXPECT_EQ(text(statusBar->statusLabel()), "Files에는 상태 막대가 없습니다.");
    EXPECT_EQ(text(hidden->titleLabel()), "숨김 파일 보기");
    kit.language.set("en");
    QApplication::processEvents();

    ASSERT_TRUE(hidden->toggleSwitch()->isEnabled());
    EXPECT_FALSE(hidden->toggleSwitch()->isChecked());
    click(hidden->toggleSwitch());
    drain();
    EXPECT_TRUE(hidden->toggleSwitch()->isChecked());
    EXPECT_EQ(finderDomain.value("AppleShowAllFiles"), true);
    EXPECT_FALSE(hidden->statusLabel()->isVisible());

    // The settings do not confirm switching it off: it stays on as read back, and says why.
    dropsOff = true;
    click(hidden->toggleSwitch());
    drain();
    // The switch shows the value read back, which is still true because the write of false was
    // dropped.
    EXPECT_TRUE(hidden->toggleSwitch()->isChecked());
    EXPECT_EQ(finderDomain.value("AppleShowAllFiles"), true);
    EXPECT_EQ(text(hidden->statusLabel()),
              "The file manager's settings did not confirm the change (AppleShowAllFiles); the previous value was "
              "put back.");
    shootPanel(*shown.host, "file-manager-preferences");
    kit.language.set("en");
}

// Where the desktop has several file managers' settings, the rows say whose they change and why
// that one, in the window's language.
TEST_F(ConvenienceContractPanelTest, TheFileManagerRowsNameTheFileManagerTheyChange) {
    using workbench::UtilityWorkbenchText;
    platform::InMemoryDefaultsStore finderDomain;
    platform::InMemoryDefaultsStore globalDomain;
    auto transport = FinderPreferenceController::PreferenceTransport::over(finderDomain, globalDomain);
    // Names the file manager whose settings are changed. Nothing is made unavailable here, so both
    // rows stay usable and show this as information.
    transport.target = [] {
        return std::optional<utilities::conveniences::FinderReason>(
            {{"Changes the preferences of Nemo: it opens folders on this desktop.",
              UtilityWorkbenchText::filled(
                  UtilityWorkbenchText::key("convenience.finder_preference.target.folder_handler"), {"Nemo"})}});
    };
    FinderSection shown(*this, transport);
    auto* finder = shown.panel;
    drain();
    for (const auto row : {Row::finderHiddenFiles, Row::finderStatusBar}) {
        auto* shown = finder->row(row);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->toggleSwitch()->isEnabled());
        // This is the shipped text of the key with the name filled in. It differs from the English
        // sentence given with the target above, so the check shows which of the two the row uses.
        EXPECT_EQ(text(shown->statusLabel()), "Changes the setting of Nemo, which opens folders on this desktop.");
    }
    kit.language.set("ko");
    QApplication::processEvents();
    EXPECT_EQ(text(finder->row(Row::finderHiddenFiles)->statusLabel()),
              "이 데스크톱에서 폴더를 여는 Nemo의 설정을 바꿉니다.");
    kit.language.set("en");
    QApplication::processEvents();
    shootPanel(*shown.host, "file-manager-chosen");
    kit.language.set("en");
}

TEST_F(ConvenienceContractPanelTest, TheRenamePromptGivesTheTypedNameOrNothing) {
    utilities::views::FinderRenameDialogs dialogs([] { return std::string("OK"); });
    const utilities::conveniences::FinderRenamePrompt::Texts texts{"Rename Item", "Enter a new name.", "Rename",
                                                                   "Cancel"};
    // The request returns only once the prompt is closed, so the user's part has to be queued
    // before it is made. The timer fires inside that call, while `act` still exists, which is why
    // it can be held by reference.
    const auto answer = [&](std::function<void()> act) {
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(processEventsUntil([&] { return dialogs.openPrompt() && dialogs.openPrompt()->isVisible(); }));
            act();
        });
        return dialogs.requestName("report.txt", texts);
    };
    EXPECT_EQ(answer([&] {
                  // The whole name is selected when the prompt opens, extension included, so
                  // typing replaces all of it.
                  EXPECT_EQ(dialogs.nameField()->selectedText(), "report.txt");
                  EXPECT_EQ(dialogs.nameField()->size(), QSize(360, 24));
                  dialogs.nameField()->setText("notes.txt");
                  QTest::keyClick(dialogs.nameField(), Qt::Key_Return);
              }),
              "notes.txt");
    // Cancelling gives no value at all, which the caller can tell apart from an empty name.
    EXPECT_EQ(answer([&] { QTest::keyClick(dialogs.nameField(), Qt::Key_Escape); }), std::nullopt);

    // The alert blocks in the same way as the prompt, so its checks are queued before the call
    // that opens it.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(processEventsUntil([&] { return dialogs.openError() && dialogs.openError()->isVisible(); }));
        std::vector<std::string> shown;
        for (auto* label : dialogs.openError()->findChildren<uikit::KitLabel*>()) shown.push_back(text(label));
        EXPECT_EQ(shown, (std::vector<std::string>{"The item could not be renamed", "<b>Permission denied</b>"}));
        saveScreenshot(*dialogs.openError(), "conveniences-rename-error", "failed", Appearance::light, "en");
        // Pressing the alert's button is what lets the showError call below return.
        dialogs.openError()->findChild<QDialogButtonBox*>()->buttons().front()->click();
    });
    dialogs.showError("The item could not be renamed", "<b>Permission denied</b>");
}

}  // namespace
}  // namespace quillmar::testing
