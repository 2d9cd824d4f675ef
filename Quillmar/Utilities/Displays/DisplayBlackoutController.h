#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Displays/DisplayTools.h"

namespace quillmar::utilities::displays {

// Input the blackout's monitors see, in the event system's numbering (bit n of a mask stands for
// event type n).
struct BlackoutInputEvent {
    int type = 0;     // 10 is a key press
    int keyCode = 0;  // for key events; 53 is Escape
};

inline constexpr int kBlackoutKeyDown = 10;
inline constexpr int kBlackoutEscapeKey = 53;
// Key down only, while single displays are covered.
inline constexpr std::uint32_t kBlackoutSingleMask = 0x400;
// Buttons, motion, drags, keys, modifiers, the wheel and the other buttons, while every display
// is covered.
inline constexpr std::uint32_t kBlackoutAllMask = 0xE401CFE;

// What the blackout draws with: the cover windows and the input monitors.
class BlackoutSurface : public DisplayToolScreens {
public:
    // A local monitor sees this application's input and may consume it (`true`).
    using LocalHandler = std::function<bool(const BlackoutInputEvent&)>;
    using GlobalHandler = std::function<void()>;

    // An opaque black cover above everything on the screen with this identifier; `clicked` runs
    // when the user clicks it.
    virtual void showCover(std::uint32_t displayID, std::function<void()> clicked) = 0;
    virtual void removeCover(std::uint32_t displayID) = 0;
    // False when the monitor cannot be installed.
    virtual bool installLocalMonitor(std::uint32_t mask, LocalHandler handler) = 0;
    // The language-pack key of the reason when input outside this application cannot be watched
    // (a Wayland session).
    virtual std::optional<std::string> installGlobalMonitor(std::uint32_t mask, GlobalHandler handler) = 0;
    virtual void removeLocalMonitor() = 0;
    virtual void removeGlobalMonitor() = 0;
};

// Covers one display, or every display, with a black panel and takes the covers away on Escape,
// a click on a cover, any input while every display is covered, a screen change, the
// application's end and another display tool presenting. Changes no display setting. Main
// thread only.
class DisplayBlackoutController {
public:
    DisplayBlackoutController(BlackoutSurface& surface, DisplayToolsNotificationCenter& notifications);
    ~DisplayBlackoutController();
    DisplayBlackoutController(const DisplayBlackoutController&) = delete;
    DisplayBlackoutController& operator=(const DisplayBlackoutController&) = delete;

    const base::Published<std::set<std::uint32_t>>& coveredDisplays() const { return coveredDisplays_; }
    // Why input outside the app does not end a cover-all (the surface's language-pack key), while
    // that is so; the covers still end on any key or click inside the app's windows.
    const base::Published<std::optional<std::string>>& monitorNotice() const { return monitorNotice_; }
    bool isCoveringAll() const { return isCoveringAll_; }
    std::vector<std::uint32_t> windowKeys() const;

    // Nothing for a display that is covered already or not connected.
    void cover(std::uint32_t displayID);
    void restore(std::uint32_t displayID);
    void coverAll();
    void restoreAll();

    // The desktop's screens changed, or the application is about to end.
    void screenConfigurationChanged() { restoreAll(); }
    void applicationWillTerminate() { restoreAll(); }

private:
    void installMonitors();
    bool localEvent(const BlackoutInputEvent& event);

    BlackoutSurface& surface_;
    DisplayToolsNotificationCenter& notifications_;
    base::Published<std::set<std::uint32_t>> coveredDisplays_{{}};
    base::Published<std::optional<std::string>> monitorNotice_{std::nullopt};
    std::set<std::uint32_t> windows_;
    bool keyMonitor_ = false;
    bool globalInputMonitor_ = false;
    bool isCoveringAll_ = false;
    DisplayToolsNotificationCenter::Token observer_ = 0;
};

}  // namespace quillmar::utilities::displays
