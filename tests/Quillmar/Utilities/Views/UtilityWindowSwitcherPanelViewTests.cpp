// The window switcher's panel drawn offscreen: its tiles, captions and selection, a click on a
// tile, and screenshots with English and Korean windows, light and dark.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/Utilities/Views/UtilityWindowSwitcherPanelView.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::utilities::views {
namespace {

using input::UtilityWindowSnapshot;
using uikit::Appearance;

// A made-up application icon: a rounded square in one colour with a letter.
std::vector<std::uint8_t> icon(QColor colour, const QString& letter) {
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    painter.setPen(Qt::white);
    painter.setFont(uikit::KitTheme::font({.size = 56, .weight = uikit::FontToken::Weight::bold}));
    painter.drawText(QRectF(8, 8, 112, 112), Qt::AlignCenter, letter);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

UtilityWindowSnapshot window(std::string application, std::string title, std::optional<std::string> bundle,
                             std::optional<std::vector<std::uint8_t>> iconData = std::nullopt) {
    return {shared::Uuid::random(), std::move(application), std::move(title),
            std::move(iconData),    std::move(bundle),      false};
}

std::vector<UtilityWindowSnapshot> englishWindows() {
    const auto editor = icon(QColor(0x2f, 0x6f, 0xeb), "E");
    return {
        window("Editor", "Quarterly report.txt", "org.example.editor", editor),
        window("Editor", "Meeting notes with the design team about the new release.txt", "org.example.editor", editor),
        window("Terminal", "~/work", "org.example.terminal", icon(QColor(0x33, 0x33, 0x33), ">")),
        window("Mail", "Inbox", "org.example.mail", icon(QColor(0xe0, 0x6c, 0x2b), "M")),
        window("Preview", "diagram.png", std::nullopt)};
}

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

    UtilityWindowSwitcherPanelView panel;
    std::vector<int> clicks;
};

TEST_F(SwitcherPanelViewTest, ShowsOneTilePerWindowWithTheCaptionRuleAndTheSelection) {
    panel.show(englishWindows(), 1, [&](int index) { clicks.push_back(index); });
    ASSERT_TRUE(quillmar::testing::processEventsUntil([&] { return panel.isVisible(); }));
    EXPECT_EQ(captions(),
              (QStringList{"Quarterly report.txt", "Meeting notes with the design team about the new release.txt",
                           "Terminal", "Mail", "Preview"}));
    EXPECT_TRUE(panel.tiles()[1]->selected());
    EXPECT_EQ(panel.tiles()[1]->accessibleName(),
              "Editor, Meeting notes with the design team about the new release.txt");
    EXPECT_LE(panel.tiles()[1]->captionLines().size(), 2) << "at most two lines";
    EXPECT_TRUE(panel.tiles()[1]->captionLines().back().endsWith(QChar(0x2026)));
    EXPECT_FALSE(panel.hasFocus());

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
    std::vector<UtilityWindowSnapshot> many;
    for (int index = 1; index <= 30; ++index) many.push_back(window("Editor", "File " + std::to_string(index), "e"));
    panel.show(many, 29, [](int) {});
    const auto layout = input::UtilityWindowSwitcherLayout::forScreen(panel.screen()->availableGeometry().width(), 30);
    EXPECT_EQ(panel.width(), static_cast<int>(layout.panelWidth));
    EXPECT_EQ(layout.itemWidth, 68);
    EXPECT_GT(panel.row()->horizontalScrollBar()->value(), 0) << "scrolled to the last tile";
    EXPECT_TRUE(panel.row()->viewport()->rect().intersects(
        panel.tiles()[29]->geometry().translated(-panel.row()->horizontalScrollBar()->value(), 0)));
}

TEST_F(SwitcherPanelViewTest, Screenshots) {
    for (const char* lang : {"en", "ko"}) {
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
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
