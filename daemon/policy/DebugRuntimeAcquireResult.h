#pragma once

#include <sys/types.h>

#include <optional>

namespace quillmar::policy {

// The outcome of a debug app's request for the runtime.
struct DebugRuntimeAcquireResult {
    enum class Kind {
        acquired,              // a new lease; the hardware was returned to defaults first
        renewed,               // the caller's live lease was renewed, nothing else happened
        persistenceFailed,     // the lease could not be written, the hand-over was overtaken,
                               // or the gate is fenced without a lease
        vanillaRestoreFailed,  // the return to defaults failed; the gate stays fenced
        busy,                  // another process (or a running hand-over) holds the lease
    };

    Kind kind = Kind::persistenceFailed;
    std::optional<pid_t> ownerPID;  // present for `busy` only

    static DebugRuntimeAcquireResult acquired() { return {Kind::acquired, std::nullopt}; }
    static DebugRuntimeAcquireResult renewed() { return {Kind::renewed, std::nullopt}; }
    static DebugRuntimeAcquireResult persistenceFailed() { return {Kind::persistenceFailed, std::nullopt}; }
    static DebugRuntimeAcquireResult vanillaRestoreFailed() { return {Kind::vanillaRestoreFailed, std::nullopt}; }
    static DebugRuntimeAcquireResult busy(pid_t owner) { return {Kind::busy, owner}; }

    friend bool operator==(const DebugRuntimeAcquireResult&, const DebugRuntimeAcquireResult&) = default;
};

}  // namespace quillmar::policy
