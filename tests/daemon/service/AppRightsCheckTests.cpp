#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/service/AppRightsCheck.h"
#include "tests/support/TempDir.h"

namespace quillmar::service {
namespace {

constexpr uid_t kDaemonUser = 0;
constexpr gid_t kAppGroup = 500;
constexpr uid_t kUser = 501;

struct Process {
    std::string name;
    platform::PeerCredentials credentials;
    pid_t tracer = 0;
    std::optional<bool> secure = true;  // absent: the auxiliary vector cannot be read
    bool executable = true;
    bool allowed = false;
};

// A process as the kernel would show it under a proc folder.
void fake(const std::filesystem::path& procRoot, const Process& process, const std::filesystem::path& executable) {
    const auto dir = procRoot / std::to_string(process.credentials.pid);
    std::filesystem::create_directories(dir);
    std::string stat = std::to_string(process.credentials.pid) + " (app) S";
    for (int field = 4; field <= 21; ++field) stat += " 0";
    std::ofstream(dir / "stat") << stat << " 1234 0 0\n";
    std::filesystem::create_symlink(process.executable ? executable : procRoot / "gone", dir / "exe");
    std::ofstream(dir / "status") << "Name:\tapp\nTracerPid:\t" << process.tracer << "\n";
    if (process.secure) {
        const std::vector<unsigned long> auxv{AT_SECURE, *process.secure ? 1ul : 0ul, AT_NULL, 0};
        std::ofstream(dir / "auxv", std::ios::binary)
            .write(reinterpret_cast<const char*>(auxv.data()),
                   static_cast<std::streamsize>(auxv.size() * sizeof(unsigned long)));
    }
}

TEST(AppRightsCheck, OnlyAnUntracedSecurelyStartedProcessOfTheAppGroup) {
    testing::TempDir folder;
    const auto executable = folder.write("Quillmar", "an app");
    const std::vector<Process> cases = {
        {"the installed app, started set-group-ID", {101, kUser, kAppGroup}, 0, true, true, true},
        {"without the app group at connect", {102, kUser, kUser}, 0, true, true, false},
        {"traced", {103, kUser, kAppGroup}, 4242, true, true, false},
        {"loader variables honoured", {104, kUser, kAppGroup}, 0, false, true, false},
        {"start mode unreadable", {105, kUser, kAppGroup}, 0, std::nullopt, true, false},
        {"executable gone", {106, kUser, kAppGroup}, 0, true, false, false},
        {"the daemon's own user, plain start", {107, kDaemonUser, kAppGroup}, 0, false, true, true},
        {"the daemon's own user, traced", {108, kDaemonUser, kAppGroup}, 99, false, true, false},
        {"the daemon's own user without the group", {109, kDaemonUser, 0}, 0, true, true, false},
    };
    const AppRightsCheck check(kAppGroup, kDaemonUser);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake(folder / "proc", c, executable);
        const auto peer =
            platform::PeerIdentity::fromProcess(c.credentials, platform::ProcessInspector(folder / "proc"));
        const auto refusal = check.refusal(peer);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << refusal.value_or("");
    }
    EXPECT_TRUE(check.refusal(platform::PeerIdentity{})) << "no credentials at all";
}

TEST(AppRightsCheck, OnlyRefusalsOfAppGroupPeersOfOtherUsersAreWorthALine) {
    testing::TempDir folder;
    const auto executable = folder.write("tool", "a tool");
    const AppRightsCheck check(kAppGroup, kDaemonUser);
    const auto peer = [&](const Process& process) {
        fake(folder / "proc", process, executable);
        return platform::PeerIdentity::fromProcess(process.credentials, platform::ProcessInspector(folder / "proc"));
    };
    EXPECT_TRUE(check.isWorthReporting(peer({"app", {201, kUser, kAppGroup}, 7})));
    EXPECT_FALSE(check.isWorthReporting(peer({"root's probe", {202, kDaemonUser, 0}})));
    EXPECT_FALSE(check.isWorthReporting(peer({"another user's tool", {203, kUser, kUser}})));
}

}  // namespace
}  // namespace quillmar::service
