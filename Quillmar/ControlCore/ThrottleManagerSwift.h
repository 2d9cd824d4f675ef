#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/ThrottleLevel.h"

namespace quillmar::controlcore {

// Turns the throttle level the monitoring loop picks into per-process text commands
// ("NICE <pid> 15", "TSKP <pid> 1", "LOWP 1" …) for the app's command channel. Only the
// monitoring loop calls it, one call at a time, so it holds no lock.
class ThrottleManagerSwift {
public:
    // Receives each command, one call per command (the central state object's command channel).
    using CommandSink = std::function<void(const std::string& command)>;

    explicit ThrottleManagerSwift(CommandSink sendToDaemon, const AppConsole& console = AppConsole::standard());

    // Moves from the current level and processes to these, emitting the commands the step
    // needs, then remembers both.
    void applyThrottle(ThrottleLevel level, const std::vector<std::int64_t>& pids);

    ThrottleLevel currentLevel() const { return currentLevel_; }
    const std::vector<std::int64_t>& currentPids() const { return currentPids_; }

private:
    void emit(const std::string& command) const { sendToDaemon_(command); }
    void emitForEach(const std::vector<std::int64_t>& pids, const char* word, const char* value) const;

    CommandSink sendToDaemon_;
    const AppConsole& console_;
    ThrottleLevel currentLevel_ = ThrottleLevel::normal;
    std::vector<std::int64_t> currentPids_;
};

}  // namespace quillmar::controlcore
