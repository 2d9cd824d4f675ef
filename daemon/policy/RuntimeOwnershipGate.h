#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "daemon/policy/DebugRuntimeAcquireResult.h"
#include "daemon/policy/PersistedDebugRestoreResult.h"
#include "daemon/policy/QuillmarRuntimeChannel.h"
#include "daemon/policy/RuntimeOwnershipSnapshot.h"
#include "platform/core/Clock.h"
#include "platform/security/PeerIdentity.h"
#include "platform/security/ProcessInspector.h"

namespace quillmar::policy {

// Decides which app build may change the hardware: the production app by default, or the
// one debug app process that holds a time-limited lease. Every hand-over between the two
// first returns the hardware to the system's defaults through a callback the caller gives;
// while a hand-over runs, or after one failed, nobody may change anything (the fence).
//
// The lease names its owner by pid and process start time, and is kept in a root-only file
// so that a restarted daemon neither forgets a live debug owner nor hands control back to
// production while debug settings may still be on the hardware. A pid alone is never
// trusted across a restart: it may by then belong to another process.
//
// Every `now` is the clock's uptime, which a change of the wall clock does not move: a lease
// lives 15 s of real time, whatever the date says. Dates appear only where they are shown or
// stored (the snapshot's expiry, the file's last heartbeat).
//
// The lock is never held while a callback runs; the callbacks enter the policy engine's
// configuration queue, so no operation that takes one may be called from that queue.
class RuntimeOwnershipGate {
public:
    using WallTime = platform::Clock::WallTime;
    // The clock's uptime.
    using Uptime = platform::Clock::Duration;
    // Returns true when the hardware was returned to defaults and verified there.
    using TransitionCallback = std::function<bool()>;
    using OwnerPredicate = std::function<bool(pid_t)>;

    static constexpr double kDebugLeaseTimeoutSeconds = 15.0;
    static constexpr std::string_view kLeaseFilePath = "/Library/Application Support/Quillmar/debug_runtime_lease.json";

    // Without a persistence location nothing is written, removed or restored. Process start
    // times are read through `inspector`; `clock` turns uptimes into the dates shown and stored.
    RuntimeOwnershipGate(double debugLeaseTimeout, std::optional<std::filesystem::path> persistenceURL,
                         platform::ProcessInspector inspector = platform::ProcessInspector(),
                         const platform::Clock& clock = platform::SystemClock::shared());

    RuntimeOwnershipGate(const RuntimeOwnershipGate&) = delete;
    RuntimeOwnershipGate& operator=(const RuntimeOwnershipGate&) = delete;

    double debugLeaseTimeout() const { return debugLeaseTimeout_; }
    const std::optional<std::filesystem::path>& persistenceURL() const { return persistenceURL_; }

    // A lease that ran out shows until it is expired.
    RuntimeOwnershipSnapshot snapshot() const;

    // The pid forms read the caller's start time now; the peer forms take the one the kernel
    // gave when the socket was accepted, which is what the socket server should use.
    bool allowsMutation(QuillmarRuntimeChannel channel, pid_t pid, Uptime now) const;
    bool allowsMutation(QuillmarRuntimeChannel channel, const platform::PeerIdentity& peer, Uptime now) const;

    DebugRuntimeAcquireResult acquireDebug(pid_t pid, Uptime now, const TransitionCallback& beforeAcquire);
    DebugRuntimeAcquireResult acquireDebug(const platform::PeerIdentity& peer, Uptime now,
                                           const TransitionCallback& beforeAcquire);

    // Renews the caller's live lease; an expired lease cannot be revived.
    bool recordDebugHeartbeat(pid_t pid, Uptime now);
    bool recordDebugHeartbeat(const platform::PeerIdentity& peer, Uptime now);

    // Hands control back to production; true once the hardware is at defaults and the file gone.
    bool releaseDebug(pid_t pid, const TransitionCallback& beforeRelease);
    bool releaseDebug(const platform::PeerIdentity& peer, const TransitionCallback& beforeRelease);

    // Ends a lease that ran out; true when it did. The policy tick calls it every second, so a
    // failed hand-over is retried; the socket server has it called as soon as it sees
    // (debugLeaseHasRunOut) that a lease ran out.
    bool expireDebugIfNeeded(Uptime now, const TransitionCallback& beforeRelease);
    // Whether a lease ran out and no hand-over for it is under way; never waits on one.
    bool debugLeaseHasRunOut(Uptime now) const;

    // Start-up recovery of the lease file. The persisted owner is trusted only while its pid
    // still names the process with the recorded start time (checked before and after
    // `isTrustedOwner`) and `isTrustedOwner` accepts it. A damaged file is moved aside.
    PersistedDebugRestoreResult restorePersistedDebugLease(Uptime now, const OwnerPredicate& isTrustedOwner,
                                                           const TransitionCallback& beforeRestore);

private:
    struct DebugLease {
        pid_t ownerPID = 0;
        std::optional<std::uint64_t> ownerStartTime;  // absent when it could not be read
        Uptime lastHeartbeat{};
    };
    struct Caller {
        pid_t pid = 0;
        std::optional<std::uint64_t> startTime;
    };

    Caller callerFromPID(pid_t pid) const;
    static Caller callerFromPeer(const platform::PeerIdentity& peer);
    static bool isOwnedBy(const DebugLease& lease, const Caller& caller);
    bool isAlive(const DebugLease& lease, Uptime now) const;
    // Sets the fence and the callback flag and returns the new transition id. Lock held.
    std::uint64_t startHandOver();

    bool allows(QuillmarRuntimeChannel channel, const Caller& caller, Uptime now) const;
    DebugRuntimeAcquireResult acquire(const Caller& caller, Uptime now, const TransitionCallback& beforeAcquire);
    DebugRuntimeAcquireResult completeDebugAcquisition(const Caller& caller, Uptime now, std::uint64_t transitionID,
                                                       const TransitionCallback& beforeAcquire);
    bool heartbeat(const Caller& caller, Uptime now);
    bool release(const Caller& caller, const TransitionCallback& beforeRelease);

    // The date an uptime stands for, as the clock reads now.
    WallTime dateOf(Uptime uptime) const;
    // A renewal at `now`; one stamped ahead of the clock counts as the clock's now.
    Uptime renewalAt(Uptime now) const { return std::min(now, clock_.uptime()); }
    // File access; the lock is held by the caller.
    bool persist(const DebugLease& lease);
    bool removePersistedLease();

    mutable std::mutex lock_;
    const double debugLeaseTimeout_;
    const std::optional<std::filesystem::path> persistenceURL_;
    const platform::ProcessInspector inspector_;
    const platform::Clock& clock_;
    std::optional<DebugLease> debugLease_;
    bool resetInProgress_ = false;
    bool transitionCallbackInProgress_ = false;
    std::uint64_t transitionID_ = 0;
};

}  // namespace quillmar::policy
