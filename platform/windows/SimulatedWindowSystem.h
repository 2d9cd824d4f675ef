/*
 * Lets code written against WindowSystem run on windows that its caller sets up by hand. The
 * caller fills the tables, passes the object on as a WindowSystem, and afterwards reads
 * minimized() and activations() to see what was done. processOf is left to the base class, so it
 * names no process for any application.
 */
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/windows/WindowSystem.h"

namespace quillmar::platform {

// Windows kept in memory: the tests' and the demo's. Activating a window makes it the focused
// window of a frontmost application.
class SimulatedWindowSystem final : public WindowSystem {
public:
    std::optional<std::string> unavailableReason() override { return std::nullopt; }
    bool isTrusted() override;
    std::vector<WindowApplication> runningApplications() override;
    std::optional<std::int64_t> frontmostApplication() override;
    std::optional<std::vector<WindowFacts>> windows(std::int64_t application) override;
    std::optional<std::uint64_t> focusedWindow(std::int64_t application) override;
    std::optional<std::int64_t> applicationOf(std::uint64_t window) override;
    bool setMinimized(std::uint64_t window, bool minimized) override;
    bool activate(std::uint64_t window) override;

    void addApplication(WindowApplication application);
    // A standard window unless said otherwise; returns its handle.
    std::uint64_t addWindow(std::int64_t application, std::optional<std::string> title,
                            std::optional<std::string> subrole = "normal", bool minimized = false);
    void closeWindow(std::uint64_t window);
    void setTrusted(bool trusted);
    void setFrontmost(std::optional<std::int64_t> application);
    // An empty window removes the application's focus entry. A handle is stored as given, without
    // being looked up in the window list.
    void setFocusedWindow(std::int64_t application, std::optional<std::uint64_t> window);
    // The application stops answering.
    void silence(std::int64_t application);
    void refuseActivating(std::uint64_t window);
    bool minimized(std::uint64_t window) const;
    // Activated windows, in order.
    std::vector<std::uint64_t> activations() const;

private:
    struct Window {
        std::int64_t application;
        WindowFacts facts;
    };

    // Mutable because minimized() and activations() are const and still have to lock.
    mutable std::mutex mutex_;
    bool trusted_ = true;
    std::vector<WindowApplication> applications_;
    std::vector<Window> windows_;
    std::optional<std::int64_t> frontmost_;
    // Application key to window handle; an application without an entry has no focused window.
    std::map<std::int64_t, std::uint64_t> focused_;
    std::set<std::int64_t> silent_;
    std::set<std::uint64_t> refused_;
    std::vector<std::uint64_t> activations_;
    // Only counts up, so closing a window never frees its handle: the first window gets 0x400001,
    // the next 0x400002.
    std::uint64_t nextHandle_ = 0x400001;
};

}  // namespace quillmar::platform
