/*
 * Stands in for the desktop in tests of the blackout and pattern controllers, keeping what a
 * controller asked for in public fields instead of touching a screen. A test sets the screens and
 * the failures first, lets the controller call the overrides, and then reads the records. The
 * callbacks handed over are stored too, so a test can play the user by calling input, click or
 * requestClose.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"

namespace quillmar::testing {

// The desktop's screens, the covers and the monitors, as records.
class FakeBlackoutSurface final : public utilities::displays::BlackoutSurface {
public:
    std::vector<utilities::displays::DisplayToolScreen> screens() override { return screenList; }
    void showCover(std::uint32_t id, std::function<void()> clicked) override { covers[id] = std::move(clicked); }
    void removeCover(std::uint32_t id) override { covers.erase(id); }
    bool installLocalMonitor(std::uint32_t mask, LocalHandler handler) override {
        // Counts attempts, so a refused installation is included.
        ++localInstalls;
        if (!localAvailable) return false;
        localMask = mask;
        local = std::move(handler);
        return true;
    }
    std::optional<std::string> installGlobalMonitor(std::uint32_t mask, GlobalHandler handler) override {
        // The returned text is the failure, and nullopt means that the monitor is installed.
        if (globalUnavailable) return globalUnavailable;
        globalMask = mask;
        global = std::move(handler);
        return std::nullopt;
    }
    void removeLocalMonitor() override {
        localMask.reset();
        local = nullptr;
    }
    void removeGlobalMonitor() override {
        globalMask.reset();
        global = nullptr;
    }

    // Runs the local monitor as the event system would; true when it consumed the event.
    bool input(int type, int keyCode = 0) {
        // The mask has one bit per event type: type 3 needs the bit of value 8. Without a monitor,
        // or with that bit clear, the event counts as not consumed.
        if (!localMask || (*localMask & (1U << type)) == 0) return false;
        // Run from a copy, because the handler may remove the monitor, which would destroy the
        // stored function in the middle of its own call.
        auto handler = local;
        return handler({type, keyCode});
    }
    void click(std::uint32_t id) {
        // Copied for the same reason, as a click may remove its cover. at() throws if no cover is
        // up for this id.
        auto clicked = covers.at(id);
        clicked();
    }

    std::vector<utilities::displays::DisplayToolScreen> screenList{
        {.id = 1, .name = "Built-in", .builtIn = true}, {.id = 2, .name = "Studio"}, {.id = 3, .name = "Side"}};
    std::map<std::uint32_t, std::function<void()>> covers;
    std::optional<std::uint32_t> localMask;
    std::optional<std::uint32_t> globalMask;
    LocalHandler local;
    GlobalHandler global;
    int localInstalls = 0;
    bool localAvailable = true;
    std::optional<std::string> globalUnavailable;
};

class FakePatternSurface final : public utilities::displays::PatternSurface {
public:
    std::vector<utilities::displays::DisplayToolScreen> screens() override { return screenList; }
    void presentWindow(std::uint32_t id, const utilities::displays::PatternContent& content,
                       std::function<void()> closeRequested) override {
        shownOn = id;
        shown = content;
        requestClose = std::move(closeRequested);
        ++presentations;
    }
    void closeWindow() override {
        // Only the screen is cleared: shown and requestClose keep their last values after a close.
        shownOn.reset();
        ++closes;
    }

    // The middle screen has no id, so a controller has to cope with one it can't address.
    std::vector<utilities::displays::DisplayToolScreen> screenList{{.id = 1, .name = "Built-in", .builtIn = true},
                                                                   {.id = std::nullopt, .name = "Unnamed"},
                                                                   {.id = 2, .name = "Studio"}};
    std::optional<std::uint32_t> shownOn;
    utilities::displays::PatternContent shown;
    std::function<void()> requestClose;
    int presentations = 0;
    int closes = 0;
};

}  // namespace quillmar::testing
