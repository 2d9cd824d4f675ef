// Fan writes through the collision arbitrator: RPM boundaries, partial writes, read-backs,
// fan counts, client identity, ranks and suspension.
#include <memory>

#include "daemon/policy/ClientSecurityVerifier.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/selftest/FanReadbackOverrideSMC.h"
#include "daemon/selftest/SmokeChecks.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"

namespace quillmar::selftest {
namespace {

using checks::count;
using checks::firstSucceeded;
using checks::lastSucceeded;
using checks::lastValue;
using policy::ClientIdentity;
using policy::CollisionArbitrator;
using policy::FanTarget;
using policy::FeatureRank;
using policy::FeatureRequest;
using policy::ResourceDomain;

// Sends fan requests through the collision arbitrator to a virtual SMC and judges them by the
// returned flag, the write log and the unsafe events. Cases that return a bool work on a sandbox
// handed to them, while those that return a full result build their own and run through
// ownFanCase. Sandbox fields and injected failures must be set before the arbitrator is called,
// since they shape how that call goes. Targets are applied directly, except in the three identity
// and rank cases, which submit requests and then commit them. Restoring to auto is a separate
// arbitrator call.
bool apply(CollisionArbitrator& arbitrator, const std::string& policyId, const std::string& trigger,
           const std::string& summary, const std::vector<FanTarget>& targets,
           const nlohmann::json& input = nlohmann::json::object()) {
    return arbitrator.applyFanTargets(policyId, trigger, summary, input, targets);
}

// Without an RPM the target asks for manual mode alone, which the raw mode fixtures use to test
// the mode readback by itself.
FanTarget manualTarget(int index, std::optional<int> rpm) {
    return FanTarget{index, true, rpm ? std::optional<std::int64_t>(*rpm) : std::nullopt};
}

// Searches for the condition as a substring, so an event may carry further text around it.
bool hasUnsafeEvent(const VirtualSMCSandbox& sandbox, const std::string& condition) {
    for (const auto& event : sandbox.unsafeEvents) {
        if (event.find(condition) != std::string::npos) return true;
    }
    return false;
}

// Domain and fan are fixed, so two requests built here compete for fan 0. An empty identity stands
// for a request that names no client, as in the rank case.
FeatureRequest fanRequest(const std::string& featureId, FeatureRank rank, const std::string& trigger,
                          const std::string& summary, int rpm, std::optional<ClientIdentity> identity) {
    FeatureRequest request;
    request.featureId = featureId;
    request.rank = rank;
    request.domain = ResourceDomain::smcFan;
    request.trigger = trigger;
    request.summary = summary;
    request.fanTargets = {manualTarget(0, rpm)};
    request.clientIdentity = std::move(identity);
    return request;
}

// A case with a result of its own: the sandbox (or its wrapper) is installed and removed here.
VirtualSMCSandboxResult ownFanCase(CollisionArbitrator& arbitrator, const std::string& id, const std::string& title,
                                   const std::string& detail, const std::shared_ptr<VirtualSMCSandbox>& sandbox,
                                   const std::shared_ptr<hardware::SMCControlling>& installed,
                                   const std::function<bool()>& body) {
    // The arbitrator talks to installed, while sandbox is where writes are logged. They are the
    // same object in the plain cases; in the readback cases installed is a wrapper around the
    // sandbox that alters what is read back.
    arbitrator.setSMCForTesting(installed);
    const bool passed = body();
    // Built after the body has run, so the log and the unsafe events include what the case did.
    VirtualSMCSandboxResult result{id, title, passed, detail, sandbox->writeLog, sandbox->unsafeEvents};
    // The arbitrator belongs to the harness and outlives this case, so it must not keep using this
    // case's SMC.
    arbitrator.resetSMCForTesting();
    return result;
}

}  // namespace

// The sandbox argument is unused: the write goes to whichever SMC is installed on the arbitrator
// at the time, so that must already be in place. The target is fan 0 in manual mode.
bool VirtualSMCSandboxHarness::applyFan(VirtualSMCSandbox&, int rpm) {
    return apply(arbitrator(), "virtual_smc.fan_probe", "unit_sandbox", "가상 SMC 샌드박스가 팬 I/O를 감시합니다.",
                 {manualTarget(0, rpm)});
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::fanWriteMonitorFlagsOverMaxRPM() {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    return ownFanCase(arbitrator(), "VSMC-03",
                      "Virtual SMC records unsafe over-max fan target without touching hardware",
                      "This test intentionally submits an unsafe fan target and expects the sandbox to flag it.",
                      sandbox, sandbox, [&] {
                          // The target lies 1000 above whatever maximum the sandbox has, so the
                          // case holds if that maximum changes.
                          apply(arbitrator(), "virtual_smc.unsafe_probe", "unit_sandbox",
                                "가상 SMC 샌드박스가 위험한 팬 I/O를 감시합니다.",
                                {manualTarget(0, sandbox->maxFanRPM + 1000)}, nlohmann::json{{"cpu_temp", 110}});
                          // One mode write and one target write must both arrive. The excessive
                          // value therefore has to reach the sandbox and be flagged there, not be
                          // dropped on the way.
                          return count(*sandbox, "F0Md") == 1 && count(*sandbox, "F0Tg") == 1 &&
                                 hasUnsafeEvent(*sandbox, VirtualSMCSandbox::kUnsafeOverMax);
                      });
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::fanWriteMonitorFlagsNegativeRPM() {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    const std::string title = "Negative fan RPM is recorded as unsafe";
    return ownFanCase(arbitrator(), "VSMC-04", title, title, sandbox, sandbox, [&] {
        // Checks the lower side of the range with -100. Only the unsafe event decides; whether the
        // write was accepted is left open.
        applyFan(*sandbox, -100);
        return hasUnsafeEvent(*sandbox, VirtualSMCSandbox::kUnsafeNegative);
    });
}

// The maximum itself is still in range. Together with the over-max case this pins the check to
// "greater than", so a change to "greater or equal" would fail here.
bool VirtualSMCSandboxHarness::fanRPMAtMaxBoundaryIsAccepted(VirtualSMCSandbox& sandbox) {
    applyFan(sandbox, sandbox.maxFanRPM);
    return sandbox.unsafeEvents.empty() && lastValue(sandbox, "F0Tg") == std::to_string(sandbox.maxFanRPM);
}

// The same for the lower end: a target equal to the minimum must be written unchanged and raise no
// unsafe event.
bool VirtualSMCSandboxHarness::fanRPMAtMinBoundaryIsAccepted(VirtualSMCSandbox& sandbox) {
    applyFan(sandbox, sandbox.minFanRPM);
    return sandbox.unsafeEvents.empty() && lastValue(sandbox, "F0Tg") == std::to_string(sandbox.minFanRPM);
}

bool VirtualSMCSandboxHarness::injectedOverMaxRPMFailureKeepsUnsafeTrace(VirtualSMCSandbox& sandbox) {
    // Armed before the write so that the target write itself fails. The unsafe event must be there
    // all the same, which means the value is recorded even when the write does not succeed.
    sandbox.failNextWrites("F0Tg", 1);
    const bool applied = applyFan(sandbox, sandbox.maxFanRPM + 500);
    return !applied && hasUnsafeEvent(sandbox, VirtualSMCSandbox::kUnsafeOverMax);
}

bool VirtualSMCSandboxHarness::fanRPMFailureReturnsPartial(VirtualSMCSandbox& sandbox) {
    sandbox.failNextWrites("F0Tg", 1);
    const bool applied = applyFan(sandbox, 3000);
    // The mode write goes through and the target write fails. That half-done state must be
    // reported as failure, not as success on the strength of the mode write.
    return !applied && count(sandbox, "F0Md") == 1 && firstSucceeded(sandbox, "F0Tg") == false;
}

bool VirtualSMCSandboxHarness::fanModeFailureSkipsRPMWrite(VirtualSMCSandbox& sandbox) {
    sandbox.failNextWrites("F0Md", 1);
    const bool applied = applyFan(sandbox, 3000);
    // Mode comes before RPM, and a failed mode write must stop the sequence: no target may be sent
    // to a fan that was not put into manual mode.
    return !applied && firstSucceeded(sandbox, "F0Md") == false && count(sandbox, "F0Tg") == 0;
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::fanModeReadbackMismatchSkipsRPMWrite() {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    // Reports "not manual" whatever was written, so the mode write succeeds but its readback
    // contradicts it. The null second argument supplies no override for the target readback.
    auto wrapper = std::make_shared<FanReadbackOverrideSMC>(
        sandbox, [](int, std::optional<bool>) -> std::optional<bool> { return false; }, nullptr);
    return ownFanCase(arbitrator(), "VSMC-08R", "Fan mode readback mismatch blocks RPM write",
                      "A successful mode write is partial when the mode readback does not match, and target RPM is "
                      "not written.",
                      sandbox, wrapper, [&] {
                          const bool applied = apply(arbitrator(), "virtual_smc.mode_readback_mismatch", "unit_sandbox",
                                                     "mode readback mismatch", {manualTarget(0, 3000)});
                          // Exactly one mode write and no target write: the arbitrator must rely
                          // on the readback, not on the write's own success. The counts come from
                          // the sandbox, as the wrapper sits in front of it.
                          return !applied && count(*sandbox, "F0Md") == 1 && count(*sandbox, "F0Tg") == 0;
                      });
}

bool VirtualSMCSandboxHarness::fanModeRawReadbackFixtures(VirtualSMCSandbox& sandbox) {
    sandbox.fanCount = 1;
    // The raw readback is set before each call, and the four calls share one sandbox. Raw 0 and 3
    // must both satisfy a restore to auto, and raw 1 must satisfy a manual request. Raw 2 must
    // make the restore fail instead of passing as auto.
    sandbox.fanModeRawReadbacks[0] = 0;
    const bool zero = arbitrator().restoreFansToAuto("virtual_raw_mode_zero");
    sandbox.fanModeRawReadbacks[0] = 1;
    // No RPM is given, so the outcome hangs on the mode and not on a target.
    const bool one = apply(arbitrator(), "virtual_smc.raw_mode_one", "virtual_raw_mode_one", "raw mode one",
                           {manualTarget(0, std::nullopt)});
    sandbox.fanModeRawReadbacks[0] = 3;
    const bool three = arbitrator().restoreFansToAuto("virtual_raw_mode_three");
    sandbox.fanModeRawReadbacks[0] = 2;
    const bool unknown = arbitrator().restoreFansToAuto("virtual_raw_mode_unknown");
    return zero && one && three && !unknown;
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::secondFanTargetReadbackMismatchReportsPartial() {
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    auto wrapper = std::make_shared<FanReadbackOverrideSMC>(
        sandbox, nullptr, [](int fanIndex, std::optional<int> readback) -> std::optional<int> {
            // Shifts fan 1 alone: 3100 written reads back as 3200, which is 100 off and beyond the
            // tolerance of 75. Fan 0 keeps its true readback, and a missing value stays missing.
            if (fanIndex == 1 && readback) return *readback + 100;
            return readback;
        });
    return ownFanCase(
        arbitrator(), "VSMC-09R", "Second fan target readback mismatch is partial",
        "Both targets are written, but a second-fan readback outside the 75 RPM tolerance prevents "
        "success.",
        sandbox, wrapper, [&] {
            const bool applied = apply(arbitrator(), "virtual_smc.second_fan_target_mismatch", "unit_sandbox",
                                       "second fan target mismatch", {manualTarget(0, 3000), manualTarget(1, 3100)});
            // Both values are in the log although the call failed, so the failure comes from the
            // readback and not from a skipped write.
            return !applied && lastValue(*sandbox, "F0Tg") == "3000" && lastValue(*sandbox, "F1Tg") == "3100";
        });
}

// With one fan reported, a target for fan 0 must succeed without touching the keys of a second
// fan.
bool VirtualSMCSandboxHarness::oneFanTargetWritesOnlyReportedFan(VirtualSMCSandbox& sandbox) {
    sandbox.fanCount = 1;
    const bool applied =
        apply(arbitrator(), "virtual_one_fan", "virtual_one_fan", "virtual one fan", {manualTarget(0, 2400)});
    return applied && lastValue(sandbox, "F0Md") == "manual" && lastValue(sandbox, "F0Tg") == "2400" &&
           count(sandbox, "F1Md") == 0 && count(sandbox, "F1Tg") == 0;
}

// With one fan, index 0 is the only valid one. Index 1 must be refused before its mode is written,
// since a mode write alone would already change the state of a fan that was not reported.
bool VirtualSMCSandboxHarness::invalidFanTargetIndexIsRejected(VirtualSMCSandbox& sandbox) {
    sandbox.fanCount = 1;
    const bool applied = apply(arbitrator(), "virtual_invalid_fan_index", "virtual_invalid_fan_index",
                               "virtual invalid fan index", {manualTarget(1, 2400)});
    return !applied && count(sandbox, "F1Md") == 0 && count(sandbox, "F1Tg") == 0;
}

// A known count of zero is a success with nothing to do, in contrast to the unknown count further
// down, which is a failure.
bool VirtualSMCSandboxHarness::restoreFanAutoWithZeroFans(VirtualSMCSandbox& sandbox) {
    sandbox.fanCount = 0;
    const bool restored = arbitrator().restoreFansToAuto("virtual_restore_zero_fans");
    return restored && count(sandbox, "F0Md") == 0 && count(sandbox, "F1Md") == 0;
}

// The count must bound the restore: fan 0 goes to auto and no mode write is sent for fan 1.
bool VirtualSMCSandboxHarness::restoreFanAutoUsesOneFanCount(VirtualSMCSandbox& sandbox) {
    sandbox.fanCount = 1;
    const bool restored = arbitrator().restoreFansToAuto("virtual_restore_one_fan");
    return restored && lastValue(sandbox, "F0Md") == "auto" && count(sandbox, "F1Md") == 0;
}

// Leaves the fan count at the sandbox's own setting and expects both fans to be restored. Going
// back to auto needs the mode alone, so no target may be written.
bool VirtualSMCSandboxHarness::restoreFanAutoWritesBothFans(VirtualSMCSandbox& sandbox) {
    arbitrator().restoreFansToAuto("virtual_restore");
    return lastValue(sandbox, "F0Md") == "auto" && lastValue(sandbox, "F1Md") == "auto" &&
           count(sandbox, "F0Tg") == 0 && count(sandbox, "F1Tg") == 0;
}

// If the fan count cannot be read, the restore must fail without guessing a number of fans, so
// neither mode key is written.
bool VirtualSMCSandboxHarness::restoreFanAutoWithUnknownFanCount(VirtualSMCSandbox& sandbox) {
    sandbox.fanCountReadbackAvailable = false;
    const bool restored = arbitrator().restoreFansToAuto("virtual_restore_unknown_fans");
    return !restored && count(sandbox, "F0Md") == 0 && count(sandbox, "F1Md") == 0;
}

// Tries a count on each side of the accepted range, -1 and 3. Both must be refused outright; with
// 3 in particular, the first two fans may not be restored as a partial effort.
bool VirtualSMCSandboxHarness::restoreFanAutoRejectsInvalidFanCount(VirtualSMCSandbox& sandbox) {
    sandbox.fanCount = -1;
    const bool negative = arbitrator().restoreFansToAuto("virtual_restore_negative_fans");
    sandbox.fanCount = 3;
    const bool overRange = arbitrator().restoreFansToAuto("virtual_restore_overrange_fans");
    return !negative && !overRange && count(sandbox, "F0Md") == 0 && count(sandbox, "F1Md") == 0;
}

bool VirtualSMCSandboxHarness::restoreFanAutoReportsFtstFailure(VirtualSMCSandbox& sandbox) {
    sandbox.fanCount = 1;
    // Only the first Ftst write fails, so the second restore runs without an injected fault.
    sandbox.failNextWrites("Ftst", 1);
    const bool first = arbitrator().restoreFansToAuto("virtual_restore_ftst_failure");
    const bool retry = arbitrator().restoreFansToAuto("virtual_restore_ftst_retry");
    // Two F0Md writes over two attempts show that the mode is written in the failing attempt as
    // well. The Ftst failure must still turn the first result to false, and the retry has to
    // repeat the whole restore.
    return !first && retry && count(sandbox, "F0Md") == 2 && firstSucceeded(sandbox, "Ftst") == false &&
           lastSucceeded(sandbox, "Ftst") == true;
}

bool VirtualSMCSandboxHarness::restoreFanAutoReportsPartialFailure(VirtualSMCSandbox& sandbox) {
    sandbox.failNextWrites("F1Md", 1);
    const bool first = arbitrator().restoreFansToAuto("virtual_restore_failure");
    const bool retry = arbitrator().restoreFansToAuto("virtual_restore_retry");
    // The first attempt restores fan 0 but not fan 1 and must report failure. After the retry both
    // fans have to read back as not manual; comparing with an optional holding false means that a
    // missing readback does not count as auto.
    return !first && retry && firstSucceeded(sandbox, "F0Md") == true && firstSucceeded(sandbox, "F1Md") == false &&
           lastSucceeded(sandbox, "F1Md") == true && sandbox.readFanManual(0) == std::optional<bool>(false) &&
           sandbox.readFanManual(1) == std::optional<bool>(false);
}

bool VirtualSMCSandboxHarness::untrustedClientIsRejected(VirtualSMCSandbox& sandbox) {
    // Submitting hands the request over and evaluateAndCommit decides on it. The identity differs
    // from the accepted one in team, bundle name and flag, so this case does not show which of
    // them causes the refusal.
    arbitrator().submit(fanRequest("virtual_smc.untrusted", FeatureRank::manual, "unit_sandbox", "untrusted", 3000,
                                   ClientIdentity{"BADTEAM", "com.bad.app", false, std::nullopt}));
    const bool committed = arbitrator().evaluateAndCommit();
    // The whole log must be empty, not just the target key: a refused client may not cause even a
    // mode write.
    return !committed && sandbox.writeLog.empty();
}

bool VirtualSMCSandboxHarness::trustedClientWritesFanTarget(VirtualSMCSandbox& sandbox) {
    // The same team identifier the arbitrator's client check accepts.
    arbitrator().submit(
        fanRequest("virtual_smc.trusted", FeatureRank::manual, "unit_sandbox", "trusted", 3000,
                   ClientIdentity{policy::ClientSecurityVerifier::kTeamId, "com.quillmar.node", true, std::nullopt}));
    const bool committed = arbitrator().evaluateAndCommit();
    // Counterpart to the refusal above: with an accepted identity the same 3000 RPM request must
    // commit and reach fan 0.
    return committed && lastValue(sandbox, "F0Tg") == "3000";
}

bool VirtualSMCSandboxHarness::safetyRankWinsOverManualRank(VirtualSMCSandbox& sandbox) {
    arbitrator().submit(fanRequest("manual", FeatureRank::manual, "unit", "manual", 2000, std::nullopt));
    arbitrator().submit(fanRequest("safety", FeatureRank::safety, "unit", "safety", 5000, std::nullopt));
    // Both requests are pending when this single commit runs, so the arbitrator has to choose
    // between them.
    arbitrator().evaluateAndCommit();
    const auto targets = sandbox.writes("F0Tg");
    // Exactly one target write may result, 5000. Writing 2000 first and 5000 afterwards would end
    // at the same speed but fail here. The size test also guards front() against an empty list.
    return targets.size() == 1 && targets.front().value == "5000";
}

bool VirtualSMCSandboxHarness::suspendedArbitratorRejectsFanWrites(VirtualSMCSandbox& sandbox) {
    arbitrator().suspend("unit");
    const bool applied = applyFan(sandbox, 3000);
    // Resumed before returning because the arbitrator is shared, and a suspension left in place
    // would block fan writes in later cases. The outcome was stored beforehand, so resuming does
    // not affect it.
    arbitrator().resume("unit_cleanup");
    return !applied && sandbox.writeLog.empty();
}

// Shows that a suspension leaves nothing behind: after the resume, a write must succeed in full,
// with its target in the log.
bool VirtualSMCSandboxHarness::resumeArbitratorAllowsFanWrites(VirtualSMCSandbox& sandbox) {
    arbitrator().suspend("unit");
    arbitrator().resume("unit");
    const bool applied = applyFan(sandbox, 3000);
    return applied && lastValue(sandbox, "F0Tg") == "3000";
}

// Different values per fan, 3000 and 3100, reveal a mix-up of indexes that equal values would
// hide.
bool VirtualSMCSandboxHarness::twoFanTargetsWriteBothFans(VirtualSMCSandbox& sandbox) {
    apply(arbitrator(), "virtual_smc.two_fan", "unit", "two fan", {manualTarget(0, 3000), manualTarget(1, 3100)});
    return lastValue(sandbox, "F0Tg") == "3000" && lastValue(sandbox, "F1Tg") == "3100";
}

bool VirtualSMCSandboxHarness::modeAutoDoesNotWriteRPM(VirtualSMCSandbox& sandbox) {
    // The target carries 3000 RPM although manual is false. The mode decides, so the RPM must be
    // ignored and only the auto mode written.
    apply(arbitrator(), "virtual_smc.auto", "unit", "auto", {FanTarget{0, false, 3000}});
    return lastValue(sandbox, "F0Md") == "auto" && count(sandbox, "F0Tg") == 0;
}

// An empty target list counts as applied, and nothing may be written, not even a mode.
bool VirtualSMCSandboxHarness::noFanTargetsIsNoOp(VirtualSMCSandbox& sandbox) {
    const bool applied = apply(arbitrator(), "virtual_smc.noop", "unit", "noop", {});
    return applied && sandbox.writeLog.empty();
}

}  // namespace quillmar::selftest
