#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/UtilityWindowSnapshot.h"
#include "platform/windows/WindowSystem.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::input {

// The windows the user could switch to, and bringing one of them forward. Each listing hands
// out fresh ids and forgets the previous ones, so a window from an older listing cannot be
// raised. Safe from any thread (the switcher's and the coordinator's queues, the main thread).
class UtilityWindowList {
public:
    explicit UtilityWindowList(platform::WindowSystem& windows);

    // Throws UtilityInputRuntimeError: unsupported (with the reason) where windows cannot be
    // reached at all, accessibilityPermissionRequired. The focused window comes first.
    std::vector<UtilityWindowSnapshot> availableWindows();
    // Throws accessibilityPermissionRequired, windowNotFound (unknown id, or the window is gone)
    // and accessibilityOperationFailed. Does nothing when `ifCurrent` answers no.
    void raiseWindow(
        const shared::Uuid& id, const std::function<bool()>& ifCurrent = [] { return true; });
    void forgetWindows();

    // Only standard windows are offered: no dialogs, panels or splash screens.
    static bool isSwitcherWindow(const std::optional<std::string>& role, const std::optional<std::string>& subrole);

private:
    void checkReachable();

    platform::WindowSystem& windows_;
    std::mutex lock_;
    std::map<shared::Uuid, std::uint64_t> windowElements_;
};

}  // namespace quillmar::utilities::input
