#include "daemon/policy/RuntimeOwnershipGate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"

namespace quillmar::policy {
namespace {

using WallTime = RuntimeOwnershipGate::WallTime;

// "lastHeartbeat" counts seconds from 1 January 2001 UTC, as the app's own dates do.
constexpr double kReferenceDateUnixSeconds = 978'307'200.0;
// The file holds three small numbers; anything much larger is not ours.
constexpr std::size_t kMaximumLeaseFileBytes = 4096;

double referenceSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

WallTime fromReferenceSeconds(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::duration<double>(seconds + kReferenceDateUnixSeconds)));
}

WallTime::duration seconds(double value) {
    return std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(value));
}

struct PersistedLease {
    pid_t ownerPID = 0;
    std::optional<std::uint64_t> ownerStartTime;
    WallTime lastHeartbeat;
};

std::string encode(pid_t ownerPID, const std::optional<std::uint64_t>& ownerStartTime, WallTime lastHeartbeat) {
    nlohmann::ordered_json object;
    object["ownerPID"] = ownerPID;
    object["lastHeartbeat"] = referenceSeconds(lastHeartbeat);
    if (ownerStartTime) object["ownerStartTime"] = *ownerStartTime;
    return object.dump();
}

// Absent when the text is not a lease record: not JSON, not an object, a missing or
// mistyped key, or a pid that no process can have.
std::optional<PersistedLease> decode(const std::string& text) {
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    auto pid = object.find("ownerPID");
    auto heartbeat = object.find("lastHeartbeat");
    if (pid == object.end() || !pid->is_number_integer() || heartbeat == object.end() || !heartbeat->is_number()) {
        return std::nullopt;
    }
    // Read as the wider type the number was parsed as, so a huge value cannot wrap into range.
    if (pid->is_number_unsigned()) {
        if (pid->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
    }
    const std::int64_t pidValue =
        pid->is_number_unsigned() ? static_cast<std::int64_t>(pid->get<std::uint64_t>()) : pid->get<std::int64_t>();
    if (pidValue <= 0 || pidValue > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    double heartbeatValue = heartbeat->get<double>();
    // Far outside any real date the conversion below would overflow.
    if (!std::isfinite(heartbeatValue) || std::fabs(heartbeatValue) > 1e11) return std::nullopt;

    PersistedLease lease;
    lease.ownerPID = static_cast<pid_t>(pidValue);
    lease.lastHeartbeat = fromReferenceSeconds(heartbeatValue);
    if (auto start = object.find("ownerStartTime"); start != object.end()) {
        if (!start->is_number_unsigned()) return std::nullopt;
        lease.ownerStartTime = start->get<std::uint64_t>();
    }
    return lease;
}

}  // namespace

RuntimeOwnershipGate::RuntimeOwnershipGate(double debugLeaseTimeout,
                                           std::optional<std::filesystem::path> persistenceURL,
                                           platform::ProcessInspector inspector, const platform::Clock& clock)
    : debugLeaseTimeout_(debugLeaseTimeout),
      persistenceURL_(std::move(persistenceURL)),
      inspector_(std::move(inspector)),
      clock_(clock) {}

RuntimeOwnershipGate::Caller RuntimeOwnershipGate::callerFromPID(pid_t pid) const {
    return Caller{pid, inspector_.startTime(pid)};
}

RuntimeOwnershipGate::Caller RuntimeOwnershipGate::callerFromPeer(const platform::PeerIdentity& peer) {
    Caller caller;
    caller.pid = peer.pid().value_or(0);
    if (peer.executable()) caller.startTime = peer.executable()->startTime;
    return caller;
}

bool RuntimeOwnershipGate::isOwnedBy(const DebugLease& lease, const Caller& caller) {
    if (caller.pid <= 0 || lease.ownerPID != caller.pid) return false;
    // With a recorded start time the caller must be that very process, not a later one that
    // was given the same pid.
    return !lease.ownerStartTime || caller.startTime == lease.ownerStartTime;
}

bool RuntimeOwnershipGate::isAlive(const DebugLease& lease, Uptime now) const {
    // A renewal that reads as later than now (taken a moment after `now` on another thread)
    // counts as now.
    const auto age = std::max(Uptime::zero(), now - lease.lastHeartbeat);
    return std::chrono::duration<double>(age).count() <= debugLeaseTimeout_;
}

WallTime RuntimeOwnershipGate::dateOf(Uptime uptime) const {
    return clock_.now() + std::chrono::duration_cast<WallTime::duration>(uptime - clock_.uptime());
}

std::uint64_t RuntimeOwnershipGate::startHandOver() {
    resetInProgress_ = true;
    transitionCallbackInProgress_ = true;
    return ++transitionID_;
}

RuntimeOwnershipSnapshot RuntimeOwnershipGate::snapshot() const {
    std::lock_guard guard(lock_);
    RuntimeOwnershipSnapshot result;
    result.transitionFenced = resetInProgress_;
    if (debugLease_) {
        result.channel = QuillmarRuntimeChannel::debug;
        result.debugOwnerPID = debugLease_->ownerPID;
        result.debugLeaseExpiresAt = dateOf(debugLease_->lastHeartbeat) + seconds(debugLeaseTimeout_);
    }
    return result;
}

bool RuntimeOwnershipGate::allowsMutation(QuillmarRuntimeChannel channel, pid_t pid, Uptime now) const {
    // Production callers are judged by the lease alone; only a debug caller needs its start time.
    Caller caller = channel == QuillmarRuntimeChannel::debug ? callerFromPID(pid) : Caller{pid, std::nullopt};
    return allows(channel, caller, now);
}

bool RuntimeOwnershipGate::allowsMutation(QuillmarRuntimeChannel channel, const platform::PeerIdentity& peer,
                                          Uptime now) const {
    return allows(channel, callerFromPeer(peer), now);
}

bool RuntimeOwnershipGate::allows(QuillmarRuntimeChannel channel, const Caller& caller, Uptime now) const {
    std::lock_guard guard(lock_);
    if (resetInProgress_) return false;
    if (channel == QuillmarRuntimeChannel::debug) {
        return debugLease_ && isOwnedBy(*debugLease_, caller) && isAlive(*debugLease_, now);
    }
    // A lease that ran out but has not been expired yet still refuses production: its
    // settings may still be on the hardware until the expiry returns it to defaults.
    return !debugLease_;
}

DebugRuntimeAcquireResult RuntimeOwnershipGate::acquireDebug(pid_t pid, Uptime now,
                                                             const TransitionCallback& beforeAcquire) {
    return acquire(callerFromPID(pid), now, beforeAcquire);
}

DebugRuntimeAcquireResult RuntimeOwnershipGate::acquireDebug(const platform::PeerIdentity& peer, Uptime now,
                                                             const TransitionCallback& beforeAcquire) {
    return acquire(callerFromPeer(peer), now, beforeAcquire);
}

DebugRuntimeAcquireResult RuntimeOwnershipGate::acquire(const Caller& caller, Uptime now,
                                                        const TransitionCallback& beforeAcquire) {
    std::unique_lock guard(lock_);
    // A lease must name a process; the socket server refuses callers without a pid before this.
    if (caller.pid <= 0) return DebugRuntimeAcquireResult::persistenceFailed();

    std::uint64_t transition = 0;
    if (debugLease_ && resetInProgress_) {
        // A hand-over runs or failed: only the same owner may retry it.
        if (!isOwnedBy(*debugLease_, caller)) return DebugRuntimeAcquireResult::busy(debugLease_->ownerPID);
        if (transitionCallbackInProgress_) return DebugRuntimeAcquireResult::busy(caller.pid);
        transitionCallbackInProgress_ = true;
        transition = ++transitionID_;
    } else if (resetInProgress_) {
        return DebugRuntimeAcquireResult::persistenceFailed();
    } else if (debugLease_ && isAlive(*debugLease_, now)) {
        if (!isOwnedBy(*debugLease_, caller)) return DebugRuntimeAcquireResult::busy(debugLease_->ownerPID);
        DebugLease renewed = *debugLease_;
        renewed.lastHeartbeat = renewalAt(now);
        if (!persist(renewed)) return DebugRuntimeAcquireResult::persistenceFailed();
        debugLease_ = renewed;
        return DebugRuntimeAcquireResult::renewed();
    } else {
        // No lease, or one that ran out (of any process): its previous owner gets no release
        // of its own, this acquisition's callback returns the hardware to defaults.
        DebugLease lease{caller.pid, caller.startTime, renewalAt(now)};
        if (!persist(lease)) return DebugRuntimeAcquireResult::persistenceFailed();
        debugLease_ = lease;
        transition = startHandOver();
    }
    guard.unlock();
    return completeDebugAcquisition(caller, now, transition, beforeAcquire);
}

DebugRuntimeAcquireResult RuntimeOwnershipGate::completeDebugAcquisition(const Caller& caller, Uptime now,
                                                                         std::uint64_t transitionID,
                                                                         const TransitionCallback& beforeAcquire) {
    bool restored = beforeAcquire ? beforeAcquire() : false;
    std::lock_guard guard(lock_);
    if (transitionID_ != transitionID || !debugLease_ || !isOwnedBy(*debugLease_, caller)) {
        return DebugRuntimeAcquireResult::persistenceFailed();
    }
    transitionCallbackInProgress_ = false;
    if (!restored) return DebugRuntimeAcquireResult::vanillaRestoreFailed();
    // The request's time, not the callback's end: the owner asked at `now`.
    DebugLease lease = *debugLease_;
    lease.lastHeartbeat = renewalAt(now);
    if (!persist(lease)) return DebugRuntimeAcquireResult::persistenceFailed();
    debugLease_ = lease;
    resetInProgress_ = false;
    return DebugRuntimeAcquireResult::acquired();
}

bool RuntimeOwnershipGate::recordDebugHeartbeat(pid_t pid, Uptime now) {
    return heartbeat(callerFromPID(pid), now);
}

bool RuntimeOwnershipGate::recordDebugHeartbeat(const platform::PeerIdentity& peer, Uptime now) {
    return heartbeat(callerFromPeer(peer), now);
}

bool RuntimeOwnershipGate::heartbeat(const Caller& caller, Uptime now) {
    std::lock_guard guard(lock_);
    if (!debugLease_ || !isOwnedBy(*debugLease_, caller) || resetInProgress_ || !isAlive(*debugLease_, now)) {
        return false;
    }
    DebugLease renewed = *debugLease_;
    renewed.lastHeartbeat = renewalAt(now);
    if (!persist(renewed)) return false;
    debugLease_ = renewed;
    return true;
}

bool RuntimeOwnershipGate::releaseDebug(pid_t pid, const TransitionCallback& beforeRelease) {
    return release(callerFromPID(pid), beforeRelease);
}

bool RuntimeOwnershipGate::releaseDebug(const platform::PeerIdentity& peer, const TransitionCallback& beforeRelease) {
    return release(callerFromPeer(peer), beforeRelease);
}

bool RuntimeOwnershipGate::release(const Caller& caller, const TransitionCallback& beforeRelease) {
    std::unique_lock guard(lock_);
    if (!debugLease_ || !isOwnedBy(*debugLease_, caller) || transitionCallbackInProgress_) return false;
    std::uint64_t transition = startHandOver();
    guard.unlock();

    bool restored = beforeRelease ? beforeRelease() : false;

    guard.lock();
    if (transitionID_ != transition || !debugLease_ || !isOwnedBy(*debugLease_, caller)) return false;
    transitionCallbackInProgress_ = false;
    if (!restored || !removePersistedLease()) return false;
    debugLease_.reset();
    resetInProgress_ = false;
    return true;
}

bool RuntimeOwnershipGate::debugLeaseHasRunOut(Uptime now) const {
    std::lock_guard guard(lock_);
    return debugLease_ && !isAlive(*debugLease_, now) && !transitionCallbackInProgress_;
}

bool RuntimeOwnershipGate::expireDebugIfNeeded(Uptime now, const TransitionCallback& beforeRelease) {
    std::unique_lock guard(lock_);
    if (!debugLease_ || isAlive(*debugLease_, now) || transitionCallbackInProgress_) return false;
    const DebugLease expired = *debugLease_;
    std::uint64_t transition = startHandOver();
    guard.unlock();

    bool restored = beforeRelease ? beforeRelease() : false;

    guard.lock();
    if (transitionID_ != transition || !debugLease_ || debugLease_->ownerPID != expired.ownerPID ||
        debugLease_->ownerStartTime != expired.ownerStartTime) {
        return false;
    }
    transitionCallbackInProgress_ = false;
    if (!restored || !removePersistedLease()) return false;
    debugLease_.reset();
    resetInProgress_ = false;
    return true;
}

PersistedDebugRestoreResult RuntimeOwnershipGate::restorePersistedDebugLease(Uptime now,
                                                                             const OwnerPredicate& isTrustedOwner,
                                                                             const TransitionCallback& beforeRestore) {
    std::unique_lock guard(lock_);
    if (debugLease_ || !persistenceURL_) return PersistedDebugRestoreResult::none;
    platform::FileReadResult file = platform::readFileLimited(*persistenceURL_, kMaximumLeaseFileBytes);
    if (file.missing) return PersistedDebugRestoreResult::none;

    // Nothing may mutate until the daemon restarts when a lease we cannot resolve stays on disk.
    auto fenceWithoutLease = [this] {
        resetInProgress_ = true;
        ++transitionID_;
        return PersistedDebugRestoreResult::unsafe;
    };

    std::optional<PersistedLease> persisted = file.data ? decode(*file.data) : std::nullopt;
    if (!persisted) {
        // Kept aside for a look later rather than deleted; a lease nobody can read names no owner.
        if (platform::moveAside(*persistenceURL_).empty()) return fenceWithoutLease();
        return PersistedDebugRestoreResult::none;
    }

    // The recorded start time is what makes the pid mean the same process as before the
    // restart; it is read again after the predicate so the pid cannot change hands meanwhile.
    const pid_t owner = persisted->ownerPID;
    auto stillSameProcess = [&] {
        return persisted->ownerStartTime && inspector_.startTime(owner) == persisted->ownerStartTime;
    };
    bool trusted = stillSameProcess() && isTrustedOwner && isTrustedOwner(owner) && stillSameProcess();
    if (!trusted) {
        if (!removePersistedLease()) return fenceWithoutLease();
        return PersistedDebugRestoreResult::none;
    }

    // The heartbeat restarts from the restore: the owner gets a full lease to find us again.
    debugLease_ = DebugLease{owner, persisted->ownerStartTime, renewalAt(now)};
    std::uint64_t transition = startHandOver();
    guard.unlock();

    bool restored = beforeRestore ? beforeRestore() : false;

    guard.lock();
    if (transitionID_ != transition || !debugLease_ || debugLease_->ownerPID != owner ||
        debugLease_->ownerStartTime != persisted->ownerStartTime) {
        return PersistedDebugRestoreResult::unsafe;
    }
    transitionCallbackInProgress_ = false;
    if (!restored || !persist(*debugLease_)) return PersistedDebugRestoreResult::unsafe;
    resetInProgress_ = false;
    return PersistedDebugRestoreResult::restored;
}

bool RuntimeOwnershipGate::persist(const DebugLease& lease) {
    if (!persistenceURL_) return true;
    return platform::writeFileAtomically(*persistenceURL_,
                                         encode(lease.ownerPID, lease.ownerStartTime, dateOf(lease.lastHeartbeat)),
                                         platform::FileWriteOptions::ownerOnly())
        .ok();
}

bool RuntimeOwnershipGate::removePersistedLease() {
    if (!persistenceURL_) return true;
    return ::unlink(persistenceURL_->c_str()) == 0 || errno == ENOENT;
}

}  // namespace quillmar::policy
