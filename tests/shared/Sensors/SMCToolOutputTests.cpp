#include "shared/Sensors/SMCToolOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/core/ProcessRunner.h"
#include "shared/Sensors/SMCSensorRefresh.h"
#include "shared/Sensors/SensorMap.h"
#include "tests/support/TempDir.h"

namespace quillmar::shared {
namespace {

TEST(SMCToolOutput, TakesTheValueBetweenTheBracketAndTheParenthesis) {
    const auto values = SMCToolOutput::parse(
        "  TB0T  [flt ]  31.5 (bytes 00 00 fc 41)\n"
        "\tTPMP [sp78] -4.5 (bytes fb 80)\n"
        "  F0Ac  [flt ]   (bytes 00 00 00 00)\n"
        "  TD00  [flt ]  12000 (bytes)\n"
        "  TD10  [flt ]  -9999.5 (bytes)\n"
        "  PSTR  [flt ]  nan (bytes)\n"
        "NOSPACE]5(\n"
        "  ACID  no bracket 5 (bytes)\n"
        "  TB0T  [flt ]  32 (bytes)\n");
    const std::map<std::string, double> expected = {{"TB0T", 32}, {"TPMP", -4.5}, {"TD10", -9999.5}};
    EXPECT_EQ(values, expected);
}

// The tool run for real, once per key, from a folder whose name a shell would misread.
class SMCSensorRefreshRun : public ::testing::Test {
protected:
    std::filesystem::path install(const std::string& script) {
        const auto tool = dir.write("it's a \"tool\" $(x)/smc", "#!/bin/sh\n" + script);
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        return tool;
    }

    testing::TempDir dir;
    platform::SystemProcessRunner runner{platform::ToolPaths(platform::HostRoot(dir.path()))};
};

TEST_F(SMCSensorRefreshRun, ReadsEveryKeyWithARunOfItsOwn) {
    const auto tool = install("[ $# = 3 ] && [ \"$1 $3\" = \"-k -r\" ] && echo \"  $2  [flt ]  1 (bytes)\"\n");
    const auto outcome = SMCSensorRefresh::run(runner, {.smcTool = tool});
    ASSERT_TRUE(outcome.sample) << outcome.failure;
    for (const auto& key : SensorMap::refreshKeys()) EXPECT_EQ(outcome.sample->value(key), 1.0) << key;
}

// A key the machine lacks ends its run with an error and no line; the other keys still count.
// A run that does not end, or ends by a signal, ends the pass without a sample.
TEST_F(SMCSensorRefreshRun, OnlyARunThatDidNotFinishFailsThePass) {
    const std::pair<std::string, std::string> cases[] = {
        {"[ \"$2\" = TB0T ] && exit 1\necho \"  $2  [flt ]  30 (bytes)\"\n", ""},
        {"[ \"$2\" = TB0T ] && exec sleep 30\necho \"  $2  [flt ]  30 (bytes)\"\n", "smc tool timed out"},
        {"[ \"$2\" = TB0T ] && kill -KILL $$\necho \"  $2  [flt ]  30 (bytes)\"\n", "smc tool ended by signal 9"},
        {"exit 0\n", "smc tool printed no readings"},
    };
    for (const auto& [script, failure] : cases) {
        const auto tool = install(script);
        // Only the run that hangs meets the time-out; the others have time to spare on a busy machine.
        const auto timeout = failure == "smc tool timed out" ? std::chrono::milliseconds(500) : std::chrono::minutes(1);
        const auto outcome = SMCSensorRefresh::run(runner, {.smcTool = tool, .timeout = timeout});
        EXPECT_EQ(outcome.failure, failure) << script;
        EXPECT_EQ(outcome.sample.has_value(), failure.empty()) << script;
        if (outcome.sample) {
            EXPECT_EQ(outcome.sample->value("TB0T"), std::nullopt);
            EXPECT_EQ(outcome.sample->value("TB1T"), 30.0);
        }
    }
    EXPECT_EQ(
        SMCSensorRefresh::run(runner, {.smcTool = dir.path() / "missing"}).failure.rfind("smc tool could not start", 0),
        0u);
}

}  // namespace
}  // namespace quillmar::shared
