// The display tools' windows drawn offscreen on a desktop of two screens: the covers fill every
// screen black and go on a key or a click; each test pattern is grabbed and its pixels checked
// where the images are fixed; the sequence is clicked through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "Quillmar/Utilities/Displays/Views/DisplayBlackoutWindows.h"
#include "Quillmar/Utilities/Displays/Views/DisplayPatternWindow.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using namespace utilities::displays;
using utilities::views::BlackoutCover;
using utilities::views::DisplayBlackoutWindows;
using utilities::views::DisplayPatternWindows;
using utilities::views::DisplayToolQtScreens;
using utilities::views::PatternCanvas;

// Masks off the alpha byte, so only red, green and blue count, and stops at the first pixel that
// differs. An image without pixels gives true.
bool allPixels(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) return false;
    return true;
}

// For a gray pixel, whose three channels are equal, qGray gives back the channel value itself, so
// results compare directly with levels from 0 to 255.
int grayAt(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y));
}

// Writes a picture only when QUILLMAR_BUILD_DIR is set. The result of the save is not checked, so
// a failed write does not fail the test.
void savePattern(QWidget& widget, const std::string& name) {
    const char* dir = std::getenv("QUILLMAR_BUILD_DIR");
    if (dir == nullptr) return;
    QDir().mkpath(QString::fromUtf8(dir) + "/screenshots");
    widget.grab().save(QString::fromUtf8(dir) + "/screenshots/display-pattern-" + QString::fromStdString(name) +
                       ".png");
}

void saveCover(QWidget& cover, const std::string& lang) {
    const char* dir = std::getenv("QUILLMAR_BUILD_DIR");
    if (dir == nullptr) return;
    QDir().mkpath(QString::fromUtf8(dir) + "/screenshots");
    cover.grab().save(QString::fromUtf8(dir) + "/screenshots/display-blackout-cover-notice-" +
                      QString::fromStdString(lang) + ".png");
}

class DisplayToolWindowsTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test looks up display 2 on a
    // desktop that lacks it.
    void SetUp() override {
        ASSERT_GE(QGuiApplication::screens().size(), 2)
            << "the suite runs on the two-screen offscreen desktop (two-screens.json)";
    }
    // Ends the covers and the pattern while the windows and controllers still exist, then delivers
    // pending deleteLater calls, since no event loop runs afterwards to do it.
    void TearDown() override {
        blackout.restoreAll();
        patterns.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    BlackoutCover* coverOn(std::uint32_t id) const { return blackoutWindows.cover(id); }
    // Looks the canvas up afresh on each call, because the window is gone once a pattern closes.
    // Gives null when there is no window or its content is of another type.
    PatternCanvas* canvas() const {
        auto* window = patternWindows.window();
        return window == nullptr ? nullptr : dynamic_cast<PatternCanvas*>(window->content());
    }

    // Members are built in this order and destroyed in reverse: the texts, screens and
    // notification centre must come before the windows and controllers constructed from them.
    KitTestEnvironment texts{l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR))};
    DisplayToolQtScreens screens;
    // Both controllers are given this same centre. The tests expect showing a pattern to take the
    // covers down and covering a display to close the pattern.
    DisplayToolsNotificationCenter notifications;
    DisplayBlackoutWindows blackoutWindows{screens, texts.environment};
    DisplayBlackoutController blackout{blackoutWindows, notifications};
    DisplayPatternWindows patternWindows{screens};
    DisplayPatternController patterns{patternWindows, notifications};
};

TEST_F(DisplayToolWindowsTest, CoverAllFillsEveryScreenBlackAndEndsOnAKeyInsideTheApp) {
    blackout.coverAll();
    ASSERT_EQ(blackout.coveredDisplays().value(), (std::set<std::uint32_t>{1, 2}));
    for (QScreen* screen : QGuiApplication::screens()) {
        // Pairs a Qt screen with the id at the same index, so it relies on both lists having the
        // same order.
        const auto id = screens.screens().at(QGuiApplication::screens().indexOf(screen)).id.value();
        BlackoutCover* cover = coverOn(id);
        ASSERT_NE(cover, nullptr);
        EXPECT_TRUE(cover->isVisible());
        EXPECT_EQ(cover->geometry(), screen->geometry());
        EXPECT_EQ(cover->windowHandle()->screen(), screen);
        EXPECT_TRUE(cover->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(cover->accessibleName().toStdString(), "Take the screen cover away");
        // Black but for the notice near the bottom edge.
        const QImage image = cover->grab().toImage();
        EXPECT_TRUE(allPixels(image.copy(0, 0, image.width(), image.height() / 3), qRgb(0, 0, 0)));
    }
    // No global monitor here: said so, and a key inside the app still ends the covers.
    EXPECT_TRUE(blackout.monitorNotice().value().has_value());
    // With every display covered, an ordinary key sent to one cover ends them all. Single covers
    // differ: there a letter key changes nothing.
    QTest::keyClick(coverOn(2), Qt::Key_A);
    EXPECT_TRUE(blackout.coveredDisplays().value().empty());
    EXPECT_FALSE(blackout.monitorNotice().value());
}

TEST_F(DisplayToolWindowsTest, CoversSayInTheUsersLanguageWhyOnlyInputInsideTheAppEndsThem) {
    struct Case {
        const char* lang;
        const char* notice;
    };
    const Case cases[] = {
        {"en",
         "Quillmar cannot notice input outside its own windows in this session. A click on a black screen brings "
         "every display back."},
        {"ko",
         "이 세션에서는 Quillmar 창 밖의 입력을 감지할 수 없습니다. 검은 화면을 클릭하면 모든 디스플레이가 "
         "돌아옵니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // Set before the covers go up, so their texts are in this language from the start.
        texts.language.set(c.lang);
        blackout.coverAll();
        // The controller holds a text key, not the words, so the same value is expected in both
        // languages. The covers hold the translated sentence.
        ASSERT_EQ(blackout.monitorNotice().value(), "display.blackout.notice.session");
        for (const std::uint32_t id : {1U, 2U}) {
            ASSERT_NE(coverOn(id), nullptr);
            EXPECT_EQ(coverOn(id)->notice().toStdString(), c.notice);
            EXPECT_EQ(coverOn(id)->accessibleDescription().toStdString(), c.notice);
            EXPECT_EQ(coverOn(id)->accessibleName().toStdString(),
                      std::string(c.lang) == "ko" ? "화면 가리기 해제" : "Take the screen cover away");
        }
        // Drawn, not only held: the bottom of the cover is no longer all black.
        const QImage image = coverOn(1)->grab().toImage();
        // One pixel that is not black is enough here, as allPixels gives up at the first
        // difference.
        EXPECT_FALSE(allPixels(image.copy(0, image.height() / 2, image.width(), image.height() / 2), qRgb(0, 0, 0)));
        saveCover(*coverOn(1), c.lang);
        // Takes the covers down and delivers their deferred deletion, so the next language starts
        // without windows left from this one.
        blackout.restoreAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A single cover watches only the app's own keys anyway: nothing to say.
    blackout.cover(1);
    EXPECT_TRUE(coverOn(1)->notice().isEmpty());
}

TEST_F(DisplayToolWindowsTest, EscapeOrAClickEndsASingleCover) {
    blackout.cover(1);
    blackout.cover(2);
    QTest::keyClick(coverOn(1), Qt::Key_B);
    EXPECT_EQ(blackout.coveredDisplays().value().size(), 2U) << "other keys leave the covers";
    // With single covers a click ends only the cover it hits, so display 1 stays in the set.
    QTest::mouseClick(coverOn(2), Qt::LeftButton);
    EXPECT_EQ(blackout.coveredDisplays().value(), std::set<std::uint32_t>{1});
    QTest::keyClick(coverOn(1), Qt::Key_Escape);
    EXPECT_TRUE(blackout.coveredDisplays().value().empty());
    // The set of covered displays empties at once, but the window may go only when events are
    // processed, so the lookup is polled.
    EXPECT_TRUE(processEventsUntil([&] { return coverOn(1) == nullptr; }));
}

TEST_F(DisplayToolWindowsTest, AClickOnAnyCoverEndsCoverAll) {
    blackout.coverAll();
    QTest::mouseClick(coverOn(1), Qt::LeftButton);
    EXPECT_TRUE(blackout.coveredDisplays().value().empty());
}

TEST_F(DisplayToolWindowsTest, EachPatternsPixels) {
    // Gives the pattern a cover to take down, and on another display than its own, so the check
    // below is not about one screen alone.
    blackout.cover(1);
    patterns.show(DisplayTestPattern::white, 2);
    EXPECT_TRUE(blackout.coveredDisplays().value().empty()) << "the pattern takes the covers down";
    ASSERT_NE(canvas(), nullptr);
    QScreen* second = screens.screen(2);
    // The window is compared by position and size on the desktop, the canvas by size only, as its
    // position is relative to its parent.
    EXPECT_EQ(patternWindows.window()->geometry(), second->geometry());
    EXPECT_EQ(canvas()->size(), second->size());

    // The order matters: it is the order in which clicks step through the sequence, and each round
    // checks that the canvas has reached the next entry.
    const std::vector<std::pair<DisplayTestPattern, QRgb>> solids = {{DisplayTestPattern::white, qRgb(255, 255, 255)},
                                                                     {DisplayTestPattern::black, qRgb(0, 0, 0)},
                                                                     {DisplayTestPattern::red, qRgb(255, 0, 0)},
                                                                     {DisplayTestPattern::green, qRgb(0, 255, 0)},
                                                                     {DisplayTestPattern::blue, qRgb(0, 0, 255)}};
    for (const auto& [pattern, colour] : solids) {
        ASSERT_EQ(canvas()->pattern(), pattern);
        EXPECT_TRUE(allPixels(canvas()->grab().toImage(), colour)) << rawValue(pattern);
        savePattern(*canvas(), std::string(rawValue(pattern)));
        // Moves on to the next pattern. The click after blue leads to the gray steps checked
        // below.
        QTest::mouseClick(canvas(), Qt::LeftButton);
    }

    ASSERT_EQ(canvas()->pattern(), DisplayTestPattern::graySteps);
    QImage image = canvas()->grab().toImage();
    savePattern(*canvas(), "graySteps");
    const int w = image.width();
    // Samples the middle of each of eleven equal bands. In an image 1100 wide, band 4 is read at x
    // = 450 and should be 4 * 25.5 = 102. The tolerance of 1 covers rounding, as band 1 would be
    // 25.5.
    for (int band = 0; band <= 10; ++band) {
        const int x = static_cast<int>(w * (band + 0.5) / 11);
        EXPECT_NEAR(grayAt(image, x, image.height() / 2), band * 25.5, 1) << band;
    }
    // The right button steps forward too, just like the left one.
    QTest::mouseClick(canvas(), Qt::RightButton);

    ASSERT_EQ(canvas()->pattern(), DisplayTestPattern::gradient);
    image = canvas()->grab().toImage();
    savePattern(*canvas(), "gradient");
    EXPECT_LE(grayAt(image, 0, 10), 2);
    EXPECT_GE(grayAt(image, w - 1, 10), 253);
    // Equal neighbours are allowed, since a screen wider than 256 pixels must repeat gray levels.
    // Only a drop from left to right fails, and the first one ends the test.
    for (int x = 1; x < w; ++x) ASSERT_GE(grayAt(image, x, 10), grayAt(image, x - 1, 10)) << x;
    QTest::mouseClick(canvas(), Qt::LeftButton);

    ASSERT_EQ(canvas()->pattern(), DisplayTestPattern::grid);
    image = canvas()->grab().toImage();
    savePattern(*canvas(), "grid");
    const int h = image.height();
    // A third of the height falls between the lines at 3/10 and 4/10, so the white found here
    // belongs to the vertical line on the edge. A third of the width likewise falls between 5/16
    // and 6/16.
    EXPECT_EQ(grayAt(image, 0, h / 3), 255) << "the first line lies on the left edge";
    EXPECT_EQ(grayAt(image, w - 1, h / 3), 255) << "the last on the right edge";
    EXPECT_EQ(grayAt(image, w / 3, 0), 255) << "and the top and bottom edges have theirs";
    EXPECT_EQ(grayAt(image, w / 3, h - 1), 255);
    // A vertical line at three sixteenths of the width: with w = 1600 it is read at x = 300.
    EXPECT_EQ(grayAt(image, w / 16 * 3, 7), 255);
    // The middle of the first cell: in a 1600 by 1000 image the cell is 100 by 100 and the point
    // is (50, 50).
    EXPECT_EQ(grayAt(image, w / 32, h / 20), 0) << "between the lines is black";
    // Counted up from the bottom, so h = 1000 gives y = 700. The x lies halfway between two
    // vertical lines, so the white must come from the horizontal one.
    EXPECT_EQ(grayAt(image, w / 32, h - h / 10 * 3), 255) << "a horizontal line";

    QTest::mouseClick(canvas(), Qt::LeftButton);
    EXPECT_FALSE(patterns.isPresenting().value()) << "the click after the grid closes";
    EXPECT_EQ(patternWindows.window(), nullptr);
}

TEST_F(DisplayToolWindowsTest, EscapeAndCancelCloseOtherKeysDoNothing) {
    patterns.show(DisplayTestPattern::white, 1);
    // Keys do not step through the sequence as clicks do, so the pattern must still be white after
    // these two.
    QTest::keyClick(canvas(), Qt::Key_Space);
    QTest::keyClick(canvas(), Qt::Key_Right);
    EXPECT_TRUE(patterns.isPresenting().value());
    EXPECT_EQ(canvas()->pattern(), DisplayTestPattern::white);
    QTest::keyClick(canvas(), Qt::Key_Escape);
    EXPECT_FALSE(patterns.isPresenting().value());

    // Opens again after a close, this time starting in the middle of the sequence. Control with
    // the period key then closes it as Escape did.
    patterns.show(DisplayTestPattern::green, 1);
    QTest::keyClick(canvas(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(patterns.isPresenting().value());
}

TEST_F(DisplayToolWindowsTest, CoveringADisplayClosesThePattern) {
    patterns.show(DisplayTestPattern::white, 1);
    // The cover goes on the other display, yet the pattern on display 1 closes: the two tools
    // exclude each other across the whole desktop.
    blackout.cover(2);
    EXPECT_FALSE(patterns.isPresenting().value());
    EXPECT_EQ(blackout.coveredDisplays().value(), std::set<std::uint32_t>{2});
}

}  // namespace
}  // namespace quillmar::testing
