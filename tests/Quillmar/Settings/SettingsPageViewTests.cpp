// The settings page drawn offscreen on fakes, with the shipped texts: the update card driven
// through every state of its flow by its own button, the other cards' controls, the two
// column arrangements, the card kit's button rules, and the screenshots of each state in
// English and Korean, light and dark, under build/screenshots. Run at 100 % and 200 %.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <functional>
#include <memory>

#include "Quillmar/Settings/SettingsActionCard.h"
#include "Quillmar/Settings/SettingsCardHeader.h"
#include "Quillmar/Settings/SettingsChoiceButtons.h"
#include "Quillmar/Settings/SettingsInfoCard.h"
#include "Quillmar/Settings/SettingsKeyValueRow.h"
#include "Quillmar/Settings/SettingsPage.h"
#include "Quillmar/Settings/SettingsPrimaryButton.h"
#include "Quillmar/Settings/SettingsProgressBar.h"
#include "Quillmar/Settings/SettingsResponsiveColumns.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "tests/Quillmar/L10n/ShippedLanguagePack.h"
#include "tests/Quillmar/Settings/SettingsPageFixture.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using settings::SettingsPage;
using settings::SettingsPrimaryButton;
using uikit::Appearance;

// Two transaction identifiers for the scripted daemon records: kOld stands for one on record
// before the update under test, kNew for the one the card is expected to follow.
const std::string kOld = "11111111-1111-4111-8111-111111111111";
const std::string kNew = "5B1D6C1E-8E2A-4C4F-9B7B-0F8D7E6A5C41";

class SettingsPageViewTest : public ::testing::Test {
protected:
    // The world shares the kit's localizer and language, so kit_ has to be declared first. It sits
    // behind a pointer so that restart() can replace it while the kit lives on.
    SettingsPageViewTest()
        : kit_(shippedPack()), world_(std::make_unique<SettingsPageWorld>(kit_.localizer, kit_.language)) {}

    // The palette belongs to the whole application, so a dark one set by the screenshot test would
    // otherwise carry over into the next test.
    void SetUp() override { setAppearance(Appearance::light); }
    // The page goes first, and then the queues run while the world still exists, so work the page
    // left behind finds its fakes alive.
    void TearDown() override {
        page_.reset();
        world_->settle();
    }

    // The events are processed at once so that widgets already on screen take in the new palette
    // before a test looks at them.
    static void setAppearance(Appearance appearance) {
        QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
        QApplication::processEvents();
    }

    // The width counts only when the page is built. With a page already there the argument is
    // ignored, so a test that wants another width resets page_ first. The page is shown and
    // settled before it is returned, because visibility and geometry checks need a finished
    // layout.
    SettingsPage& page(int width = 900) {
        if (!page_) {
            page_ = std::make_unique<SettingsPage>(SettingsPage::Environment{world_->environment(), kit_.environment});
            page_->resize(width, 1100);
            page_->show();
            settleAll();
        }
        return *page_;
    }
    // A fresh world and page, as when the app starts again.
    void restart() {
        // The order matters: the page lets go of the old world, the leftover work runs, and only
        // then is the world replaced. The kit is kept, so the chosen language survives the
        // restart, while the fakes and their stored defaults start afresh.
        page_.reset();
        world_->settle();
        world_ = std::make_unique<SettingsPageWorld>(kit_.localizer, kit_.language);
    }

    // Work on the world's queues can raise Qt events and the other way round, so the two are run
    // by turns. Three rounds is a fixed number, not a check that nothing is left.
    void settleAll() {
        for (int i = 0; i < 3; ++i) {
            world_->settle();
            QApplication::processEvents();
        }
    }
    // A tick lets a followed installation take its next look at the daemon; settling afterwards
    // carries what it found to the widgets.
    void tick() {
        world_->tick();
        settleAll();
    }

    std::string tr(const std::string& key) const { return kit_.environment.tr(key); }
    static std::string text(const uikit::KitLabel* label) { return label->text().toStdString(); }
    // Going through page() means that this builds the page if there is none. Several tests rely on
    // that: they script the daemon first and open the page by asking for its subtitle.
    std::string updateSubtitle() { return text(page().updateCard()->header()->subtitleLabel()); }
    SettingsPrimaryButton* updateButton() { return page().updateCard()->button(); }
    // A real mouse click is sent instead of a call to the model, so the button's own rules on busy
    // and disabled apply. The same press starts a check, cancels a preparation or opens the
    // recovery app, depending on the card's state.
    void pressUpdate() {
        QTest::mouseClick(updateButton(), Qt::LeftButton);
        settleAll();
    }
    // The scroll area's inner widget has the page's full height, so the clipping checks and
    // screenshots reach the cards below the visible part.
    QWidget& content() { return *page().findChild<QScrollArea*>()->widget(); }

    void expectNothingClipped() {
        QApplication::processEvents();
        const auto clipped = clippedTexts(content());
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(clipped.empty()) << clipped.front();
    }

    KitTestEnvironment kit_;
    std::unique_ptr<SettingsPageWorld> world_;
    std::unique_ptr<SettingsPage> page_;
};

// A failed check says what failed under the sentence that nothing was installed, in the
// page's language.
TEST_F(SettingsPageViewTest, AFailedCheckShowsItsReasonBelowTheOutcome) {
    // Both rounds use the same page. The second starts from the failure shown in the first, so it
    // also covers a language change on a live page and a new check replacing an old reason.
    for (const char* lang : {"en", "ko"}) {
        kit_.language.set(lang);
        pressUpdate();
        EXPECT_EQ(updateSubtitle(), tr("settings.update.checking"));
        world_->preparation.finish(
            settings::QuillmarUpdateError::of(settings::QuillmarUpdateError::Case::invalidManifestURL));
        settleAll();
        EXPECT_EQ(updateSubtitle(), tr("settings.update.failed") + "\n" + tr("settings.update.reason.no_source"));
    }
    // The loop ended in Korean. Spelling the text out here pins the shipped wording, which a
    // comparison of two looked-up texts would not do.
    EXPECT_EQ(updateSubtitle(),
              "업데이트를 설치하지 못했습니다. 현재 버전은 그대로 유지됩니다.\n"
              "업데이트 주소가 설정되어 있지 않아 새 버전을 찾지 않았습니다.");
    kit_.language.set("en");
}

TEST_F(SettingsPageViewTest, TheUpdateButtonDrivesTheFlowToItsEndWithProgressShown) {
    EXPECT_EQ(updateSubtitle(), tr("settings.update.subtitle"));
    EXPECT_EQ(updateButton()->fields().title, tr("settings.update.button"));
    EXPECT_FALSE(page().updateCard()->progressBar()->isVisible());

    pressUpdate();
    EXPECT_EQ(updateSubtitle(), tr("settings.update.checking"));
    // While a check runs, the one button turns into cancel: it spins and still takes presses.
    // Compare the state after the handover below, where it spins and takes none.
    EXPECT_EQ(updateButton()->fields().title, tr("common.cancel"));
    EXPECT_TRUE(updateButton()->showsSpinner());
    EXPECT_TRUE(updateButton()->acceptsPresses());

    world_->preparation.report(250, 1000);
    settleAll();
    ASSERT_TRUE(page().updateCard()->progressBar()->isVisible());
    // 250 of 1000 bytes gives the fraction 0.25 on the bar and 25 % in the label beside it.
    EXPECT_DOUBLE_EQ(*page().updateCard()->progressBar()->fraction(), 0.25);
    EXPECT_EQ(text(page().updateCard()->progressLabel()), "Downloaded 25 %");
    expectNothingClipped();

    // The records are read in order. The handover uses up the first two, so the card shows the
    // installation as started, and the single tick further down reads "completed" for the
    // transaction being followed.
    world_->daemon.states = {installationRecord("idle", kOld), installationRecord("installing", kNew),
                             installationRecord("completed", kNew)};
    world_->preparation.finish(world_->prepared());
    settleAll();
    EXPECT_FALSE(page().updateCard()->progressBar()->isVisible());
    EXPECT_EQ(updateSubtitle(), tr("settings.update.started"));
    EXPECT_TRUE(updateButton()->showsSpinner());
    EXPECT_FALSE(updateButton()->acceptsPresses()) << "no cancel once the daemon has it";
    EXPECT_TRUE(updateButton()->isEnabled()) << "busy, not dimmed";

    tick();
    EXPECT_EQ(updateSubtitle(), tr("settings.update.completed"));
    EXPECT_FALSE(updateButton()->showsSpinner());
    EXPECT_TRUE(updateButton()->acceptsPresses());
}

TEST_F(SettingsPageViewTest, FailuresAndTheRecoveryStateShowTheirTexts) {
    pressUpdate();
    world_->preparation.finish(settings::QuillmarUpdateError::httpStatus(503));
    settleAll();
    EXPECT_EQ(updateSubtitle(), "The update server is temporarily unavailable. Try again later.");
    EXPECT_FALSE(updateButton()->showsSpinner());

    // The first press starts a new check from the failed state, and the second hits the same
    // button while it means cancel.
    pressUpdate();
    pressUpdate();  // cancel
    EXPECT_EQ(updateSubtitle(), tr("settings.update.cancelled"));
    EXPECT_EQ(world_->preparation.cancels, 1);

    // The refusal carries no transaction, so there is nothing to follow and the card goes straight
    // to its failed text.
    world_->daemon.answer = {settings::UpdateInstallationDaemon::InstallAnswer::Kind::refused, std::nullopt};
    pressUpdate();
    world_->preparation.finish(world_->prepared());
    settleAll();
    EXPECT_EQ(updateSubtitle(), tr("settings.update.failed"));

    // The daemon's record has to be in place before the page opens, since opening is when the
    // state is read. The page itself is built by the first updateSubtitle() call below.
    restart();
    world_->daemon.states = {installationRecord("manual_recovery_required", kNew)};
    settleAll();
    EXPECT_EQ(updateSubtitle(), tr("settings.update.recovery_failed"));
    EXPECT_EQ(updateButton()->fields().title, tr("settings.update.recovery.button"));
    // Both tints are resolved to colors against the same button, so the comparison holds for what
    // would be drawn in the current appearance.
    EXPECT_EQ(uikit::KitTheme::color(updateButton()->fields().tint, *updateButton()),
              uikit::KitTheme::color(uikit::DS::orange(), *updateButton()));
    // In this state a press leads to the recovery app and not to a new check. With that app
    // missing, the card can only report the failure.
    world_->recovery.installed = false;
    pressUpdate();
    EXPECT_EQ(updateSubtitle(), tr("settings.update.failed"));
}

TEST_F(SettingsPageViewTest, AnOldEndIsNotShownAsCurrentWhenThePageOpens) {
    // The stored identifier says that the end of kNew was already presented. The daemon still
    // reports that same end, so the page must open with its ordinary subtitle.
    world_->defaults.setString("quillmar.update.lastPresentedInstallationTransaction", kNew);
    world_->daemon.states = {installationRecord("completed", kNew)};
    page();
    EXPECT_EQ(world_->daemon.stateReads, 1) << "the page read the daemon's state when it appeared";
    EXPECT_EQ(updateSubtitle(), tr("settings.update.subtitle"));
    EXPECT_FALSE(updateButton()->showsSpinner());

    restart();
    // The first record is read when the page opens, and the second keeps the installation
    // unfinished if the daemon is looked at again.
    world_->daemon.states = {installationRecord("installing", kNew), installationRecord("installing", kNew)};
    page();
    EXPECT_EQ(updateSubtitle(), tr("settings.update.installing"));
    EXPECT_TRUE(updateButton()->showsSpinner()) << "an installation in progress is followed again";
}

TEST_F(SettingsPageViewTest, TheOtherCardsForwardTheirControls) {
    // From here to the switch back near the end the page is Korean, so the looked-up texts that
    // follow are compared in Korean as well.
    QTest::mouseClick(page().languages()->button("ko"), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(kit_.language.value(), "ko");
    EXPECT_EQ(text(page().titleLabel()), "설정");
    EXPECT_TRUE(page().languages()->button("ko")->isChecked());

    QTest::mouseClick(page().themes()->button("dark"), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(world_->defaults.string("appTheme"), "dark");
    EXPECT_TRUE(page().themes()->button("dark")->isChecked());

    QTest::mouseClick(page().activityTelemetrySwitch(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(world_->collectionSwitches, std::vector<bool>{true});
    EXPECT_TRUE(page().activityTelemetrySwitch()->isChecked());

    QTest::mouseClick(page().launchAtLoginSwitch(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(page().launchAtLoginSwitch()->isChecked());
    EXPECT_FALSE(page().launchAtLoginMessage()->isVisible());

    world_->desktop.opens = false;
    // The failed opening has to reach two places: the address on the pasteboard and an orange
    // status line that tells the user so.
    QTest::mouseClick(page().supportButton(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(world_->desktop.pasteboard, "support@quillmar.example");
    EXPECT_EQ(text(page().supportStatus()), tr("settings.support.status.failed"));
    EXPECT_EQ(page().supportStatus()->color(), uikit::DS::orange());

    world_->recovery.installed = false;
    QTest::mouseClick(page().removalCard()->button(), Qt::LeftButton);
    settleAll();
    EXPECT_EQ(text(page().removalCard()->header()->subtitleLabel()), tr("settings.removal.missing"));
    EXPECT_EQ(text(page().appVersion()), "v2.0.0 \u00B7 빌드 6");
    // The page stays open across this change, so the version line has to be rewritten in place,
    // with its label in the new language and the same numbers.
    kit_.language.set("en");
    settleAll();
    EXPECT_EQ(text(page().appVersion()), "v2.0.0 \u00B7 build 6");
}

TEST_F(SettingsPageViewTest, AnAppOutsideTheCanonicalPlaceShowsWhyLaunchAtLoginIsOff) {
    // Set before the first page() call, so the switch is already off when the page is first drawn.
    world_->launchAtLogin.canonical = false;
    EXPECT_FALSE(page().launchAtLoginSwitch()->isEnabled());
    EXPECT_TRUE(page().launchAtLoginMessage()->isVisible());
    EXPECT_EQ(text(page().launchAtLoginMessage()),
              "Launch at login is available only when Quillmar is installed at /Applications/Quillmar.app.");
    // Qt does not hand mouse clicks to a disabled widget, so the click must leave no call behind.
    QTest::mouseClick(page().launchAtLoginSwitch(), Qt::LeftButton);
    settleAll();
    EXPECT_TRUE(world_->launchAtLogin.calls.empty());
}

TEST_F(SettingsPageViewTest, ANarrowWindowStacksTheRightCardsBelowTheLeftOnes) {
    page(900);
    EXPECT_TRUE(page().columns()->showsTwoColumns());
    EXPECT_EQ(page().columns()->rightColumn()->y(), page().columns()->leftColumn()->y());
    // Without this reset the next call would return the existing page at its old width of 900.
    page_.reset();
    page(600);
    settleAll();
    EXPECT_FALSE(page().columns()->showsTwoColumns());
    // When stacked, the right cards start at least 12 pixels below the end of the left ones, and
    // both columns take the same width.
    EXPECT_GE(page().columns()->rightColumn()->y(),
              page().columns()->leftColumn()->y() + page().columns()->leftColumn()->height() + 12);
    EXPECT_EQ(page().columns()->rightColumn()->width(), page().columns()->leftColumn()->width());
    expectNothingClipped();
}

// In two columns and in one, the page scrolls as far as its lowest card and its margin, not on
// into blank space kept for the height the cards would need stacked at their narrowest.
TEST_F(SettingsPageViewTest, ThePageScrollsNoFurtherThanItsLowestCard) {
    for (const int width : {900, 600}) {
        SCOPED_TRACE(width);
        page_.reset();
        // The page is built 1100 high and then shortened to 480, so that its content is taller
        // than the viewport. The assertion below makes sure of this, since a page that fits would
        // say nothing about scrolling.
        page(width).resize(width, 480);
        settleAll();
        auto* scroll = page().findChild<QScrollArea*>();
        ASSERT_GT(content().height(), scroll->viewport()->height()) << "the page scrolls";
        // The bottom of a QRect is its last row, top + height - 1. Columns at 100 with a height of
        // 500 end at 599, so adding 1 gives 600, the first row below them. The content may reach
        // 24 pixels further.
        const int lowestCard = page().columns()->geometry().bottom() + 1;
        EXPECT_LE(content().height(), lowestCard + 24) << "blank space below the cards";
        expectNothingClipped();
    }
}

// Every width the window gives the page, from its smallest window to a wide screen, in each
// language: every card shows its texts whole.
TEST_F(SettingsPageViewTest, EveryWidthTheWindowGivesShowsTheCardsTextsWhole) {
    for (const std::string lang : {"en", "ko"}) {
        kit_.language.set(lang);
        // The widths are closest together between 640 and 860, because the stacking test finds the
        // change from one column to two somewhere between 600 and 900. The page is built anew for
        // each, so no layout carries over from the last one.
        for (const int width : {560, 640, 700, 740, 780, 820, 860, 1000, 1200, 1700}) {
            SCOPED_TRACE(lang + " " + std::to_string(width));
            page_.reset();
            page(width).resize(width, 600);
            settleAll();
            expectNothingClipped();
        }
    }
    kit_.language.set("en");
}

TEST_F(SettingsPageViewTest, TheCardButtonTakesPressesAsItsAvailabilitySays) {
    struct Case {
        bool enabled, busy, allowsBusyAction;
        bool presses, spinner;
        double opacity;
    };
    // The rows follow two rules. A press counts when the button is enabled and either not busy or
    // allowed to act while busy; the spinner shows when it is both enabled and busy. A disabled
    // button does neither, even when the other two flags are set.
    const Case cases[] = {
        {false, false, false, false, false, 0.45}, {false, true, true, false, false, 0.45},
        {true, false, false, true, false, 1.0},    {true, true, false, false, true, 1.0},
        {true, true, true, true, true, 1.0},
    };
    for (const auto& c : cases) {
        int presses = 0;
        SettingsPrimaryButton button({.title = "Check for updates",
                                      .icon = "arrow.clockwise.circle.fill",
                                      .tint = uikit::DS::blue(),
                                      .isBusy = c.busy,
                                      .allowsBusyAction = c.allowsBusyAction,
                                      .isEnabled = c.enabled,
                                      .action = [&] { ++presses; }});
        button.resize(button.sizeHint());
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        EXPECT_EQ(presses > 0, c.presses);
        EXPECT_EQ(button.showsSpinner(), c.spinner);
        // Disabled rows expect the look's 0.45, whether busy or not.
        EXPECT_EQ(c.enabled ? 1.0 : button.look().disabledOpacity, c.opacity);
        // The icon gives way whenever the button is busy, even in the disabled row where no
        // spinner takes its place.
        EXPECT_EQ(button.look().systemImage.empty(), c.busy);
    }
}

TEST_F(SettingsPageViewTest, TheCardKitHoldsLongTextsWithoutCuttingThemOff) {
    // The widgets here are created without a parent. Adding them to a layout hands them to the
    // widget that the layout belongs to.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::string longText =
        "A subtitle long enough to wrap onto several lines of the card, so that the card "
        "grows to hold it instead of cutting it off at the bottom edge.";
    auto* action = new settings::SettingsActionCard({"arrow.down.app.fill",
                                                     "App update",
                                                     longText,
                                                     "A very long button title that cannot fit",
                                                     "arrow.clockwise.circle.fill",
                                                     uikit::DS::blue(),
                                                     false,
                                                     false,
                                                     {}});
    layout->addWidget(action);
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->addWidget(new settings::SettingsKeyValueRow("Channel", "stable"));
    rowsLayout->addWidget(new settings::SettingsKeyValueRow("Release", longText));
    layout->addWidget(new settings::SettingsInfoCard(
        {"info.circle", "Release", "Details of the release", "Reload", "arrow.clockwise", uikit::DS::cyan(), true, {}},
        rows));
    QWidget* host = hostAtWidth(column, 420);
    const auto clipped = clippedTexts(*host);
    EXPECT_TRUE(clipped.empty()) << clipped.front();
    // More than one visible line proves that the subtitle really wrapped at this width, so the
    // empty list of clipped texts is not owed to a text that happened to fit.
    EXPECT_GT(action->header()->subtitleLabel()->visibleLines().size(), 1);
    saveScreenshot(*host, "settings-card-kit", "long-texts", Appearance::light, "en");
    delete host;
}

TEST_F(SettingsPageViewTest, Screenshots) {
    struct State {
        std::string name;
        std::function<void()> enter;
    };
    // Each step runs on a page that is already open and has already read the daemon's default
    // state. Records set inside a step are therefore the ones that the handover reads.
    const std::vector<State> states = {
        {"idle", [] {}},
        {"downloading",
         [&] {
             pressUpdate();
             world_->preparation.report(640, 1000);
         }},
        {"installing",
         [&] {
             world_->daemon.states = {installationRecord("idle", kOld), installationRecord("installing", kNew)};
             pressUpdate();
             world_->preparation.finish(world_->prepared());
         }},
        {"completed",
         [&] {
             world_->daemon.states = {installationRecord("idle", kOld), installationRecord("completed", kNew)};
             pressUpdate();
             world_->preparation.finish(world_->prepared());
             // The handover has to be finished before the tick, or there would be no followed
             // installation for the tick to move on.
             settleAll();
             tick();
         }},
        {"failed",
         [&] {
             pressUpdate();
             world_->preparation.finish(settings::QuillmarUpdateError::httpStatus(404));
         }},
        {"failed-no-source",
         [&] {
             pressUpdate();
             world_->preparation.finish(
                 settings::QuillmarUpdateError::of(settings::QuillmarUpdateError::Case::invalidManifestURL));
         }},
        {"recovery",
         [&] {
             world_->daemon.states = {installationRecord("recovery_failed", kNew)};
             // The page read the daemon when it opened, before this record was set, so it is told
             // again that it appeared in order to read the new one.
             page().model().pageAppeared();
         }},
        {"narrow", [] {}},
    };
    // Eight states in two appearances and two languages make 32 screenshots.
    for (const auto& lang : {"en", "ko"}) {
        for (const auto appearance : {Appearance::light, Appearance::dark}) {
            for (const auto& state : states) {
                SCOPED_TRACE(state.name + " " + lang);
                kit_.language.set(lang);
                // Each picture starts from a new world, so a download or failure from the last
                // state cannot show. The palette is set while no page exists, and the next page is
                // built in it.
                restart();
                setAppearance(appearance);
                page(state.name == "narrow" ? 600 : 900);
                state.enter();
                settleAll();
                // The whole page, however long it is.
                QWidget& whole = content();
                // Qt returns -1 from heightForWidth when a widget's height does not depend on its
                // width, and then the size hint decides. Growing the content past the viewport
                // puts all of its cards into the picture.
                whole.resize(whole.width(), whole.heightForWidth(whole.width()) > 0
                                                ? whole.heightForWidth(whole.width())
                                                : whole.sizeHint().height());
                expectNothingClipped();
                saveScreenshot(whole, "settings-page", state.name, appearance, lang);
            }
        }
    }
    kit_.language.set("en");
}

}  // namespace
}  // namespace quillmar::testing
