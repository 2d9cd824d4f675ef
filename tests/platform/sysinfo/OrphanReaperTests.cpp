#include "platform/sysinfo/OrphanReaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;

// What a job leaves behind: a process its shell started in the background and did not wait for.
// Once the shell has ended it comes to the reaper, which finds it as its child and ends it; a
// child the caller keeps runs on.
TEST(OrphanReaper, EndsWhatAJobLeftRunningAndKeepsWhatItIsTold) {
    testing::TempDir folder;
    ASSERT_TRUE(OrphanReaper::adoptOrphans());
    const std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}};
    testing::ChildProcess kept("/bin/sleep", {"600"}, environment, folder / "kept.log");
    testing::ChildProcess job("/bin/sh", {"-c", "sleep 600 >/dev/null 2>&1 & echo $!"}, environment,
                              folder / "job.log");
    ASSERT_EQ(job.waitForExit(60s), 0);
    const pid_t left = std::stoi(testing::readFile(folder / "job.log"));

    // Everything but what the job left is kept: the sleeper above, and whatever else this
    // program runs.
    const auto ended = OrphanReaper::endChildren([&](pid_t pid) { return pid != left; }, 2s);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);

    EXPECT_EQ(ended, std::vector<pid_t>{left});
    EXPECT_NE(::kill(left, 0), 0) << "what the job left still runs";
    EXPECT_EQ(::kill(kept.pid(), 0), 0) << "the kept child was ended";
}

}  // namespace
}  // namespace quillmar::platform
