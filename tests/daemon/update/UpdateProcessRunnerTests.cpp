/*
 * Runs real child processes through the installer's tool runner and checks what comes back: exit
 * status, both output streams, time-outs and failures to start. It then checks which program files
 * are accepted as the installer's own tools. Programs are either /bin/sh with a short script or
 * files created and signed below the sandbox root. The rule throughout is that a child which ran
 * gives a result, whatever its status, while a child that could not be started throws.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/update/UpdateFileError.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {
namespace {

class ProcessRunnerTest : public ::testing::Test {
protected:
    // Passes the script to /bin/sh as a single argument. A failing script is reported through
    // exitCode, so callers check the result instead of catching an exception.
    update::UpdateProcessResult shell(const std::string& script, std::optional<std::string> input = std::nullopt,
                                      double timeout = 10) {
        return assembly->tools().runAllowingFailure("/bin/sh", {"-c", script}, input, timeout);
    }

    UpdateSandbox sandbox;
    // Built from the sandbox, which therefore has to be declared first.
    std::unique_ptr<update::UpdateInstallerAssembly> assembly = sandbox.assembly();
};

TEST_F(ProcessRunnerTest, CollectsBothOutputsAndTheStatus) {
    auto silent = shell("exit 0");
    EXPECT_EQ(silent.exitCode, 0);
    // The combined text is standard output, a newline, then standard error, and the newline is
    // there even when both are empty. That also explains the blank line in the longer case below.
    EXPECT_EQ(silent.combinedOutput, "\n");

    auto result = shell("read line; echo \"out:$line\"; echo err >&2; exit 3", std::string("hello\n"));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardOutput, "out:hello\n");
    EXPECT_EQ(result.standardError, "err\n");
    EXPECT_EQ(result.combinedOutput, "out:hello\n\nerr\n");
}

TEST_F(ProcessRunnerTest, TextThatIsNotUTF8ReadsAsEmpty) {
    // The octal bytes 377 and 376 cannot occur in UTF-8. The stream holding them reads as empty as
    // a whole, while the other stream keeps its text.
    auto result = shell("printf 'fine'; printf '\\377\\376' >&2");
    EXPECT_EQ(result.standardOutput, "fine");
    EXPECT_EQ(result.standardError, "");
    // An overlong encoding of "/" is not UTF-8 either.
    EXPECT_EQ(shell("printf '\\300\\257'").standardOutput, "");
    EXPECT_EQ(shell("printf 'caf\\303\\251'").standardOutput, "café");
}

TEST_F(ProcessRunnerTest, ATimeOutIsAResultNotAFailure) {
    // With exec, sleep takes the shell's place as the direct child, so stopping it leaves no
    // grandchild running for the rest of the 30 seconds.
    auto result = shell("exec sleep 30", std::nullopt, 0.2);
    EXPECT_NE(result.exitCode, 0);
    // A child that exits cleanly on the termination request still did not finish its work.
    auto polite = shell("trap 'exit 0' TERM; while :; do sleep 0.05; done", std::nullopt, 0.2);
    EXPECT_NE(polite.exitCode, 0);
}

TEST_F(ProcessRunnerTest, AChildThatCannotStartThrows) {
    EXPECT_THROW(assembly->tools().runAllowingFailure("/usr/sbin/not-installed", {}, std::nullopt, 1),
                 update::UpdateFileError);
}

TEST_F(ProcessRunnerTest, ProgramsRunByTheirPlaceBelowTheRoot) {
    const auto program = sandbox.path("/usr/local/quillmar/quillmar-node");
    sandbox.makeDaemonProgram(program, "protocol=1 version=1.4 build=2");
    auto result = assembly->tools().runProgramAt(program, {}, std::nullopt, 10);
    EXPECT_EQ(result.standardOutput, "protocol=1 version=1.4 build=2");
    // /bin/true lies outside the sandbox root, so it is refused with an exception before there is
    // a result to return.
    EXPECT_THROW(assembly->tools().runProgramAt("/bin/true", {}, std::nullopt, 10), update::UpdateFileError);
}

// Begins with a program that is accepted, then varies link, mode, owner, signature and existence,
// expecting a refusal each time.
TEST_F(ProcessRunnerTest, TrustedTool) {
    const auto program = sandbox.path("/usr/local/quillmar/quillmar-node");
    sandbox.makeDaemonProgram(program, "x");
    EXPECT_TRUE(assembly->identity().trustedTool(program));

    const auto link = sandbox.path("/usr/local/quillmar/link");
    std::filesystem::create_symlink(program, link);
    EXPECT_FALSE(assembly->identity().trustedTool(link));

    // 0775 lets the group write and 0757 lets everyone else write; either one is enough for a
    // refusal.
    for (mode_t mode : {0775, 0757}) {
        ::chmod(program.c_str(), mode);
        EXPECT_FALSE(assembly->identity().trustedTool(program)) << std::oct << mode;
    }
    ::chmod(program.c_str(), 0755);

    auto otherOwner = sandbox.assembly({}, [](auto& environment) { environment.privilegedUID += 1; });
    EXPECT_FALSE(otherOwner->identity().trustedTool(program));

    const auto foreign = sandbox.path("/usr/local/quillmar/other");
    sandbox.makeDaemonProgram(foreign, "x", "com.fernhollow.Quillmar");
    EXPECT_FALSE(assembly->identity().trustedTool(foreign));
    // The same file is signed again with another team, and after that with the right team but
    // without the hardened runtime, so each refusal rests on a different part of the signature.
    sandbox.sign(foreign, "quillmar-node", "ZZZZZZZZZZ");
    EXPECT_FALSE(assembly->identity().trustedTool(foreign));
    sandbox.sign(foreign, "quillmar-node", UpdateSandbox::kTeam, false);
    EXPECT_FALSE(assembly->identity().trustedTool(foreign)) << "accepted a program without the hardened runtime";
    // This program was accepted at the start of the test; without its signature file it no longer
    // is.
    std::filesystem::remove(program.string() + ".qmsig");
    EXPECT_FALSE(assembly->identity().trustedTool(program));
    EXPECT_FALSE(assembly->identity().trustedTool(sandbox.path("/absent")));
}

}  // namespace
}  // namespace quillmar::testing
