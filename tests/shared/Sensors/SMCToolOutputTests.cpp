#include "shared/Sensors/SMCToolOutput.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/ProcessRunner.h"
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

TEST(SMCToolOutput, PassesToolAndKeysAsArgumentsOnly) {
    const auto arguments = SMCToolOutput::shellArguments("/root's dir/smc", {"TB0T", "F0Ac"});
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments[0], "-c");
    EXPECT_EQ(arguments[1].find("root"), std::string::npos);
    EXPECT_EQ(arguments[2], "/root's dir/smc");
    EXPECT_EQ(arguments[3], "TB0T");
}

TEST(SMCToolOutput, ShellRunsTheToolOncePerKeyWhateverItsPath) {
    testing::TempDir dir;
    const auto tool = dir.write("it's a \"tool\" $(x)/smc", "#!/bin/sh\necho \"  $2  [flt ]  1 (bytes)\"\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    platform::SystemProcessRunner runner;
    platform::ProcessRequest request;
    request.executable = "/bin/bash";
    request.arguments = SMCToolOutput::shellArguments(tool.string(), {"TB0T", "F0Ac"});
    const auto result = runner.run(request);
    ASSERT_TRUE(result.succeeded()) << result.standardError;
    EXPECT_EQ(SMCToolOutput::parse(result.standardOutput), (std::map<std::string, double>{{"TB0T", 1}, {"F0Ac", 1}}));
}

}  // namespace
}  // namespace quillmar::shared
