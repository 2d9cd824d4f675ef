// The safety shield's panels as real windows, offscreen: where they go and what they let
// through.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPointer>

#include "Quillmar/KeepAwake/QtShieldWindows.h"

namespace quillmar::testing {
namespace {

TEST(ShieldPanels, EachScreenGetsAnOpaqueBlackPanelAboveEverything) {
    power::QtShieldWindows windows;
    // The second screen starts where the first one ends, at x 640, and has a fractional height to
    // test the rounding.
    const std::vector<platform::OnlineDisplay> screens = {
        {.id = 1, .builtIn = true, .screenName = "eDP-1", .frame = {0, 0, 640, 400}},
        {.id = 2, .builtIn = true, .screenName = "eDP-2", .frame = {640, 0, 320, 200.5}},
    };
    ASSERT_EQ(windows.show(screens), 2u);
    QApplication::processEvents();
    const auto panels = windows.panels();
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0]->geometry(), QRect(0, 0, 640, 400));
    // 200.5 is rounded up to 201. Cutting it to 200 would leave half a point of the screen
    // uncovered at the bottom.
    EXPECT_EQ(panels[1]->geometry(), QRect(640, 0, 320, 201)) << "a part point is covered too";
    for (auto* panel : panels) {
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_FALSE(panel->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks land on the shield";
        EXPECT_EQ(panel->focusPolicy(), Qt::NoFocus);
        // Grabbing makes the panel paint itself into a pixmap, so its colour can be checked
        // without reading a real screen.
        const QImage image = panel->grab().toImage();
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::black));
    }

    // A QPointer turns null when its object is destroyed, which tells a deleted panel from one
    // that is merely hidden.
    QPointer<power::ShieldPanel> first = panels[0];
    windows.hide();
    QApplication::processEvents();
    // Outside a running event loop, processEvents does not carry out deferred deletions, so they
    // are delivered here by name before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(windows.panels().empty());
    EXPECT_TRUE(first.isNull()) << "a lifted panel is closed for good";
}

TEST(ShieldPanels, ShowingAgainReplacesThePanels) {
    power::QtShieldWindows windows;
    const std::vector<platform::OnlineDisplay> one = {{.id = 1, .builtIn = true, .frame = {0, 0, 100, 100}}};
    windows.show(one);
    // Taken before the second show, because afterwards the list holds only the new panel.
    QPointer<power::ShieldPanel> old = windows.panels().front();
    windows.show(one);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows.panels().size(), 1u);
    EXPECT_TRUE(old.isNull());
}

}  // namespace
}  // namespace quillmar::testing
