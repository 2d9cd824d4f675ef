// The sleep page drawn offscreen on the keep-awake runtime's simulations: its rows and panel in
// English and Korean, the cut-off card's mouse and keyboard paths, a switch reaching the
// runtime, and the screenshots of its states under build/screenshots. Run at 100 % and 200 %.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <memory>

#include "Quillmar/Power/BatteryHourlyBarsWidget.h"
#include "Quillmar/Power/Sleep/SleepBatteryCutoffSliderCard.h"
#include "Quillmar/Power/Sleep/SleepFeatureCatalogue.h"
#include "Quillmar/Power/Sleep/SleepHourlyBarsChart.h"
#include "Quillmar/Power/Sleep/SleepPage.h"
#include "Quillmar/UIKit/ContractPanel.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "platform/core/Clock.h"
#include "tests/Quillmar/L10n/ShippedLanguagePack.h"
#include "tests/Quillmar/Power/Sleep/SleepPageFixture.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using power::SleepFeature::displayKeepAwake;
using power::SleepFeature::preventSleep;
using power::SleepFeature::virtualClamshell;
using uikit::Appearance;

// Draws the page over the fixture's fakes and checks it from the outside: label texts, visible
// rows, mouse clicks and keys, followed down to the stored cut-offs and the held locks. makePage
// builds, shows and settles a page; after a later change a test calls settleAll before it looks at
// the widgets, because the change may pass through the runtime's queues and Qt's events first. The
// palette belongs to the whole application, so SetUp puts the light one back before each test.
class SleepPageViewTest : public SleepPageFixture {
protected:
    void SetUp() override { setAppearance(Appearance::light); }

    static void setAppearance(Appearance appearance) {
        QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
        // Lets the widgets take in the new palette before the caller looks at them or draws them.
        QApplication::processEvents();
    }

    std::unique_ptr<power::SleepPage> makePage() {
        // The page is given the parts of a model, not the fixture's own one, so a test that asks
        // about this page's state goes through page->model().
        auto page = std::make_unique<power::SleepPage>(power::SleepPage::Environment{
            .model = modelEnvironment(),
            .kit = kit.environment,
            .makeBatteryChart = [this] { return new power::SleepHourlyBarsChart(kit.environment, clock); },
        });
        // A fixed size, because which texts get clipped depends on the width.
        page->resize(760, 720);
        page->show();
        settleAll();
        return page;
    }

    // The runtime's queues and Qt's events, until both are quiet.
    void settleAll() {
        // Queue work can post Qt events and events can post queue work, so the two take turns for
        // three rounds.
        for (int i = 0; i < 3; ++i) {
            settle();
            QApplication::processEvents();
        }
    }

    static QString textOf(const uikit::KitLabel* label) { return label->text(); }

    // The widget inside the scroll area, so the clipping check also covers what is scrolled out of
    // view.
    QWidget& content(power::SleepPage& page) { return *page.findChild<QScrollArea*>()->widget(); }

    KitTestEnvironment kit{shippedPack(), "en"};
    // Inside this class the name means this clock, which the chart is given, and not the one the
    // fixture's queues were built on.
    platform::ManualClock clock;
};

TEST_F(SleepPageViewTest, ShowsThePanelAndTheRowsInEnglishAndKorean) {
    struct Case {
        std::string lang;
        QString title;
        std::vector<QString> rows;
        QString cutoff;
    };
    const std::vector<Case> cases = {
        {"en", "Sleep", {"Sleep Prevention", "Keep Display Awake", "Virtual Display"}, "Battery cut-off"},
        {"ko", "잠자기", {"잠자기 방지", "디스플레이 깨어 있기", "가상 디스플레이"}, "배터리 차단 기준"},
    };
    // One page serves both languages, so the texts have to change on a page that is already open.
    auto page = makePage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        kit.language.set(c.lang);
        settleAll();
        EXPECT_EQ(textOf(page->titleLabel()), c.title);
        const auto rows = page->rows();
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(textOf(rows[i]->titleLabel()), c.rows[i]);
        EXPECT_EQ(textOf(page->cutoffCard()->titleLabel()), c.cutoff);
        // No test code has set a cut-off here, so this is the starting value.
        EXPECT_EQ(textOf(page->cutoffCard()->percentLabel()), "50%");
        EXPECT_TRUE(page->batteryPanel()->isVisible());
        EXPECT_EQ(page->cutoffCard()->slider()->accessibleName(), c.cutoff);
        const auto clipped = clippedTexts(content(*page));
        // The message is put together only when the check fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(clipped.empty()) << clipped.front();
    }
}

TEST_F(SleepPageViewTest, WithoutALidOrABatteryThoseRowsAndThePanelGo) {
    setProfile(false, false);
    auto page = makePage();
    EXPECT_EQ(page->rows().size(), 2u);
    // A hidden row is gone from the page, not merely invisible: asking for it gives null.
    EXPECT_EQ(page->row(virtualClamshell), nullptr);
    EXPECT_FALSE(page->batteryPanel()->isVisible());
    setProfile(true, true);
    settleAll();
    EXPECT_EQ(page->rows().size(), 3u) << "a profile that arrives later brings the row";
    EXPECT_TRUE(page->batteryPanel()->isVisible());
}

TEST_F(SleepPageViewTest, TappingAMarkCommitsThatCutoff) {
    auto page = makePage();
    auto* ticks = page->cutoffCard()->tickRow();
    // The point is in the tick row's own coordinates, as the simulated click expects.
    QTest::mouseClick(ticks, Qt::LeftButton, {}, ticks->labelCentre(70).toPoint());
    settleAll();
    EXPECT_EQ(sleep.sleepBatteryCutoffPercent.value(), 70);
    EXPECT_EQ(sleep.virtualClamshellBatteryCutoffPercent.value(), 70);
    EXPECT_EQ(link.reconciles.back(), "sleep-shared-cutoff-slider");
    EXPECT_EQ(textOf(page->cutoffCard()->percentLabel()), "70%");
    // The page hands its chart back under a more general type, so the test casts to the one
    // makePage supplied.
    auto* chart = dynamic_cast<power::SleepHourlyBarsChart*>(page->batteryChart());
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->bars()->inputs().targetLimit, 70) << "the chart's limit line is the cut-off";
}

TEST_F(SleepPageViewTest, AKeyMovesTheSliderOneCutoff) {
    auto page = makePage();
    auto* slider = page->cutoffCard()->slider();
    slider->setFocus(Qt::TabFocusReason);
    // From the starting 50 one step goes to 60; the two steps back below go through 50 to 40.
    QTest::keyClick(slider, Qt::Key_Right);
    settleAll();
    EXPECT_EQ(sleep.sleepBatteryCutoffPercent.value(), 60);
    QTest::keyClick(slider, Qt::Key_Left);
    // Two keys without settling between them: the second has to count from where the first left
    // the slider.
    QTest::keyClick(slider, Qt::Key_Left);
    settleAll();
    EXPECT_EQ(sleep.sleepBatteryCutoffPercent.value(), 40);
    EXPECT_NEAR(slider->doubleValue(), 40, 0.1) << "the knob sits on the stored cut-off";
}

TEST_F(SleepPageViewTest, FlippingTheDisplayRowKeepsTheDisplayAwake) {
    auto page = makePage();
    QTest::mouseClick(page->row(displayKeepAwake)->toggleSwitch(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(sleep.displayKeepAliveEnabled.value());
    // The click has to reach the runtime, not just the stored setting.
    EXPECT_EQ(assertions.heldCount(Type::noDisplaySleep, "Quillmar Stay Awake"), 1u);
    EXPECT_TRUE(page->row(displayKeepAwake)->toggleSwitch()->isChecked());
}

TEST_F(SleepPageViewTest, AMissingServiceIsShownOnItsRow) {
    assertions.setUnavailable("systemd-logind is not running on the system bus");
    displays.setVirtualDisplayUnavailable("virtual displays cannot be made in this desktop session");
    auto page = makePage();
    EXPECT_EQ(textOf(page->row(preventSleep)->statusLabel()), "Keep-awake locks unavailable on this system");
    // The same missing lock service reads differently on the two rows: this one speaks of the
    // desktop session, the one above of the locks.
    EXPECT_EQ(textOf(page->row(displayKeepAwake)->statusLabel()), "Unavailable in this desktop session");
    EXPECT_EQ(textOf(page->row(virtualClamshell)->statusLabel()), "Virtual displays unavailable in this session");
}

TEST_F(SleepPageViewTest, Screenshots) {
    struct State {
        std::string name;
        std::function<void()> enter;
    };
    // The states build on each other, since nothing is undone between them. The intents set in
    // "on" still stand when "busy" begins, so the click there asks to switch prevent-sleep off.
    const std::vector<State> states = {
        {"off", [] {}},
        {"on",
         [&] {
             sleep.userIntendedDarkKeepAliveEnabled.set(true);
             sleep.displayKeepAliveEnabled.set(true);
             sleep.sleepBatteryCutoffPercent.set(30);
             // Started by hand, because the fake link has no reconcile hook in this test that
             // would do it.
             virtualDisplays.startVirtualDisplay();
             sleep.virtualDisplayEnabled.set(true);
         }},
        {"busy",
         [&] {
             link.requests.clear();
             link.completions.clear();
         }},
        {"unavailable",
         [&] {
             assertions.setUnavailable("systemd-logind is not running on the system bus");
             displays.setVirtualDisplayUnavailable("virtual displays cannot be made in this desktop session");
         }},
    };
    for (const auto& state : states) {
        state.enter();
        // Built after the state is entered, so the page reads it when first shown.
        auto page = makePage();
        // Being busy needs a click on a page, so it cannot be part of enter. The fake link does
        // not answer by itself, so the row stays busy through all four pictures.
        if (state.name == "busy") {
            QTest::mouseClick(page->row(preventSleep)->toggleSwitch(), Qt::LeftButton);
            settleAll();
            ASSERT_TRUE(page->model().isBusy(preventSleep));
        }
        // Two appearances by two languages make four pictures for each state, sixteen in all.
        for (const auto appearance : {Appearance::light, Appearance::dark}) {
            setAppearance(appearance);
            for (const std::string lang : {"en", "ko"}) {
                SCOPED_TRACE(state.name + " " + lang);
                kit.language.set(lang);
                settleAll();
                const auto clipped = clippedTexts(content(*page));
                EXPECT_TRUE(clipped.empty()) << clipped.front();
                saveScreenshot(*page, "sleep", state.name, appearance, lang);
            }
        }
        // Palette and language outlive the page, so both go back for the next state's page to be
        // built in light English.
        setAppearance(Appearance::light);
        kit.language.set("en");
    }
}

}  // namespace
}  // namespace quillmar::testing
