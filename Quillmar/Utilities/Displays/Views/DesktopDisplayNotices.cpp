/*
 * Turns Qt's screen signals and the wake callback into posts on the shared notices. A change of
 * the screen set, of the primary screen or of a watched screen's properties ends in the same
 * screenParameters post, so observers must read the displays again to learn what changed.
 */
#include "Quillmar/Utilities/Displays/Views/DesktopDisplayNotices.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillmar::utilities::views {

using Kind = utilities::displays::UtilityDisplayNotices::Kind;

DesktopDisplayNotices::DesktopDisplayNotices(utilities::displays::UtilityDisplayNotices& notices)
    : notices_(notices), sleep_({}, {.willSleep = {}, .didWake = [this] { notices_.post(Kind::wake); }}) {
    // Without an application object there are no screens to follow, and wake remains the one
    // notice posted.
    auto* application = qGuiApp;
    if (!application) return;
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        // A new screen needs its own connections, since the loop above reached just those present
        // at construction.
        watch(screen);
        screensChanged();
    });
    connect(application, &QGuiApplication::screenRemoved, this, [this] { screensChanged(); });
    connect(application, &QGuiApplication::primaryScreenChanged, this, [this] { screensChanged(); });
}

void DesktopDisplayNotices::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { screensChanged(); });
    connect(screen, &QScreen::refreshRateChanged, this, [this] { screensChanged(); });
    connect(screen, &QScreen::physicalSizeChanged, this, [this] { screensChanged(); });
    connect(screen, &QScreen::orientationChanged, this, [this] { screensChanged(); });
}

void DesktopDisplayNotices::screensChanged() {
    notices_.post(Kind::screenParameters);
}

}  // namespace quillmar::utilities::views
