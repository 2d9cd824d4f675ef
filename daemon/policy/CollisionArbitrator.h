#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/hardware/SMCControlling.h"
#include "daemon/policy/FanTarget.h"
#include "daemon/policy/FeatureRequest.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/SensorSource.h"
#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::policy {

// The daemon's single gate for fan writes. Every fan mode or target change is checked here,
// written through the current SMC backend, read back and recorded as exactly one decision
// event. A suspension blocks every fan write until it is lifted.
class CollisionArbitrator {
public:
    static constexpr const char* kQueueLabel = "com.quillmar.collision-arbitrator";

    // A fan's allowed speed range, when the machine reports one.
    struct FanRange {
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;
    };

    struct Collaborators {
        // The machine's SMC: the backend, and what each fan's speed range is read from. The
        // range is only consulted while it is the backend: a test backend sees every attempt
        // unchanged.
        hardware::SMCControlling& hardwareSMC;
        // Whether the CPU temperature sample is verified right now.
        SensorSource& sensors;
        PolicyEventLog& eventLog;
        const platform::Clock* clock = &platform::SystemClock::shared();
    };

    CollisionArbitrator(std::unique_ptr<platform::DispatchQueue> queue, Collaborators collaborators);

    // Stores the request under its feature id, replacing an earlier one. No check, no write.
    void submit(const FeatureRequest& request);
    // Commits the best pending request of each domain; true when every commit succeeded.
    bool evaluateAndCommit();
    // Why a fan request was not carried out.
    enum class FanRefusal {
        clientRejected,
        suspended,
        fanNotPresent,        // an index the machine does not report, or its fan count is unreadable
        cpuSensorUnverified,  // manual control without a verified CPU temperature
        speedOutOfRange,
        hardwareIncomplete,  // written, but the hardware did not confirm every write
        machineRefused,      // the machine refused a write and said why: the fan is back with it
    };

    // Commits one request at once; rank safety when the policy id contains "interlock". When
    // it is not committed, `refusal` (if given) says why.
    bool applyFanTargets(const std::string& policyId, const std::string& trigger, const std::string& summary,
                         const nlohmann::json& inputSnapshot, const std::vector<FanTarget>& targets,
                         FanRefusal* refusal = nullptr);
    bool restoreFansToAuto(const std::string& trigger);
    // Announces a return of the fans to the system that will come shortly (it waits for its
    // turn on another queue): until the handle goes, a fan unlock waiting on the hardware gives
    // way at once, so the return is not held up behind it.
    std::shared_ptr<void> announceHandBack();
    // Whether every fan reads back as automatic; runs on the caller's thread, records nothing.
    bool fansAreAutomatic();
    // Whether the machine has no fan at all (no SMC, or one that counts none): there is nothing
    // to drive blind or hand back. Runs on the caller's thread, records nothing.
    bool machineHasNoFans();
    // The backend's fan count unchanged; the caller checks the range.
    std::optional<int> validatedFanCountForControl();
    void suspend(const std::string& reason);
    void resume(const std::string& reason);
    std::optional<std::string> suspendedReason();
    // The user asked for something else (another curve or mode): fans the machine refused are
    // tried once more. Until then, or until the machine itself changes, they stay with it.
    void forgetFanRefusals();
    // The speed range a manual target of `fanIndex` must keep to, as the commit checks it;
    // absent when none is known (or a test backend is installed).
    std::optional<FanRange> fanRangeForControl(int fanIndex);

    // --- Self-test hooks (in-process only)
    void setSMCForTesting(std::shared_ptr<hardware::SMCControlling> smc);
    void setCPUSensorVerificationForTesting(std::optional<bool> verified);
    void resetSMCForTesting();

    platform::DispatchQueue& queue() { return *queue_; }

private:
    bool commit(const FeatureRequest& request, FanRefusal* refusal = nullptr);
    bool commitBlocked(const FeatureRequest& request, const std::string& action, const std::string& summary,
                       const nlohmann::json& stepKeys, FanRefusal why, FanRefusal* refusal);
    nlohmann::json writeTarget(hardware::SMCControlling& smc, const FeatureRequest& request,
                               const FanTarget& target) const;
    std::optional<nlohmann::json> outOfRangeTarget(const FeatureRequest& request) const;
    hardware::SMCControlling& backend();
    // Logs once that the machine has no SMC, in place of a failed return to automatic control.
    void noteHardwareAbsent(const std::string& trigger);
    std::optional<FanRange> hardwareFanRange(int fanIndex) const;
    void record(const std::string& policyId, const std::string& trigger, const nlohmann::json& snapshot,
                const std::string& action, const std::string& resultState, const std::string& summary);

    std::unique_ptr<platform::DispatchQueue> queue_;
    Collaborators collaborators_;

    // On the queue.
    std::optional<std::string> suspendedReason_;
    std::map<std::string, FeatureRequest> requests_;
    std::optional<bool> cpuSensorVerificationOverride_;
    std::atomic<bool> hardwareAbsenceNoted_{false};
    // Fans whose write the machine refused with a reason, handed back to it: not written again
    // while the machine still gives that reason. On the queue.
    std::map<std::int64_t, std::string> refusedFans_;
    // The refusals each feature's decision last said, so a standing one is said once. On the
    // queue.
    std::map<std::string, std::string> saidRefusals_;

    // The override is also read by fansAreAutomatic() off the queue; the shared pointer keeps
    // a backend alive for a read that races with a hook replacing it.
    mutable std::mutex overrideLock_;
    std::shared_ptr<hardware::SMCControlling> smcOverride_;
};

}  // namespace quillmar::policy
