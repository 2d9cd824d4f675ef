/*
 * Checks how PkexecAdministratorPrompt turns a request into a pkexec command line and the process
 * result into an Outcome. The first two tests use a recording runner: its handler supplies the
 * result, and the request it kept shows what would have been launched. The last test uses the real
 * process runner with a shell script in pkexec's place, so that cancelling has a live child to
 * end.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>

#include "platform/security/PkexecAdministratorPrompt.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using platform::AdministratorRequest;
using platform::PkexecAdministratorPrompt;
using Status = platform::AdministratorPrompt::Outcome::Status;

TEST(PkexecAdministratorPrompt, RunsTheProgramAsAnArgumentListAndTellsCancellingApart) {
    RecordingProcessRunner runner;
    PkexecAdministratorPrompt prompt(runner, platform::ToolPaths(platform::HostRoot("/")));
    // Exit statuses 126 and 127 are pkexec's own for a request dismissed or not authorized, so
    // they become cancelled. A 1 is the program's own result: completed, with its output kept and
    // succeeded() false. Whatever did not complete reports exit status -1 and no output, so the
    // "partial" text of the timed-out run is dropped.
    const struct {
        platform::ProcessResult result;
        Status status;
        int exitStatus;
        const char* output;
        const char* error;
    } cases[] = {
        {RecordingProcessRunner::exited("done\n", 0), Status::completed, 0, "done\n", ""},
        {RecordingProcessRunner::exited("half\n", 1, "boom"), Status::completed, 1, "half\n", "boom"},
        {RecordingProcessRunner::exited("", 126, "dismissed"), Status::cancelled, -1, "", "dismissed"},
        {RecordingProcessRunner::exited("", 127), Status::cancelled, -1, "", ""},
        {RecordingProcessRunner::notLaunched(), Status::notStarted, -1, "", "No such file or directory"},
        {RecordingProcessRunner::timedOut("partial"), Status::notStarted, -1, "", ""},
    };
    for (const auto& c : cases) {
        runner.setHandler([&](const platform::ProcessRequest&) { return c.result; });
        const auto outcome = prompt.run({"/bin/launchctl", {"kickstart", "-k", "system/com.quillmar.node"}, "why"});
        EXPECT_EQ(outcome.status, c.status) << c.result.exitStatus;
        EXPECT_EQ(outcome.exitStatus, c.exitStatus);
        EXPECT_EQ(outcome.standardOutput, c.output);
        EXPECT_EQ(outcome.standardError, c.error);
        EXPECT_EQ(outcome.succeeded(), c.status == Status::completed && c.exitStatus == 0);
    }
    // Each pass sent the same request, so the last one stands for all six. The "why" text is not
    // among the arguments.
    const auto request = runner.requests().back();
    EXPECT_EQ(request.executable, "/usr/bin/pkexec");
    EXPECT_EQ(request.arguments,
              (std::vector<std::string>{"/bin/launchctl", "kickstart", "-k", "system/com.quillmar.node"}));
    EXPECT_EQ(request.timeout, PkexecAdministratorPrompt::kTimeout);
}

TEST(PkexecAdministratorPrompt, ResolvesTheProgramWhereTheToolsLive) {
    TempDir temp;
    RecordingProcessRunner runner;
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::exited(""); });
    PkexecAdministratorPrompt prompt(runner, platform::ToolPaths(platform::HostRoot(temp.path())),
                                     std::chrono::minutes(10));
    const std::string actor = "/Library/PrivilegedHelperTools/com.quillmar.update-recovery";
    // Quotes and shell syntax stay one argument each.
    const AdministratorRequest request{actor, {"--stage", "a b; it's $(id)"}, "why"};
    EXPECT_TRUE(prompt.run(request).succeeded());
    const auto ran = runner.requests().back();
    // substr(1) takes off the leading slash, because joining a path with an absolute one would
    // discard the temporary root.
    EXPECT_EQ(ran.arguments,
              (std::vector<std::string>{(temp.path() / actor.substr(1)).string(), "--stage", "a b; it's $(id)"}));
    EXPECT_EQ(ran.timeout, std::chrono::minutes(10));
}

// Quitting while the administrator has not answered: the prompt goes, whenever the cancel comes,
// and the answer is "cancelled", not a program's failure.
TEST(PkexecAdministratorPrompt, ACancelDismissesAPromptThatIsStillWaiting) {
    TempDir temp;
    const auto started = temp.path() / "started";
    // The script leaves a marker once it runs. With exec, sleep takes over the shell's process, so
    // ending that process leaves no sleeper behind, and 600 seconds outlast the 60 allowed for the
    // answer below.
    const auto waiting = temp.write("pkexec", "#!/bin/sh\n: > '" + started.string() + "'\nexec sleep 600\n");
    ::chmod(waiting.c_str(), 0755);
    platform::ToolPaths tools(platform::HostRoot(temp.path()));
    tools.setOverride(PkexecAdministratorPrompt::kPkexec, waiting);
    platform::SystemProcessRunner processes(tools);
    PkexecAdministratorPrompt prompt(processes, tools);

    // The marker is not removed between passes, so the waiting case has to go first; a leftover
    // marker would let its cancel come before the script runs.
    for (const bool alreadyGiven : {false, true}) {
        SCOPED_TRACE(alreadyGiven ? "given before the prompt" : "given while it waits");
        auto cancellation = std::make_shared<platform::CancelSignal>();
        if (alreadyGiven) cancellation->cancel();
        // run() blocks until the prompt ends, so it needs a thread of its own. The future's
        // destructor waits for that thread, which keeps the captured locals alive even when an
        // assertion leaves the loop early.
        auto answer = std::async(std::launch::async, [&] {
            return prompt.run({"/usr/local/quillmar/libexec/helper", {"step"}, "why", cancellation});
        });
        if (!alreadyGiven) {
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); })) << "the prompt never came up";
            cancellation->cancel();
        }
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(answer.get().status, Status::cancelled);
    }
}

}  // namespace
}  // namespace quillmar::testing
