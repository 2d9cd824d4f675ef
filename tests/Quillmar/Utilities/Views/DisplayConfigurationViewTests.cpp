// The display list card offscreen on a desktop of two screens ("eDP-1" and "HDMI-1") over the
// simulated display set: what each row shows, the refresh on every trigger, a screen no display
// drives, a session without displays, and screenshots in both languages and themes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/Displays/Views/DisplayConfigurationView.h"
#include "Quillmar/Utilities/Views/DisplayCardParts.h"
#include "platform/core/ManualQueue.h"
#include "platform/display/SimulatedDisplaySet.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using platform::SimulatedDisplaySet;
using uikit::Appearance;
using utilities::displays::DisplayListModel;
using utilities::views::DisplayConfigurationView;

std::string text(const uikit::KitLabel* label) {
    return label->text().toStdString();
}

// The row of the screen with this name (rows follow the desktop's order of screens).
const DisplayConfigurationView::Row& rowNamed(const DisplayConfigurationView& card, const std::string& name) {
    // Matching goes by the text the row shows, not by an identifier. The result is a reference to
    // a row of the card, so the tests look the row up again after a refresh instead of keeping it.
    for (const auto& row : card.rows())
        if (text(row.name) == name) return row;
    // A reference has no empty value to stand for "not found", so the failure is thrown.
    // GoogleTest reports an exception that leaves a test body as a failure of that test, with this
    // message.
    throw std::runtime_error("no row for " + name);
}

// Gives null when the desktop has no screen of that name, so a caller checks the result before
// emitting signals on it.
QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name) return screen;
    return nullptr;
}

// Runs the card over queues the test drives by hand: a read of the displays reaches the rows when
// settle() runs both queues, not on its own. That lets a test look at the card before a read,
// after it, or after a trigger.
class DisplayConfigurationViewTest : public KitViewTest {
protected:
    DisplayConfigurationViewTest()
        : texts(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))) {}

    void SetUp() override {
        KitViewTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // the rows of two screens on a desktop that has one.
        ASSERT_GE(QGuiApplication::screens().size(), 2)
            << "the suite runs on the two-screen offscreen desktop (two-screens.json)";
    }

    // The parameter hides the fixture's member of the same name. A test decides which display set
    // the list reads, and the body must not be taken to use the member.
    DisplayConfigurationView* makeCard(platform::DisplayConfiguration& displays) {
        model = std::make_unique<DisplayListModel>(displays, work, main);
        auto* card = new DisplayConfigurationView(*model, texts.environment, uikit::Binding<bool>::to(isOn),
                                                  [this] { ++morePressed; });
        // The host takes the place of the one before, so a test that builds a second card must use
        // the pointer returned here from then on.
        host.reset(hostAtWidth(card, 520));
        settle();
        return card;
    }
    // The refresh the card asked for reaches the list.
    void settle() {
        // The order matters. Pending Qt events go first, as they may ask for a refresh; then the
        // work queue; then the main queue, which runs whatever the work queue handed to it. With
        // the queues swapped, a result posted by the work would still be waiting when the layout
        // is done.
        QApplication::processEvents();
        work.runUntilIdle();
        main.runUntilIdle();
        relayout(host.get());
    }

    // Declared ahead of the queues and the display set because their initialisers use it. Members
    // are built in the order they are declared and destroyed in reverse.
    platform::ManualClock clock;
    platform::ManualQueue work{"work", clock};
    platform::ManualQueue main{"main", clock};
    SimulatedDisplaySet displays{clock};
    KitTestEnvironment texts;
    std::unique_ptr<DisplayListModel> model;
    // Declared after the model so that it is destroyed before it: the card inside was built on
    // that model.
    std::unique_ptr<QWidget> host;
    // The card's switch is bound to this variable, so a click on the switch can be read back here.
    bool isOn = true;
    int morePressed = 0;
};

TEST_F(DisplayConfigurationViewTest, ListsEachScreenWithItsDisplaysModeAndProfile) {
    // The row is expected to show "Office Proof" for this URL: the last part of the path without
    // its folder and its ".icc" ending. The built-in panel gets no profile, so its row shows a
    // dash.
    displays.setColorProfileURL(SimulatedDisplaySet::rightMonitorID, "file:///usr/share/color/icc/Office Proof.icc");
    auto* card = makeCard(displays);
    ASSERT_EQ(card->rows().size(), 2U);
    EXPECT_EQ(text(card->rows()[0].name), QGuiApplication::screens()[0]->name().toStdString()) << "the desktop's order";
    const auto& panel = rowNamed(*card, "eDP-1");
    EXPECT_EQ(panel.symbol->symbolName(), "laptopcomputer");
    // A whole refresh rate is shown without decimals, as "120 Hz", while the monitor's row below
    // keeps its fraction, as "59.95 Hz".
    EXPECT_EQ(text(panel.mode), "3024 × 1964 · 120 Hz");
    EXPECT_EQ(text(panel.profile), "—");
    const auto& monitor = rowNamed(*card, "HDMI-1");
    EXPECT_EQ(monitor.symbol->symbolName(), "display");
    EXPECT_EQ(text(monitor.mode), "1920 × 1200 · 59.95 Hz");
    EXPECT_EQ(text(monitor.profile), "Office Proof");
    EXPECT_EQ(monitor.profile->toolTip().toStdString(), "Office Proof");
    // Dividers stand between rows, so two rows have one.
    EXPECT_EQ(card->dividerCount(), 1);
    EXPECT_FALSE(card->noticeLabel()->isVisible());
    EXPECT_FALSE(card->errorLabel()->isVisible());

    // The card's switch keeps the arrangement and puts it back, changing modes: its summary says
    // so, and never that nothing is changed here.
    for (const auto& [lang, title, caption, switchDoes] :
         {std::tuple{"en", "Display Info", "Connected displays", "puts it back, modes and profiles included"},
          std::tuple{"ko", "디스플레이 정보", "연결된 디스플레이", "모드와 프로파일까지 되돌려 놓습니다"}}) {
        texts.language.set(lang);
        // The new texts have other widths, so the layout is done again before anything is checked
        // for clipping or drawn.
        relayout(host.get());
        EXPECT_EQ(text(card->titleLabel()), title);
        EXPECT_EQ(text(card->captionLabel()), caption);
        EXPECT_NE(text(card->summaryLabel()).find(switchDoes), std::string::npos) << text(card->summaryLabel());
        EXPECT_EQ(card->toggle()->accessibleName().toStdString(), title);
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            setAppearance(appearance);
            // The streamed message is evaluated when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(clippedTexts(*host).empty()) << clippedTexts(*host).front();
            saveScreenshot(*host, "display-list", "two-displays", appearance, lang);
        }
    }
}

TEST_F(DisplayConfigurationViewTest, EveryTriggerReadsTheListAgain) {
    auto* card = makeCard(displays);
    ASSERT_EQ(card->rows().size(), 2U);
    QScreen* panelScreen = screenNamed("eDP-1");
    ASSERT_NE(panelScreen, nullptr);
    // Each entry sends the signal itself without a real change on the desktop; the geometry one
    // even passes the current geometry. The colour profile entry calls the card's own method
    // instead.
    const std::vector<std::pair<std::string, std::function<void()>>> triggers = {
        {"screen geometry", [&] { emit panelScreen->geometryChanged(panelScreen->geometry()); }},
        {"refresh rate", [&] { emit panelScreen->refreshRateChanged(60); }},
        {"primary screen", [&] { emit qApp->primaryScreenChanged(panelScreen); }},
        {"app active", [&] { emit qApp->applicationStateChanged(Qt::ApplicationActive); }},
        {"colour profile", [&] { card->colorProfilesChanged(); }},
    };
    // The panel starts in the 3024 × 1964 mode, so the first pass sets 12 and expects 3456 × 2234,
    // the second sets 11 and expects 3024 × 1964, and so on. Each pass expects another text than
    // the one already shown, so a trigger that reads nothing fails.
    std::int32_t mode = 12;
    for (const auto& [name, trigger] : triggers) {
        // The mode changes in the simulated set before the trigger is sent, so the refresh has
        // something new to find.
        auto change = displays.beginConfiguration();
        ASSERT_TRUE(change->configureMode(SimulatedDisplaySet::builtInID, mode));
        ASSERT_TRUE(change->complete());
        trigger();
        settle();
        const std::string expected = mode == 12 ? "3456 × 2234 · 120 Hz" : "3024 × 1964 · 120 Hz";
        EXPECT_EQ(text(rowNamed(*card, "eDP-1").mode), expected) << name;
        mode = mode == 12 ? 11 : 12;
    }

    // Going inactive is no trigger.
    auto change = displays.beginConfiguration();
    // The fifth pass left the panel at mode 12. This third mode has a text of its own, which would
    // show up if the signal below caused a read.
    ASSERT_TRUE(change->configureMode(SimulatedDisplaySet::builtInID, 13));
    ASSERT_TRUE(change->complete());
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    // Both queues are run here too, so that a refresh asked for by mistake would have reached the
    // row before the check.
    settle();
    EXPECT_NE(text(rowNamed(*card, "eDP-1").mode), "2560 × 1664 · 60 Hz");
}

TEST_F(DisplayConfigurationViewTest, AScreenNoDisplayDrivesHasNoRowAndOneRowNoDivider) {
    // The display goes from the simulated set while Qt still lists the "HDMI-1" screen, so that
    // screen has no display to match.
    displays.unplug(SimulatedDisplaySet::rightMonitorID);
    auto* card = makeCard(displays);
    ASSERT_EQ(card->rows().size(), 1U);
    EXPECT_EQ(text(card->rows()[0].name), "eDP-1");
    EXPECT_EQ(card->dividerCount(), 0);
}

TEST_F(DisplayConfigurationViewTest, SwitchBusyErrorAndMore) {
    auto* card = makeCard(displays);
    EXPECT_TRUE(card->toggle()->isChecked());
    QTest::mouseClick(card->toggle(), Qt::LeftButton);
    EXPECT_FALSE(isOn);
    EXPECT_FALSE(card->toggle()->isChecked());

    card->setBusy(true);
    // The switch is already off, so a click that got through would turn isOn back to true and the
    // next check would notice it.
    QTest::mouseClick(card->toggle(), Qt::LeftButton);
    EXPECT_FALSE(isOn) << "no input while the workbench applies a change";
    card->setBusy(false);

    card->setError("The display list could not be read.");
    relayout(host.get());
    EXPECT_TRUE(card->errorLabel()->isVisible());
    EXPECT_EQ(text(card->errorLabel()), "The display list could not be read.");
    saveScreenshot(*host, "display-list", "error", Appearance::light, "en");
    // An empty optional takes the error away and hides its line.
    card->setError(std::nullopt);
    EXPECT_FALSE(card->errorLabel()->isVisible());

    EXPECT_EQ(card->moreButton()->look().title, "Learn More");
    QTest::mouseClick(card->moreButton(), Qt::LeftButton);
    EXPECT_EQ(morePressed, 1);
}

// An empty list always says why, in the window's language: the session does not let the app
// read its displays, or none of the desktop's screens is among those it read. Before the first
// read it says nothing.
TEST_F(DisplayConfigurationViewTest, AnEmptyListSaysWhyInEitherLanguage) {
    platform::UnavailableDisplayConfiguration none("This Wayland session does not let apps read the displays.");
    // Built by hand because makeCard() settles at once, and the state before the first read has to
    // be seen here.
    model = std::make_unique<DisplayListModel>(none, work, main);
    auto* unread = new DisplayConfigurationView(*model, texts.environment, uikit::Binding<bool>::to(isOn), [] {});
    host.reset(hostAtWidth(unread, 520));
    EXPECT_FALSE(unread->noticeLabel()->isVisible()) << "nothing is said before the list was read";
    settle();
    auto* card = unread;
    EXPECT_TRUE(card->rows().empty());
    EXPECT_TRUE(card->noticeLabel()->isVisible());
    EXPECT_EQ(text(card->noticeLabel()),
              "This session does not let Quillmar read its displays, so none can be listed.");
    // Nothing is settled or read again after this: the notice already on show changes its text
    // with the language.
    texts.language.set("ko");
    EXPECT_EQ(text(card->noticeLabel()),
              "이 세션에서는 Quillmar가 디스플레이를 읽을 수 없어 목록을 보여 줄 수 없습니다.");
    texts.language.set("en");

    // The display server answers, but none of its displays is one the desktop shows.
    displays.unplug(SimulatedDisplaySet::rightMonitorID);
    // With both displays gone the set still answers, with an empty list. That is a different case
    // from a session that refuses to answer, and it has a notice of its own.
    displays.unplug(SimulatedDisplaySet::builtInID);
    card = makeCard(displays);
    EXPECT_TRUE(card->rows().empty());
    EXPECT_TRUE(card->noticeLabel()->isVisible());
    EXPECT_EQ(text(card->noticeLabel()),
              "None of the screens this desktop shows was found among the displays the display server reports, so "
              "none is listed.");
    saveScreenshot(*host, "display-list", "none", Appearance::light, "en");
}

}  // namespace
}  // namespace quillmar::testing
