// The fan page drawn offscreen over a fake daemon side: a handle dragged with the mouse moves
// the curve and sends it, coalesced; the status line tells what the daemon answered; the page
// is dimmed and still where fan control is not offered; the tools' rows and the sheets; the
// handles on the keyboard; and
// the screenshots in English and Korean, light and dark, with no text cut off.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <memory>
#include <string>

#include "Quillmar/FanCurve/CalibrationSheet.h"
#include "Quillmar/FanCurve/CurveHandleKnob.h"
#include "Quillmar/FanCurve/FanChoiceCard.h"
#include "Quillmar/FanCurve/FanCurveChart.h"
#include "Quillmar/FanCurve/FanCurveOverview.h"
#include "Quillmar/FanCurve/FanCurvePage.h"
#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/FanCurve/FanPresetBarView.h"
#include "Quillmar/FanCurve/SmartAppPresetSheet.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "tests/Quillmar/FanCurve/FanCurveTestSupport.h"
#include "tests/Quillmar/FanCurve/FanPageModelFixture.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using Catalogue = fanpage::FanFeatureCatalogue;
using fanpage::CurveHandle;
using uikit::Appearance;

// The page as the window shows it: the width of the main window's page area.
constexpr int kFanPageWidth = 880;
constexpr int kPageHeight = 1080;

void useAppearance(Appearance appearance) {
    QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
    QApplication::processEvents();
}

class FanPageView : public FanPageModelFixture {
protected:
    FanPageView() : kit(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en") {}

    void SetUp() override {
        fan.finishRestoring();
        setSafeFanControl(true);
        useAppearance(Appearance::light);
        page = std::make_unique<fanpage::FanCurvePage>(pageEnvironment(), kit.environment);
        page->resize(kFanPageWidth, kPageHeight);
        page->show();
        settle();
        QApplication::processEvents();
    }
    void TearDown() override { page.reset(); }

    fanpage::FanPageModel::Environment pageEnvironment() {
        auto environment = this->environment();
        return {.mainQueue = environment.mainQueue,
                .presetQueue = environment.presetQueue,
                .fan = environment.fan,
                .capabilities = environment.capabilities,
                .selectedLanguage = kit.language,
                .localizer = kit.localizer,
                .sender = environment.sender,
                .presetStore = environment.presetStore,
                .cpuTemperature = environment.cpuTemperature,
                .refreshMacOSFanCurveAnalysis = [this] { ++analysisRefreshes; }};
    }

    fanpage::FanPageModel& model() { return page->model(); }
    fanpage::FanCurveChart& chart() { return *page->overview()->chart(); }
    // Runs the page's queues and then Qt's events, until both are idle.
    void settleAll() {
        settle();
        QApplication::processEvents();
        settle();
    }
    void chooseCurveControl() {
        page->modeCards().at(1)->markButton()->click();
        sender.accept();
        settleAll();
    }
    QPoint handleCenter(double temperature, double fanPercent) {
        return chart().positionOf(temperature, fanPercent).toPoint();
    }

    // The daemon's decision when the fans' mode keys refuse the write.
    static shared::EvidenceEvent refusedCurve() {
        shared::EvidenceEvent event;
        event.policyID = "fan.curve";
        event.action = "apply_fan_targets";
        event.resultState = "partial";
        return event;
    }
    // A driver that refused control and said why (thinkpad_acpi without its module option).
    static constexpr const char* kDriverReason =
        "fan 1: the thinkpad_acpi driver does not let programs control the fan: it allows it only when loaded with "
        "the option fan_control=1 (operation not permitted)";
    static shared::EvidenceEvent refusedByDriver() {
        auto event = refusedCurve();
        event.resultState = "refused";
        event.summary = kDriverReason;
        return event;
    }

    KitTestEnvironment kit;
    std::unique_ptr<fanpage::FanCurvePage> page;
    int analysisRefreshes = 0;
};

TEST_F(FanPageView, ShowingThePageTakesTheManagersStateAndRenewsTheAnalysis) {
    EXPECT_EQ(analysisRefreshes, 1);
    EXPECT_EQ(model().selectedFanMode(), Catalogue::kMacOSDefault);
    EXPECT_TRUE(page->modeCards().at(0)->model().isSelected());
    EXPECT_FALSE(page->modeCards().at(1)->model().isSelected());
    EXPECT_EQ(page->overview()->statusLine()->model().text(), kit.environment.tr("fan.status.default"));
}

TEST_F(FanPageView, DraggingAHandleMovesTheCurveAndSendsItCoalesced) {
    chooseCurveControl();
    ASSERT_EQ(sender.sent.size(), 1u);
    ASSERT_EQ(model().bands().workBandTemperature, 60);  // balanced: (60, 55)
    const QPoint start = handleCenter(60, 55);

    QTest::mousePress(&chart(), Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_EQ(chart().draggedHandle(), CurveHandle::work);
    // Right and up in steps, to 70 °C and 75 %.
    const QPoint end = handleCenter(70, 75);
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = start + (end - start) * step / 10;
        QTest::mouseMove(&chart(), at);
        settle();  // each move applies one main-queue turn later
    }
    QTest::mouseRelease(&chart(), Qt::LeftButton, Qt::NoModifier, end);
    EXPECT_FALSE(chart().draggedHandle().has_value());
    EXPECT_EQ(model().bands().workBandTemperature, 70);
    EXPECT_EQ(model().bands().workBandFanPercent, 75);
    EXPECT_EQ(model().selectedPreset(), Catalogue::kCustomPreset);

    // The first move went out at once; the later ones waited, and only the last of them follows.
    ASSERT_EQ(sender.sent.size(), 2u);
    // The daemon's decisions say the fans follow the curves it is given.
    sender.latestDecision = refusedCurve();
    sender.latestDecision->resultState = "success";
    sender.accept();
    settleAll();
    ASSERT_EQ(sender.sent.size(), 3u);
    sender.accept();
    settleAll();
    EXPECT_EQ(shapeOf(sender.sent.back().curve.points), (CurveShape{{0, 0}, {45, 35}, {70, 75}, {78, 78}, {100, 100}}));
    EXPECT_EQ(shapeOf(fan.currentCurve.value().points), shapeOf(sender.sent.back().curve.points));
    EXPECT_EQ(page->overview()->statusLine()->model().text(), kit.environment.tr("fan.status.live_apply_success"));
}

TEST_F(FanPageView, APressBesideTheHandlesDragsNothingAndMacOSDefaultDrawsNone) {
    chooseCurveControl();
    QTest::mousePress(&chart(), Qt::LeftButton, Qt::NoModifier, handleCenter(20, 90));
    EXPECT_FALSE(chart().draggedHandle().has_value());
    QTest::mouseRelease(&chart(), Qt::LeftButton, Qt::NoModifier, handleCenter(20, 90));

    page->modeCards().at(0)->markButton()->click();
    sender.accept();
    settleAll();
    const auto before = model().bands();
    QTest::mousePress(&chart(), Qt::LeftButton, Qt::NoModifier, handleCenter(45, 35));
    QTest::mouseMove(&chart(), handleCenter(30, 60));
    QTest::mouseRelease(&chart(), Qt::LeftButton, Qt::NoModifier, handleCenter(30, 60));
    settleAll();
    EXPECT_EQ(model().bands(), before);
    EXPECT_EQ(sender.sent.size(), 2u);
    EXPECT_FALSE(page->overview()->presetBar()->saveButton()->isEnabled());
    EXPECT_FALSE(page->overview()->presetBar()->nameField()->isEnabled());
}

// The outcome of every action is on the page: a refusal shows red with the daemon's words.
TEST_F(FanPageView, TheStatusLineShowsWhatTheDaemonAnswered) {
    model().applyPreset(Catalogue::kSilent);
    sender.refuse("runtime owned by the debug app");
    settleAll();
    const auto& line = page->overview()->statusLine()->model();
    EXPECT_NE(line.text().find("runtime owned by the debug app"), std::string::npos) << line.text();
    EXPECT_EQ(line.color(), uikit::DS::red());
    EXPECT_EQ(model().selectedFanMode(), Catalogue::kMacOSDefault) << "the page shows what runs";
}

// The daemon answered "ok" but its next decision says the fans did not take the curve: the
// status line says so in red, in the user's words only (the daemon's code stays in its log).
TEST_F(FanPageView, ACurveTheFansDidNotTakeShowsAsNotAppliedOnTheStatusLine) {
    sender.latestDecision = refusedCurve();
    chooseCurveControl();
    const auto& line = page->overview()->statusLine()->model();
    EXPECT_EQ(line.text(), kit.localizer.tr("fan.status.not_in_force", "en"));
    EXPECT_EQ(line.text().find("apply_fan_targets"), std::string::npos);
    EXPECT_EQ(line.color(), uikit::DS::red());
}

// A driver that refused control and said why (thinkpad_acpi without its module option): the
// status line says the curve is not applied and gives that reason, so the user knows what would
// change it.
TEST_F(FanPageView, ACurveTheDriverRefusedShowsTheDriversReason) {
    sender.latestDecision = refusedByDriver();
    chooseCurveControl();
    const auto& line = page->overview()->statusLine()->model();
    EXPECT_EQ(line.text(), kit.localizer.tr("fan.status.not_in_force", "en") + "\nReason: " + kDriverReason);
    EXPECT_EQ(line.color(), uikit::DS::red());
}

// The tools section lists its three tools in the catalogue's order, none of which works yet:
// each row has its name, the "being prepared" summary, the "ready soon" badge and a switch that
// is off and cannot be turned (nor reached with Tab); its "more" opens its explanation. The two
// sheets the rows describe still open from the links under them.
TEST_F(FanPageView, TheToolsSectionListsItsThreeToolsAsReadySoon) {
    for (const char* lang : {"en", "ko"}) {
        SCOPED_TRACE(lang);
        kit.language.set(lang);
        settleAll();
        const auto& rows = page->toolRows();
        ASSERT_EQ(rows.size(), 3u);
        const std::int64_t ids[] = {Catalogue::kPreemptiveCooling, Catalogue::kCalibration, Catalogue::kSmartAppPreset};
        for (std::size_t index = 0; index < rows.size(); ++index) {
            uikit::FeatureRow* row = rows[index];
            SCOPED_TRACE(row->inputs().spec.title);
            EXPECT_EQ(row->inputs().spec.id, ids[index]);
            EXPECT_TRUE(row->isVisibleTo(page.get()));
            EXPECT_EQ(row->titleLabel()->text().toStdString(), kit.environment.displayName(row->inputs().spec.title));
            EXPECT_EQ(row->summaryLabel()->text().toStdString(), kit.localizer.tr("feature.guide.hold.summary", lang));
            ASSERT_TRUE(row->badge()->isVisibleTo(page.get()));
            EXPECT_EQ(row->badge()->label()->text().toStdString(), kit.localizer.tr("common.ready_soon", lang));
            auto* toggle = row->toggleSwitch();
            ASSERT_TRUE(toggle->isVisibleTo(page.get()));
            EXPECT_FALSE(toggle->isChecked());
            EXPECT_FALSE(toggle->isEnabled());
            QTest::mouseClick(toggle, Qt::LeftButton);
            settleAll();
            EXPECT_FALSE(toggle->isChecked());
            EXPECT_FALSE(model().toggle(ids[index])) << "the switch cannot be turned";
        }
        EXPECT_TRUE(page->smartAppButton()->isVisibleTo(page.get()));
        EXPECT_TRUE(page->calibrationButton()->isVisibleTo(page.get()));
    }
    kit.language.set("en");
    settleAll();

    uikit::FeatureRow* calibration = page->toolRows().at(1);
    QTest::mouseClick(calibration->moreButton(), Qt::LeftButton);
    uikit::DetailModal* explanation = calibration->detailModal();
    ASSERT_NE(explanation, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return explanation->isVisible(); }));
    EXPECT_EQ(explanation->headingLabel()->text().toStdString(), kit.localizer.tr("feature.guide.hold.heading", "en"));
    EXPECT_EQ(explanation->model().counterText(), "1/1");
    QTest::keyClick(explanation, Qt::Key_Escape);
    EXPECT_TRUE(processEventsUntil([&] { return calibration->detailModal() == nullptr; }));
    EXPECT_EQ(page->smartAppSheet(), nullptr) << "the explanation opens no sheet";
    EXPECT_EQ(page->calibrationSheet(), nullptr);
}

// Each handle of the curve is a Tab stop on its point: the arrows move it within the same
// limits a drag keeps (Shift by 5), every step goes out as the curve, and the point's name
// tells a screen reader which point it is and where it stands.
TEST_F(FanPageView, TheKeyboardMovesAFocusedHandleWithinItsLimits) {
    for (auto* knob : chart().knobs()) EXPECT_FALSE(knob->isVisibleTo(page.get())) << "no points in macOS default";
    chooseCurveControl();
    ASSERT_EQ(chart().knobs().size(), 3u);
    auto* current = chart().knobs().at(0);
    auto* work = chart().knobs().at(1);
    page->window()->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return page->window()->isActiveWindow(); }));
    current->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), work) << "Tab goes from one point to the next";
    EXPECT_TRUE(work->isRingShown());
    EXPECT_EQ(work->accessibleName().toStdString(), "P3: 60°C, fan 55%");
    EXPECT_NE(work->accessibleDescription().toStdString().find("Arrow keys"), std::string::npos);
    const QPoint center = work->geometry().center();
    EXPECT_LE((center - handleCenter(60, 55)).manhattanLength(), 2) << "the stop sits on its point";

    const std::size_t sentBefore = sender.sent.size();
    QTest::keyClick(work, Qt::Key_Right);
    QTest::keyClick(work, Qt::Key_Up);
    QTest::keyClick(work, Qt::Key_Right, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(model().bands().workBandTemperature, 66);
    EXPECT_EQ(model().bands().workBandFanPercent, 56);
    EXPECT_EQ(work->accessibleName().toStdString(), "P3: 66°C, fan 56%");
    EXPECT_LE((work->geometry().center() - handleCenter(66, 56)).manhattanLength(), 2) << "the stop follows its point";
    EXPECT_GT(sender.sent.size(), sentBefore);
    while (sender.inFlight()) {
        sender.accept();
        settleAll();
    }
    EXPECT_EQ(shapeOf(sender.sent.back().curve.points).at(2), (std::pair<double, double>{66, 56}));

    // Against its neighbour's limit (3 °C below P4, at 78 °C) the point stops; a step the limits
    // refuse sends nothing.
    for (int step = 0; step < 4; ++step) QTest::keyClick(work, Qt::Key_Right, Qt::ShiftModifier);
    settle();
    while (sender.inFlight()) {
        sender.accept();
        settleAll();
    }
    EXPECT_EQ(model().bands().workBandTemperature, 75);
    const std::size_t sentAtLimit = sender.sent.size();
    QTest::keyClick(work, Qt::Key_Right);
    settleAll();
    EXPECT_EQ(model().bands().workBandTemperature, 75);
    EXPECT_EQ(sender.sent.size(), sentAtLimit);

    page->modeCards().at(0)->markButton()->click();
    sender.accept();
    settleAll();
    for (auto* knob : chart().knobs()) EXPECT_FALSE(knob->isVisibleTo(page.get())) << "back in macOS default";
}

// The chosen mode's card itself says the fans did not take it, in red, and only that card; a
// later decision that succeeded clears it.
TEST_F(FanPageView, ACurveTheFansDidNotTakeIsMarkedOnItsModeCard) {
    sender.latestDecision = refusedCurve();
    chooseCurveControl();
    for (auto* card : page->modeCards()) {
        const bool chosen = card->model().isSelected();
        EXPECT_EQ(card->model().isNotApplied(), chosen) << card->model().title();
        EXPECT_EQ(card->notAppliedLabel()->isVisibleTo(card), chosen) << card->model().title();
        if (!chosen) continue;
        EXPECT_EQ(card->notAppliedLabel()->text().toStdString(), "Not applied: the fans did not take this mode");
        EXPECT_EQ(card->model().markSymbol(), "exclamationmark.circle.fill");
        EXPECT_EQ(card->model().markColor(), fanpage::FanColorToken::red);
        EXPECT_NE(card->markButton()->accessibleName().toStdString().find("Not applied"), std::string::npos);
    }

    sender.latestDecision = refusedCurve();
    sender.latestDecision->resultState = "success";
    mainQueue.advance(fanpage::FanPageModel::kRefreshInterval);
    settleAll();
    for (auto* card : page->modeCards()) {
        EXPECT_FALSE(card->model().isNotApplied()) << card->model().title();
        EXPECT_FALSE(card->notAppliedLabel()->isVisibleTo(card));
    }
}

TEST_F(FanPageView, WithoutSafeFanControlThePageIsDimmedAndTakesNoInput) {
    setSafeFanControl(false);
    settleAll();
    EXPECT_DOUBLE_EQ(page->pageOpacity(), 0.48);
    EXPECT_FALSE(page->content()->isEnabled());
    QTest::mouseClick(page->modeCards().at(1), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(FanPageView, NamingAndSavingADraftGoesThroughTheBar) {
    chooseCurveControl();
    auto* bar = page->overview()->presetBar();
    QTest::keyClicks(bar->nameField(), "Night");
    EXPECT_EQ(model().customPresetName(), "Night");
    ASSERT_TRUE(bar->saveButton()->isEnabled());
    QTest::mouseClick(bar->saveButton(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(storedCustomNames(), std::vector<std::string>{"Night"});
    EXPECT_FALSE(bar->saveButton()->isEnabled());
    EXPECT_TRUE(bar->updateButton()->isEnabled());
    EXPECT_TRUE(bar->deleteButton()->isEnabled());
}

TEST_F(FanPageView, ThePerAppSheetSendsTheChosenPresetAndTheCalibrationSheetOffersNothingToRun) {
    chooseCurveControl();
    QTest::mouseClick(page->smartAppButton(), Qt::LeftButton);
    settleAll();
    auto* sheet = page->smartAppSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->launchPicker(0)->isEnabled());
    EXPECT_FALSE(sheet->launchPicker(1)->isEnabled());
    sheet->launchPicker(0)->setCurrentText("Silent");
    sheet->saveRuleButton()->click();
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[1].presetName, "curve_silent");
    EXPECT_EQ(shapeOf(sender.sent[1].curve.points), shapeOf(fancurve::FanCurveSettings::defaultSilent().points));
    EXPECT_FALSE(sheet->saveRuleButton()->isEnabled()) << "one at a time";
    sender.accept();
    settleAll();
    EXPECT_EQ(sheet->statusLine()->model().color(), uikit::DS::green());
    EXPECT_TRUE(sender.sent[1].smartAppPreset);
    EXPECT_FALSE(fan.smartAppPresetEnabled.value()) << "the manager keeps its own flag";
    sheet->closeButton()->click();
    settleAll();
    EXPECT_FALSE(model().showSmartAppSheet());
    EXPECT_TRUE(processEventsUntil([&] { return page->smartAppSheet() == nullptr; }));

    QTest::mouseClick(page->calibrationButton(), Qt::LeftButton);
    settleAll();
    auto* calibration = page->calibrationSheet();
    ASSERT_NE(calibration, nullptr);
    EXPECT_TRUE(calibration->startButton()->model().isDisabled());
    EXPECT_TRUE(calibration->applyButton()->model().isDisabled());
    EXPECT_FALSE(calibration->startButton()->model().look().title.empty());
    calibration->reject();
    settleAll();
    EXPECT_FALSE(model().showCalibrationSheet());
}

TEST_F(FanPageView, ScreenshotsInBothLanguagesLightAndDarkWithNoTextCutOff) {
    struct State {
        const char* name;
        std::function<void()> enter;
    };
    const std::vector<State> states = {
        {"curve", [this] { chooseCurveControl(); }},
        {"macos-default",
         [this] {
             page->modeCards().at(0)->markButton()->click();
             sender.accept();
             settleAll();
         }},
        {"refused",
         [this] {
             sender.latestDecision = refusedCurve();
             chooseCurveControl();
         }},
        {"refused-by-driver",
         [this] {
             sender.latestDecision = refusedByDriver();
             model().refreshHardwareVerdict();
             settleAll();
         }},
    };
    for (const auto& state : states) {
        state.enter();
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            useAppearance(appearance);
            for (const char* lang : {"en", "ko"}) {
                kit.language.set(lang);
                settleAll();
                page->content()->adjustSize();
                QApplication::processEvents();
                const std::string where =
                    std::string(state.name) + " " + KitViewTest::themeName(appearance) + " " + lang;
                const auto problems = clippedTexts(*page->content());
                EXPECT_TRUE(problems.empty()) << where << ":\n  " << [&] {
                    std::string all;
                    for (const auto& problem : problems) all += problem + "\n  ";
                    return all;
                }();
                saveScreenshot(*page, "fan-page", state.name, appearance, lang);
            }
        }
        kit.language.set("en");
    }

    // The sheets as well, in both languages.
    for (const char* lang : {"en", "ko"}) {
        kit.language.set(lang);
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            useAppearance(appearance);
            fanpage::SmartAppPresetSheet smartApp(model(), kit.environment);
            smartApp.show();
            smartApp.adjustSize();
            QApplication::processEvents();
            for (const auto& problem : clippedTexts(smartApp)) ADD_FAILURE() << "per-app " << lang << ": " << problem;
            saveScreenshot(smartApp, "fan-smart-app-sheet", "default", appearance, lang);
            fanpage::CalibrationSheet calibration(kit.environment);
            calibration.show();
            calibration.adjustSize();
            QApplication::processEvents();
            for (const auto& problem : clippedTexts(calibration))
                ADD_FAILURE() << "calibration " << lang << ": " << problem;
            saveScreenshot(calibration, "fan-calibration-sheet", "preview", appearance, lang);
        }
    }
}

}  // namespace
}  // namespace quillmar::testing
