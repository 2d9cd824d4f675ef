// The display sections of the workbench's detail sheet and the display category's group, drawn
// offscreen over the real model and the simulated panel and two monitors (the left one "DP-1"
// at 60 of 100, the right one "HDMI-1" at 40 of 80): brightness, volume and calibration that
// reach the monitors only when applied, the arrangement's keep-or-undo and the page bringing
// its detail forward, live peek, and screenshots in English and Korean, light and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/ContractNote.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Displays/Views/DisplayConfigurationView.h"
#include "Quillmar/Utilities/Displays/Views/DisplayDetailSection.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolCards.h"
#include "Quillmar/Utilities/Displays/Views/DisplaysWorkbenchViews.h"
#include "Quillmar/Utilities/Displays/Views/WorkbenchDisplayDrafts.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/Displays/DisplayToolsFakes.h"
#include "tests/Quillmar/Utilities/Views/WorkbenchPageSupport.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

using uikit::Appearance;
using uikit::KitSlider;
using utilities::UtilityWorkbenchCategory;
using utilities::views::UtilityWorkbenchDetail;
using utilities::views::UtilityWorkbenchPage;
using utilities::views::presentation::CalibrationField;
using utilities::views::presentation::UtilityDisplayDrafts;
using F = UtilityBackendFeatureID;
using C = UtilityWorkbenchCategory;
using Notice = utilities::displays::UtilityDisplayNotices::Kind;
using platform::SimulatedDisplaySet;

// These ids serve twice: as the simulator's keys for its monitors and as the model's row ids, so
// the tests also build widget names such as "displayRow-<id>" from them.
constexpr std::uint32_t left = SimulatedDisplaySet::leftMonitorID;
constexpr std::uint32_t right = SimulatedDisplaySet::rightMonitorID;

// A drag of the knob to `fraction` and its release, as the user makes it.
void drag(KitSlider* slider, double fraction) {
    // A failed ASSERT leaves only this helper. The calling test runs on, so its later checks may
    // fail as well.
    ASSERT_NE(slider, nullptr);
    // The order matters: with the slider marked as down, Qt treats the new position as a drag, and
    // lifting it afterwards emits the release signal that the calibration preview waits for.
    slider->setSliderDown(true);
    // The position is scaled by the maximum alone, so this fits a slider whose range starts at
    // zero. Rounding, not cutting, picks the nearest step.
    slider->setSliderPosition(static_cast<int>(std::lround(fraction * slider->maximum())));
    slider->setSliderDown(false);
}

// The cards carry no meta-object of their own, so they are told apart by their C++ type.
template <class T>
T* card(QWidget* scope) {
    // The search goes through the whole tree below the scope but does not test the scope itself.
    // The first match wins, so use it where one card of that type is expected.
    for (auto* widget : scope->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<T*>(widget)) return found;
    return nullptr;
}

void click(QAbstractButton* button) {
    // QAbstractButton::click() does nothing on a disabled button. Checking for that here names the
    // button at once, where otherwise some later expectation would fail without a clue. The
    // click's handlers have run on return, but the work they queue still needs settle().
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    button->click();
}

// The fixture runs the real model over simulated displays, with queues that move only when a test
// runs them. A typical test opens a sheet, edits through in(), calls settle() and compares what
// the simulated monitor received with what the sheet shows. Calling redraw() instead of settle()
// freezes the model halfway, which is how the busy states are observed.
class WorkbenchDisplaySectionsTest : public WorkbenchModelFixture {
protected:
    // This initialiser takes the place of the default one written at the member, so the language
    // pack is loaded once per test.
    WorkbenchDisplaySectionsTest()
        : kit(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en") {
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
        // The model is built in the body because it needs the finished kit. The language is passed
        // as a function that reads the current value, so a later change of language is seen
        // without rebuilding the model.
        pageModel = std::make_unique<UtilityWorkbenchModel>(environment(
            kit.localizer, [this] { return kit.language.value(); }, &kit.language));
        // The right monitor has speakers, at 20 of 50.
        displays.set.ddcMonitor(right)->setControl(0x62, {20, 50});
    }
    void TearDown() override {
        // The page goes first because it and its sheets refer to the model and the display tools.
        // Objects given to deleteLater() may outlast processEvents(), so their deletion is forced
        // here, while everything they refer to still exists.
        page.reset();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    UtilityWorkbenchPage& show(std::vector<C> categories) {
        // The page gets the model and the tool views by reference and must not outlive them. The
        // settle() that follows lets the first reading of the displays arrive before a test looks
        // for rows.
        page = showAreaPage(*pageModel, clock, kit.environment, {&toolViews}, std::move(categories));
        settle();
        return *page;
    }
    // The section drawn again for what the model published, without running its queues.
    static void redraw() {
        // It takes several rounds because handling one event can post another. Leaving the queues
        // alone keeps states such as "busy" or "starting" in place, which settle() would run past.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The display queue's work, its answers on the main queue and the redraws, until quiet.
    void settle() {
        // Each round follows the path of a change: events, then display work, then the answers on
        // the main queue, whose redraws come in the next round. The number of rounds is fixed, so
        // a longer chain would need more. The rollback queue is left out on purpose: the timed
        // undo of an arrangement moves only when a test advances it.
        for (int i = 0; i < 8; ++i) {
            QApplication::processEvents();
            displayQueue.runUntilIdle();
            listQueue.runUntilIdle();
            mainQueue.runUntilIdle();
        }
        QApplication::processEvents();
        // Replaced widgets are destroyed only here, after the last round. Pointers to controls
        // taken before settle() may therefore be dangling after it and should be looked up again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The catalogue's own, or (for the features no row names) the feature as a pane opens it.
    UtilityWorkbenchFeature feature(F id) const {
        for (const auto& f : pageModel->features())
            if (f.id == id) return f;
        return {.id = id,
                .category = C::display,
                .title = id == F::displayLivePeek ? "Live peek" : "External displays",
                .summary = "",
                .condition = "",
                .control = UtilityWorkbenchFeature::Control::detail,
                .actionTitle = std::nullopt,
                .defaultStatus = ""};
    }
    // No control of the page opens these features' sheets (they have no row): each is built
    // over the page as the page builds its own, for its section's sake.
    UtilityWorkbenchDetail& open(F id) {
        // The page is made on the first call and kept for later ones, so one test can open several
        // sheets in turn over the same model.
        if (!page) show({C::display, C::audio});
        // The previous sheet is closed before the new one is made, so sheet() cannot find the old
        // one still visible.
        if (built) built->close();
        built = new UtilityWorkbenchDetail(
            feature(id), {.model = *pageModel, .explainInputAccess = [] {}, .perform = {}, .areaViews = {&toolViews}},
            kit.environment, page.get());
        built->open();
        settle();
        return *built;
    }
    // The sheet in front: the page's own (the pending layout's), else the one built here.
    UtilityWorkbenchDetail* sheet() const {
        // The page's own sheet is asked first, so a pending arrangement wins over a sheet opened
        // by open(). Visibility is tested because a closed sheet can exist until its deferred
        // deletion. The page must already exist; a null result means that no sheet is showing, and
        // tests rely on that.
        for (UtilityWorkbenchDetail* detail : {page->detailSheet(), built.data()})
            if (detail && detail->isVisible()) return detail;
        return nullptr;
    }
    // The drafts of the sheet in front's display section.
    const utilities::views::presentation::UtilityDisplayDrafts& drafts() const {
        // This needs a visible sheet with a display section, since neither step is checked for
        // null. It looks the section up afresh on each call, so it stays correct after a change of
        // sheet.
        return sheet()->areaSection<utilities::views::DisplayDetailSection>()->displayDrafts();
    }
    // This pointer does not own the sheet. It turns null when the sheet is destroyed, so open()
    // and sheet() never touch a dead one.
    QPointer<UtilityWorkbenchDetail> built;
    // An empty first argument searches the whole sheet. A row's name narrows the search, which is
    // needed because both monitors' rows use the same control names, such as "brightnessSlider".
    // Null can mean no sheet, no such row or no such control, so a test that expects null should
    // also show that the row itself is there.
    template <class T>
    T* in(const std::string& rowOrSheet, const char* name) {
        QWidget* scope = sheet();
        if (!scope) return nullptr;
        if (!rowOrSheet.empty()) scope = scope->findChild<QWidget*>(QString::fromStdString(rowOrSheet));
        return scope ? scope->findChild<T*>(name) : nullptr;
    }
    // The language is fixed to English whatever the kit currently shows, so compare with it only
    // while the page is in English.
    std::string en(std::string_view key) const { return kit.localizer.tr(key, "en"); }
    // This is the raw value held by the monitor, not a percentage: 40 on the right monitor, whose
    // maximum is 80, means half brightness. The monitor and the control must exist, as neither is
    // checked.
    std::uint16_t control(std::uint32_t id, std::uint8_t code) {
        return displays.set.ddcMonitor(id)->control(code)->current;
    }
    // A missing display throws, which fails the test at once instead of comparing against an empty
    // row. Fetch the row again after settle(), because the model publishes new rows.
    const UtilityDisplayRow& row(std::uint32_t id) {
        for (const auto& r : pageModel->displays().displayRows().value())
            if (r.id == id) return r;
        throw std::out_of_range("no row");
    }
    void shoot(QWidget& widget, const std::string& name, const std::string& state) {
        // The sheet is settled again after each change of look through the callback, so a picture
        // is not taken of a half-drawn state.
        quillmar::testing::saveScreenshotsInEveryLook(kit, widget, name, state, [this] { settle(); });
    }
    // The saved arrangement's watch is on; the left monitor moves and the saved arrangement is
    // put back, awaiting the user's word. (Undoing switches the watch off; switching it on
    // again saves the arrangement of that moment.)
    void arrangementPutBack() {
        // The watch is switched on only when it is off. Doing so saves the current arrangement,
        // which then becomes the one that is put back.
        if (!pageModel->isOn(F::displayLayout)) {
            pageModel->setToggle(true, F::displayLayout);
            settle();
        }
        // The offset grows with each call, so the monitor lands in a new place every time. The
        // first call puts it at -1820, the second at -1720 and the third at -1620. Repeating one
        // position could leave nothing changed for the model to react to.
        moves += 100;
        displays.set.setPlacement(left, -1920 + moves, 0);
        // The notice follows the move, so the model finds the new position when it reads the
        // arrangement.
        displays.notices.post(Notice::screenParameters);
        settle();
        ASSERT_TRUE(pageModel->displays().pendingLayout().value()) << pageModel->status().value().at(F::displayLayout);
    }

    // The shipped texts, as the app shows them.
    quillmar::testing::KitTestEnvironment kit{
        l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en"};
    std::unique_ptr<UtilityWorkbenchModel> pageModel;
    double moves = 0;
    // The list of displays is read on a queue of its own, with its answers on the main queue;
    // settle() has to run both before the cards know the displays.
    platform::ManualQueue listQueue{"display-list", clock};
    utilities::displays::DisplayListModel displayList{displays.set, listQueue, mainQueue};
    // The order of these members matters: the surfaces and notices come first, then the
    // controllers that use them, then the tools and the views built on those, and the page last.
    // Members are destroyed in reverse, so each goes before what it refers to.
    quillmar::testing::FakeBlackoutSurface blackoutSurface;
    quillmar::testing::FakePatternSurface patternSurface;
    utilities::displays::DisplayToolsNotificationCenter toolNotices;
    utilities::displays::DisplayBlackoutController blackout{blackoutSurface, toolNotices};
    utilities::displays::DisplayPatternController patterns{patternSurface, toolNotices};
    utilities::views::UtilityWorkbenchDisplayTools tools{displayList, blackoutSurface, blackout, patterns};
    utilities::views::DisplaysWorkbenchViews toolViews{tools};
    std::unique_ptr<UtilityWorkbenchPage> page;
};

// --- Drafts, without widgets.

TEST(WorkbenchDisplayDraftsTest, PercentagesAreCutTowardZero) {
    using utilities::views::presentation::percentText;
    // The last two values guard against plain truncation: in binary, 0.29 * 100 comes out just
    // below 29 and 0.57 * 100 just below 57, yet 29% and 57% are expected. 0.579 and 0.999 show
    // that nothing is rounded up.
    for (const auto& [value, shown] : std::vector<std::pair<double, std::string>>{
             {0.579, "57%"}, {0.999, "99%"}, {1.0, "100%"}, {0.0, "0%"}, {0.29, "29%"}, {0.57, "57%"}})
        EXPECT_EQ(percentText(value), shown) << value;
}

TEST(WorkbenchDisplayDraftsTest, ACalibrationFieldStopsAtItsNeighbours) {
    struct Case {
        CalibrationField field;
        double value;
        UtilityCalibrationDraft expected;
    };
    // Each case starts from the default draft of 0, 0.5 and 1. The minimum may go from 0 to the
    // midpoint, so 0.7 stops at 0.5; the maximum may not go below the midpoint, so 0.3 stops at
    // 0.5 too; the midpoint stays between the other two.
    const std::vector<Case> cases{
        {CalibrationField::minimum, 0.7, {0.5, 0.5, 1}}, {CalibrationField::minimum, 0.2, {0.2, 0.5, 1}},
        {CalibrationField::maximum, 0.3, {0, 0.5, 0.5}}, {CalibrationField::midpoint, 0.9, {0, 0.9, 1}},
        {CalibrationField::midpoint, -0.2, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        UtilityDisplayDrafts drafts;
        drafts.setCalibration(7, c.field, c.value);
        EXPECT_EQ(drafts.calibration(7), c.expected) << static_cast<int>(c.field) << " " << c.value;
    }
    // The limits are the current neighbours, not the defaults: once the maximum is 0.6, a midpoint
    // of 0.8 ends at 0.6 and not at 0.8.
    UtilityDisplayDrafts drafts;
    drafts.setCalibration(7, CalibrationField::maximum, 0.6);
    drafts.setCalibration(7, CalibrationField::midpoint, 0.8);  // pinned to the maximum
    EXPECT_EQ(drafts.calibration(7), (UtilityCalibrationDraft{0, 0.6, 0.6}));
}

TEST(WorkbenchDisplayDraftsTest, CalibrationDraftsAreRebuiltOnlyWhenTheHardwareMaximumChanges) {
    // Calibrations are stored in the monitor's raw units and drafted as fractions of its maximum:
    // 20, 40 and 100 over a maximum of 100 give 0.2, 0.4 and 1.
    const std::map<std::string, utilities::displays::BrightnessCalibration> stored{{"k", {20, 40, 100}}};
    UtilityDisplayRow row{.id = 2, .name = "DP-1", .calibrationKey = "k", .brightness = 0.5, .brightnessMaximum = 100};
    UtilityDisplayDrafts drafts;
    drafts.synchronizeCalibrationDrafts({row}, stored);
    EXPECT_EQ(drafts.calibration(2), (UtilityCalibrationDraft{0.2, 0.4, 1}));
    drafts.setCalibration(2, CalibrationField::minimum, 0.1);
    drafts.synchronizeCalibrationDrafts({row}, stored);
    EXPECT_EQ(drafts.calibration(2).minimum, 0.1) << "the user's edit survives an unchanged maximum";
    // With a maximum of 50, the stored values become 20/50 = 0.4, 40/50 = 0.8 and 100/50 = 2,
    // which is capped at 1. The rebuild starts from the stored values, so the user's 0.1 is lost.
    row.brightnessMaximum = 50;
    drafts.synchronizeCalibrationDrafts({row}, stored);
    EXPECT_EQ(drafts.calibration(2), (UtilityCalibrationDraft{0.4, 0.8, 1})) << "100 of 50 is capped";
    row.brightnessMaximum.reset();
    drafts.synchronizeCalibrationDrafts({row}, stored);
    EXPECT_EQ(drafts.calibration(2), UtilityCalibrationDraft{}) << "no maximum: the default draft";
    // The maximum is known again here, so the missing key alone is what leads to the default
    // draft.
    row.calibrationKey.reset();
    row.brightnessMaximum = 100;
    drafts.synchronizeCalibrationDrafts({row}, stored);
    EXPECT_EQ(drafts.calibration(2), UtilityCalibrationDraft{}) << "no key: the default draft";

    // Drafts of displays that went, and of values that became unknown, stay.
    drafts.synchronizeDisplayDrafts({row});
    // The second argument is the fallback for a display without a draft. Passing 0 while expecting
    // 0.5 proves that a draft exists; the volume below was never known, so its fallback of 0.3
    // comes back.
    EXPECT_EQ(drafts.brightness(2, 0), 0.5);
    row.brightness.reset();
    drafts.synchronizeDisplayDrafts({row});
    drafts.synchronizeDisplayDrafts({});
    EXPECT_EQ(drafts.brightness(2, 0), 0.5);
    EXPECT_EQ(drafts.volume(2, 0.3), 0.3);
}

// --- Brightness, volume and calibration.

TEST_F(WorkbenchDisplaySectionsTest, BrightnessReachesTheMonitorOnlyWhenAppliedAndIsReadBack) {
    open(F::displayBrightness);
    const std::string dp = "displayRow-" + std::to_string(left);
    auto* slider = in<KitSlider>(dp, "brightnessSlider");
    ASSERT_NE(slider, nullptr) << "the page read the displays when it came on screen";
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 0.6);
    EXPECT_EQ(in<KitSlider>(dp, "volumeSlider"), nullptr);

    drag(slider, 0.25);
    settle();
    // The draft already holds 0.25 while the monitor still has 60, which shows that the edit stays
    // within the sheet.
    EXPECT_EQ(control(left, 0x10), 60) << "moving the slider sends nothing";
    EXPECT_EQ(drafts().brightness(left, 0), 0.25);
    click(in<QAbstractButton>(dp, "brightnessApply"));
    settle();
    EXPECT_EQ(control(left, 0x10), 25);
    EXPECT_EQ(row(left).brightness, 0.25);
    // The slider is looked up again because applying can redraw the row and replace the one found
    // above.
    EXPECT_DOUBLE_EQ(in<KitSlider>(dp, "brightnessSlider")->doubleValue(), 0.25);
    auto* status = in<uikit::ContractStatusLine>(dp, "displayReadbackStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->model().text(), "DP-1 25%");

    // The monitor changed by itself: reading it again brings the slider along.
    displays.set.ddcMonitor(left)->setControl(0x10, {70, 100});
    click(in<QAbstractButton>(dp, "displayReadBack"));
    settle();
    EXPECT_DOUBLE_EQ(in<KitSlider>(dp, "brightnessSlider")->doubleValue(), 0.7);

    // An untouched slider applies the display's current value.
    const std::string hdmi = "displayRow-" + std::to_string(right);
    // The right monitor tells fractions from raw units: 40 of 80 is a fraction of 0.5, and
    // applying it must send 0.5 * 80 = 40, not 50.
    click(in<QAbstractButton>(hdmi, "brightnessApply"));
    settle();
    EXPECT_EQ(displays.set.ddcMonitor(right)->setsReceived().back(),
              (std::pair<std::uint8_t, std::uint16_t>{0x10, 40}));
}

TEST_F(WorkbenchDisplaySectionsTest, AVolumeRowWaitsForAKnownVolumeAndShowsNoBrightness) {
    open(F::displayVolume);
    const std::string dp = "displayRow-" + std::to_string(left);
    const std::string hdmi = "displayRow-" + std::to_string(right);
    EXPECT_EQ(in<KitSlider>(hdmi, "volumeSlider"), nullptr) << "the volume is known once read";
    // The speakers were set to 20 of 50 in the constructor, so the slider that appears after this
    // reading stands at 0.4.
    click(in<QAbstractButton>(hdmi, "displayReadBack"));
    click(in<QAbstractButton>(dp, "displayReadBack"));
    settle();
    EXPECT_EQ(in<KitSlider>(hdmi, "brightnessSlider"), nullptr) << "no brightness under volume";
    EXPECT_EQ(in<KitSlider>(hdmi, "calibration-minimum"), nullptr);
    auto* slider = in<KitSlider>(hdmi, "volumeSlider");
    ASSERT_NE(slider, nullptr);
    EXPECT_DOUBLE_EQ(slider->doubleValue(), 0.4);
    drag(slider, 0.8);
    // There is no settle() between the drag and the click, so the draft must be updated during the
    // drag itself. 0.8 of the maximum of 50 is sent as 40.
    click(in<QAbstractButton>(hdmi, "volumeApply"));
    settle();
    EXPECT_EQ(control(right, 0x62), 40);
    EXPECT_EQ(row(right).volume, 0.8);
}

TEST_F(WorkbenchDisplaySectionsTest, CalibrationPreviewsOnReleaseAndIsSavedByItsButton) {
    open(F::displayBrightness);
    const std::string dp = "displayRow-" + std::to_string(left);
    auto* minimum = in<KitSlider>(dp, "calibration-minimum");
    ASSERT_NE(minimum, nullptr);
    // Counting the writes the monitor received catches duplicate previews, which a look at the
    // final value would miss.
    const auto sets = [this] { return displays.set.ddcMonitor(left)->setsReceived().size(); };

    // Dragged past the midpoint, the minimum stops there, and the release previews that level raw.
    const auto before = sets();
    drag(minimum, 0.8);
    // This is checked before settle(), so the knob must be held back during the drag and not by a
    // later redraw. The preview then sends 0.5 * 100 = 50.
    EXPECT_DOUBLE_EQ(minimum->doubleValue(), 0.5);
    settle();
    EXPECT_EQ(sets(), before + 1) << "one preview per release";
    EXPECT_EQ(control(left, 0x10), 50);

    // The minimum still stands at 0.5 from the drag above. The maximum goes to 0.7, the minimum
    // down to 0.2, and the midpoint, dragged to 0.9, stops at the new maximum of 0.7.
    drag(in<KitSlider>(dp, "calibration-maximum"), 0.7);
    drag(in<KitSlider>(dp, "calibration-minimum"), 0.2);
    drag(in<KitSlider>(dp, "calibration-midpoint"), 0.9);
    settle();
    EXPECT_EQ(drafts().calibration(left), (UtilityCalibrationDraft{0.2, 0.7, 0.7}));
    // A keyboard step is an edit of its own, previewed once.
    const auto stepped = sets();
    // One key press moves the slider a hundredth, from 0.2 to 0.21. It involves no drag or
    // release, so previews cannot depend on the release signal alone.
    QTest::keyClick(in<KitSlider>(dp, "calibration-minimum"), Qt::Key_Right);
    settle();
    EXPECT_EQ(sets(), stepped + 1);
    EXPECT_NEAR(drafts().calibration(left).minimum, 0.21, 1e-9);

    click(in<QAbstractButton>(dp, "calibrationSave"));
    settle();
    // The draft of 0.21, 0.7 and 0.7 is stored in raw units of the maximum of 100.
    const utilities::displays::BrightnessCalibration saved{21, 70, 70};
    EXPECT_EQ(pageModel->displays().displayCalibrations().at(*row(left).calibrationKey), saved);
    EXPECT_NE(in<KitSlider>(dp, "calibration-minimum")->accessibleName().toStdString().find("DP-1"), std::string::npos);

    // A display that cannot be told apart keeps no calibration: a note stands in for the editor.
    auto twin = *displays.set.monitor(left);
    // The twin is a full copy of the left monitor, identity included. With two alike, a key could
    // not say which one a calibration belongs to, so the left row loses its key while its
    // brightness stays adjustable.
    displays.set.plugIn(twin);
    pageModel->displays().refreshDisplays();
    settle();
    ASSERT_FALSE(row(left).calibrationKey) << "the twin reports the same identity";
    EXPECT_NE(in<uikit::ContractNote>(dp, "calibrationUnavailable"), nullptr);
    EXPECT_EQ(in<KitSlider>(dp, "calibration-minimum"), nullptr);
    EXPECT_NE(in<KitSlider>(dp, "brightnessSlider"), nullptr);
}

// --- The arrangement.

TEST_F(WorkbenchDisplaySectionsTest, ANewArrangementBringsItsDetailForwardUntilKeptOrUndone) {
    show({C::display, C::audio});
    // The audio devices' sheet, opened from its row's gear as the user opens it.
    const auto openPriorityFromItsRow = [this] {
        // The buttons follow the order given to show(), so index 1 is the audio category.
        QTest::mouseClick(page->categoryButtons().at(1), Qt::LeftButton);
        settle();
        ASSERT_EQ(page->category(), C::audio);
        auto* priority = page->row(F::audioPriority);
        ASSERT_NE(priority, nullptr);
        QTest::mouseClick(priority->accessoryButton(), Qt::LeftButton);
        settle();
        ASSERT_NE(page->detailSheet(), nullptr);
        EXPECT_EQ(page->detailSheet()->feature().id, F::audioPriority);
    };
    // The ASSERTs inside the lambda leave only the lambda. This wrapper stops the test as well.
    ASSERT_NO_FATAL_FAILURE(openPriorityFromItsRow());
    arrangementPutBack();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->feature().id, F::displayLayout) << "it replaces the sheet that was open";
    auto* status = in<uikit::ContractStatusLine>("", "displayLayoutStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->model().text(), en("utility.ui.3b567c49f4"));
    EXPECT_NE(in<QAbstractButton>("", "displayLayoutRollback"), nullptr);

    // While the model settles it, the buttons take no input; once kept, the sheet goes.
    click(in<QAbstractButton>("", "displayLayoutConfirm"));
    // Only a redraw: settle() would finish the confirmation, and the busy state could no longer be
    // seen.
    redraw();
    ASSERT_TRUE(pageModel->displays().displayLayoutBusy().value());
    EXPECT_FALSE(in<QWidget>("", "displayLayoutButtons")->isEnabled());
    settle();
    EXPECT_FALSE(pageModel->displays().pendingLayout().value());
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(displays.set.placement(left).x, -2560) << "the saved arrangement stays";

    // Undone: the user's own arrangement comes back.
    arrangementPutBack();
    click(in<QAbstractButton>("", "displayLayoutRollback"));
    // On this second round the monitor had been moved to -1920 + 200 = -1720 before the saved
    // -2560 was put back. Undoing returns it to -1720, not to the saved place.
    settle();
    EXPECT_FALSE(pageModel->displays().pendingLayout().value());
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(displays.set.placement(left).x, -1920 + moves) << "where the user had put it";

    // Settled while another feature's sheet is open, that sheet stays: the user puts the
    // layout's sheet aside, opens the audio devices' from its row, and the arrangement is
    // confirmed meanwhile.
    arrangementPutBack();
    ASSERT_NE(page->detailSheet(), nullptr);
    // Escape closes the sheet without answering: the arrangement stays pending, so it can still be
    // confirmed through the model below.
    QTest::keyClick(page->detailSheet(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(page->detailSheet(), nullptr);
    ASSERT_NO_FATAL_FAILURE(openPriorityFromItsRow());
    pageModel->displays().confirmDisplayLayout();
    settle();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->feature().id, F::audioPriority);
}

TEST_F(WorkbenchDisplaySectionsTest, AnUndoThatFailedLeavesOnlyTheRestoreButton) {
    show({C::display});
    arrangementPutBack();
    // The fault is set only after the saved arrangement has been put back. Set earlier, it would
    // block that change too, and there would be nothing to undo.
    displays.set.setFault(
        {.listUnreadable = false, .cannotBegin = true, .completeFails = false, .modeUnreadable = std::nullopt});
    // Without an answer from the user, the undo starts from the rollback queue, which settle()
    // does not run. Its time is advanced by hand, then the main queue's, so that the failure
    // reaches the model.
    rollbackQueue.advance(std::chrono::seconds(15));
    mainQueue.advance(std::chrono::seconds(1));
    settle();
    ASSERT_TRUE(pageModel->displays().displayLayoutRollbackRequired().value());
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(in<uikit::ContractStatusLine>("", "displayLayoutStatus")->model().text(), en("utility.ui.78d9da6ef5"));
    EXPECT_EQ(in<QAbstractButton>("", "displayLayoutConfirm"), nullptr);
    auto* restore = in<QAbstractButton>("", "displayLayoutRollback");
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->accessibleName().toStdString(), en("utility.ui.9e84b8a5d5"));
    shoot(*sheet(), "workbench-display-layout", "rollback-required");

    // With the fault gone, the same button succeeds, so a failed undo can be tried again.
    displays.set.setFault({});
    click(in<QAbstractButton>("", "displayLayoutRollback"));
    settle();
    EXPECT_FALSE(pageModel->displays().pendingLayout().value());
    EXPECT_EQ(sheet(), nullptr);
}

// --- Live peek.

TEST_F(WorkbenchDisplaySectionsTest, LivePeekStartsPerDisplayShowsFramesAndStopsWithItsSheet) {
    open(F::displayLivePeek);
    auto* start = in<QAbstractButton>("", ("livePeekStart-" + std::to_string(left)).c_str());
    ASSERT_NE(start, nullptr);
    EXPECT_NE(in<QAbstractButton>("", ("livePeekStart-" + std::to_string(right)).c_str()), nullptr);
    EXPECT_FALSE(in<QAbstractButton>("", "livePeekStop")->isEnabled());
    EXPECT_NE(in<QWidget>("", "livePeekPlaceholder"), nullptr);

    click(start);
    // Only a redraw, to catch the moment between the request and the running capture. The other
    // display's button is disabled then, so a second peek cannot be started over the first.
    redraw();
    EXPECT_TRUE(pageModel->displays().livePeekStarting().value());
    EXPECT_FALSE(in<QAbstractButton>("", ("livePeekStart-" + std::to_string(right)).c_str())->isEnabled());
    settle();
    ASSERT_TRUE(pageModel->displays().livePeekRunning().value());
    // The three numbers are blue, green and red, while QColor takes red, green and blue. The
    // expected pixel therefore lists them in reverse, and swapped channels would show up.
    ASSERT_TRUE(displays.capture.deliverFrame(40, 120, 200));
    settle();
    auto* image = in<QLabel>("", "livePeekImage");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(in<QWidget>("", "livePeekPlaceholder"), nullptr);
    ASSERT_FALSE(image->pixmap().isNull());
    const QColor middle = image->pixmap().toImage().pixelColor(image->pixmap().rect().center());
    EXPECT_EQ(middle, QColor(200, 120, 40)) << "the frame's BGRA bytes drawn as they are";
    shoot(*sheet(), "workbench-display-live-peek", "frame");

    click(in<QAbstractButton>("", "livePeekStop"));
    settle();
    EXPECT_FALSE(pageModel->displays().livePeekRunning().value());
    EXPECT_FALSE(displays.capture.running());
    EXPECT_NE(in<QWidget>("", "livePeekPlaceholder"), nullptr);

    // Closing the sheet ends a peek under way.
    click(in<QAbstractButton>("", ("livePeekStart-" + std::to_string(right)).c_str()));
    settle();
    ASSERT_TRUE(displays.capture.running());
    sheet()->close();
    settle();
    EXPECT_FALSE(pageModel->displays().livePeekRunning().value());
    EXPECT_FALSE(displays.capture.running());

    // So does the page leaving the screen, whichever sheet is open.
    pageModel->displays().startLivePeek(row(left));
    // This peek was started through the model with no sheet open, so only the hiding of the page
    // can end it.
    settle();
    ASSERT_TRUE(displays.capture.running());
    page->hide();
    settle();
    EXPECT_FALSE(displays.capture.running());
}

TEST_F(WorkbenchDisplaySectionsTest, TheCaptureButtonExplainsWhatThisDesktopAllows) {
    open(F::displayLivePeek);
    EXPECT_EQ(in<uikit::ContractNote>("", "livePeekCaptureExplanation"), nullptr);
    click(in<QAbstractButton>("", "livePeekCaptureHelp"));
    settle();
    auto* note = in<uikit::ContractNote>("", "livePeekCaptureExplanation");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->textLabel()->text().toStdString(), en("utility.views.screen_capture"));
    shoot(*sheet(), "workbench-display-live-peek", "placeholder");
    // The same button hides the note again, so it works as a switch.
    click(in<QAbstractButton>("", "livePeekCaptureHelp"));
    settle();
    EXPECT_EQ(in<uikit::ContractNote>("", "livePeekCaptureExplanation"), nullptr);
}

// --- The display category.

TEST_F(WorkbenchDisplaySectionsTest, TheDisplayCategoryShowsTheGroupOverTheAppsControllers) {
    show({C::display, C::audio});
    EXPECT_TRUE(page->rows().empty()) << "the layout switch lives in the group";
    auto* group = page->areaCards<utilities::views::DisplayPageCards>()->group();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isVisible());
    auto* configuration = page->areaCards<utilities::views::DisplayPageCards>()->configuration();
    ASSERT_NE(configuration, nullptr);
    EXPECT_NE(card<utilities::views::DisplayTestIntegrationView>(group), nullptr);
    EXPECT_NE(card<utilities::views::DisplayAdjustmentIntegrationView>(group), nullptr);

    // The card's switch is the model's display-layout switch.
    configuration->toggle()->click();
    settle();
    EXPECT_TRUE(pageModel->isOn(F::displayLayout));
    EXPECT_TRUE(configuration->toggle()->isChecked());
    // Covering from the card reaches the app's one blackout controller.
    auto* blackoutView = card<utilities::views::DisplayBlackoutView>(group);
    ASSERT_NE(blackoutView, nullptr);
    // The three rows are the panel and the two monitors.
    EXPECT_EQ(blackoutView->rows().size(), 3u);
    blackoutView->coverAllButton()->click();
    // No settle() comes before this check: covering takes effect within the click.
    EXPECT_EQ(blackout.coveredDisplays().value().size(), 3u);
    // The covers are lifted before the picture, which would otherwise show the group in its
    // covered state.
    blackout.restoreAll();
    settle();
    shoot(*page, "workbench-display-category", "group");

    // A redraw of the rows keeps the cards; another category takes them away.
    kit.language.set("ko");
    settle();
    // Comparing pointers shows that the group is the same object and was not rebuilt for the new
    // language, so whatever its cards hold is kept.
    EXPECT_EQ(page->areaCards<utilities::views::DisplayPageCards>()->group(), group);
    kit.language.set("en");
    page->selectCategory(C::audio);
    settle();
    EXPECT_EQ(page->areaCards<utilities::views::DisplayPageCards>()->group(), nullptr);
    page->selectCategory(C::display);
    settle();
    ASSERT_NE(page->areaCards<utilities::views::DisplayPageCards>()->group(), nullptr);
    EXPECT_TRUE(page->areaCards<utilities::views::DisplayPageCards>()->group()->isVisible());
}

// Each picture shows what its name says; the sheet is checked before it is drawn.
TEST_F(WorkbenchDisplaySectionsTest, ScreenshotsOfTheDisplaySections) {
    const std::string dp = "displayRow-" + std::to_string(left);
    const std::string hdmi = "displayRow-" + std::to_string(right);
    open(F::displayBrightness);
    ASSERT_NE(in<KitSlider>(dp, "brightnessSlider"), nullptr);
    ASSERT_NE(in<KitSlider>(hdmi, "brightnessSlider"), nullptr);
    EXPECT_DOUBLE_EQ(in<KitSlider>(dp, "brightnessSlider")->doubleValue(), 0.6);
    // The right monitor stands at 40 of 80, so its slider shows 0.5 and not 0.4.
    EXPECT_DOUBLE_EQ(in<KitSlider>(hdmi, "brightnessSlider")->doubleValue(), 0.5);
    shoot(*sheet(), "workbench-display-brightness", "two-monitors");

    open(F::displayVolume);
    click(in<QAbstractButton>(dp, "displayReadBack"));
    click(in<QAbstractButton>(hdmi, "displayReadBack"));
    settle();
    ASSERT_NE(in<KitSlider>(hdmi, "volumeSlider"), nullptr) << "the volume is shown once read back";
    EXPECT_DOUBLE_EQ(in<KitSlider>(hdmi, "volumeSlider")->doubleValue(), 0.4);
    EXPECT_EQ(in<KitSlider>(hdmi, "brightnessSlider"), nullptr) << "no brightness under volume";
    shoot(*sheet(), "workbench-display-volume", "read-back");

    arrangementPutBack();
    // The volume sheet was not closed by the test, but sheet() asks for the page's own sheet first
    // and so finds the one for the arrangement.
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(sheet()->feature().id, F::displayLayout);
    auto* status = in<uikit::ContractStatusLine>("", "displayLayoutStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->model().text(), en("utility.ui.3b567c49f4"));
    EXPECT_NE(in<QAbstractButton>("", "displayLayoutConfirm"), nullptr);
    EXPECT_NE(in<QAbstractButton>("", "displayLayoutRollback"), nullptr);
    shoot(*sheet(), "workbench-display-layout", "awaiting");
}

}  // namespace
}  // namespace quillmar::workbench::testing
