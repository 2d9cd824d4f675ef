/*
 * Lists the switchable windows of the running applications and raises one by the id a listing gave
 * it. availableWindows walks the applications, keeps their standard windows and swaps in a new map
 * from random ids to window-system handles; raiseWindow uses that map to turn an id back into a
 * handle. The lock guards just the map and is not held during calls to the window system, so a
 * slow application does not block another thread's lookup.
 */
#include "Quillmar/Utilities/InputRuntime/UtilityWindowList.h"

#include <algorithm>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "shared/Text/AsciiText.h"

namespace quillmar::utilities::input {

namespace {

constexpr const char* codexBundle = "com.openai.codex";

}  // namespace

UtilityWindowList::UtilityWindowList(platform::WindowSystem& windows) : windows_(windows) {}

// An absent role or subrole compares unequal, so a window that does not report both is left out.
bool UtilityWindowList::isSwitcherWindow(const std::optional<std::string>& role,
                                         const std::optional<std::string>& subrole) {
    return role == "window" && subrole == "normal";
}

// The reason is checked first: where windows cannot be reached at all, asking for permission would
// not help.
void UtilityWindowList::checkReachable() {
    if (auto reason = windows_.unavailableReason()) throw UtilityInputRuntimeError::unsupported(*reason);
    if (!windows_.isTrusted()) throw UtilityInputRuntimeError::accessibilityPermissionRequired();
}

std::vector<UtilityWindowSnapshot> UtilityWindowList::availableWindows() {
    checkReachable();
    const auto frontmost = windows_.frontmostApplication();
    std::map<shared::Uuid, std::uint64_t> elements;
    std::vector<UtilityWindowSnapshot> list;
    for (const auto& application : windows_.runningApplications()) {
        if (!application.regular || application.terminated) continue;
        auto facts = windows_.windows(application.key);
        if (!facts) continue;  // not answering: left out
        std::erase_if(
            *facts, [](const platform::WindowFacts& window) { return !isSwitcherWindow(window.role, window.subrole); });
        if (facts->empty()) continue;
        const auto focused = windows_.focusedWindow(application.key);
        const bool codex = application.bundleIdentifier == codexBundle;
        const std::string name = codex ? "Codex" : application.name.value_or("Application");
        for (std::size_t index = 0; index < facts->size(); ++index) {
            const auto& window = (*facts)[index];
            // Positions start at 1 and count the windows left after filtering, titled ones
            // included: of three windows, an untitled second one becomes "제목 없는 창 2".
            const std::string position = std::to_string(index + 1);
            // A title of blanks alone trims to empty and gets the numbered placeholder below.
            std::string title = shared::asciiTrimmed(window.title.value_or(""));
            if (codex && title == "ChatGPT") title = facts->size() >= 2 ? "Codex 창 " + position : "Codex";
            if (title.empty()) title = "제목 없는 창 " + position;
            const auto id = shared::Uuid::random();
            elements[id] = window.handle;
            list.push_back(UtilityWindowSnapshot{
                .id = id,
                .applicationName = name,
                .title = std::move(title),
                .iconData = application.iconPng,
                .bundleIdentifier = application.bundleIdentifier,
                .isFocused = frontmost && *frontmost == application.key && focused && *focused == window.handle,
            });
        }
    }
    {
        std::lock_guard lock(lock_);
        windowElements_ = std::move(elements);
    }
    // Stable, so the focused window moves to the front and the rest keep the order they were found
    // in.
    std::stable_sort(list.begin(), list.end(), [](const UtilityWindowSnapshot& a, const UtilityWindowSnapshot& b) {
        return a.isFocused && !b.isFocused;
    });
    return list;
}

void UtilityWindowList::raiseWindow(const shared::Uuid& id, const std::function<bool()>& ifCurrent) {
    checkReachable();
    std::optional<std::uint64_t> handle;
    {
        std::lock_guard lock(lock_);
        if (const auto known = windowElements_.find(id); known != windowElements_.end()) handle = known->second;
    }
    if (!handle || !windows_.applicationOf(*handle)) throw UtilityInputRuntimeError::windowNotFound();
    // Asked just before the first change to the desktop, so an overtaken request moves no window.
    if (ifCurrent && !ifCurrent()) return;

    const auto application = windows_.applicationOf(*handle);
    // Stays false when the application does not answer; activation is then tried without restoring
    // the window first.
    bool minimized = false;
    if (application) {
        if (const auto facts = windows_.windows(*application)) {
            for (const auto& window : *facts)
                if (window.handle == *handle) minimized = window.minimized;
        }
    }
    if (minimized && !windows_.setMinimized(*handle, false))
        throw UtilityInputRuntimeError::accessibilityOperationFailed();
    if (!windows_.activate(*handle)) throw UtilityInputRuntimeError::accessibilityOperationFailed();
}

void UtilityWindowList::forgetWindows() {
    std::lock_guard lock(lock_);
    windowElements_.clear();
}

}  // namespace quillmar::utilities::input
