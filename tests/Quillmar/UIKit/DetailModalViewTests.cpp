/*
 * Drives the real modal widget with key presses, clicks and Tab, and reads its labels, buttons and
 * focus back. The fixture's open() creates a modal on its first page, bound to the presented flag,
 * and waits for it to become the active window. Closing the modal clears that flag and hides the
 * widget. Language changes go through the kit and reach a modal that is already open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/LookButton.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using namespace uikit;
using gallery::GallerySamples;

class DetailModalView : public KitViewTest {
protected:
    // Replaces the modal of an earlier call, which destroys it, so a pointer from that call must
    // not be used afterwards. The wait is there because focus and key handling depend on the
    // window being active.
    DetailModal* open(FeatureSpec spec) {
        presented = true;
        modal = std::make_unique<DetailModal>(std::move(spec), Binding<bool>::to(presented), 0, kit.environment);
        modal->show();
        QApplication::setActiveWindow(modal.get());
        processEventsUntil([this] { return modal->isVisible() && modal->isActiveWindow(); });
        return modal.get();
    }

    // Declared before the modal so that it is destroyed after it; the modal's binding refers to
    // this flag.
    bool presented = false;
    std::unique_ptr<DetailModal> modal;
};

TEST_F(DetailModalView, ReturnPagesForwardThenClosesOnTheLastPage) {
    DetailModal* sheet = open(GallerySamples::quietHours());
    struct Step {
        const char* counter;
        const char* heading;
        bool previous;
        const char* button;
        bool result;
    };
    const Step steps[] = {
        {"1/3", "What it does", false, "Next", false},
        {"2/3", "When it steps aside", true, "Next", false},
        {"3/3", "What you will notice", true, "Close", true},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(sheet->counterLabel()->text(), step.counter);
        EXPECT_EQ(sheet->headingLabel()->text(), step.heading);
        EXPECT_EQ(sheet->previousButton()->isEnabled(), step.previous) << step.counter;
        EXPECT_EQ(sheet->nextOrCloseButton()->text(), step.button);
        EXPECT_EQ(sheet->finalResultText()->isVisibleTo(sheet), step.result) << step.counter;
        // Sent after the row's checks: the first two presses turn the page, and the third, on 3/3,
        // closes the modal.
        QTest::keyClick(sheet, Qt::Key_Return);
    }
    EXPECT_FALSE(presented);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(DetailModalView, EscapeAndTheCloseSymbolCloseOnAnyPage) {
    DetailModal* sheet = open(GallerySamples::quietHours());
    // Moves to the second page first, so Escape is tried away from the opening page, while the
    // close symbol below is tried on it.
    QTest::keyClick(sheet, Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(presented);
    EXPECT_FALSE(sheet->isVisible());

    sheet = open(GallerySamples::quietHours());
    EXPECT_EQ(sheet->closeSymbolButton()->accessibleName(), "Close");
    QTest::mouseClick(sheet->closeSymbolButton(), Qt::LeftButton);
    EXPECT_FALSE(presented);
}

TEST_F(DetailModalView, TabWalksCloseSymbolBodyPreviousNext) {
    DetailModal* sheet = open(GallerySamples::quietHours());
    sheet->nextOrCloseButton()->click();  // Previous becomes usable
    sheet->closeSymbolButton()->setFocus();
    // Focus has to have arrived before the first Tab, or the walk would start from another widget.
    ASSERT_TRUE(processEventsUntil([sheet] { return sheet->closeSymbolButton()->hasFocus(); }));
    std::vector<QWidget*> visited;
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_EQ(visited.size(), 3u);
    // Either the scroll area or a widget inside it may take the focus for the body, so both are
    // accepted.
    EXPECT_TRUE(visited[0] == scroll || scroll->isAncestorOf(visited[0]));
    EXPECT_EQ(visited[1], sheet->previousButton());
    EXPECT_EQ(visited[2], sheet->nextOrCloseButton());
}

TEST_F(DetailModalView, WithheldAndUnsupportedGuidesShowOnePage) {
    DetailModal* sheet = open(GallerySamples::onHold());
    EXPECT_EQ(sheet->counterLabel()->text(), "1/1");
    EXPECT_EQ(sheet->nextOrCloseButton()->text(), "Close");
    EXPECT_EQ(sheet->headingLabel()->text().toStdString(), kit.localizer.tr("feature.guide.hold.heading", "en"));
    EXPECT_FALSE(sheet->finalResultText()->isVisibleTo(sheet));  // even with a result key

    sheet = open(GallerySamples::unsupported());
    EXPECT_EQ(sheet->counterLabel()->text(), "1/1");
    EXPECT_EQ(sheet->headingLabel()->text(), "Why it is needed");

    // A ready spec without pages: Close, the result, and an empty page rather than a crash.
    sheet = open(FeatureSpec{.title = "gallery.feature.quiet.title", .result = "gallery.feature.quiet.result"});
    EXPECT_EQ(sheet->counterLabel()->text(), "1/1");
    // isVisibleTo asks whether the label would show with its parent shown, so it tests the modal's
    // choice to hide it and not the state of the window.
    EXPECT_FALSE(sheet->bodyLabel()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->finalResultText()->isVisibleTo(sheet));
}

TEST_F(DetailModalView, LongPageScrollsAndTheLanguageSwitchesLive) {
    DetailModal* sheet = open(GallerySamples::longTexts());
    // The scroll range is known only once the layout has run, so the check waits for events. A
    // maximum above 0 means that the content is taller than the visible area.
    auto* scroll = sheet->findChild<QScrollArea*>();
    // The body is longer than the page area: a visible scroll bar reaches the rest.
    EXPECT_TRUE(processEventsUntil(
        [scroll] { return scroll->verticalScrollBar()->maximum() > 0 && scroll->verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(sheet->size(), QSize(560, 460));

    // No events are processed between this call and the checks, so the labels have to be updated
    // within set() itself.
    kit.language.set("ko");
    EXPECT_EQ(sheet->titleLabel()->text(),
              "외부 모니터와 키보드, 마우스가 연결되어 있으면 덮개를 닫아도 디스플레이를 계속 켜 둡니다");
    EXPECT_EQ(sheet->nextOrCloseButton()->text(), "닫기");
    EXPECT_EQ(sheet->windowTitle(), sheet->titleLabel()->text());
}

}  // namespace
}  // namespace quillmar::testing
