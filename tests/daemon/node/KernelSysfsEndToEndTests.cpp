// The real quillmar-node program and the installed tools on a machine whose fans and battery
// are the kernel's: a fake sysfs tree below the private host root and no simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/smc/SMCKeyClient.h"
#include "platform/smc/SysfsSMCService.h"
#include "tests/daemon/node/NodeEndToEndSupport.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::node {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::FakeSysfs;

class KernelSysfsNode : public testing::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        sysfs_.addApplesmc(2);
        battery_ = sysfs_.addBattery("BAT0", 80, 70);
    }

    fs::path record() const { return root() / "Library/Application Support/Quillmar/sysfs-vanilla.json"; }

    // As the app does: its settings are offered once the daemon's profile, built from a read of
    // the machine, says `capability`; then it holds a lease with a heartbeat.
    ::testing::AssertionResult connectAsApp(const char* capability) const {
        const auto says = [&] { return request({{"cmd", "get_hardware_profile"}}).value(capability, false); };
        if (!testing::eventually(says))
            return ::testing::AssertionFailure() << request({{"cmd", "get_hardware_profile"}}).dump();
        const auto heartbeat = request({{"cmd", "app_heartbeat"}});
        if (heartbeat.value("status", "") != "ok") return ::testing::AssertionFailure() << heartbeat.dump();
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult applyCurve() const {
        const auto curve = request(testing::manualFanCurve("Kernel curve"));
        if (curve.value("status", "") != "ok") return ::testing::AssertionFailure() << curve.dump();
        return ::testing::AssertionSuccess();
    }

    void stopNode() {
        node_->signal(SIGTERM);
        EXPECT_EQ(node_->waitForExit(30s), 0);
    }

    ::testing::AssertionResult killNode() {
        node_->signal(SIGKILL);
        const auto status = node_->waitForExit(10s);
        if (status != 128 + SIGKILL) return ::testing::AssertionFailure() << "ended with " << status.value_or(-1);
        return ::testing::AssertionSuccess();
    }

    // The charge limit at `percent`, nothing else of the battery's care on.
    nlohmann::json limitAt(int percent) const {
        return request({{"cmd", "set_battery_config"},
                        {"enabled", true},
                        {"limit", percent},
                        {"charge_protector", false},
                        {"safety_drain", false},
                        {"safety_drain_target_mode", "charge_limit"},
                        {"heat_prot", false},
                        {"max_temp", 35.0}});
    }

    std::string thresholds() const {
        return sysfs_.value(battery_, "charge_control_end_threshold") + "/" +
               sysfs_.value(battery_, "charge_control_start_threshold");
    }

    // Every attribute as the daemon found it, and no record left to hand back.
    bool asFound() const { return fansManual("0") && thresholds() == "80/70" && !fs::exists(record()); }

    // Whether the event log holds an applied fan target whose write the kernel refused, said
    // as refused with the kernel's reason, the fan handed back to the machine.
    bool fanTargetRefused(int fan) const {
        const auto events = request({{"cmd", "get_evidence_events"}, {"limit", 200}});
        for (const auto& event : events.value("events", nlohmann::json::array())) {
            if (event.value("action", "") != "apply_fan_targets" || event.value("result_state", "") != "refused") {
                continue;
            }
            const auto payload = nlohmann::json::parse(event.value("payload", ""), nullptr, false);
            if (!payload.is_object()) continue;
            const auto snapshot = payload.value("input_snapshot", nlohmann::json::object());
            for (const auto& target : snapshot.value("targets", nlohmann::json::array())) {
                if (target.value("fan_index", -1) == fan && target.value("rpm_ok", nlohmann::json()) == false &&
                    !target.value("refused", "").empty() && target.value("handed_back", false) &&
                    event.value("summary", "").find("fan " + std::to_string(fan + 1) + ": ") != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }

    bool fansManual(const std::string& mode) const { return fanManual(0, mode) && fanManual(1, mode); }
    bool fanManual(int fan, const std::string& mode) const {
        return sysfs_.value(FakeSysfs::kApplesmc, "fan" + std::to_string(fan + 1) + "_manual") == mode;
    }

    FakeSysfs sysfs_{folder_.path() / "sys"};
    fs::path battery_;
};

TEST_F(KernelSysfsNode, NextStartPutsBackWhatTheEndedRunFoundAndStopLeavesItSo) {
    // A run that took the fans and the threshold and was killed before handing them back.
    {
        platform::SysfsSMCService killed(sysfs_, record());
        auto opened = killed.open();
        ASSERT_EQ(opened.status, platform::SMCService::OpenStatus::opened) << opened.error;
        platform::SMCKeyClient smc(*opened.connection);
        ASSERT_TRUE(smc.writeNumber("F0md", 1).ok());
        ASSERT_TRUE(smc.writeNumber("F1md", 1).ok());
        ASSERT_TRUE(smc.writeNumber("F1Tg", 4000).ok());
        ASSERT_TRUE(smc.writeNumber("BCLM", 55).ok());
    }
    ASSERT_TRUE(fansManual("1"));
    ASSERT_TRUE(fs::exists(record()));

    startNode();
    EXPECT_TRUE(fansManual("0"));
    EXPECT_EQ(sysfs_.value(battery_, "charge_control_end_threshold"), "80");
    EXPECT_EQ(sysfs_.value(battery_, "charge_control_start_threshold"), "70");
    EXPECT_FALSE(fs::exists(record()));

    stopNode();
    EXPECT_TRUE(fansManual("0"));
    EXPECT_EQ(sysfs_.value(battery_, "charge_control_end_threshold"), "80");
    EXPECT_FALSE(fs::exists(record()));
}

// The app's fan curve and charge limit reach the kernel's attributes through the real
// daemon; a fan whose target the kernel refuses is reported as refused and handed back to the
// machine, where it stays; and a lapsed lease, SIGKILL with the next start, and SIGTERM each put
// back every attribute as found.
TEST_F(KernelSysfsNode, CurveAndLimitReachTheAttributesAndEveryEndHandsThemBack) {
    ASSERT_EQ(testing::seatConsoleUser(root(), testing::plainSudoScript()), "");
    // Fan 2's target takes nothing: the kernel refuses every write to it.
    const auto refusing = sysfs_.root() / FakeSysfs::kApplesmc / "fan2_output";
    fs::remove(refusing);
    ASSERT_EQ(::mkfifo(refusing.c_str(), 0600), 0);
    startNode();

    const auto drive = [&] {
        // The fans may be controlled once the daemon has read them and verified a processor sensor.
        ASSERT_TRUE(connectAsApp("supports_smc_fan_control"));
        ASSERT_TRUE(applyCurve());
        const auto limit = limitAt(60);
        ASSERT_EQ(limit.value("target_charge_limit", 0), 60) << limit.dump();
        ASSERT_TRUE(testing::eventually([&] { return fanManual(0, "1") && thresholds() == "60/50"; }))
            << "fans " << sysfs_.value(FakeSysfs::kApplesmc, "fan1_manual") << ", thresholds " << thresholds();
    };
    drive();
    const auto rpm = platform::sysfsInteger(sysfs_.value(FakeSysfs::kApplesmc, "fan1_output"));
    EXPECT_TRUE(rpm && *rpm >= 1200 && *rpm <= 6000) << sysfs_.value(FakeSysfs::kApplesmc, "fan1_output");
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_TRUE(testing::eventually([&] { return fanTargetRefused(1); })) << "no refused write of fan 2 logged";
    EXPECT_FALSE(fanTargetRefused(0));
    EXPECT_TRUE(fanManual(1, "0")) << "the fan the kernel refused is the machine's again";

    // No heartbeat: once the lease lapses the next tick hands everything back.
    EXPECT_TRUE(testing::eventually([&] { return asFound(); }, 40s)) << thresholds();

    drive();
    ASSERT_TRUE(killNode());
    ASSERT_TRUE(fanManual(0, "1")) << "a killed daemon leaves the attributes as they were";
    startNode();
    EXPECT_TRUE(asFound()) << "the next start puts back what the killed run found";

    drive();
    stopNode();
    EXPECT_TRUE(asFound()) << thresholds();
}

// The drivers as the real daemon meets them through the mounted tree: thinkpad_acpi without
// fan_control=1 refuses control (EPERM), which reaches the fan decision as refused with the
// module option named and is not written again; with it, its levels are taken as the fan's
// target; a battery that vanishes while the limit is in force keeps the record of its
// thresholds; SIGTERM hands the duty cycle back as well as the mode.
class KernelDriversNode : public KernelSysfsNode {
protected:
    void SetUp() override { NodeTest::SetUp(); }

    void skip(const std::string& why) { GTEST_SKIP() << why; }

    // The tree mounted where the daemon reads it and a user at the console; false when the test
    // is to go no further (skipped or failed).
    bool serveAndSeat() {
        if (auto why = sysfs_.serve()) {
            skip("the fake sysfs tree cannot be mounted here: " + *why);
            return false;
        }
        EXPECT_EQ(testing::seatConsoleUser(root(), testing::plainSudoScript()), "");
        return !HasFailure();
    }

    bool serveAndStart() {
        if (!serveAndSeat()) return false;
        startNode();
        return !HasFailure();
    }

    // The newest fan decision of the curve, as the app reads it.
    nlohmann::json newestCurveDecision() const {
        const auto events = request({{"cmd", "get_evidence_events"}, {"limit", 200}});
        for (const auto& event : events.value("events", nlohmann::json::array())) {
            if (event.value("policy_id", "") == "fan.curve") return event;
        }
        return nlohmann::json::object();
    }

    // Waits until the daemon has read `attribute` of `folder` `times` more times: its passes
    // over the machine, counted where the kernel would see them, not guessed from the clock.
    bool passes(const fs::path& folder, const std::string& attribute, std::size_t times) const {
        const auto before = sysfs_.reads(folder, attribute);
        return testing::eventually([&] { return sysfs_.reads(folder, attribute) >= before + times; });
    }

    nlohmann::json lastChargeApply() const {
        return request({{"cmd", "get_power_policy_state"}}).value("last_charge_apply", nlohmann::json::object());
    }

    static std::string machineArchitecture() {
        utsname name{};
        if (::uname(&name) != 0) return "";
        const std::string machine = name.machine;
        return machine == "aarch64" ? "arm64" : machine;
    }

    std::size_t writesTo(const fs::path& folder) const {
        std::size_t count = 0;
        for (const auto& write : sysfs_.writes()) count += write.starts_with(folder.string()) ? 1 : 0;
        return count;
    }
};

TEST_F(KernelDriversNode, ThinkpadWithoutFanControlIsToldRefusedAndLeftWithTheMachine) {
    const auto hwmon = sysfs_.addThinkpadFan("hwmon3", false);
    if (!serveAndStart()) return;
    ASSERT_TRUE(connectAsApp("supports_smc_fan_control"));
    EXPECT_EQ(request({{"cmd", "get_hardware_profile"}}).value("architecture", ""), machineArchitecture());
    ASSERT_TRUE(applyCurve());

    ASSERT_TRUE(testing::eventually([&] { return newestCurveDecision().value("result_state", "") == "refused"; }))
        << newestCurveDecision().dump();
    EXPECT_NE(newestCurveDecision().value("summary", "").find("fan_control=1"), std::string::npos)
        << newestCurveDecision().dump();
    EXPECT_EQ(sysfs_.value(hwmon, "pwm1_enable"), "2");
    // Refused once: the passes after it write nothing more.
    const auto written = writesTo(hwmon);
    const auto decision = newestCurveDecision();
    ASSERT_TRUE(passes(hwmon, "fan1_input", 4));
    EXPECT_EQ(writesTo(hwmon), written);
    EXPECT_EQ(newestCurveDecision(), decision) << "no new decision while nothing changed";

    stopNode();
    EXPECT_EQ(sysfs_.value(hwmon, "pwm1_enable"), "2");
    EXPECT_EQ(sysfs_.value(hwmon, "pwm1"), "255");
}

TEST_F(KernelDriversNode, ThinkpadLevelsAreTheCurveAndStopHandsBackTheDutyCycle) {
    const auto hwmon = sysfs_.addThinkpadFan("hwmon3", true);
    battery_ = sysfs_.addBattery("BAT0", 80, 70);
    if (!serveAndStart()) return;
    ASSERT_TRUE(connectAsApp("supports_smc_fan_control"));
    ASSERT_TRUE(applyCurve());
    ASSERT_TRUE(testing::eventually([&] { return sysfs_.value(hwmon, "pwm1_enable") == "1"; }));
    ASSERT_TRUE(testing::eventually([&] { return newestCurveDecision().value("result_state", "") == "success"; }))
        << newestCurveDecision().dump();
    const auto level = platform::sysfsInteger(sysfs_.value(hwmon, "pwm1"));
    ASSERT_TRUE(level);
    const std::set<long long> levels{0, 36, 72, 109, 145, 182, 218, 255};
    EXPECT_TRUE(levels.contains(*level)) << "one of the eight levels: " << *level;

    const auto limit = limitAt(60);
    ASSERT_EQ(limit.value("target_charge_limit", 0), 60) << limit.dump();
    ASSERT_TRUE(testing::eventually([&] { return thresholds() == "60/50"; })) << thresholds();
    // The battery goes while the limit holds: what it had is still recorded.
    sysfs_.vanish(battery_);
    EXPECT_TRUE(fs::exists(record()));
    // The stop comes once the daemon has seen it go (its next read of the battery); within that
    // read's second a stop still tries the battery and says the hand-back was not verified.
    ASSERT_TRUE(testing::eventually([&] {
        return !request({{"cmd", "get_power_policy_state"}}).value("battery_present", true);
    }));

    stopNode();
    EXPECT_EQ(sysfs_.value(hwmon, "pwm1_enable"), "2");
    EXPECT_EQ(sysfs_.value(hwmon, "pwm1"), "255");
    EXPECT_TRUE(fs::exists(record())) << "the battery's own thresholds are kept while it is gone";

    // It comes back: the next start puts its thresholds back and only then drops the record.
    sysfs_.reappear(battery_);
    startNode();
    EXPECT_EQ(thresholds(), "80/70");
    EXPECT_FALSE(fs::exists(record()));
    stopNode();
}

// A desktop board (nct6775, no battery, no adapter) is not told by a model name: its fans are
// driven, and every end hands them back in the board's own automatic mode with the duty cycles
// it had.
TEST_F(KernelDriversNode, DesktopBoardIsDrivenAndEveryEndHandsItBackInItsOwnMode) {
    const auto hwmon = sysfs_.addDesktopBoard("hwmon2");
    if (!serveAndSeat()) return;
    const auto asFound = [&] {
        return sysfs_.value(hwmon, "pwm1_enable") == "5" && sysfs_.value(hwmon, "pwm2_enable") == "5" &&
               sysfs_.value(hwmon, "pwm1") == "102" && sysfs_.value(hwmon, "pwm2") == "89" && !fs::exists(record());
    };
    const auto drive = [&] {
        ASSERT_TRUE(connectAsApp("supports_smc_fan_control"));
        ASSERT_TRUE(applyCurve());
        ASSERT_TRUE(testing::eventually(
            [&] { return sysfs_.value(hwmon, "pwm1_enable") == "1" && sysfs_.value(hwmon, "pwm2_enable") == "1"; }));
        ASSERT_TRUE(testing::eventually([&] { return newestCurveDecision().value("result_state", "") == "success"; }))
            << newestCurveDecision().dump();
    };
    startNode();
    EXPECT_FALSE(request({{"cmd", "get_hardware_profile"}}).value("has_battery", true));
    drive();

    // No heartbeat: once the lease lapses the next tick hands the fans back.
    EXPECT_TRUE(testing::eventually(asFound, 40s))
        << sysfs_.value(hwmon, "pwm1_enable") << " " << sysfs_.value(hwmon, "pwm1");

    drive();
    ASSERT_TRUE(killNode());
    ASSERT_EQ(sysfs_.value(hwmon, "pwm1_enable"), "1") << "a killed daemon leaves the attributes as they were";
    startNode();
    EXPECT_TRUE(asFound()) << "the next start puts back what the killed run found";

    drive();
    stopNode();
    EXPECT_TRUE(asFound()) << sysfs_.value(hwmon, "pwm1_enable") << " " << sysfs_.value(hwmon, "pwm1");
}

// A battery firmware that keeps only some end thresholds takes 60 as 80 and says nothing: the
// limit is not in force, the app is told so with the reason, the start threshold stays where
// it was, and nothing is written again while nothing changes.
TEST_F(KernelDriversNode, ALimitTheFirmwareRoundsIsToldRefusedAndNotWrittenAgain) {
    battery_ = sysfs_.addBattery("BAT0", 80, 70);
    sysfs_.keepsOnly(battery_, "charge_control_end_threshold", {80, 100});
    if (!serveAndStart()) return;
    ASSERT_TRUE(connectAsApp("supports_battery_smc_control"));
    const auto limit = limitAt(60);
    ASSERT_EQ(limit.value("target_charge_limit", 0), 60) << limit.dump();

    ASSERT_TRUE(testing::eventually([&] { return lastChargeApply().value("status", "") == "error"; }))
        << lastChargeApply().dump();
    EXPECT_NE(lastChargeApply().value("summary", "").find("80 %"), std::string::npos) << lastChargeApply().dump();
    EXPECT_EQ(thresholds(), "80/70");
    const auto written = writesTo(battery_);
    ASSERT_TRUE(passes(battery_, "capacity", 4));
    EXPECT_EQ(writesTo(battery_), written) << "refused once; the passes after it write nothing";
    EXPECT_EQ(lastChargeApply().value("status", ""), "error");

    stopNode();
    EXPECT_EQ(thresholds(), "80/70");
    EXPECT_FALSE(fs::exists(record()));
}

// Above its target with the safety drain on, the battery runs the machine through
// `charge_behaviour` ("force-discharge"); every end hands the behaviour back as found with the
// thresholds.
TEST_F(KernelDriversNode, ForcedDischargeThroughChargeBehaviourIsHandedBack) {
    battery_ = sysfs_.addBattery("BAT0", 80, 70);
    sysfs_.choices(battery_, "charge_behaviour", {"auto", "inhibit-charge", "force-discharge"}, "auto");
    if (!serveAndStart()) return;
    ASSERT_TRUE(connectAsApp("supports_battery_smc_control"));
    const auto drain = request({{"cmd", "set_battery_config"},
                                {"enabled", true},
                                {"limit", 60},
                                {"charge_protector", false},
                                {"safety_drain", true},
                                {"safety_drain_target_mode", "fixed"},
                                {"safety_drain_target_percent", 50},
                                {"heat_prot", false},
                                {"max_temp", 35.0}});
    ASSERT_EQ(drain.value("status", ""), "ok") << drain.dump();
    const auto behaviour = [&] { return sysfs_.value(battery_, "charge_behaviour"); };
    ASSERT_TRUE(testing::eventually([&] { return behaviour() == "auto inhibit-charge [force-discharge]"; }))
        << behaviour() << " " << lastChargeApply().dump();
    EXPECT_EQ(thresholds(), "50/40") << "the drain's target is the limit meanwhile";

    stopNode();
    EXPECT_EQ(behaviour(), "[auto] inhibit-charge force-discharge");
    EXPECT_EQ(thresholds(), "80/70");
    EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace quillmar::node
