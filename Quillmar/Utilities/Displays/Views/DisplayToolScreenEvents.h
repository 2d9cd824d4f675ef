#pragma once

#include <QObject>

#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"

namespace quillmar::utilities::views {

// Tells the display tools what the desktop does: when a screen comes, goes or changes, every
// cover is taken down and the pattern window closes (its list of displays is read again); when
// the app is about to end, both tools take their content down. Both tools outlive this object.
class DisplayToolScreenEvents final : public QObject {
public:
    DisplayToolScreenEvents(displays::DisplayBlackoutController& blackout, displays::DisplayPatternController& patterns,
                            QObject* parent = nullptr);
};

}  // namespace quillmar::utilities::views
