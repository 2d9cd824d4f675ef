#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/core/ProcessRunner.h"
#include "platform/security/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

using namespace quillmar::platform;
using namespace std::chrono_literals;
using quillmar::platform::UniqueFd;
using quillmar::testing::TempDir;

namespace {
ProcessRequest shell(const std::string& script) {
    ProcessRequest request;
    request.executable = "/bin/sh";
    request.arguments = {"-c", script};
    return request;
}
}  // namespace

TEST(ProcessRunner, CapturesOutputsAndExitStatus) {
    SystemProcessRunner runner;
    auto result = runner.run(shell("printf out; printf err >&2; exit 3"));
    EXPECT_TRUE(result.launched);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_EQ(result.standardError, "err");
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_FALSE(result.succeeded());
}

TEST(ProcessRunner, ArgumentsAreNeverShellText) {
    TempDir dir;
    SystemProcessRunner runner;
    ProcessRequest request;
    request.executable = "/bin/echo";
    std::string hostile = "x; touch " + (dir / "pwned").string();
    request.arguments = {hostile};
    auto result = runner.run(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, hostile + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ProcessRunner, TimeOutEscalatesToKillForAChildIgnoringTerm) {
    SystemProcessRunner runner;
    auto request = shell("trap '' TERM; echo started; while :; do sleep 0.05; done");
    request.timeout = 300ms;
    request.terminationGrace = 200ms;
    auto started = std::chrono::steady_clock::now();
    auto result = runner.run(request);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.terminationSignal, SIGKILL);
    EXPECT_EQ(result.standardOutput, "started\n");
    EXPECT_FALSE(result.succeeded());
    EXPECT_LT(took, 20s);  // a bound against hanging, not a speed check
}

TEST(ProcessRunner, TimeOutEndsWithTermWhenTheChildHonoursIt) {
    SystemProcessRunner runner;
    auto request = shell("exec sleep 30");
    request.timeout = 200ms;
    auto result = runner.run(request);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.terminationSignal, SIGTERM);
}

TEST(ProcessRunner, AMissingExecutableIsALaunchFailure) {
    TempDir dir;
    SystemProcessRunner runner(ToolPaths(HostRoot(dir.path())));
    ProcessRequest request;
    request.executable = "/usr/bin/pmset";  // no stand-in installed below this root
    auto result = runner.run(request);
    EXPECT_FALSE(result.launched);
    EXPECT_NE(result.launchError.find(dir.path().string()), std::string::npos) << result.launchError;
}

TEST(ProcessRunner, ResolvesMacToolsBelowTheRootAndPassesEnvironmentAndInput) {
    TempDir dir;
    auto tool = dir.write("usr/bin/pmset", "#!/bin/sh\nprintf '%s|%s|' \"$1\" \"$GREETING\"; cat\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    SystemProcessRunner runner(ToolPaths(HostRoot(dir.path())));
    ProcessRequest request;
    request.executable = "/usr/bin/pmset";
    request.arguments = {"-g"};
    request.environment = std::map<std::string, std::string>{{"GREETING", "hi"}, {"PATH", "/usr/bin:/bin"}};
    request.standardInput = "from stdin";
    auto result = runner.run(request);
    EXPECT_TRUE(result.succeeded()) << result.launchError << result.standardError;
    EXPECT_EQ(result.standardOutput, "-g|hi|from stdin");

    // A path the caller resolved already is not put below the root a second time.
    request.executable = tool.string();
    request.executableResolved = true;
    result = runner.run(request);
    EXPECT_TRUE(result.succeeded()) << result.launchError << result.standardError;
    EXPECT_EQ(result.standardOutput, "-g|hi|from stdin");
}

TEST(ProcessRunner, ChildThatIgnoresInputDoesNotKillUs) {
    SystemProcessRunner runner;
    auto request = shell("exec 0<&-; exit 0");
    request.standardInput = std::string(4 * 1024 * 1024, 'x');
    auto result = runner.run(request);
    EXPECT_TRUE(result.succeeded());
}

TEST(ProcessRunner, OutputBeyondTheLimitIsCutNotUnbounded) {
    SystemProcessRunner runner;
    auto request = shell("head -c 100000 /dev/zero");
    request.outputLimit = 1000;
    auto result = runner.run(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput.size(), 1000u);
    EXPECT_TRUE(result.outputTruncated);
}

TEST(ProcessRunner, ABackgroundGrandchildHoldingTheOutputDoesNotHoldUsUp) {
    SystemProcessRunner runner;
    auto request = shell("sleep 600 & echo $!; echo done");
    request.timeout = 20s;
    auto result = runner.run(request);
    EXPECT_TRUE(result.succeeded());
    EXPECT_FALSE(result.timedOut);
    const auto newline = result.standardOutput.find('\n');
    ASSERT_NE(newline, std::string::npos) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.substr(newline + 1), "done\n");
    const pid_t grandchild = std::stoi(result.standardOutput.substr(0, newline));
    // Still running, its copy of the output still open: the run did not wait for it.
    EXPECT_EQ(::kill(grandchild, 0), 0);
    ::kill(grandchild, SIGKILL);
}

// With SIGCHLD ignored the kernel reaps the child itself: the run ends when the child does,
// its exit status unknown and so no success, instead of waiting on until its time-out.
TEST(ProcessRunner, AChildReapedByTheSystemEndsTheRunWithoutAStatus) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
    SystemProcessRunner runner;
    auto request = shell("printf out; exit 0");
    request.timeout = 60s;
    const auto result = runner.run(request);
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_TRUE(result.launched);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_FALSE(result.succeeded());
}

// A log handed to the run holds each line as soon as the program has written it, while the
// program still runs: nothing waits in a buffer of ours for the end.
TEST(ProcessRunner, OutputToADescriptorArrivesWhileTheProgramRuns) {
    TempDir dir;
    const auto log = dir / "log";
    const auto go = dir / "go";
    UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    auto request = shell("echo first; echo second >&2; i=0; while [ ! -e '" + go.string() +
                         "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; echo last");
    request.outputDescriptor = fd.get();
    request.timeout = 120s;
    ProcessResult result;
    std::thread running([&] { result = SystemProcessRunner().run(request); });
    const bool seenWhileRunning =
        quillmar::testing::eventually([&] { return dir.read("log") == "first\nsecond\n"; }, 30s);
    std::ofstream(go) << "";
    running.join();
    EXPECT_TRUE(seenWhileRunning) << dir.read("log");
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(dir.read("log"), "first\nsecond\nlast\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    EXPECT_GE(::fcntl(fd.get(), F_GETFD), 0) << "the caller's descriptor stays open";
}

// A shell run without input reads no start-up file of its user: it is not fooled into taking
// itself for a remote login, as it is when its standard input is a socket. With input it gets
// what it is given.
TEST(ProcessRunner, AShellRunsWithoutItsUsersStartUpFiles) {
    TempDir home;
    home.write(".bashrc", "echo sourced >\"$HOME/marker\"\n");
    auto request = shell("cat");
    request.executable = "/bin/bash";
    request.environment = std::map<std::string, std::string>{{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
    const auto quiet = SystemProcessRunner().run(request);
    EXPECT_TRUE(quiet.succeeded()) << quiet.standardError;
    EXPECT_EQ(quiet.standardOutput, "");
    EXPECT_FALSE(std::filesystem::exists(home / "marker"));

    request.standardInput = "typed";
    const auto fed = SystemProcessRunner().run(request);
    EXPECT_TRUE(fed.succeeded()) << fed.standardError;
    EXPECT_EQ(fed.standardOutput, "typed");
}
