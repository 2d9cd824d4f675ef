/*
 * Drives the kit's real widgets in a hosted page and checks what a user would meet: clicks and
 * keys, visible text, cut or shrunk labels, painted pixels and column counts. Most tests put one
 * widget into a host of fixed width, change its state, the language or the palette, and read the
 * same widget again. The palette belongs to the whole application and layout, focus and closing
 * finish through the event loop, so several steps wait for events or lay the page out again before
 * they measure.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <cmath>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/ContractMetric.h"
#include "Quillmar/UIKit/ContractNote.h"
#include "Quillmar/UIKit/ContractPanel.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ReflowGrid.h"
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using namespace uikit;
using gallery::GallerySamples;

class ContractViews : public KitViewTest {
protected:
    // Owns the host widget of the running test; each reset destroys the previous host. As a member
    // of the derived fixture it is destroyed before the inherited members, so the widgets go
    // before the kit environment they were built with.
    std::unique_ptr<QWidget> page;
};

TEST_F(ContractViews, DisabledActionButtonIsGreyAndNeverRuns) {
    int runs = 0;
    auto* button = new ContractActionButton(
        "gallery.action.apply", "checkmark", DS::green(), true, [&] { ++runs; }, kit.environment);
    page.reset(hostAtWidth(button, 320));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->look().content, DS::textDisabled());
    // The click is sent to the disabled button on purpose: the count must stay 0.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(runs, 0);

    button->setDisabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Space);
    // One run from the mouse and one from the space key, so both ways of pressing reach the action
    // once.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(button->text(), "Apply limit");  // its accessible name
}

// A filled blue button that holds keyboard focus looks different from one that does not: the
// blue ring alone vanished into the blue fill.
TEST_F(ContractViews, TheFocusRingShowsOnAFilledButton) {
    auto* host = new QWidget;
    auto* layout = new QHBoxLayout(host);
    auto* filled = new LookButton(ButtonLook{.title = "Apply",
                                             .titleFont = DS::body(),
                                             .content = DynamicColor::white(),
                                             .fill = DS::blue(),
                                             .cornerRadius = 8,
                                             .horizontalPadding = 12,
                                             .verticalPadding = 8},
                                  host);
    auto* other = new LookButton(ButtonLook{.title = "Other", .content = DS::blue()}, host);
    for (auto* button : {filled, other}) {
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(button);
    }
    page.reset(host);
    host->show();
    host->activateWindow();
    // A widget can hold keyboard focus only in the active window, so without this wait the focus
    // checks below could fail for reasons unrelated to painting.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host));
    // Focus is parked on the other button first, so that the first picture surely shows the filled
    // one without it.
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage unfocused = filled->grab().toImage();
    filled->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([filled] { return filled->hasFocus(); }));
    const QImage focused = filled->grab().toImage();
    // The pixel loop reads both pictures at the same coordinates, so their sizes must agree before
    // it starts.
    ASSERT_EQ(focused.size(), unfocused.size());
    int changed = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (focused.pixel(x, y) != unfocused.pixel(x, y)) ++changed;
    // A ring around the face changes a line of pixels all round it, not a speck.
    EXPECT_GT(changed, focused.width() + focused.height()) << "focused and unfocused look the same";
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        QApplication::setPalette(KitTheme::standardPalette(appearance));
        QApplication::processEvents();
        saveScreenshot(*host, "look-button", "filled-focused", appearance, "en");
    }
    // The palette is shared by the whole application, so it is set back to light for the tests
    // that run after this one.
    QApplication::setPalette(KitTheme::standardPalette(Appearance::light));
}

TEST_F(ContractViews, BadgeShowsTheTrimmedDisplayTermInTheCurrentLanguage) {
    auto* badge = new ContractBadge("  partial ", DS::orange(), kit.environment);
    page.reset(hostAtWidth(badge, 320));
    EXPECT_EQ(badge->label()->text(), "Partial");
    kit.language.set("ko");
    // No events are processed after the language changes, so the label must already hold the new
    // text when the call returns.
    EXPECT_EQ(badge->label()->text(), "일부");
    EXPECT_FALSE(badge->label()->isElided());
}

TEST_F(ContractViews, PanelShowsItsBadgeOnlyWithAStatusAndKeepsItWhole) {
    auto* panel = new ContractPanel("gallery.panel.long_title", "gallery.panel.subtitle", "", DS::green(),
                                    new ContractNote("gallery.note", kit.environment), kit.environment);
    page.reset(hostAtWidth(panel, 380));
    // The badge exists even without a status and is merely hidden, which is why the pointer can be
    // used here.
    EXPECT_FALSE(panel->statusBadge()->isVisible());
    panel->setStatus("gallery.panel.status", DS::orange());
    // The badge now takes width from the title, so the page is laid out again before lines and
    // clipping are measured.
    relayout(page.get());
    ASSERT_TRUE(panel->statusBadge()->isVisible());
    // The badge keeps its whole text; the title wraps (to two lines at most) instead.
    EXPECT_FALSE(panel->statusBadge()->label()->isElided());
    EXPECT_LE(panel->titleLabel()->visibleLines().size(), 2);
    EXPECT_TRUE(clippedTexts(*page).empty());
}

TEST_F(ContractViews, LongMetricShrinksBeforeItTruncates) {
    auto* metric = new ContractMetric("gallery.metric.long", "gallery.metric.long_value", DS::blue(), kit.environment);
    page.reset(hostAtWidth(metric, 220));
    EXPECT_TRUE(metric->valueLabel()->isShrunk());
    // Both hold at once: at 220 the value is already at its smallest allowed size and still too
    // wide, so the rest is cut.
    EXPECT_TRUE(metric->valueLabel()->isElided());
    EXPECT_EQ(metric->valueLabel()->visibleLines().size(), 1);

    auto* roomy = new ContractMetric("gallery.metric.limit", "80%", DS::green(), kit.environment);
    // This destroys the first host, so only the new metric is used from here on.
    page.reset(hostAtWidth(roomy, 320));
    EXPECT_FALSE(roomy->valueLabel()->isShrunk());
    EXPECT_FALSE(roomy->valueLabel()->isElided());
}

// A one-line text is cut only where even its smallest allowed size is too wide: at every width
// from that size's width up, it shrinks and shows whole (hinting makes glyphs at a smaller size
// a little wider than proportional, which must not cut it).
TEST_F(ContractViews, AOneLineTextIsCutOnlyWhereItsSmallestSizeDoesNotFit) {
    const FontToken fonts[] = {{.size = 12, .weight = FontToken::Weight::medium},
                               {.size = 15, .weight = FontToken::Weight::semibold}};
    for (const FontToken& font : fonts) {
        for (const char* text : {"Charging to target", "macOS Default", "목표까지 충전", "2400 RPM", "1200-2400"}) {
            // A fresh label for each text starts at full size, so the size hint read below is the
            // natural width of the unshrunk text.
            KitLabel label(font, DS::textPri(), TextFit::oneLine(0.65));
            label.setPlainText(QString::fromUtf8(text));
            const int natural = label.sizeHint().width();
            const QFontMetricsF smallest(KitTheme::font(font.scaled(0.65)));
            // The width the text needs at 0.65 of its size, rounded up to whole pixels. An advance
            // of 40.3 gives 41, and the loop starts one pixel above that, at 42.
            const int floor = static_cast<int>(std::ceil(smallest.horizontalAdvance(QString::fromUtf8(text))));
            // Each width here is too narrow for the full size but wide enough for the smallest, so
            // the label must shrink and must not cut.
            for (int width = floor + 1; width < natural; ++width) {
                label.resize(width, 40);
                EXPECT_FALSE(label.isElided()) << text << " at " << width << " of " << natural;
                EXPECT_TRUE(label.isShrunk()) << text << " at " << width;
            }
            // At exactly the natural width there is no reason left to shrink, which fixes the
            // upper end of the range.
            label.resize(natural, 40);
            EXPECT_FALSE(label.isShrunk()) << text;
        }
    }
}

TEST_F(ContractViews, FeatureActionTitleTruncatesOnOneLine) {
    auto* button = new DSFeatureActionButton("Apply the calibrated fan curve to both fans and keep it after restarting",
                                             "gearshape.fill", DS::green(), DynamicColor::white(), [] {});
    page.reset(hostAtWidth(button, 260));
    EXPECT_TRUE(button->isTitleElided());
    // U+2026 is the ellipsis character, so the cut is marked at the end of the title.
    EXPECT_TRUE(button->visibleTitle().endsWith(QChar(0x2026)));
    EXPECT_EQ(button->height(), button->sizeHint().height());
}

TEST_F(ContractViews, UtilityCopyMoreButtonOpensOneSheetAndAgainAfterClosing) {
    auto* button = new UtilityCopyMoreButton(GallerySamples::kApprovedCopyNumber, kit.environment);
    page.reset(hostAtWidth(button, 320));
    EXPECT_EQ(button->text(), "More");
    QTest::mouseClick(button, Qt::LeftButton);
    // The second click arrives while the first sheet is open; the count of one sheet below shows
    // that it added nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    DetailModal* sheet = button->detailModal();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(page->findChildren<DetailModal*>().size(), 1);
    EXPECT_EQ(sheet->titleLabel()->text(), "Equalizer");
    EXPECT_EQ(sheet->headingLabel()->text(), "How the equalizer works");
    // Asks whether the text would show if the sheet did, so the answer does not depend on the
    // sheet being on screen already.
    EXPECT_FALSE(sheet->finalResultText()->isVisibleTo(sheet));

    sheet->close();
    // The model is free again as soon as the sheet closes, while the sheet widget itself may go
    // away only later.
    EXPECT_FALSE(button->model().isShowing());
    // Once this holds, the old sheet pointer must not be used; the lines below ask the button for
    // its current sheet instead.
    ASSERT_TRUE(processEventsUntil([button] { return button->detailModal() == nullptr; }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(button->detailModal(), nullptr);
    // A reopened sheet starts again at its first page.
    EXPECT_EQ(button->detailModal()->model().page(), 0);
    button->detailModal()->close();
}

// The kit resolves its colours when it paints, so a new palette recolours what is on screen.
TEST_F(ContractViews, PaletteChangeRecoloursLive) {
    auto* card = new CardSurface;
    card->setFixedSize(120, 60);
    page.reset(hostAtWidth(card, 200));
    // The card is 120 by 60, so (60, 30) is its middle, clear of border and rounded corners. Each
    // call paints the card anew, which is how a new palette becomes visible.
    const auto cardCentre = [card] { return card->grab().toImage().pixelColor(60, 30); };
    EXPECT_EQ(cardCentre(), QColor(0xFF, 0xFF, 0xFF));
    setAppearance(Appearance::dark);
    EXPECT_EQ(cardCentre(), QColor(0x1C, 0x1C, 0x1E));
    EXPECT_EQ(KitTheme::appearance(*card), Appearance::dark);

    // A desktop palette of its own (not the kit's) decides by its window and text colours.
    QPalette desktop = QApplication::palette();
    desktop.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    desktop.setColor(QPalette::WindowText, QColor(0x11, 0x11, 0x11));
    QApplication::setPalette(desktop);
    QApplication::processEvents();
    EXPECT_EQ(cardCentre(), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(KitTheme::color(DS::textPri(), *card), QColor(0x11, 0x11, 0x11));
}

}  // namespace
}  // namespace quillmar::testing

namespace quillmar::testing {
namespace {

// Cards wrap to as many columns as hold them at their comfortable width, never none, never
// more than there are cards; a row whose cards ask for more than the width wraps further.
TEST(ReflowGridTest, ColumnsFollowTheWidth) {
    struct Case {
        int width, columnWidth, gap, count, columns;
    };
    // The gaps count as well: three columns of 300 need 3 * 300 + 2 * 12 = 924, so 923 gives two,
    // and two need 612, so 611 gives one. A width of 100 or a count of 0 still gives one column.
    for (const auto& c : {Case{960, 300, 12, 3, 3}, Case{923, 300, 12, 3, 2}, Case{700, 300, 12, 3, 2},
                          Case{611, 300, 12, 3, 1}, Case{100, 300, 12, 3, 1}, Case{2000, 300, 12, 3, 3},
                          Case{812, 400, 12, 2, 2}, Case{811, 400, 12, 2, 1}, Case{500, 300, 12, 0, 1}})
        EXPECT_EQ(uikit::ReflowGrid::columnsFor(c.width, c.columnWidth, c.gap, c.count), c.columns) << c.width;

    uikit::ReflowGrid grid(100, 10);
    for (int index = 0; index < 3; ++index) {
        auto* card = new QWidget;
        // The middle card asks for more than the column width of 100, which makes the last resize
        // below differ from plain column arithmetic.
        card->setMinimumWidth(index == 1 ? 200 : 50);
        grid.addCard(card);
    }
    grid.resize(600, 100);
    grid.show();
    QApplication::processEvents();
    EXPECT_EQ(grid.columns(), 3);
    grid.resize(300, 100);
    QApplication::processEvents();
    // Three columns need 3 * 100 + 2 * 10 = 320, more than 300, so the grid drops to two.
    EXPECT_EQ(grid.columns(), 2);
    grid.resize(250, 100);
    QApplication::processEvents();
    // Two columns of 100 would need just 210, but the cards ask for 50 + 10 + 200 = 260, so the
    // grid goes down to one.
    EXPECT_EQ(grid.columns(), 1) << "cards of 50 and 200 do not share 250";
    EXPECT_LE(grid.minimumSizeHint().width(), 250);
}

}  // namespace
}  // namespace quillmar::testing
