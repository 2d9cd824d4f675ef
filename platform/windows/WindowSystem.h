#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"

namespace quillmar::platform {

// One application with windows, as the window manager groups them.
struct WindowApplication {
    std::int64_t key = 0;  // stable while the application runs
    std::optional<std::string> name;
    std::optional<std::string> bundleIdentifier;
    bool regular = true;  // shows windows the user works in (not a dock, panel or desktop)
    bool terminated = false;
    std::optional<std::vector<std::uint8_t>> iconPng;

    bool operator==(const WindowApplication&) const = default;
};

// One top-level window of an application.
struct WindowFacts {
    std::uint64_t handle = 0;
    std::optional<std::string> role;     // "window" for a managed top-level window
    std::optional<std::string> subrole;  // its kind: "normal", "dialog", "utility", "splash" …
    std::optional<std::string> title;
    bool minimized = false;

    bool operator==(const WindowFacts&) const = default;
};

// The session's windows as a window switcher reaches them. May be called from any thread; the
// implementation serialises its own calls.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Why windows cannot be listed or raised at all here; nothing when they can.
    virtual std::optional<std::string> unavailableReason() = 0;
    // Whether this process may list and raise other programs' windows.
    virtual bool isTrusted() = 0;
    // In the window manager's order.
    virtual std::vector<WindowApplication> runningApplications() = 0;
    virtual std::optional<std::int64_t> frontmostApplication() = 0;
    // The application's windows in its own order; nothing when it does not answer.
    virtual std::optional<std::vector<WindowFacts>> windows(std::int64_t application) = 0;
    virtual std::optional<std::uint64_t> focusedWindow(std::int64_t application) = 0;
    // The process on this machine that the application's windows name (_NET_WM_PID); nothing
    // when none names one, or when one of them comes from a program on another machine, where
    // the number means someone else. Only the window manager's protocol knows.
    virtual std::optional<std::int64_t> processOf(std::int64_t) { return std::nullopt; }
    // The application a window belongs to; nothing when the window is gone.
    virtual std::optional<std::int64_t> applicationOf(std::uint64_t window) = 0;
    // Each false when the window manager refused or the window is gone.
    virtual bool setMinimized(std::uint64_t window, bool minimized) = 0;
    // Makes the window's application frontmost and brings the window forward.
    virtual bool activate(std::uint64_t window) = 0;
};

// What a session without a usable window manager protocol gives: nothing, with the reason.
class UnavailableWindowSystem final : public WindowSystem {
public:
    explicit UnavailableWindowSystem(std::string reason) : reason_(std::move(reason)) {}

    std::optional<std::string> unavailableReason() override { return reason_; }
    bool isTrusted() override { return false; }
    std::vector<WindowApplication> runningApplications() override { return {}; }
    std::optional<std::int64_t> frontmostApplication() override { return std::nullopt; }
    std::optional<std::vector<WindowFacts>> windows(std::int64_t) override { return std::nullopt; }
    std::optional<std::uint64_t> focusedWindow(std::int64_t) override { return std::nullopt; }
    std::optional<std::int64_t> applicationOf(std::uint64_t) override { return std::nullopt; }
    bool setMinimized(std::uint64_t, bool) override { return false; }
    bool activate(std::uint64_t) override { return false; }

private:
    std::string reason_;
};

// The session the program runs in, as its environment describes it.
struct WindowSession {
    std::optional<std::string> display;      // DISPLAY
    std::optional<std::string> sessionType;  // XDG_SESSION_TYPE
    std::optional<std::string> waylandDisplay;
};

// At the host root "/": the window manager's EWMH protocol on an X session; on a Wayland session,
// or without a display or a window manager, the unavailable system saying why. Below a private
// root: the demo's simulated windows.
std::unique_ptr<WindowSystem> makeWindowSystem(const HostRoot& root, const WindowSession& session);

}  // namespace quillmar::platform
