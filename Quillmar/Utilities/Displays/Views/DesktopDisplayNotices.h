#pragma once

#include <QObject>

#include "Quillmar/Utilities/Displays/UtilityDisplayNotices.h"
#include "platform/power/LogindSleepNotices.h"

class QScreen;

namespace quillmar::utilities::views {

// Tells the display features what the desktop does: a screen came, went or changed its place,
// size or rate (from Qt), and the machine woke (from systemd-logind). Made on the main thread;
// the notices outlive it.
class DesktopDisplayNotices final : public QObject {
public:
    explicit DesktopDisplayNotices(utilities::displays::UtilityDisplayNotices& notices);

private:
    void watch(QScreen* screen);
    void screensChanged();

    utilities::displays::UtilityDisplayNotices& notices_;
    platform::LogindSleepNotices sleep_;
};

}  // namespace quillmar::utilities::views
