#include "daemon/policy/CollisionArbitrator.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "daemon/policy/ClientSecurityVerifier.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

constexpr std::int64_t kRPMTolerance = 75;

// The request's own snapshot wins over a key the arbitrator adds for the same name.
json mergedSnapshot(const json& request, const json& stepKeys) {
    json out = request.is_object() ? request : json::object();
    for (const auto& [key, value] : stepKeys.items()) {
        if (!out.contains(key)) out[key] = value;
    }
    return out;
}

json indicesOf(const std::vector<FanTarget>& targets) {
    json list = json::array();
    for (const auto& t : targets) list.push_back(t.index);
    return list;
}

// Marks a safety request as waiting for the arbitrator's queue, until it gets there: a fan
// unlock that a direct command left waiting on the hardware then gives way to it instead of
// holding the fans (and whoever waits for them) for its full length.
class UrgentWait {
public:
    explicit UrgentWait(hardware::SMCControlling* smc) : smc_(smc) {
        if (smc_) smc_->beginUrgentFanRequest();
    }
    ~UrgentWait() { arrived(); }
    UrgentWait(const UrgentWait&) = delete;
    UrgentWait& operator=(const UrgentWait&) = delete;
    // Called first thing on the queue: the request's own writes must not give way to itself.
    void arrived() {
        if (smc_) std::exchange(smc_, nullptr)->endUrgentFanRequest();
    }

private:
    hardware::SMCControlling* smc_;
};

}  // namespace

CollisionArbitrator::CollisionArbitrator(std::unique_ptr<platform::DispatchQueue> queue, Collaborators collaborators)
    : queue_(std::move(queue)), collaborators_(collaborators) {}

void CollisionArbitrator::record(const std::string& policyId, const std::string& trigger, const json& snapshot,
                                 const std::string& action, const std::string& resultState,
                                 const std::string& summary) {
    collaborators_.eventLog.recordDecisionEvent(policyId, trigger, snapshot, action, resultState, summary);
}

hardware::SMCControlling& CollisionArbitrator::backend() {
    std::lock_guard lock(overrideLock_);
    if (smcOverride_) return *smcOverride_;
    return collaborators_.hardwareSMC;
}

std::optional<CollisionArbitrator::FanRange> CollisionArbitrator::hardwareFanRange(int fanIndex) const {
    const auto range = collaborators_.hardwareSMC.readFanRange(fanIndex);
    if (!range.minimumRPM || !range.maximumRPM || *range.maximumRPM < 1) return std::nullopt;
    return FanRange{*range.minimumRPM, *range.maximumRPM};
}

void CollisionArbitrator::submit(const FeatureRequest& request) {
    queue_->sync([&] { requests_.insert_or_assign(request.featureId, request); });
}

bool CollisionArbitrator::evaluateAndCommit() {
    return queue_->sync([&] {
        // std::map visits feature ids in ascending order, so the first best rank seen per
        // domain is also the one whose id sorts first.
        std::map<ResourceDomain, const FeatureRequest*> winners;
        for (const auto& [id, request] : requests_) {
            auto [it, inserted] = winners.try_emplace(request.domain, &request);
            if (!inserted && rawValue(request.rank) < rawValue(it->second->rank)) it->second = &request;
        }
        std::vector<FeatureRequest> chosen;
        for (const auto& [domain, request] : winners) chosen.push_back(*request);
        requests_.clear();
        bool allOK = true;
        for (const auto& request : chosen) allOK = commit(request) && allOK;
        return allOK;
    });
}

bool CollisionArbitrator::applyFanTargets(const std::string& policyId, const std::string& trigger,
                                          const std::string& summary, const json& inputSnapshot,
                                          const std::vector<FanTarget>& targets, FanRefusal* refusal) {
    FeatureRequest request;
    request.featureId = policyId;
    request.rank = policyId.find("interlock") != std::string::npos ? FeatureRank::safety : FeatureRank::autoProfile;
    request.domain = ResourceDomain::smcFan;
    request.trigger = trigger;
    request.summary = summary;
    request.inputSnapshot = inputSnapshot;
    request.fanTargets = targets;
    const bool handsBack = std::none_of(targets.begin(), targets.end(), [](const FanTarget& t) { return t.manual; });
    UrgentWait urgent(request.rank == FeatureRank::safety || handsBack ? &backend() : nullptr);
    return queue_->sync([&] {
        urgent.arrived();
        return commit(request, refusal);
    });
}

bool CollisionArbitrator::restoreFansToAuto(const std::string& trigger) {
    UrgentWait urgent(&backend());
    const auto count = queue_->sync([&] {
        urgent.arrived();
        return backend().readFanCount();
    });
    if (!count && queue_->sync([&] { return backend().hardwareAbsent(); })) {
        noteHardwareAbsent(trigger);
        return true;  // no fans: nothing to hand back
    }
    if (!count || *count < 0 || *count > 2) {
        record("fan.restore_auto", trigger, json{{"fan_count", count ? json(*count) : json(nullptr)}},
               "apply_fan_targets", "partial", "팬 개수를 확인할 수 없어 자동 모드 복귀를 완료하지 못했습니다.");
        return false;
    }
    hardwareAbsenceNoted_ = false;  // the fans are there: a later absence is news again
    std::vector<FanTarget> targets;
    for (int i = 0; i < *count; ++i) targets.push_back({i, false, std::nullopt});
    return applyFanTargets("fan.restore_auto", trigger, "팬 제어를 macOS 자동 모드로 복귀했습니다.",
                           json{{"fan_count", *count}}, targets);
}

void CollisionArbitrator::noteHardwareAbsent(const std::string& trigger) {
    // Once per absence: the tick asks every second, and a machine without fans has nothing new
    // to say about them.
    if (hardwareAbsenceNoted_.exchange(true)) return;
    record("fan.hardware_absent", trigger, json::object(), "hardware_absent", "unavailable",
           "이 컴퓨터에는 SMC가 없어 제어하거나 되돌릴 팬이 없습니다.");
}

std::shared_ptr<void> CollisionArbitrator::announceHandBack() {
    std::shared_ptr<hardware::SMCControlling> held;
    {
        std::lock_guard lock(overrideLock_);
        held = smcOverride_;
    }
    hardware::SMCControlling* smc = held ? held.get() : &collaborators_.hardwareSMC;
    smc->beginUrgentFanRequest();
    // The handle keeps a replacement backend alive until it has been told the request ended.
    return std::shared_ptr<void>(
        smc, [held](void* backend) { static_cast<hardware::SMCControlling*>(backend)->endUrgentFanRequest(); });
}

bool CollisionArbitrator::fansAreAutomatic() {
    std::shared_ptr<hardware::SMCControlling> held;
    {
        std::lock_guard lock(overrideLock_);
        held = smcOverride_;
    }
    hardware::SMCControlling& smc = held ? *held : collaborators_.hardwareSMC;
    const auto count = smc.readFanCount();
    if (!count && smc.hardwareAbsent()) return true;  // no fans, none taken from the system
    if (!count || *count < 0 || *count > 2) return false;
    for (int i = 0; i < *count; ++i) {
        const auto manual = smc.readFanManual(i);
        if (!manual || *manual) return false;
    }
    return true;
}

bool CollisionArbitrator::machineHasNoFans() {
    std::shared_ptr<hardware::SMCControlling> held;
    {
        std::lock_guard lock(overrideLock_);
        held = smcOverride_;
    }
    hardware::SMCControlling& smc = held ? *held : collaborators_.hardwareSMC;
    if (const auto count = smc.readFanCount()) return *count == 0;
    // An SMC that does not answer may still have fans; only one that is not there has none.
    return smc.hardwareAbsent();
}

std::optional<int> CollisionArbitrator::validatedFanCountForControl() {
    return queue_->sync([&] { return backend().readFanCount(); });
}

void CollisionArbitrator::suspend(const std::string& reason) {
    queue_->sync([&] {
        suspendedReason_ = reason;
        record("runtime.collision_arbitrator", reason, json::object(), "suspend_writes", "active",
               "충돌 중재기가 하드웨어 쓰기를 일시 중단했습니다.");
    });
}

void CollisionArbitrator::resume(const std::string& reason) {
    queue_->sync([&] {
        suspendedReason_.reset();
        record("runtime.collision_arbitrator", reason, json::object(), "resume_writes", "success",
               "충돌 중재기가 하드웨어 쓰기를 재개했습니다.");
    });
}

std::optional<std::string> CollisionArbitrator::suspendedReason() {
    return queue_->sync([&] { return suspendedReason_; });
}

std::optional<CollisionArbitrator::FanRange> CollisionArbitrator::fanRangeForControl(int fanIndex) {
    {
        std::lock_guard lock(overrideLock_);
        if (smcOverride_) return std::nullopt;
    }
    return hardwareFanRange(fanIndex);
}

void CollisionArbitrator::setSMCForTesting(std::shared_ptr<hardware::SMCControlling> smc) {
    queue_->sync([&] {
        {
            std::lock_guard lock(overrideLock_);
            smcOverride_ = std::move(smc);
        }
        cpuSensorVerificationOverride_ = true;
        requests_.clear();
        suspendedReason_.reset();
    });
}

void CollisionArbitrator::setCPUSensorVerificationForTesting(std::optional<bool> verified) {
    queue_->sync([&] { cpuSensorVerificationOverride_ = verified; });
}

void CollisionArbitrator::resetSMCForTesting() {
    queue_->sync([&] {
        {
            std::lock_guard lock(overrideLock_);
            smcOverride_.reset();
        }
        cpuSensorVerificationOverride_.reset();
        requests_.clear();
        suspendedReason_.reset();
    });
}

bool CollisionArbitrator::commitBlocked(const FeatureRequest& request, const std::string& action,
                                        const std::string& summary, const json& stepKeys, FanRefusal why,
                                        FanRefusal* refusal) {
    record(request.featureId, request.trigger, mergedSnapshot(request.inputSnapshot, stepKeys), action, "blocked",
           summary);
    if (refusal) *refusal = why;
    return false;
}

std::optional<json> CollisionArbitrator::outOfRangeTarget(const FeatureRequest& request) const {
    for (const auto& target : request.fanTargets) {
        if (!target.manual || !target.rpm) continue;
        const std::int64_t rpm = *target.rpm;
        const auto range = hardwareFanRange(static_cast<int>(target.index));
        // A speed the SMC interface cannot even carry is refused whether or not a range is known.
        const bool unrepresentable = rpm < 0 || rpm > std::numeric_limits<int>::max();
        const bool outside = range && (rpm < range->minimum || rpm > range->maximum);
        if (!unrepresentable && !outside) continue;
        return json{{"fan_index", target.index},
                    {"requested_rpm", rpm},
                    {"fan_min_rpm", range ? json(range->minimum) : json(nullptr)},
                    {"fan_max_rpm", range ? json(range->maximum) : json(nullptr)}};
    }
    return std::nullopt;
}

bool CollisionArbitrator::commit(const FeatureRequest& request, FanRefusal* refusal) {
    if (request.clientIdentity && !ClientSecurityVerifier::isTrusted(*request.clientIdentity)) {
        return commitBlocked(request, "client_rejected",
                             "클라이언트 코드 서명 검증 실패로 하드웨어 쓰기를 차단했습니다.",
                             json{{"security", "failed"}}, FanRefusal::clientRejected, refusal);
    }
    if (suspendedReason_) {
        return commitBlocked(request, "fan_write_rejected", "충돌 중재기가 팬 제어 쓰기를 차단했습니다.",
                             json{{"suspended_reason", *suspendedReason_}}, FanRefusal::suspended, refusal);
    }

    bool usingHardware = false;
    {
        std::lock_guard lock(overrideLock_);
        usingHardware = !smcOverride_;
    }
    hardware::SMCControlling& smc = backend();

    const auto count = smc.readFanCount();
    std::set<std::int64_t> seen;
    bool rangeOK = count && *count >= 0 && *count <= 2;
    for (const auto& target : request.fanTargets) {
        if (!rangeOK) break;
        if (!seen.insert(target.index).second || target.index < 0 || target.index >= *count) rangeOK = false;
    }
    if (!rangeOK) {
        return commitBlocked(request, "fan_write_rejected", "보고된 팬 범위를 벗어난 제어 요청을 차단했습니다.",
                             json{{"fan_count", count ? json(*count) : json(nullptr)},
                                  {"requested_fan_indices", indicesOf(request.fanTargets)}},
                             FanRefusal::fanNotPresent, refusal);
    }

    const bool verified = cpuSensorVerificationOverride_
                              ? *cpuSensorVerificationOverride_
                              : collaborators_.sensors.cpuSnapshot(collaborators_.clock->uptime()).isVerified;
    const bool anyManual =
        std::any_of(request.fanTargets.begin(), request.fanTargets.end(), [](const auto& t) { return t.manual; });
    if (anyManual && !verified) {
        return commitBlocked(
            request, "fan_write_rejected", "검증된 CPU 온도 센서가 없어 수동 팬 제어를 차단했습니다.",
            json{{"cpu_sensor_verified", false}, {"requested_fan_indices", indicesOf(request.fanTargets)}},
            FanRefusal::cpuSensorUnverified, refusal);
    }

    // A speed outside what the fan is rated for never reaches the hardware. A test backend
    // is not asked: the self-test wants to see such an attempt arrive in its sandbox.
    if (usingHardware) {
        if (auto bad = outOfRangeTarget(request)) {
            return commitBlocked(request, "fan_write_rejected",
                                 "팬의 허용 속도 범위를 벗어난 목표 속도를 차단했습니다.", *bad,
                                 FanRefusal::speedOutOfRange, refusal);
        }
    }

    // A fan the machine refused stays with it, not driven, while the machine still says no for
    // the same reason; once it changes (the device came again, the user asked for something
    // else) it is tried. Handing a fan back always goes through.
    std::vector<FanTarget> writable;
    std::vector<std::string> reasons;
    for (const auto& target : request.fanTargets) {
        const auto found = target.manual ? refusedFans_.find(target.index) : refusedFans_.end();
        if (found != refusedFans_.end()) {
            if (smc.fanWriteRefusal(static_cast<int>(target.index)) == std::optional<std::string>(found->second)) {
                reasons.push_back("fan " + std::to_string(target.index + 1) + ": " + found->second);
                continue;
            }
            refusedFans_.erase(found);
        }
        writable.push_back(target);
    }
    if (writable.empty() && !reasons.empty()) {
        if (refusal) *refusal = FanRefusal::machineRefused;
        return false;  // said when it was refused; nothing has changed since
    }

    json records = json::array();
    bool success = reasons.empty();
    bool news = false;  // a write that failed now, refused or not
    for (const auto& target : writable) {
        json record = writeTarget(smc, request, target);
        const bool written = record["mode_verified"] == true && record["rpm_verified"] != false;
        if (!written) {
            success = false;
            news = true;
            const int index = static_cast<int>(target.index);
            if (const auto why = smc.fanWriteRefusal(index); why && target.manual) {
                // Not driven, so not held: the fan goes back to the machine and stays there.
                record["refused"] = *why;
                record["handed_back"] = smc.setFanMode(index, false);
                refusedFans_[target.index] = *why;
                reasons.push_back("fan " + std::to_string(index + 1) + ": " + *why);
            }
        }
        records.push_back(std::move(record));
    }
    std::string summary = request.summary;
    std::string state = success ? "success" : "partial";
    if (!reasons.empty()) {
        state = "refused";
        summary.clear();
        for (const auto& reason : reasons) summary += (summary.empty() ? "" : "; ") + reason;
    }
    // The other fans driven beside one the machine keeps: the refusal was said when it came,
    // and is not said again every tick while it stands.
    const bool saidAlready = state == "refused" && !news && saidRefusals_[request.featureId] == summary;
    if (state == "refused") {
        saidRefusals_[request.featureId] = summary;
    } else {
        saidRefusals_.erase(request.featureId);
    }
    if (!saidAlready) {
        record(request.featureId, request.trigger, mergedSnapshot(request.inputSnapshot, json{{"targets", records}}),
               "apply_fan_targets", state, summary);
    }
    if (!success && refusal) *refusal = reasons.empty() ? FanRefusal::hardwareIncomplete : FanRefusal::machineRefused;
    return success;
}

void CollisionArbitrator::forgetFanRefusals() {
    queue_->sync([&] {
        refusedFans_.clear();
        saidRefusals_.clear();
    });
}

json CollisionArbitrator::writeTarget(hardware::SMCControlling& smc, const FeatureRequest& request,
                                      const FanTarget& target) const {
    const int index = static_cast<int>(target.index);
    json record = json::object();
    record["fan_index"] = target.index;
    record["manual"] = target.manual;
    record["rpm"] = target.rpm ? json(*target.rpm) : json(nullptr);
    const bool modeOK = smc.setFanMode(index, target.manual);
    record["mode_ok"] = modeOK;
    record["mode_readback"] = nullptr;
    record["mode_verified"] = false;
    record["rpm_ok"] = nullptr;
    record["rpm_readback"] = nullptr;
    record["rpm_verified"] = nullptr;
    record["rank"] = rawValue(request.rank);
    record["domain"] = rawValue(request.domain);
    if (!modeOK) return record;
    const auto readBack = smc.readFanManual(index);
    if (!readBack) return record;
    record["mode_readback"] = *readBack;
    if (*readBack != target.manual) return record;
    record["mode_verified"] = true;
    if (!target.manual || !target.rpm) return record;
    // Out-of-int speeds only get here on a test backend; they cannot be carried, so fail them.
    const bool representable =
        *target.rpm >= std::numeric_limits<int>::min() && *target.rpm <= std::numeric_limits<int>::max();
    const bool rpmOK = representable && smc.setFanRPM(index, static_cast<int>(*target.rpm));
    record["rpm_ok"] = rpmOK;
    record["rpm_verified"] = false;
    if (!rpmOK) return record;
    const auto rpmBack = smc.readFanTargetRPM(index);
    if (!rpmBack) return record;
    record["rpm_readback"] = *rpmBack;
    // A driver that rounds (a pwm fan's levels) took the write: what it reads back is the
    // fan's target now, and what is shown.
    record["rpm_verified"] =
        smc.takesRoundedFanTargets() || std::llabs(static_cast<long long>(*rpmBack) - *target.rpm) < kRPMTolerance;
    return record;
}

}  // namespace quillmar::policy
