#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/DefaultsStore.h"

namespace quillmar::shell {

// Where the dashboard window goes: its saved frame when that is still on a screen, else the
// middle of the main screen. Rectangles are in desktop coordinates, origin at the top left.
class WindowPlacement {
public:
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;

        bool operator==(const Rect&) const = default;
        bool intersects(const Rect& other) const;
    };

    // 1200 wide: narrower, the dashboard's three status cards leave their figure tiles too
    // little room, and a state such as "Charging to target" is cut even at its smallest type.
    // Below it the pages reflow to the width they are given.
    static constexpr int kDefaultWidth = 1200;
    static constexpr int kDefaultHeight = 720;
    // The smallest frame, with room for a title bar and a panel on a 1024x768 screen; the pages
    // reflow to it and scroll down only.
    static constexpr int kMinimumWidth = 960;
    static constexpr int kMinimumHeight = 600;
    // The defaults key the frame is saved under, as the window's autosave name makes it.
    static constexpr const char* kFrameKey = "NSWindow Frame QuillmarMainWindow";

    WindowPlacement() = delete;

    // True when the frame overlaps the usable area of at least one screen.
    static bool isFrameVisibleOnAnyScreen(const Rect& frame, const std::vector<Rect>& availableScreens);
    // The frame of `size` in the middle of `screen`, its size unchanged.
    static Rect centered(const Rect& frame, const Rect& screen);
    // The frame made no larger than `screen` and moved, as little as it takes, to lie on it. A
    // screen smaller than the smallest frame (960x600 with a title bar above it) wins over that
    // minimum: the window is made as small as the screen, and its pages scroll down.
    static Rect fitted(const Rect& frame, const Rect& screen);
    // The title bar a window manager adds, assumed until it has said (a window not yet mapped).
    static constexpr int kAssumedTitleBarHeight = 32;

    static std::optional<Rect> savedFrame(const platform::DefaultsStore& defaults);
    static bool saveFrame(platform::DefaultsStore& defaults, const Rect& frame);
};

}  // namespace quillmar::shell
