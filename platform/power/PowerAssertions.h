#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

// The kinds of power-management assertion the app holds.
enum class PowerAssertionType {
    preventSystemSleep,          // "PreventSystemSleep": the system stays awake, also with the lid closed
    preventUserIdleSystemSleep,  // "PreventUserIdleSystemSleep": no sleep for want of user activity
    noDisplaySleep,              // "NoDisplaySleepAssertion": the display stays on
};

// The system's name of each type, as logs and assertions name it.
std::string_view powerAssertionTypeName(PowerAssertionType type);

// Identifies a held assertion; 0 is none.
using PowerAssertionID = std::uint32_t;

struct PowerAssertionResult {
    enum class Status {
        created,      // held under `id` until released
        refused,      // the service said no
        unavailable,  // the session offers no such service
    };

    Status status = Status::unavailable;
    PowerAssertionID id = 0;  // non-zero exactly when created
    std::string error{};      // why not, when not created

    bool created() const { return status == Status::created; }
};

// The session's power-management assertions: one held per successful create(), until it is
// released. Calls may wait on the session's services, so callers keep them off the interface's
// thread. Safe to call from any thread.
class PowerAssertions {
public:
    virtual ~PowerAssertions() = default;

    // `name` tells the user who holds it.
    virtual PowerAssertionResult create(PowerAssertionType type, const std::string& name) = 0;
    // Releasing an ID that is not held does nothing.
    virtual void release(PowerAssertionID id) = 0;
    // Why assertions of this type cannot be had in this session; nothing when they can.
    virtual std::optional<std::string> unavailableReason(PowerAssertionType type) = 0;
};

}  // namespace quillmar::platform
