/*
 * Passes screen changes and the app's coming end on to the blackout controller first, then to the
 * pattern controller.
 */
#include "Quillmar/Utilities/Displays/Views/DisplayToolScreenEvents.h"

#include <QCoreApplication>

#include "Quillmar/Utilities/Views/DisplayCardParts.h"

namespace quillmar::utilities::views {

DisplayToolScreenEvents::DisplayToolScreenEvents(displays::DisplayBlackoutController& blackout,
                                                 displays::DisplayPatternController& patterns, QObject* parent)
    : QObject(parent) {
    watchScreenChanges(*this, [&blackout, &patterns] {
        blackout.screenConfigurationChanged();
        patterns.screenConfigurationChanged();
    });
    // The application object must exist by now. With this object as context the connection ends
    // when it is destroyed, so the captured references are not used afterwards.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [&blackout, &patterns] {
        blackout.applicationWillTerminate();
        patterns.applicationWillTerminate();
    });
}

}  // namespace quillmar::utilities::views
