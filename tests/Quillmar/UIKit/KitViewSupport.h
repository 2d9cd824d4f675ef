#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Quillmar/UIKit/Appearance.h"
#include "Quillmar/UIKit/Gallery/GallerySamples.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"

namespace quillmar::testing {

// Shared by the kit's view tests: a page-like host to lay widgets out in, the light and dark
// palettes, the clipped-text check and the screenshots.
class KitViewTest : public ::testing::Test {
public:
    static const char* themeName(uikit::Appearance appearance);

protected:
    KitViewTest() : kit(uikit::gallery::GallerySamples::languagePack()) {}
    void SetUp() override { setAppearance(uikit::Appearance::light); }

    // The whole application's palette, as the desktop (or the app's own choice) sets it.
    static void setAppearance(uikit::Appearance appearance);

    KitTestEnvironment kit;
};

// The whole application's palette for `appearance`, as the desktop (or the app's own choice)
// sets it; no events are handled.
void setPalette(uikit::Appearance appearance);

// A page background of the given width that lays `content` out at the height it asks for
// and shows it. The host owns the content.
QWidget* hostAtWidth(QWidget* content, int width);
// Lays the host out again for its width, after texts or the palette changed.
void relayout(QWidget* host);

// Every place under `root` where text is cut off: a text needing more room than it has (and
// not truncated as its fit allows), a control narrower than its text, or a widget reaching
// outside its parent (which cuts it off; only the content a scroll area moves may).
std::vector<std::string> clippedTexts(const QWidget& root);

// Every text under `root` that shows less than its whole value: a kit label or button
// truncated with an ellipsis (whatever its fit allows) or too low for its lines, or a plain
// one-line label narrower than its text.
std::vector<std::string> cutValues(const QWidget& root);

// Watches every kit text the application draws while it lives: one drawn needing more room
// than it had is what the user saw cut, even where the layout put it right a frame later,
// after which clippedTexts() finds nothing.
class CutTextWatch : public QObject {
public:
    CutTextWatch();
    ~CutTextWatch() override;
    CutTextWatch(const CutTextWatch&) = delete;
    CutTextWatch& operator=(const CutTextWatch&) = delete;

    // What was drawn cut since the last call.
    std::vector<std::string> take();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::string> cut_;
};

// Saves `widget` to ${QUILLMAR_BUILD_DIR}/screenshots/<name>-<state>-<theme>-<lang>.png
// ("@2x" before the extension when drawn at twice the scale); returns the path.
std::string saveScreenshot(QWidget& widget, const std::string& name, const std::string& state,
                           uikit::Appearance appearance, const std::string& lang);

// Saves `widget` light and dark, in English and Korean, with the kit's language switched and
// `settle` run before each shot; leaves the light palette and English in force afterwards.
void saveScreenshotsInEveryLook(KitTestEnvironment& kit, QWidget& widget, const std::string& name,
                                const std::string& state, const std::function<void()>& settle);

// What the window shows of `widget`, as it is on screen now (device pixels).
QImage onScreen(QWidget& widget);

// Turns the mouse wheel over the middle of `widget` by `notches` (up for positive ones), as the
// desktop delivers it: what the widget leaves goes on to its parents.
void turnWheel(QWidget& widget, int notches);

// Runs the event loop until `condition` holds or the deadline passes.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace quillmar::testing
