// The window switcher's panel drawn offscreen: its tiles, captions and selection, a click on a
// tile, its fades and glides (driven to their end, never timed), and screenshots with English
// and Korean windows, light and dark.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/Utilities/InputRuntime/Views/UtilityWindowSwitcherPanelView.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::utilities::views {
namespace {

using input::UtilityWindowSnapshot;
using uikit::Appearance;

// A made-up application icon: a rounded square in one colour with a letter.
std::vector<std::uint8_t> icon(QColor colour, const QString& letter) {
    QImage image(128, 128, QImage::Format_ARGB32);
    // A new image has undefined pixels, so it is cleared first; the 8-pixel margin around the
    // square then stays transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    painter.setPen(Qt::white);
    painter.setFont(uikit::KitTheme::font({.size = 56, .weight = uikit::FontToken::Weight::bold}));
    painter.drawText(QRectF(8, 8, 112, 112), Qt::AlignCenter, letter);
    // The painter lets go of the image here, before the image is read for the PNG data.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Every snapshot gets a random id, so windows of one application stay distinct even with equal
// titles. Leaving out the icon data gives a window without an icon.
UtilityWindowSnapshot window(std::string application, std::string title, std::optional<std::string> bundle,
                             std::optional<std::vector<std::uint8_t>> iconData = std::nullopt) {
    return {shared::Uuid::random(), std::move(application), std::move(title),
            std::move(iconData),    std::move(bundle),      false};
}

// Two windows share one application and the others stand alone, which exercises the caption rule:
// the two Editor tiles show their titles, while Terminal, Mail and Preview show the application's
// name. Preview has neither a bundle nor an icon.
std::vector<UtilityWindowSnapshot> englishWindows() {
    const auto editor = icon(QColor(0x2f, 0x6f, 0xeb), "E");
    return {
        window("Editor", "Quarterly report.txt", "org.example.editor", editor),
        window("Editor", "Meeting notes with the design team about the new release.txt", "org.example.editor", editor),
        window("Terminal", "~/work", "org.example.terminal", icon(QColor(0x33, 0x33, 0x33), ">")),
        window("Mail", "Inbox", "org.example.mail", icon(QColor(0xe0, 0x6c, 0x2b), "M")),
        window("Preview", "diagram.png", std::nullopt)};
}

// Matches the English list place by place: two windows of one application, three single ones, and
// the last without bundle and icon.
std::vector<UtilityWindowSnapshot> koreanWindows() {
    const auto editor = icon(QColor(0x2f, 0x6f, 0xeb), "메");
    return {window("메모", "분기 보고서", "org.example.memo", editor),
            window("메모", "디자인 팀과의 새 출시 회의록 정리본", "org.example.memo", editor),
            window("터미널", "~/작업", "org.example.terminal", icon(QColor(0x33, 0x33, 0x33), ">")),
            window("메일", "받은 편지함", "org.example.mail", icon(QColor(0xe0, 0x6c, 0x2b), "편")),
            window("미리보기", "제목 없는 창 1", std::nullopt)};
}

class SwitcherPanelViewTest : public quillmar::testing::KitViewTest {
protected:
    QStringList captions() const {
        QStringList result;
        for (const auto* tile : panel.tiles()) result << tile->caption();
        return result;
    }

    // Most cases look at the settled panel: with reduce motion every change shows at once.
    UtilityWindowSwitcherPanelView panel{true};
    // Tile indexes in the order the panel's callback reported them.
    std::vector<int> clicks;
};

bool running(const QAbstractAnimation* animation) {
    return animation->state() == QAbstractAnimation::Running;
}

// Runs an animation to its end at once, as if its time had passed.
void finish(QAbstractAnimation* animation) {
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(running(animation));
    // Setting the time to the full duration stops the animation and reports it finished within
    // this call, so what the panel does directly on that signal has happened by the next line. No
    // event loop or waiting is needed.
    animation->setCurrentTime(animation->duration());
    EXPECT_FALSE(running(animation));
}

std::vector<UtilityWindowSnapshot> manyWindows() {
    std::vector<UtilityWindowSnapshot> many;
    // Indexes run from 0 to 29 while titles run from File 1 to File 30, so index 29 is File 30.
    for (int index = 1; index <= 30; ++index) many.push_back(window("Editor", "File " + std::to_string(index), "e"));
    return many;
}

TEST_F(SwitcherPanelViewTest, WithReduceMotionEveryChangeShowsAtOnce) {
    panel.show(manyWindows(), 29, [](int) {});
    EXPECT_TRUE(panel.isVisible());
    EXPECT_DOUBLE_EQ(panel.windowOpacity(), 1.0);
    EXPECT_FALSE(running(panel.fadeInAnimation()));

    panel.select(0);
    EXPECT_FALSE(running(panel.highlightAnimation()));
    EXPECT_FALSE(running(panel.scrollAnimation()));
    EXPECT_EQ(panel.highlight()->geometry(), panel.highlightRect(0));
    EXPECT_EQ(panel.row()->horizontalScrollBar()->value(), 0) << "back at the first tile";

    panel.close();
    EXPECT_FALSE(running(panel.fadeOutAnimation()));
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(panel.tiles().empty());
}

TEST_F(SwitcherPanelViewTest, FadesInAndGlidesToANewSelection) {
    UtilityWindowSwitcherPanelView moving(false);
    moving.show(manyWindows(), 29, [](int) {});
    EXPECT_TRUE(moving.isVisible());
    // No events have run since the call, so the fade has not reached its end.
    EXPECT_LT(moving.windowOpacity(), 1.0);
    EXPECT_FALSE(running(moving.scrollAnimation())) << "the first scroll is in place";
    EXPECT_FALSE(running(moving.highlightAnimation()));
    EXPECT_GT(moving.row()->horizontalScrollBar()->value(), 0);
    // The highlight starts on the selected tile; a glide is only for a later change of selection.
    EXPECT_EQ(moving.highlight()->geometry(), moving.highlightRect(29));
    finish(moving.fadeInAnimation());
    EXPECT_DOUBLE_EQ(moving.windowOpacity(), 1.0);

    moving.select(0);
    EXPECT_TRUE(moving.tiles()[0]->selected()) << "the selection itself changes at once";
    finish(moving.highlightAnimation());
    finish(moving.scrollAnimation());
    EXPECT_EQ(moving.highlight()->geometry(), moving.highlightRect(0));
    EXPECT_EQ(moving.row()->horizontalScrollBar()->value(), 0);

    moving.close();
    EXPECT_TRUE(moving.isVisible()) << "still fading out";
    finish(moving.fadeOutAnimation());
    EXPECT_FALSE(moving.isVisible());
    EXPECT_TRUE(moving.tiles().empty());
}

TEST_F(SwitcherPanelViewTest, ACancelDuringTheFadeInEndsHiddenAndIgnoresThePointer) {
    UtilityWindowSwitcherPanelView moving(false);
    moving.show(englishWindows(), 1, [&](int index) { clicks.push_back(index); });
    ASSERT_TRUE(running(moving.fadeInAnimation()));
    // Closing midway stops the fade-in and starts the fade-out, which finish below requires to be
    // running.
    moving.close();
    EXPECT_FALSE(running(moving.fadeInAnimation()));
    ASSERT_FALSE(moving.tiles().empty()) << "the tiles stay while the panel fades";
    // The event goes straight to the tile even though the panel is on its way out, so it is the
    // closing panel that has to drop the click.
    QTest::mouseClick(moving.tiles()[2], Qt::LeftButton);
    EXPECT_TRUE(clicks.empty()) << "a fading panel takes no clicks";
    moving.close();  // idempotent while fading
    finish(moving.fadeOutAnimation());
    EXPECT_FALSE(moving.isVisible());
    EXPECT_TRUE(moving.tiles().empty());

    // A new session while the last one still fades out takes the panel over at once.
    moving.show(englishWindows(), 0, [&](int index) { clicks.push_back(index); });
    moving.close();
    moving.show(koreanWindows(), 2, [&](int index) { clicks.push_back(index); });
    // The old fade-out has to be stopped: reaching its end hides the panel and clears its tiles,
    // which would now be the new session's.
    EXPECT_FALSE(running(moving.fadeOutAnimation()));
    EXPECT_EQ(moving.tiles().size(), 5u);
    finish(moving.fadeInAnimation());
    EXPECT_TRUE(moving.isVisible());
    EXPECT_DOUBLE_EQ(moving.windowOpacity(), 1.0);
    QTest::mouseClick(moving.tiles()[2], Qt::LeftButton);
    // One entry proves two things: the earlier click was dropped, and the new session's callback
    // received this one.
    EXPECT_EQ(clicks, std::vector<int>{2});
}

TEST_F(SwitcherPanelViewTest, ShowsOneTilePerWindowWithTheCaptionRuleAndTheSelection) {
    panel.show(englishWindows(), 1, [&](int index) { clicks.push_back(index); });
    ASSERT_TRUE(quillmar::testing::processEventsUntil([&] { return panel.isVisible(); }));
    EXPECT_EQ(captions(),
              (QStringList{"Quarterly report.txt", "Meeting notes with the design team about the new release.txt",
                           "Terminal", "Mail", "Preview"}));
    EXPECT_TRUE(panel.tiles()[1]->selected());
    // The accessible name joins application and title in full, also where the drawn caption is
    // cut.
    EXPECT_EQ(panel.tiles()[1]->accessibleName(),
              "Editor, Meeting notes with the design team about the new release.txt");
    EXPECT_LE(panel.tiles()[1]->captionLines().size(), 2) << "at most two lines";
    // This title is too long for the two lines, so the last one ends in an ellipsis (U+2026).
    EXPECT_TRUE(panel.tiles()[1]->captionLines().back().endsWith(QChar(0x2026)));
    EXPECT_FALSE(panel.hasFocus());

    // Indexes wrap around the five tiles, so one step before 0 is 4.
    panel.select(-1);
    EXPECT_EQ(panel.selectedIndex(), 4) << "wraps backwards to the last";
    EXPECT_TRUE(panel.tiles()[4]->selected());
    EXPECT_FALSE(panel.tiles()[1]->selected());

    QTest::mouseClick(panel.tiles()[2], Qt::LeftButton);
    EXPECT_EQ(clicks, std::vector<int>{2});

    panel.close();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(panel.tiles().empty());
}

TEST_F(SwitcherPanelViewTest, ThePanelFitsTheScreenAndScrollsToTheSelection) {
    panel.show(manyWindows(), 29, [](int) {});
    // The expected width is worked out from the screen the test runs on rather than fixed.
    const auto layout = input::UtilityWindowSwitcherLayout::forScreen(panel.screen()->availableGeometry().width(), 30);
    EXPECT_EQ(panel.width(), static_cast<int>(layout.panelWidth));
    EXPECT_EQ(layout.itemWidth, 68);
    EXPECT_GT(panel.row()->horizontalScrollBar()->value(), 0) << "scrolled to the last tile";
    // Tile geometry is in the coordinates of the scrolled content. Taking off the scroll value
    // gives the place in the viewport: a tile at x 1000 with the row scrolled by 900 sits at 100.
    EXPECT_TRUE(panel.row()->viewport()->rect().intersects(
        panel.tiles()[29]->geometry().translated(-panel.row()->horizontalScrollBar()->value(), 0)));
}

TEST_F(SwitcherPanelViewTest, Screenshots) {
    for (const char* lang : {"en", "ko"}) {
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            // The look is set before the panel is shown, so the tiles are built under it; closing
            // at the end of each round empties the panel for the next.
            setAppearance(appearance);
            panel.show(std::string(lang) == "ko" ? koreanWindows() : englishWindows(), 1, [](int) {});
            quillmar::testing::processEventsUntil([&] { return panel.isVisible(); });
            const auto path =
                quillmar::testing::saveScreenshot(panel, "window-switcher", "five-windows", appearance, lang);
            EXPECT_FALSE(path.empty());
            EXPECT_EQ(panel.row()->horizontalScrollBar()->value(), 0) << "five tiles fit: nothing scrolls";
            panel.close();
        }
    }
}

}  // namespace
}  // namespace quillmar::utilities::views
