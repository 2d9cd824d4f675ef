/*
 * Plays a window manager from in-memory tables of applications, windows, focus and refusals. Setup
 * calls such as addApplication and addWindow fill the tables; the WindowSystem calls then read
 * them, and setMinimized and activate change them. One non-recursive mutex guards all of this
 * state, so no method here calls another while holding it. The WindowSystem calls also open a
 * BlockingCall before they lock, which keeps it in scope during any wait for the mutex; the setup
 * calls open none.
 */
#include "platform/windows/SimulatedWindowSystem.h"

#include <algorithm>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {

// The flag is only reported: the other calls here answer the same whichever way it is set.
bool SimulatedWindowSystem::isTrusted() {
    BlockingCall blocking{"window manager", "isTrusted"};
    std::lock_guard lock(mutex_);
    return trusted_;
}

std::vector<WindowApplication> SimulatedWindowSystem::runningApplications() {
    BlockingCall blocking{"window manager", "runningApplications"};
    std::lock_guard lock(mutex_);
    return applications_;
}

std::optional<std::int64_t> SimulatedWindowSystem::frontmostApplication() {
    BlockingCall blocking{"window manager", "frontmostApplication"};
    std::lock_guard lock(mutex_);
    return frontmost_;
}

std::optional<std::vector<WindowFacts>> SimulatedWindowSystem::windows(std::int64_t application) {
    BlockingCall blocking{"window manager", "windows"};
    std::lock_guard lock(mutex_);
    // A silenced application gives nullopt, while one without windows, or an unknown key, gives an
    // empty list, so a caller can tell the two apart.
    if (silent_.contains(application)) return std::nullopt;
    std::vector<WindowFacts> result;
    for (const auto& window : windows_)
        if (window.application == application) result.push_back(window.facts);
    return result;
}

std::optional<std::uint64_t> SimulatedWindowSystem::focusedWindow(std::int64_t application) {
    BlockingCall blocking{"window manager", "focusedWindow"};
    std::lock_guard lock(mutex_);
    const auto it = focused_.find(application);
    if (it == focused_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> SimulatedWindowSystem::applicationOf(std::uint64_t handle) {
    BlockingCall blocking{"window manager", "applicationOf"};
    std::lock_guard lock(mutex_);
    for (const auto& window : windows_)
        if (window.facts.handle == handle) return window.application;
    return std::nullopt;
}

bool SimulatedWindowSystem::setMinimized(std::uint64_t handle, bool minimized) {
    BlockingCall blocking{"window manager", "setMinimized"};
    std::lock_guard lock(mutex_);
    for (auto& window : windows_) {
        if (window.facts.handle != handle) continue;
        window.facts.minimized = minimized;
        return true;
    }
    return false;
}

bool SimulatedWindowSystem::activate(std::uint64_t handle) {
    BlockingCall blocking{"window manager", "activate"};
    std::lock_guard lock(mutex_);
    // Tested before anything is written, so a refused handle leaves the frontmost application, the
    // focus and the activation record as they were. An unknown handle falls through the loop and
    // changes nothing either.
    if (refused_.contains(handle)) return false;
    for (const auto& window : windows_) {
        if (window.facts.handle != handle) continue;
        frontmost_ = window.application;
        focused_[window.application] = handle;
        activations_.push_back(handle);
        return true;
    }
    return false;
}

void SimulatedWindowSystem::addApplication(WindowApplication application) {
    std::lock_guard lock(mutex_);
    applications_.push_back(std::move(application));
}

std::uint64_t SimulatedWindowSystem::addWindow(std::int64_t application, std::optional<std::string> title,
                                               std::optional<std::string> subrole, bool minimized) {
    std::lock_guard lock(mutex_);
    const std::uint64_t handle = nextHandle_++;
    // The initialiser is positional and follows WindowFacts: role, subrole, title. The parameters
    // come title first, and both are optional strings, so swapping them would still compile.
    windows_.push_back({application, WindowFacts{handle, "window", std::move(subrole), std::move(title), minimized}});
    return handle;
}

// Only the window list changes. The focus table and the activation record may still hold the
// handle, and as handles are not reused it cannot come to mean a later window.
void SimulatedWindowSystem::closeWindow(std::uint64_t handle) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const Window& window) { return window.facts.handle == handle; });
}

void SimulatedWindowSystem::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void SimulatedWindowSystem::setFrontmost(std::optional<std::int64_t> application) {
    std::lock_guard lock(mutex_);
    frontmost_ = application;
}

void SimulatedWindowSystem::setFocusedWindow(std::int64_t application, std::optional<std::uint64_t> window) {
    std::lock_guard lock(mutex_);
    if (window)
        focused_[application] = *window;
    else
        focused_.erase(application);
}

void SimulatedWindowSystem::silence(std::int64_t application) {
    std::lock_guard lock(mutex_);
    silent_.insert(application);
}

void SimulatedWindowSystem::refuseActivating(std::uint64_t window) {
    std::lock_guard lock(mutex_);
    refused_.insert(window);
}

// An unknown or closed handle also reads as false, the same as a window that is not minimized.
bool SimulatedWindowSystem::minimized(std::uint64_t handle) const {
    std::lock_guard lock(mutex_);
    for (const auto& window : windows_)
        if (window.facts.handle == handle) return window.facts.minimized;
    return false;
}

std::vector<std::uint64_t> SimulatedWindowSystem::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

}  // namespace quillmar::platform
