/*
 * Checks how the local detector combines a fan count, two sysctl strings and the output of pmset
 * into a hardware profile. Each test describes a machine as a set of optional sources, and
 * detect() turns that into fakes, runs the detector and returns its profile. An absent optional
 * stands for a source that gives no answer.
 */
#include <gtest/gtest.h>

#include "Quillmar/ControlCore/HardwareDetector.h"
#include "tests/Quillmar/ControlCore/ControlCoreFakes.h"

namespace quillmar::testing {
namespace {

using controlcore::HardwareDetector;
using shared::HardwareProfile;

struct Machine {
    std::optional<double> fanCount;
    std::optional<std::string> model;  // without the terminating zero
    std::optional<std::string> processor;
    std::optional<std::string> pmsetOutput;  // absent: pmset cannot be launched
};

HardwareProfile detect(const Machine& machine, ScriptedProcessRunner* runnerOut = nullptr) {
    FakeSysctl sysctl;
    // The fake value ends in a zero byte, as a C string from sysctl does. It is built by count
    // because a "\0" literal would convert to an empty string.
    if (machine.model) sysctl.values["hw.model"] = *machine.model + std::string(1, '\0');
    if (machine.processor) sysctl.values["machdep.cpu.brand_string"] = *machine.processor + std::string(1, '\0');
    ScriptedProcessRunner runner;
    // With nothing queued, the runner has no result to give, which stands for a pmset that cannot
    // be launched.
    if (machine.pmsetOutput) runner.results.push_back(ScriptedProcessRunner::exited(*machine.pmsetOutput));
    auto profile = HardwareDetector::detect(
        {[&](const std::string& key) { return key == "FNum" ? machine.fanCount : std::nullopt; }, sysctl, runner});
    // Copied after detection so that the caller can see which processes were requested; the local
    // runner ends with this function.
    if (runnerOut) *runnerOut = runner;
    return profile;
}

TEST(HardwareDetector, LaptopWithAppleSilicon) {
    ScriptedProcessRunner runner;
    // The spaces and the newline around the processor name must not keep it from being recognised
    // as Apple silicon.
    const auto profile = detect({2, "MacBookPro18,3", "  Apple M1 Pro\n",
                                 "Now drawing from 'AC Power'\n -InternalBattery-0 (id=1)\t85%; charging"},
                                &runner);
    EXPECT_EQ(profile, (HardwareProfile{"MacBookPro18,3", "arm64", 2, true, true, true, false, true, false}));
    // One pmset run must be enough for the whole detection.
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].executable, "/usr/bin/pmset");
    EXPECT_EQ(runner.requests[0].arguments, (std::vector<std::string>{"-g", "batt"}));
}

TEST(HardwareDetector, DesktopWithoutBatteryOrFans) {
    // Here pmset runs and names no internal battery, which is a definite no, unlike a pmset that
    // cannot be launched.
    const auto profile = detect({std::nullopt, "Mac14,3", "Apple M2", "Now drawing from 'AC Power'\n"});
    EXPECT_EQ(profile, (HardwareProfile{"Mac14,3", "arm64", 0, false, false, false, false, false, true}));
}

TEST(HardwareDetector, MissingSourcesFallBack) {
    struct Case {
        const char* name;
        Machine machine;
        std::function<bool(const HardwareProfile&)> holds;
    };
    // The model name decides about the battery only when pmset cannot be launched. Output that ran
    // but is not UTF-8 counts as no battery, even on a MacBook. A fan count that is infinite or
    // negative becomes 0.
    const Case cases[] = {
        {"no model", {1, std::nullopt, "Apple M1", ""}, [](auto& p) { return p.modelIdentifier == "unknown"; }},
        {"empty model value", {1, "", "Apple M1", ""}, [](auto& p) { return p.modelIdentifier == ""; }},
        {"pmset missing: a MacBook is assumed to have a battery",
         {1, "MacBookAir10,1", "Apple M1", std::nullopt},
         [](auto& p) { return p.hasBattery && p.supportsBatterySMCControl; }},
        {"pmset missing on a desktop", {1, "Mac13,1", "Apple M1", std::nullopt}, [](auto& p) { return !p.hasBattery; }},
        {"pmset output not UTF-8",
         {1, "MacBookAir10,1", "Apple M1", "\xff\xfe 80%"},
         [](auto& p) { return !p.hasBattery; }},
        {"no processor name: not Apple silicon",
         {1, "MacBookAir10,1", std::nullopt, "InternalBattery"},
         [](auto& p) { return p.hasBattery && !p.supportsClamshell && !p.supportsBatterySMCControl; }},
        {"fan count not finite",
         {std::numeric_limits<double>::infinity(), "Mac13,1", "Apple M1", ""},
         [](auto& p) { return p.fanCount == 0 && !p.supportsSMCFanControl; }},
        {"negative fan count", {-3, "Mac13,1", "Apple M1", ""}, [](auto& p) { return p.fanCount == 0; }},
        {"invalid UTF-8 in the model is repaired",
         {1,
          "Mac\xff"
          "1",
          "Apple M1", ""},
         [](auto& p) {
             // The bad byte becomes U+FFFD, whose UTF-8 form is EF BF BD. The literal is split
             // because a hex escape would otherwise take the following "1" as another digit.
             return p.modelIdentifier ==
                    "Mac\xEF\xBF\xBD"
                    "1";
         }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.holds(detect(c.machine))) << c.name;
}

}  // namespace
}  // namespace quillmar::testing
