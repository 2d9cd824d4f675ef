// The gamma walkthrough drawn offscreen: navigation by buttons, clicks and arrows, the pixels
// each step fixes (the white step's background, the gamma step's one-pixel lines), and
// screenshots of every step in English and Korean.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "Quillmar/Utilities/Displays/Views/DisplayAdjustmentCanvas.h"
#include "Quillmar/Utilities/Displays/Views/DisplayPatternWindow.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using namespace utilities::displays;
using utilities::views::DisplayAdjustmentCanvas;
using utilities::views::DisplayPatternWindows;
using utilities::views::DisplayToolQtScreens;

// The language pack is loaded on the first call and kept until the program ends, so the reference
// stays valid and the tests share one copy.
const l10n::Localizer& shippedTexts() {
    static const l10n::Localizer localizer(
        l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    return localizer;
}

DisplayAdjustmentWalkthrough::Translate in(const std::string& lang) {
    // The language is copied into the function, which can therefore outlive the argument, as it
    // does inside a canvas.
    return [lang](std::string_view key) { return shippedTexts().tr(key, lang); };
}

std::string text(const QLabel* label) {
    return label->text().toStdString();
}

void save(QWidget& widget, const std::string& state, const std::string& lang) {
    const char* dir = std::getenv("QUILLMAR_BUILD_DIR");
    // Without this variable no picture is written and the tests still pass, so saving is not part
    // of what they check.
    if (dir == nullptr) return;
    QDir().mkpath(QString::fromUtf8(dir) + "/screenshots");
    widget.grab().save(QString::fromUtf8(dir) +
                       QString::fromStdString("/screenshots/display-adjustment-" + state + "-" + lang + ".png"));
}

TEST(DisplayAdjustmentCanvasTest, ButtonsArrowsAndClicksWalkTheSteps) {
    bool closed = false;
    DisplayAdjustmentCanvas canvas(in("en"));
    canvas.setOnClose([&] { closed = true; });
    canvas.resize(1000, 700);
    EXPECT_EQ(text(canvas.heading()), "Display check");
    EXPECT_FALSE(canvas.backButton()->isEnabled());
    EXPECT_EQ(canvas.nextButton()->text().toStdString(), "Start");
    // On the first step there is nowhere to go back to, so the key must leave the step at 0.
    QTest::keyClick(&canvas, Qt::Key_Left);
    EXPECT_EQ(canvas.walkthrough().step(), 0);

    // A click on the bare canvas advances, from 0 to 1. The arrow key and the button that follow
    // make it 2 and 3.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(500, 100));
    EXPECT_EQ(text(canvas.heading()), "1 / 4 · Black level");
    QTest::keyClick(&canvas, Qt::Key_Right);
    QTest::mouseClick(canvas.nextButton(), Qt::LeftButton);
    EXPECT_EQ(canvas.walkthrough().step(), 3);
    EXPECT_TRUE(canvas.heading()->text().startsWith("3 / 4 · "));
    // The canvas itself is never shown in this test, so isVisible() would be false for its
    // children in any case. isHidden() tells whether a child was hidden explicitly.
    for (auto* radio : canvas.gammaButtons()) EXPECT_FALSE(radio->isHidden());
    QTest::mouseClick(canvas.gammaButtons()[1], Qt::LeftButton);
    QTest::mouseClick(canvas.gammaButtons()[3], Qt::LeftButton);
    EXPECT_FALSE(canvas.gammaButtons()[1]->isChecked());
    EXPECT_TRUE(canvas.gammaButtons()[3]->isChecked());
    EXPECT_EQ(canvas.walkthrough().step(), 3) << "a radio button does not advance";

    QTest::mouseClick(canvas.backButton(), Qt::LeftButton);
    EXPECT_EQ(canvas.walkthrough().step(), 2);
    QTest::mouseClick(canvas.restartButton(), Qt::LeftButton);
    EXPECT_EQ(canvas.walkthrough().step(), 0);
    // Going back to the start also clears the choice made on the gamma step, so a second walk
    // begins without an answer.
    for (auto* radio : canvas.gammaButtons()) {
        EXPECT_FALSE(radio->isChecked());
        EXPECT_TRUE(radio->isHidden());
    }

    // Four presses lead from step 0 to step 4, the last one. Reaching it must not close the
    // walkthrough; only the press on "Done" does.
    for (int i = 0; i < 4; ++i) QTest::keyClick(&canvas, Qt::Key_Right);
    EXPECT_EQ(canvas.nextButton()->text().toStdString(), "Done");
    EXPECT_FALSE(closed);
    QTest::mouseClick(canvas.nextButton(), Qt::LeftButton);
    EXPECT_TRUE(closed) << "done on the last step ends the walkthrough";

    // The callback only records the call and the canvas stays usable, so the flag is cleared
    // before each of the other ways out.
    closed = false;
    QTest::keyClick(&canvas, Qt::Key_Escape);
    EXPECT_TRUE(closed);
    closed = false;
    QTest::mouseClick(canvas.exitButton(), Qt::LeftButton);
    EXPECT_TRUE(closed);
}

TEST(DisplayAdjustmentCanvasTest, PixelsTheStepsFix) {
    DisplayAdjustmentCanvas canvas(in("en"));
    canvas.resize(1000, 700);
    // Step 0: black background, white text, a seamless ramp from black to white.
    QImage image = canvas.grab().toImage();
    // The mask drops the alpha byte, leaving only the colour to compare.
    EXPECT_EQ(image.pixel(5, 5) & 0xFFFFFF, 0U);
    // Row 455: the position is given from the bottom edge, while image rows count from the top.
    // The same row is used again for the white patches.
    const int rampY = 700 - 235 - 10;
    // Columns 85 and 915 lie equally far from the two sides of the 1000 pixel wide canvas, one
    // near each end of the ramp.
    EXPECT_EQ(qGray(image.pixel(85, rampY)), 0);
    EXPECT_EQ(qGray(image.pixel(915, rampY)), 255);

    canvas.advance();
    canvas.advance();
    image = canvas.grab().toImage();
    EXPECT_EQ(image.pixel(5, 5) & 0xFFFFFF, 0xFFFFFFU) << "the white step is white";
    EXPECT_EQ(canvas.heading()->palette().color(QPalette::WindowText), QColor(Qt::black));
    // The first white patch (223) sits after half a gap.
    EXPECT_EQ(qGray(image.pixel(100, rampY)), 223);

    canvas.advance();
    image = canvas.grab().toImage();
    EXPECT_EQ(canvas.heading()->palette().color(QPalette::WindowText), QColor(Qt::white));
    const auto patches = DisplayAdjustmentWalkthrough::gammaPatches(1000, 700, 1);
    const auto& first = patches.front();
    // Two pixels in from the patch's left edge, so the sample does not fall on the border.
    const int x = static_cast<int>(first.rect.x) + 2;
    // Patches are placed from the bottom edge, image rows from the top. A patch at height 0 would
    // start in row 699, the last one, hence the extra 1.
    const int bottom = 700 - static_cast<int>(first.rect.y) - 1;
    EXPECT_EQ(qGray(image.pixel(x, bottom)), 0) << "row 0 is black";
    // Neighbouring rows must be pure black and pure white. Any scaling or smoothing of the lines
    // would give greys here.
    EXPECT_EQ(qGray(image.pixel(x, bottom - 1)), 255) << "row 1 is white";
    EXPECT_EQ(qGray(image.pixel(x, bottom - 2)), 0);
    const int solidX = static_cast<int>(first.rect.x + first.halfWidth) + 2;
    // 0.6804 of 255 is about 173.5, so the tolerance accepts the whole grey values 173 to 175.
    EXPECT_NEAR(qGray(image.pixel(solidX, bottom)), 0.6804 * 255, 1.5) << "the solid half";
}

TEST(DisplayAdjustmentCanvasTest, ScreenshotsOfEveryStep) {
    for (const std::string lang : {"en", "ko"}) {
        DisplayAdjustmentCanvas canvas(in(lang));
        canvas.resize(1000, 700);
        for (int step = 0; step <= 4; ++step) {
            if (step == 3) canvas.selectGamma(2);
            // A text that still starts with its key's prefix was not translated.
            EXPECT_FALSE(canvas.explanation()->text().startsWith("display.adjust")) << lang << " " << step;
            save(canvas, std::string(DisplayAdjustmentWalkthrough::stepName(step)), lang);
            canvas.advance();
        }
    }
    EXPECT_EQ(shippedTexts().tr("display.adjust.white.title", "ko"), "흰색 단계");
}

TEST(DisplayAdjustmentCanvasTest, TheControllerShowsItInThePatternWindow) {
    ASSERT_GE(QGuiApplication::screens().size(), 2)
        << "the suite runs on the two-screen offscreen desktop (two-screens.json)";
    DisplayToolQtScreens screens;
    DisplayToolsNotificationCenter notifications;
    DisplayPatternWindows windows(screens);
    DisplayPatternController patterns(windows, notifications);
    patterns.showAdjustment(2, in("ko"));
    ASSERT_NE(windows.window(), nullptr);
    // The cast gives null if the window holds some other content, which the next check catches.
    auto* canvas = dynamic_cast<DisplayAdjustmentCanvas*>(windows.window()->content());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(text(canvas->heading()), "디스플레이 점검");
    // The key goes to the canvas, yet it is the controller that must stop presenting, so this
    // covers the link between the two.
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_FALSE(patterns.isPresenting().value());
    // Deletions that are still pending run here, before the windows and screens they may depend on
    // go out of scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace quillmar::testing
