#pragma once

#include <cstdint>
#include <string>

namespace quillmar::hardware {

// How one time-limited run of an outside program ended.
struct BoundedProcessResult {
    enum class Kind { exited, timedOut, launchFailed };
    // Termination reasons of an exited program.
    static constexpr int reasonExit = 1;
    static constexpr int reasonUncaughtSignal = 2;

    Kind kind = Kind::launchFailed;
    std::int32_t status = 0;     // exited: exit status, or the signal number for reason 2
    int reason = reasonExit;     // exited only
    std::string standardOutput;  // exited, timedOut
    std::string standardError;   // exited, timedOut
    std::string launchError;     // launchFailed

    static BoundedProcessResult exited(std::int32_t status, int reason, std::string out, std::string err);
    static BoundedProcessResult timedOut(std::string out, std::string err);
    static BoundedProcessResult launchFailed(std::string why);

    bool succeeded() const { return kind == Kind::exited && status == 0 && reason == reasonExit; }
};

}  // namespace quillmar::hardware
