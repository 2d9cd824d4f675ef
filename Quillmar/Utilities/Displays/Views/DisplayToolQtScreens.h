#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Displays/DisplayTools.h"

class QScreen;

namespace quillmar::utilities::views {

// The desktop's screens as Qt lists them, each with the display identifier the display tools
// use. The identifier comes from `identify` (the composition hands in the display layer's, so
// every tool names a display alike); without one, a screen keeps a number of its own for as long
// as the app runs. Main thread only.
class DisplayToolQtScreens {
public:
    using Identify = std::function<std::optional<std::uint32_t>(const QScreen&)>;

    explicit DisplayToolQtScreens(Identify identify = {});

    std::vector<displays::DisplayToolScreen> screens();
    // The screen that carries this identifier now; nothing when it is gone.
    QScreen* screen(std::uint32_t displayID);

    // The name shown for a screen: the model its display reports, else its connector's name.
    static QString displayName(const QScreen& screen);

private:
    std::optional<std::uint32_t> idOf(const QScreen& screen);

    Identify identify_;
    std::map<QString, std::uint32_t> ownIDs_;
};

}  // namespace quillmar::utilities::views
