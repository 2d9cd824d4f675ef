// The display tool cards offscreen on a desktop of two screens: the blackout card covers and
// restores through the real cover windows, the pattern cards start the sequence and the
// walkthrough on the chosen display; their selections, buttons and error line follow the
// controllers; screenshots in both languages and themes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"
#include "Quillmar/Utilities/Displays/Views/DisplayBlackoutWindows.h"
#include "Quillmar/Utilities/Displays/Views/DisplayPatternWindow.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolCards.h"
#include "Quillmar/Utilities/Displays/Views/DisplayToolScreenEvents.h"
#include "Quillmar/Utilities/Views/DisplayCardParts.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/Displays/DisplayToolsFakes.h"

namespace quillmar::testing {
namespace {

using namespace utilities::displays;
using uikit::Appearance;
using utilities::views::DisplayAdjustmentIntegrationView;
using utilities::views::DisplayBlackoutView;
using utilities::views::DisplayBlackoutWindows;
using utilities::views::DisplayPatternToolView;
using utilities::views::DisplayPatternWindows;
using utilities::views::DisplayTestIntegrationView;
using utilities::views::DisplayToolQtScreens;
using utilities::views::PatternCanvas;

std::string shownText(const uikit::KitLabel* label) {
    return label->text().toStdString();
}

std::string title(const uikit::LookButton* button) {
    return button->look().title;
}

// Picks the entry the user would, as a click in the list does.
void choose(QComboBox& picker, int index) {
    // Setting the index from code does not make a QComboBox emit activated(), which Qt keeps for a
    // choice by the user, so the next line sends it by hand.
    picker.setCurrentIndex(index);
    emit picker.activated(index);
}

// Holds two sets of tools side by side. One drives real cover and pattern windows on the offscreen
// desktop; the other drives recording fakes whose screen lists a test can set freely. The
// controllers of both share one notification centre.
class DisplayToolCardsTest : public KitViewTest {
protected:
    DisplayToolCardsTest() : texts(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))) {}

    void SetUp() override {
        KitViewTest::SetUp();
        // A fatal failure here keeps the test body from running; several tests choose or cover the
        // second display.
        ASSERT_GE(QGuiApplication::screens().size(), 2)
            << "the suite runs on the two-screen offscreen desktop (two-screens.json)";
    }
    void TearDown() override {
        // The cards go before the tools they show are taken down, so no card is left to react to
        // the changes that follow.
        host.reset();
        blackout.restoreAll();
        patterns.close();
        // Objects given to deleteLater() wait for an event loop, and none is running between
        // tests. Sending the deferred deletes here destroys them now instead of carrying them into
        // the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Puts the card in a new host, dropping the one before, and returns it with its own type so
    // that a test can create and show it in one expression.
    template <class Card>
    Card* show(Card* card, int width = 640) {
        host.reset(hostAtWidth(card, width));
        return card;
    }
    // Takes four screenshots for a state, two languages by two appearances, and checks each for
    // clipped text. It ends in English and the light appearance whatever was set before, so a test
    // that needs Korean afterwards must set it again.
    void shoot(const std::string& name, const std::string& state) {
        for (const char* lang : {"en", "ko"}) {
            texts.language.set(lang);
            for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
                setAppearance(appearance);
                // Language and appearance are both set by now, so the clipping check and the
                // screenshot see the layout that belongs to them.
                relayout(host.get());
                const auto clipped = clippedTexts(*host);
                EXPECT_TRUE(clipped.empty()) << name << " " << lang << ": " << clipped.front();
                saveScreenshot(*host, name, state, appearance, lang);
            }
        }
        texts.language.set("en");
        setAppearance(Appearance::light);
    }
    // Null both when no pattern window is open and when the window's content is of another type,
    // so tests check the result before using it.
    PatternCanvas* canvas() const {
        auto* window = patternWindows.window();
        return window == nullptr ? nullptr : dynamic_cast<PatternCanvas*>(window->content());
    }

    KitTestEnvironment texts;
    // The window objects below are built from these screens and the controllers from the windows,
    // so the declarations must stay in this order.
    DisplayToolQtScreens screens;
    DisplayToolsNotificationCenter notifications;
    DisplayBlackoutWindows blackoutWindows{screens, texts.environment};
    DisplayBlackoutController blackout{blackoutWindows, notifications};
    DisplayPatternWindows patternWindows{screens};
    DisplayPatternController patterns{patternWindows, notifications};
    // Recorded tools, for the cases the desktop cannot show.
    FakeBlackoutSurface blackoutSurface;
    DisplayBlackoutController fakeBlackout{blackoutSurface, notifications};
    FakePatternSurface surface;
    DisplayPatternController fakePatterns{surface, notifications};
    // Declared last because members are destroyed in reverse order, which keeps that rule even
    // without TearDown.
    std::unique_ptr<QWidget> host;  // goes first: the cards hold the tools
};

TEST_F(DisplayToolCardsTest, BlackoutCardCoversAndRestoresEachDisplay) {
    auto* card = show(new DisplayBlackoutView(blackout, blackoutWindows, texts.environment));
    EXPECT_EQ(shownText(card->titleLabel()), "Screen Blackout");
    ASSERT_EQ(card->rows().size(), 2U);
    EXPECT_TRUE(card->coverAllButton()->isEnabled());
    EXPECT_FALSE(card->restoreAllButton()->isVisible());
    shoot("display-blackout", "idle");

    // A copy, not a reference: covering a display updates the card, and the identifier and name
    // are still needed after that. Buttons are fetched again through rows() after each change.
    const auto first = card->rows()[0];
    const std::string name = shownText(first.name);
    EXPECT_EQ(title(first.button), "Cover");
    // Both rows' buttons read just "Cover", so the accessible name adds the display's name to tell
    // them apart.
    EXPECT_EQ(first.button->accessibleName().toStdString(), "Cover " + name);
    QTest::mouseClick(first.button, Qt::LeftButton);
    EXPECT_EQ(blackout.coveredDisplays().value(), std::set<std::uint32_t>{first.displayID});
    // Stops the test before the next line uses the cover's pointer.
    ASSERT_NE(blackoutWindows.cover(first.displayID), nullptr);
    EXPECT_TRUE(blackoutWindows.cover(first.displayID)->isVisible());
    ASSERT_EQ(card->rows().size(), 2U);
    EXPECT_EQ(title(card->rows()[0].button), "Restore");
    EXPECT_EQ(card->rows()[0].button->accessibleName().toStdString(), "Restore " + name);
    EXPECT_EQ(title(card->rows()[1].button), "Cover");
    EXPECT_TRUE(card->restoreAllButton()->isVisible());
    shoot("display-blackout", "one-covered");

    QTest::mouseClick(card->rows()[0].button, Qt::LeftButton);
    EXPECT_TRUE(blackout.coveredDisplays().value().empty());
    EXPECT_FALSE(card->restoreAllButton()->isVisible());

    // Cover-all, then a key on a cover takes everything down: the card follows.
    QTest::mouseClick(card->coverAllButton(), Qt::LeftButton);
    EXPECT_EQ(blackout.coveredDisplays().value().size(), 2U);
    EXPECT_TRUE(card->restoreAllButton()->isVisible());
    QTest::keyClick(blackoutWindows.cover(first.displayID), Qt::Key_Escape);
    EXPECT_TRUE(blackout.coveredDisplays().value().empty());
    EXPECT_FALSE(card->restoreAllButton()->isVisible());
    EXPECT_EQ(title(card->rows()[0].button), "Cover");

    // Restore-all.
    blackout.cover(card->rows()[0].displayID);
    blackout.cover(card->rows()[1].displayID);
    QTest::mouseClick(card->restoreAllButton(), Qt::LeftButton);
    EXPECT_TRUE(blackout.coveredDisplays().value().empty());
    EXPECT_FALSE(card->restoreAllButton()->isVisible());

    texts.language.set("ko");
    EXPECT_EQ(shownText(card->titleLabel()), "화면 가리기");
    EXPECT_EQ(title(card->coverAllButton()), "모두 가리기");
    // Korean puts the display's name before the verb, English after it, so the accessible name
    // cannot be made by joining the parts in one fixed order.
    EXPECT_EQ(card->rows()[0].button->accessibleName().toStdString(),
              card->rows()[0].name->text().toStdString() + " 가리기");
    EXPECT_EQ(card->moreButton()->look().title, "더 보기");
}

// Each tool card's "more" opens its guide: a heading and a text in the window's language, never
// a key the guide composes from the card's copy.
TEST_F(DisplayToolCardsTest, EachCardsGuideHasItsHeadingInEitherLanguage) {
    auto* group = new QWidget;
    auto* column = new QVBoxLayout(group);
    auto* blackoutCard = new DisplayBlackoutView(blackout, blackoutWindows, texts.environment);
    auto* test = new DisplayTestIntegrationView(patterns, texts.environment);
    auto* adjustment = new DisplayAdjustmentIntegrationView(patterns, texts.environment);
    column->addWidget(blackoutCard);
    column->addWidget(test);
    column->addWidget(adjustment);
    show(group);
    struct Case {
        QAbstractButton* more;
        // A function rather than a pointer, because the modal does not exist until its button is
        // clicked and is gone again once closed. It is asked afresh each time.
        std::function<uikit::DetailModal*()> modal;
        const char* en;
        const char* ko;
    };
    const Case cases[] = {
        {blackoutCard->moreButton(), [&] { return blackoutCard->moreButton()->detailModal(); }, "About screen blackout",
         "화면 가리기 안내"},
        {test->card()->moreButton(), [&] { return test->detailModal(); }, "About the test patterns",
         "테스트 패턴 안내"},
        {adjustment->card()->moreButton(), [&] { return adjustment->detailModal(); }, "About the display check",
         "디스플레이 점검 안내"},
    };
    for (const std::string lang : {"en", "ko"}) {
        texts.language.set(lang);
        for (const auto& c : cases) {
            QTest::mouseClick(c.more, Qt::LeftButton);
            // The guide may take some turns of the event loop to appear. Waiting for it to be
            // visible, not just created, makes the heading check and the screenshot meaningful.
            ASSERT_TRUE(processEventsUntil([&] { return c.modal() != nullptr && c.modal()->isVisible(); })) << c.en;
            auto* modal = c.modal();
            EXPECT_EQ(modal->headingLabel()->text().toStdString(), lang == "en" ? c.en : c.ko);
            EXPECT_TRUE(modal->headingLabel()->isVisible());
            saveScreenshot(*modal, "display-tool-guide", c.en, Appearance::light, lang);
            // A QPointer turns null when its object is destroyed, so it can be tested after the
            // modal may have gone; the plain pointer above could not.
            QPointer<uikit::DetailModal> open(modal);
            QTest::keyClick(modal, Qt::Key_Escape);
            ASSERT_TRUE(processEventsUntil([&] { return !open || !open->isVisible(); }));
            // Closing may only hide the modal and leave its deletion pending. Running the pending
            // deletes here lets the next line tell a destroyed guide from a hidden one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(open, nullptr) << "a closed guide goes";
        }
    }
    texts.language.set("en");
}

TEST_F(DisplayToolCardsTest, BlackoutCardWithoutDisplayIdentifiers) {
    // Hides the fixture's member of the same name, which is the pattern fake; in this test the
    // name means the blackout fake.
    auto& surface = blackoutSurface;
    // A screen without an identifier cannot be covered on its own, so neither gets a row. The
    // cover-all button follows the screen list instead of the rows and stays enabled, though
    // clicking it covers nothing.
    surface.screenList = {{.id = std::nullopt, .name = "Projector"}, {.id = std::nullopt, .name = "Panel"}};
    auto* card = show(new DisplayBlackoutView(fakeBlackout, surface, texts.environment));
    EXPECT_TRUE(card->rows().empty());
    EXPECT_TRUE(card->coverAllButton()->isEnabled()) << "the screen list is not empty";
    QTest::mouseClick(card->coverAllButton(), Qt::LeftButton);
    EXPECT_TRUE(fakeBlackout.coveredDisplays().value().empty());
    EXPECT_TRUE(surface.covers.empty());
    EXPECT_FALSE(fakeBlackout.isCoveringAll());

    // Changing the fake's list tells nobody. Qt's signal on the next line is what makes the card
    // read it again.
    surface.screenList.clear();
    emit qApp->primaryScreenChanged(QGuiApplication::primaryScreen());
    EXPECT_FALSE(card->coverAllButton()->isEnabled()) << "no screens at all";
}

TEST_F(DisplayToolCardsTest, TestPatternCardStartsTheSequenceOnTheChosenDisplay) {
    // A cover is up from the start so that the end of the test can show that starting a pattern
    // removes it.
    blackout.cover(1);
    auto* view = show(new DisplayTestIntegrationView(patterns, texts.environment));
    auto* card = view->card();
    const auto& listed = patterns.screens().value();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(view->selectedDisplay(), listed[0].id) << "the first display when shown";
    EXPECT_EQ(card->picker()->count(), 2);
    EXPECT_EQ(card->picker()->currentIndex(), 0);
    EXPECT_EQ(card->picker()->toolTip().toStdString(), listed[0].name);
    EXPECT_EQ(card->picker()->accessibleName().toStdString(), "Display");
    EXPECT_EQ(shownText(card->titleLabel()), "Test Patterns");
    EXPECT_TRUE(card->actionButton()->isEnabled());
    EXPECT_FALSE(view->errorLabel()->isVisible());
    shoot("display-test-pattern-card", "ready");

    // Choosing the second display makes the screen check below meaningful: a start that ignored
    // the choice and used the first display would fail it.
    choose(*card->picker(), 1);
    EXPECT_EQ(view->selectedDisplay(), listed[1].id);
    EXPECT_EQ(card->picker()->toolTip().toStdString(), listed[1].name);
    QTest::mouseClick(card->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(patterns.isPresenting().value());
    ASSERT_NE(canvas(), nullptr);
    EXPECT_EQ(canvas()->pattern(), DisplayTestPattern::white);
    // Compares the real window's screen with the one behind the chosen identifier, so it covers
    // the whole way from the picker to the window.
    EXPECT_EQ(patternWindows.window()->windowHandle()->screen(), screens.screen(listed[1].id));
    EXPECT_TRUE(blackout.coveredDisplays().value().empty()) << "the pattern took the cover down";

    // Taken off the page: the pattern goes too.
    host->hide();
    EXPECT_FALSE(patterns.isPresenting().value());
}

TEST_F(DisplayToolCardsTest, PatternCardsFollowTheControllersDisplaysAndErrors) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* test = new DisplayTestIntegrationView(fakePatterns, texts.environment);
    auto* adjustment = new DisplayAdjustmentIntegrationView(fakePatterns, texts.environment);
    // Until it is shown, a card has not picked a display, even though the controller could list
    // some.
    EXPECT_FALSE(test->selectedDisplay()) << "no selection before the card is shown";
    layout->addWidget(test);
    layout->addWidget(adjustment);
    show(column);
    EXPECT_EQ(test->selectedDisplay(), 1U);
    EXPECT_EQ(adjustment->selectedDisplay(), 1U);
    choose(*test->card()->picker(), 1);
    EXPECT_EQ(test->selectedDisplay(), 2U);
    EXPECT_EQ(adjustment->selectedDisplay(), 1U) << "each card keeps its own selection";

    // The selected display goes: the first remaining one takes its place.
    surface.screenList = {{.id = 1, .name = "Built-in", .builtIn = true}};
    // Tells the cards about the new list. The test card had chosen 2, which is no longer there, so
    // it falls back to 1.
    fakePatterns.refreshScreens();
    EXPECT_EQ(test->selectedDisplay(), 1U);
    EXPECT_EQ(test->card()->picker()->count(), 1);

    // Gone between refreshes: the start fails with the error under the test-pattern card, also
    // when the adjustment card started it.
    surface.screenList = {{.id = 2, .name = "Studio"}};
    QTest::mouseClick(adjustment->card()->actionButton(), Qt::LeftButton);
    // The failed start never reached the surface.
    EXPECT_EQ(surface.presentations, 0);
    EXPECT_TRUE(test->errorLabel()->isVisible());
    EXPECT_EQ(shownText(test->errorLabel()), "The selected display is not connected.");
    texts.language.set("ko");
    // The label was already showing the error in English, so what is kept must be the kind of
    // error and not a finished sentence.
    EXPECT_EQ(shownText(test->errorLabel()), "선택한 디스플레이가 연결되어 있지 않습니다.")
        << "the error follows the language";
    texts.language.set("en");
    // The adjustment card has no error label of its own; a failure it causes appears under the
    // test card, which shares the controller.
    EXPECT_EQ(adjustment->errorLabel(), nullptr);
    // No one called refreshScreens() after the list changed, so the move from 1 to 2 comes from
    // the failed start.
    EXPECT_EQ(test->selectedDisplay(), 2U) << "the failed start read the list again";
    shoot("display-test-pattern-card", "not-connected");

    // No displays: no selection, nothing to start, and no name to show as help.
    surface.screenList.clear();
    fakePatterns.refreshScreens();
    EXPECT_FALSE(test->selectedDisplay());
    EXPECT_FALSE(test->card()->actionButton()->isEnabled());
    EXPECT_TRUE(test->card()->picker()->toolTip().isEmpty());
    QTest::mouseClick(test->card()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(surface.presentations, 0);
}

TEST_F(DisplayToolCardsTest, TheWalkthroughKeepsTheLanguageItStartedIn) {
    auto* view = show(new DisplayAdjustmentIntegrationView(fakePatterns, texts.environment));
    // Set before the start, because the walkthrough takes its language at that moment.
    texts.language.set("ko");
    EXPECT_EQ(shownText(view->card()->titleLabel()), "디스플레이 점검");
    QTest::mouseClick(view->card()->actionButton(), Qt::LeftButton);
    ASSERT_EQ(surface.shownOn, 1U);
    ASSERT_EQ(surface.shown.kind, PatternContent::Kind::adjustment);
    texts.language.set("en");
    EXPECT_EQ(shownText(view->card()->titleLabel()), "Display Check");
    // The card above has gone back to English, but the content handed to the surface still
    // translates into Korean, so its texts do not change language midway.
    EXPECT_EQ(surface.shown.translate("display.adjust.intro.title"), "디스플레이 점검");
    texts.language.set("ko");
    shoot("display-adjustment-card", "ready");
}

TEST_F(DisplayToolCardsTest, TheAdjustmentCardShowsTheWalkthroughAndItsExplanation) {
    auto* view = show(new DisplayAdjustmentIntegrationView(patterns, texts.environment));
    QTest::mouseClick(view->card()->actionButton(), Qt::LeftButton);
    ASSERT_NE(patternWindows.window(), nullptr);
    EXPECT_EQ(patternWindows.window()->windowHandle()->screen(), screens.screen(*view->selectedDisplay()));
    // Takes the walkthrough's window down before the guide is opened from the same card.
    patterns.close();

    QTest::mouseClick(view->card()->moreButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return view->detailModal() != nullptr; }));
    EXPECT_EQ(view->detailModal()->titleLabel()->text().toStdString(), "Display Check");
    view->detailModal()->close();
    // Closing is not enough: the accessor has to give null again, which may need further events to
    // be processed.
    EXPECT_TRUE(processEventsUntil([&] { return view->detailModal() == nullptr; }));
}

TEST_F(DisplayToolCardsTest, AScreenChangeTakesTheToolsContentDown) {
    // Links Qt's screen signals to both controllers. It is built before the signals below are
    // emitted, as it can react only while it exists.
    utilities::views::DisplayToolScreenEvents events(blackout, patterns);
    QScreen* screen = QGuiApplication::screens().at(0);
    blackout.coverAll();
    // The geometry is the current one, so the signal alone takes the covers down, whether or not
    // the size differs.
    emit screen->geometryChanged(screen->geometry());
    EXPECT_TRUE(blackout.coveredDisplays().value().empty());

    patterns.show(DisplayTestPattern::white, 1);
    // The signal is sent by hand and the screen stays on the desktop; what is tested is the
    // reaction to the announcement.
    emit qApp->screenRemoved(screen);
    EXPECT_FALSE(patterns.isPresenting().value());
}

}  // namespace
}  // namespace quillmar::testing
