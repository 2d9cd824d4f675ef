// Whether the daemon may control the hardware at all: the CPU sensor snapshot, the safe-fan
// and clamshell capability rules, and battery control on hardware without it.
#include <chrono>
#include <memory>

#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/selftest/SmokeChecks.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"

namespace quillmar::selftest {
namespace {

using checks::text;
using hardware::BackendHardwareProfile;
using hardware::ChargeLimiter;
using hardware::CPUSensorSnapshot;
using hardware::SMCHelper;
using platform::Clock;

// 1,800,000,000 s after the epoch: a fixed "now" so the freshness rows do not depend on the
// machine's clock.
const Clock::WallTime kFixedNow{std::chrono::seconds(1'800'000'000)};

// Stands in for the smc tool: prints the given lines, and the clock moves on by the time the
// tool took, as a slow batch of reads would.
class ScriptedSMCTool final : public platform::ProcessRunner {
public:
    ScriptedSMCTool(platform::ManualClock& clock, std::string output, Clock::Duration duration)
        : clock_(clock), output_(std::move(output)), duration_(duration) {}

    platform::ProcessResult run(const platform::ProcessRequest&) override {
        clock_.advance(duration_);
        platform::ProcessResult result;
        result.launched = true;
        result.exitStatus = 0;
        result.standardOutput = output_;
        return result;
    }

private:
    platform::ManualClock& clock_;
    std::string output_;
    Clock::Duration duration_;
};

class NoSysctl final : public platform::Sysctl {
public:
    std::optional<std::string> stringValue(std::string_view) override { return std::nullopt; }
    std::optional<platform::XswUsage> swapUsage() override { return std::nullopt; }
};

// The daemon's own sensor helper, refreshed once from a scripted tool run that started at
// `queryStart` and took `duration`; returns the snapshot as seen `evaluateAfter` the start.
CPUSensorSnapshot snapshotFromBatch(const std::string& toolOutput, Clock::Duration duration,
                                    Clock::Duration evaluateAfter) {
    platform::ManualClock clock(kFixedNow);
    ScriptedSMCTool tool(clock, toolOutput, duration);
    NoSysctl sysctl;
    // A private helper whose tool is the script above, so nothing is started.
    SMCHelper::Options options;
    options.clock = &clock;
    static const platform::ConsoleLog silent([](const std::string&) {});
    options.console = &silent;
    SMCHelper helper(tool, sysctl, options);
    const auto queryStart = clock.uptime();
    if (!toolOutput.empty()) helper.refreshAll();
    return helper.readCPUSensorSnapshot(queryStart + evaluateAfter);
}

std::string toolLine(const std::string& key, double value) {
    return "  " + key + "  [flt ]  " + std::to_string(value) + " (bytes 00 00 00 00)\n";
}

}  // namespace

VirtualSMCSandboxResult VirtualSMCSandboxHarness::safeFanCapabilityMatrix() {
    struct Row {
        int fanCount;
        bool cpuVerified;
        bool hasBattery;
        const char* model;
        std::optional<std::string> machineName;
        bool expected;
    };
    const Row rows[] = {
        {2, true, true, "MacBookPro18,3", "MacBook Pro", true},    // portable, two fans
        {1, true, true, "MacBookAir10,1", "MacBook Air", true},    // portable, one fan
        {0, true, true, "MacBookAir10,1", "MacBook Air", false},   // no fan to control
        {3, true, true, "MacBookPro18,3", "MacBook Pro", false},   // more fans than verified
        {2, false, true, "MacBookPro18,3", "MacBook Pro", false},  // CPU sensor not verified
        {1, true, false, "Mac14,3", "Mac mini", true},
        {1, true, false, "Macmini9,1", std::nullopt, true},  // family from the model alone
        {1, true, false, "Mac13,1", "Mac Studio", true},
        {1, false, false, "Mac13,1", "Mac Studio", false},
        {1, true, false, "iMac21,1", "iMac", false},       // not a verified desktop family
        {2, true, false, "MacPro7,1", "Mac Pro", false},   // unknown desktop
        {2, true, false, "Mac14,3", std::nullopt, false},  // desktop without a known family
    };
    bool passed = true;
    for (const auto& row : rows) {
        passed =
            passed && BackendHardwareProfile::safeFanControlForMachine(row.fanCount, row.cpuVerified, row.hasBattery,
                                                                       row.model, row.machineName) == row.expected;
    }
    // An Intel machine ("x86_64", not "arm64") never counts as Apple Silicon, whatever it is called.
    const std::string architecture = "x86_64";
    const bool intelCountsAsAppleSilicon =
        architecture == "arm64" || BackendHardwareProfile::isAppleSilicon("Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz");
    passed = passed && !intelCountsAsAppleSilicon;
    return {"VSMC-08HC",
            "Safe fan capability requires a verified Apple Silicon product family, one or two fans, and a verified CPU "
            "sensor",
            passed,
            "Portable and verified Mac mini/Studio allowlist matrix",
            {},
            {}};
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::clamshellCapabilityMatrix() {
    const bool passed = BackendHardwareProfile::isAppleSilicon("Apple M4") &&
                        !BackendHardwareProfile::isAppleSilicon("Apple A18 Pro") &&
                        !BackendHardwareProfile::isAppleSilicon(std::string()) &&
                        !BackendHardwareProfile::isAppleSilicon(std::nullopt);
    return {"VSMC-08CL", "Virtual Clamshell requires a verified M-series portable",
            passed,      "M-series portable allowlist rejects A-series and unknown processors",
            {},          {}};
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::unsupportedBatteryControlFailsClosedWithoutReadback() {
    auto& limiter = this->limiter();
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    limiter.setSMCForTesting(sandbox);
    limiter.setBatteryControlSupportedForTesting(false);
    limiter.resetCommandStateForTesting();

    const bool enabled =
        limiter.enableLimit({.limit = 80, .mode = hardware::ChargeLimitRequest::Mode::safetyDrain, .force = true});
    const auto enableResult = limiter.lastApplyState();
    const bool restore1 = limiter.disableLimit(true);
    const auto restore1Result = limiter.lastApplyState();
    const bool restore1Verified = limiter.vanillaReadbackIsVerified();
    sandbox->chargingReadbackAvailable = false;
    sandbox->adapterDischargeReadbackAvailable = false;
    const bool restore2 = limiter.disableLimit(true);
    const auto restore2Result = limiter.lastApplyState();
    const bool restore2Verified = limiter.vanillaReadbackIsVerified();

    const bool passed = !enabled && text(enableResult, "error_code") == "ERR_HARDWARE_UNSUPPORTED" && restore1 &&
                        text(restore1Result, "status") == "success" &&
                        text(restore1Result, "hardware_applicability") == "verified_vanilla" && restore1Verified &&
                        !restore2 && text(restore2Result, "status") == "error" &&
                        text(restore2Result, "error_code") == "ERR_UNSUPPORTED_HARDWARE_VANILLA_UNVERIFIED" &&
                        !restore2Verified && sandbox->writeLog.empty();
    VirtualSMCSandboxResult result{
        "VSMC-08BN",
        "Unsupported battery control cannot claim vanilla from absent readback",
        passed,
        "Neo-like hardware cannot start battery control or turn nil readback into a verified "
        "restore.",
        sandbox->writeLog,
        sandbox->unsafeEvents};
    limiter.setBatteryControlSupportedForTesting(std::nullopt);
    limiter.resetSMCForTesting();
    return result;
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::cpuSensorValidationMatrix() {
    using std::chrono::seconds;
    const auto fresh = snapshotFromBatch(toolLine("TPDX", 61), seconds(0), seconds(0));
    const auto none = snapshotFromBatch("", seconds(0), seconds(0));
    const auto gpuOnly = snapshotFromBatch(toolLine("TG0D", 58), seconds(0), seconds(0));
    const auto stale = snapshotFromBatch(toolLine("TCHP", 45), seconds(0), seconds(30));
    const bool passed = fresh.isVerified && fresh.temperature == 61.0 && fresh.sourceKey == "TPDX" &&
                        !none.isVerified && !gpuOnly.isVerified && !gpuOnly.temperature && !stale.isVerified &&
                        !stale.temperature && !stale.sourceKey;
    return {"VSMC-08TS", "CPU validation rejects missing, non-CPU-only, and stale readings",
            passed,      "CPU sensor source and freshness matrix",
            {},          {}};
}

bool VirtualSMCSandboxHarness::unverifiedCPUSensorRejectsManualFanWrite(VirtualSMCSandbox& sandbox) {
    auto& arbitrator = this->arbitrator();
    arbitrator.setCPUSensorVerificationForTesting(false);
    const bool applied =
        arbitrator.applyFanTargets("virtual_cpu_sensor_missing", "virtual_cpu_sensor_missing",
                                   "virtual CPU sensor missing", nlohmann::json::object(), {{0, true, 2400}});
    return !applied && checks::count(sandbox, "F0Md") == 0 && checks::count(sandbox, "F0Tg") == 0;
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::slowSensorBatchCannotRefreshCPUAge() {
    using std::chrono::seconds;
    // The batch started at the fixed time and its trailing reads finished 15 s later; it is
    // judged at the end of the batch.
    const auto snapshot = snapshotFromBatch(toolLine("TPMP", 60), seconds(15), seconds(15));
    const bool passed = !snapshot.isVerified && snapshot.sampledAt == platform::ManualClock(kFixedNow).uptime();
    return {"VSMC-08TB", "Slow trailing sensor reads cannot make an old CPU sample look fresh",
            passed,      "CPU batch timestamp uses query start",
            {},          {}};
}

}  // namespace quillmar::selftest
