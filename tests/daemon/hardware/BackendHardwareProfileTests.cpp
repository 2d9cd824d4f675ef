/*
 * Checks what a hardware profile concludes about a Mac from faked parts: fans, a CPU sensor,
 * kernel values, and the output of pmset and system_profiler. The fixture starts as a two-fan
 * MacBook Pro, and a test changes parts, builds a profile over them and reads its JSON reply. Fans
 * and sensor are read anew for each reply, while the identity stays as first read, so a changed
 * model or name needs a new profile. refreshKept must run before keptResponse has anything to
 * give, and the shared clock ages the sensor sample. The catalog test at the end needs none of
 * this.
 */
#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/SMCHelper.h"

#include <gtest/gtest.h>

#include <set>

#include "daemon/hardware/BackendFeatureCatalog.h"
#include "tests/daemon/hardware/SMCHelperFixture.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/RecordingProcessRunner.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using hardware::BackendHardwareProfile;
using Family = BackendHardwareProfile::DesktopProductFamily;

// The battery row is what tells a portable from a desktop here. The desktop answer in describe has
// the same first line without that row, so both machines are on mains power and differ only in
// having a battery.
constexpr const char* kChargingBatteryReport =
    "Now drawing from 'AC Power'\n -InternalBattery-0 (id=1)\t85%; charging\n";

// Builds the JSON that system_profiler prints: the braces nest to one key holding an array with a
// single object, and the machine name sits in that object.
std::string overview(const std::string& machineName) {
    return nlohmann::json{{"SPHardwareDataType", {{{"_name", "hardware_overview"}, {"machine_name", machineName}}}}}
        .dump();
}

// A Mac described by its parts: what pmset, system_profiler and the kernel say about it.
class HardwareProfileTest : public SMCHelperFixture {
protected:
    // The sensor sample is stamped with the clock's present uptime, so it counts as fresh until a
    // test advances the clock. Eleven seconds are enough to make it stale.
    HardwareProfileTest() {
        describe("Mac14,9", "MacBook Pro", "Apple M2 Pro", true);
        sensors->setCPUSensorForTesting(52.0, "TPMP", clock.uptime());
    }

    // Replaces the kernel values and the runner's whole handler, so a test that wants its own
    // handler must set it after this call. Fans and sensor stay as they were. The handler outlives
    // the call and captures by value, because references to the string arguments would dangle.
    void describe(const std::string& model, const std::string& machineName, const std::string& processor,
                  bool battery) {
        sysctl.set("hw.model", model);
        sysctl.set("machdep.cpu.brand_string", processor);
        runner.setHandler([=](const platform::ProcessRequest& request) {
            if (request.executable == "/usr/bin/pmset") {
                return RecordingProcessRunner::exited(battery ? kChargingBatteryReport
                                                              : "Now drawing from 'AC Power'\n");
            }
            if (request.executable == "/usr/sbin/system_profiler")
                return RecordingProcessRunner::exited(overview(machineName));
            // A tool the profile is not expected to ask for looks like one that could not be
            // started, so a new outside call does not get a made-up answer.
            return RecordingProcessRunner::notLaunched();
        });
    }

    // Each call gives a profile that has read nothing yet. The fakes stay shared with the test, so
    // a fan count changed afterwards still reaches a profile made earlier.
    BackendHardwareProfile profile() { return BackendHardwareProfile({fans, *sensors, sysctl, runner, clock}); }

    // Counts one tool only, as pmset runs through the same runner. Each comparison adds 0 or 1 to
    // the count.
    std::size_t profilerRuns() const {
        std::size_t count = 0;
        for (const auto& request : runner.requests()) count += request.executable == "/usr/sbin/system_profiler";
        return count;
    }

    FakeFanSMC fans;
};

// The name is asked first and the model prefix stands in when there is no name. So "Mac14,3" is a
// Mac mini only together with its name, and gives no family alone, while "Macmini9,1" is enough by
// itself. A battery rules out a desktop family even when the name fits.
TEST(HardwareProfileRules, DesktopFamilyComesFromNameThenModel) {
    struct Case {
        std::optional<std::string> name;
        const char* model;
        bool battery;
        std::optional<Family> expected;
    };
    const Case cases[] = {
        {"Mac mini", "Mac14,3", false, Family::macMini},
        {"Mac Studio", "Mac14,13", false, Family::macStudio},
        {"iMac", "Mac15,5", false, Family::iMac},
        {std::nullopt, "Macmini9,1", false, Family::macMini},
        {std::nullopt, "MacStudio1,1", false, Family::macStudio},
        {std::nullopt, "iMac21,1", false, Family::iMac},
        {std::nullopt, "Mac14,3", false, std::nullopt},
        {"Mac mini", "Mac14,3", true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackendHardwareProfile::desktopProductFamily(c.name, c.model, c.battery), c.expected) << c.model;
    }
    EXPECT_EQ(BackendHardwareProfile::familyText(std::nullopt), "unsupported");
    EXPECT_EQ(BackendHardwareProfile::familyText(Family::macStudio), "mac_studio");
}

// Surrounding blanks and letter case do not matter, but "Apple" alone is not enough: "Apple A17
// Pro" is refused, so the M after it counts too. A missing processor name is a plain no.
TEST(HardwareProfileRules, AppleSiliconIsTheProcessorNamePrefix) {
    EXPECT_TRUE(BackendHardwareProfile::isAppleSilicon(" Apple M3 Max\n"));
    EXPECT_TRUE(BackendHardwareProfile::isAppleSilicon("APPLE M1"));
    EXPECT_FALSE(BackendHardwareProfile::isAppleSilicon("Intel(R) Core(TM) i9"));
    EXPECT_FALSE(BackendHardwareProfile::isAppleSilicon("Apple A17 Pro"));
    EXPECT_FALSE(BackendHardwareProfile::isAppleSilicon(std::nullopt));
}

TEST_F(HardwareProfileTest, DescribesAPortableAppleSiliconMac) {
    auto subject = profile();
    const auto reply = subject.response();
    // Pins the number of fields, so one that is added or dropped shows up here even if no other
    // line looks at it.
    EXPECT_EQ(reply.size(), 19u);
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["schema_version"], "quillmar_hardware_profile.v2");
    EXPECT_EQ(reply["model_identifier"], "Mac14,9");
    EXPECT_EQ(reply["machine_name"], "MacBook Pro");
    EXPECT_EQ(reply["processor_name"], "Apple M2 Pro");
    EXPECT_EQ(reply["architecture"], "arm64");
    EXPECT_EQ(reply["fan_count"], 2);
    EXPECT_EQ(reply["has_battery"], true);
    EXPECT_EQ(reply["cpu_sensor_verified"], true);
    EXPECT_EQ(reply["cpu_sensor_source"], "TPMP");
    // These flags hold together only because the default machine meets every condition at once: an
    // M-series processor, a battery, two fans and a fresh sensor sample. The tests below take the
    // conditions away in turn.
    for (const char* key : {"m_series_controls_supported", "supports_smc_fan_control", "supports_safe_fan_control",
                            "supports_battery_smc_control", "supports_clamshell", "battery_features_enabled",
                            "clamshell_features_enabled"}) {
        EXPECT_EQ(reply[key], true) << key;
    }
    EXPECT_EQ(reply["desktop_class"], false);
    EXPECT_EQ(reply["desktop_product_family"], "unsupported");
}

// The kept profile says when the hardware last answered a pass, so that a reader can tell how
// old the readings are while a pass hangs; a pass the hardware did not answer keeps that time.
TEST_F(HardwareProfileTest, TheKeptProfileSaysWhenTheHardwareLastAnswered) {
    auto subject = profile();
    // Nothing is kept before the first pass, and a reader has to be ready for an empty answer.
    EXPECT_FALSE(subject.keptResponse().has_value());
    clock.setNow(platform::Clock::WallTime(std::chrono::seconds(1'772'352'900)));
    subject.refreshKept();
    auto kept = subject.keptResponse();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["hardware_reachable"], true);
    EXPECT_EQ((*kept)["hardware_answered_at"], 1'772'352'900.0);

    // An empty count is not a count of 0: it stands for hardware that gave no answer, and that is
    // what turns hardware_reachable off. The clock is 7 seconds further on, yet the answer time
    // must stay at ...900 and not become ...907.
    fans.fanCount.reset();
    clock.advance(std::chrono::seconds(7));
    subject.refreshKept();
    kept = subject.keptResponse();
    EXPECT_EQ((*kept)["hardware_reachable"], false);
    EXPECT_EQ((*kept)["hardware_answered_at"], 1'772'352'900.0) << "the last time it answered";
}

// Every tick keeps the profile again: one that read as before keeps its answer and only the
// time moves on, while any reading that changed (or an outage in between) shows at once.
TEST_F(HardwareProfileTest, TheKeptProfileFollowsEveryChangeFromPassToPass) {
    auto subject = profile();
    const auto start = platform::Clock::WallTime(std::chrono::seconds(1'772'352'900));
    clock.setNow(start);
    subject.refreshKept();
    const auto first = *subject.keptResponse();

    // One pass: the clock moves a second, then the change is made, then the profile is kept again.
    // The change has to come before refreshKept, or it would show only in the following pass.
    const auto pass = [&](auto change) {
        clock.advance(std::chrono::seconds(1));
        change();
        subject.refreshKept();
        return *subject.keptResponse();
    };
    auto kept = pass([] {});
    EXPECT_EQ(kept["hardware_answered_at"], 1'772'352'901.0);
    // The answer time is meant to differ between the two passes, so it is taken out of both before
    // the rest is compared.
    kept.erase("hardware_answered_at");
    auto expected = first;
    expected.erase("hardware_answered_at");
    EXPECT_EQ(kept, expected) << "nothing read differently";

    kept = pass([&] { fans.fanCount = 1; });
    EXPECT_EQ(kept["fan_count"], 1);
    kept = pass([&] { clock.advance(std::chrono::seconds(15)); });  // the CPU sample grows stale
    EXPECT_EQ(kept["cpu_sensor_verified"], false);
    kept = pass([&] { fans.fanCount.reset(); });
    EXPECT_EQ(kept["hardware_reachable"], false);
    kept = pass([&] { fans.fanCount = 1; });
    EXPECT_EQ(kept["hardware_reachable"], true) << "as before the outage, yet reachable again";
    EXPECT_EQ(kept["fan_count"], 1);
    // Five passes of one second and the extra 15 in the third give 900 + 5 + 15 = 920. The fourth
    // pass had no answer, but its second still counts, since the clock runs on through an outage.
    EXPECT_EQ(kept["hardware_answered_at"], 1'772'352'920.0);
}

TEST_F(HardwareProfileTest, SafeFanControlNeedsOneOrTwoFansAndAVerifiedSensor) {
    auto subject = profile();
    EXPECT_TRUE(subject.supportsCurrentDeviceSafeFanControl(2, true));
    EXPECT_TRUE(subject.supportsCurrentDeviceSafeFanControl(1, true));
    EXPECT_FALSE(subject.supportsCurrentDeviceSafeFanControl(2, false));
    EXPECT_FALSE(subject.supportsCurrentDeviceSafeFanControl(0, true));
    EXPECT_FALSE(subject.supportsCurrentDeviceSafeFanControl(3, true));

    // The empty count, meaning no answer from the fans, must be refused just like the out-of-range
    // counts 0 and 3.
    for (std::optional<int> count : {std::optional<int>(0), std::optional<int>(3), std::optional<int>()}) {
        fans.fanCount = count;
        EXPECT_EQ(subject.response()["supports_smc_fan_control"], false);
    }
    // Two fans are put back first, so that the stale sensor is the only thing left that can refuse
    // safe control. The source is then null and no longer names the old sensor.
    fans.fanCount = 2;
    clock.advance(11s);  // the sensor sample goes stale
    const auto reply = subject.response();
    EXPECT_EQ(reply["supports_safe_fan_control"], false);
    EXPECT_TRUE(reply["cpu_sensor_source"].is_null());
}

TEST_F(HardwareProfileTest, DesktopsAreAllowedOnlyAsMacMiniOrMacStudio) {
    fans.fanCount = 1;
    describe("Mac14,3", "Mac mini", "Apple M2", false);
    auto mini = profile().response();
    EXPECT_EQ(mini["desktop_product_family"], "mac_mini");
    EXPECT_EQ(mini["supports_smc_fan_control"], true);
    EXPECT_EQ(mini["desktop_class"], true);
    EXPECT_EQ(mini["supports_battery_smc_control"], false);
    EXPECT_EQ(mini["supports_clamshell"], false);

    // The iMac has an M-series processor and the same single fan as the mini above, and its family
    // is recognised, yet fan control is refused. Knowing the family and allowing it are separate
    // decisions.
    describe("Mac15,5", "iMac", "Apple M3", false);
    auto imac = profile().response();
    EXPECT_EQ(imac["desktop_product_family"], "imac");
    EXPECT_EQ(imac["supports_smc_fan_control"], false);
}

// With no battery reported, the MacBook model still keeps the machine out of the desktop class,
// and so fan control stays on, even with an Intel processor. The clamshell and M-series flags do
// not follow it.
TEST_F(HardwareProfileTest, MacBookModelCountsAsPortableWithoutABattery) {
    describe("MacBookPro18,3", "MacBook Pro", "Intel(R) Core(TM) i9", false);
    const auto reply = profile().response();
    EXPECT_EQ(reply["has_battery"], false);
    EXPECT_EQ(reply["desktop_class"], false);
    EXPECT_EQ(reply["m_series_controls_supported"], false);
    EXPECT_EQ(reply["supports_clamshell"], false);
    EXPECT_EQ(reply["supports_smc_fan_control"], true);
}

TEST_F(HardwareProfileTest, IdentityIsReadOnceAndAMissingOneStaysMissing) {
    sysctl.values.clear();
    runner.setHandler([](const platform::ProcessRequest& request) {
        if (request.executable == "/usr/sbin/system_profiler") return RecordingProcessRunner::timedOut();
        return RecordingProcessRunner::exited("Now drawing from 'AC Power'\n");
    });
    auto subject = profile();
    auto reply = subject.response();
    EXPECT_EQ(reply["model_identifier"], "unknown");
    EXPECT_TRUE(reply["machine_name"].is_null());
    EXPECT_TRUE(reply["processor_name"].is_null());
    EXPECT_EQ(reply["supports_battery_smc_control"], false);

    // The model becomes readable only after the first reply. The second must still say "unknown",
    // because a failed read is kept like a good one and is not tried again.
    sysctl.set("hw.model", "Macmini9,1");
    reply = subject.response();
    EXPECT_EQ(reply["model_identifier"], "unknown");
    EXPECT_EQ(profilerRuns(), 1u);
    // The first request on record is the system_profiler one, so the name is asked for before
    // pmset runs. The time limits matter because a reply waits for this tool.
    const auto request = runner.requests().front();
    EXPECT_EQ(request.arguments, (std::vector<std::string>{"SPHardwareDataType", "-json", "-detailLevel", "mini"}));
    EXPECT_EQ(request.timeout, 2000ms);
    EXPECT_EQ(request.terminationGrace, 1000ms);
}

TEST_F(HardwareProfileTest, SlowSystemProfilerLeavesTheFamilyToTheModel) {
    describe("Macmini9,1", "", "Apple M1", false);
    // Set after describe, which installs a handler of its own and would otherwise answer with a
    // name. With the name timed out, the "Macmini" prefix alone must lead to the family and so to
    // fan control.
    runner.setHandler([](const platform::ProcessRequest& request) {
        if (request.executable == "/usr/sbin/system_profiler") return RecordingProcessRunner::timedOut();
        return RecordingProcessRunner::exited("Now drawing from 'AC Power'\n");
    });
    fans.fanCount = 1;
    const auto reply = profile().response();
    EXPECT_TRUE(reply["machine_name"].is_null());
    EXPECT_EQ(reply["desktop_product_family"], "mac_mini");
    EXPECT_EQ(reply["supports_smc_fan_control"], true);
}

TEST_F(HardwareProfileTest, UnusableOverviewGivesNoMachineName) {
    const std::string outputs[] = {"not json", "{}", R"({"SPHardwareDataType": []})",
                                   R"({"SPHardwareDataType": [{"machine_name": 5}]})", overview("  \n")};
    for (const auto& output : outputs) {
        runner.setHandler([&](const platform::ProcessRequest&) { return RecordingProcessRunner::exited(output); });
        // A new profile for each output, because the name is read once and the first result would
        // otherwise answer for the rest. The outputs fail one step later each time: parsing, key,
        // entry, type, and a name of blanks only.
        auto subject = profile();
        EXPECT_EQ(subject.systemProfilerMachineName(), std::nullopt) << output;
    }
}

// The self-test's machine starts no outside process: the name stays unknown, asked once.
TEST_F(HardwareProfileTest, SystemProfilerThatCannotStartLeavesTheNameUnknown) {
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::notLaunched(); });
    auto subject = profile();
    EXPECT_TRUE(subject.response()["machine_name"].is_null());
    EXPECT_TRUE(subject.response()["machine_name"].is_null());
    EXPECT_EQ(profilerRuns(), 1u);
}

TEST(BackendFeatureCatalogTest, ListsThirtyFeaturesInTheirFixedOrder) {
    const auto reply = hardware::BackendFeatureCatalog::response();
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["schema_version"], "quillmar_backend_feature_catalog.v2");
    const auto& features = reply["features"];
    ASSERT_EQ(features.size(), 30u);
    EXPECT_EQ(features.front()["id"], "fan.auto_manual");
    EXPECT_EQ(features.back()["id"], "fleet.cli");
    // Collects the ids to catch duplicates: 30 entries with one id used twice would leave 29 in
    // the set, which the size check on the array cannot see.
    std::set<std::string> ids;
    for (const auto& feature : features) {
        ids.insert(feature["id"].get<std::string>());
        const auto status = feature["backend_status"].get<std::string>();
        EXPECT_TRUE(status == "implemented" || status == "partial" || status == "planned") << feature["id"];
        EXPECT_TRUE(feature["hardware_requirements"].is_array());
        EXPECT_FALSE(feature["notes"].get<std::string>().empty());
        // A feature without a primary command leaves the key out; a null in its place fails. An
        // empty requirement list, by contrast, must be present as an array.
        EXPECT_FALSE(feature.contains("primary_command") && feature["primary_command"].is_null());
        if (feature["id"] == "power.source_diagnostics") {
            EXPECT_FALSE(feature.contains("primary_command"));
            EXPECT_EQ(feature["read_command"], "get_power_source_info");
        }
        if (feature["id"] == "sleep.prevent_sleep") {
            EXPECT_EQ(feature["hardware_requirements"], nlohmann::json::array());
        }
        if (feature["id"] == "battery.charge_limit") {
            EXPECT_EQ(feature["hardware_requirements"], nlohmann::json::array({"supports_battery_smc_control"}));
        }
    }
    EXPECT_EQ(ids.size(), 30u);
}

}  // namespace
}  // namespace quillmar::testing
