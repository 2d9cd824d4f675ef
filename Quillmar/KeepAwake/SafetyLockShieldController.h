#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/KeepAwake/KeepAwakeDebugLog.h"
#include "Quillmar/KeepAwake/ShieldWindows.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"
#include "platform/display/Displays.h"

namespace quillmar::power {

// Covers every built-in display with a black shield while the lid opens, so that nothing of
// the desktop shows before the lock screen is up. Each shield has a generation number, so
// that a release meant for one shield never lifts a newer one.
//
// Besides the app's own releases, the user can lift a shield by creating the release signal
// file, which is looked for every half second while a shield is up. It lives in the user's
// private runtime folder, and counts only as a plain file of the user's own in a folder only
// the user can change: no other user's process can lift the shield. Main thread only.
class SafetyLockShieldController {
public:
    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& signalQueue;  // looks for the release signal
        platform::Displays& displays;
        ShieldWindows& windows;
        KeepAwakeDebugLog& log;
        std::filesystem::path releaseSignalPath;
    };

    static constexpr const char* releaseSignalFileName = "quillmar_release_safety_shield";

    explicit SafetyLockShieldController(Environment environment);
    ~SafetyLockShieldController();

    SafetyLockShieldController(const SafetyLockShieldController&) = delete;
    SafetyLockShieldController& operator=(const SafetyLockShieldController&) = delete;

    bool isShieldVisible() const { return panels_ > 0; }
    std::uint64_t currentShieldGeneration() const { return shieldGeneration_; }

    // Shows a fresh shield (a new generation); true when at least one built-in screen is covered.
    bool showBuiltInDisplayShieldOnce(const std::string& reason);
    void releaseShield(const std::string& reason);
    // Lifts the shield only while `generation` is still the current one.
    void releaseShieldIfCurrent(const std::string& reason, std::uint64_t generation);

    const std::filesystem::path& releaseSignalPath() const { return env_.releaseSignalPath; }

    // "<id>:builtin=<b>:online=true:frame=(x, y, w, h)" per display, joined with ",".
    static std::string screenSnapshot(const std::vector<platform::OnlineDisplay>& displays);
    // Whether the file at `path` is a release signal the user made: a plain file of the user's
    // own, not a link, in a folder of the user's that nobody else may change.
    static bool isTrustedReleaseSignal(const std::filesystem::path& path);

private:
    using Anchor = base::WeakAnchor<SafetyLockShieldController>;

    void releaseShieldLocked(const std::string& reason);
    void startReleaseSignalMonitor();
    void stopReleaseSignalMonitor();
    void appendDebugLog(const std::string& message) { env_.log.append(message); }

    Environment env_;
    std::size_t panels_ = 0;
    std::uint64_t shieldGeneration_ = 0;  // bumped by every show; never goes back
    std::unique_ptr<platform::RepeatingTimer> releaseTimer_;
    std::uint64_t signalWatch_ = 0;  // bumped by every start of the watch
    Anchor anchor_{this};            // last
};

}  // namespace quillmar::power
