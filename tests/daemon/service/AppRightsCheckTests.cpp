#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/service/AppRightsCheck.h"
#include "platform/security/SocketConnector.h"
#include "tests/support/TempDir.h"

namespace quillmar::service {
namespace {

constexpr uid_t kDaemonUser = 0;
constexpr gid_t kAppGroup = 500;
constexpr uid_t kUser = 501;
const std::string kConnector = platform::SocketConnector::kProcessName;

struct Process {
    platform::PeerCredentials credentials;
    std::string name = "Quillmar";
    pid_t parent = 1;
    pid_t tracer = 0;
    std::optional<bool> secure = true;  // absent: the auxiliary vector cannot be read
    bool executable = true;
    const char* runs = "Quillmar";
};

// A process as the kernel would show it under a proc folder.
void fake(const std::filesystem::path& procRoot, const Process& process) {
    const auto dir = procRoot / std::to_string(process.credentials.pid);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string stat =
        std::to_string(process.credentials.pid) + " (" + process.name + ") S " + std::to_string(process.parent);
    for (int field = 5; field <= 21; ++field) stat += " 0";
    std::ofstream(dir / "stat") << stat << " 1234 0 0\n";
    std::filesystem::create_symlink(process.executable ? procRoot / ".." / process.runs : procRoot / "gone",
                                    dir / "exe");
    std::ofstream(dir / "status") << "Name:\tapp\nTracerPid:\t" << process.tracer << "\n";
    if (process.secure) {
        const std::vector<unsigned long> auxv{AT_SECURE, *process.secure ? 1ul : 0ul, AT_NULL, 0};
        std::ofstream(dir / "auxv", std::ios::binary)
            .write(reinterpret_cast<const char*>(auxv.data()),
                   static_cast<std::streamsize>(auxv.size() * sizeof(unsigned long)));
    }
}

class AppRightsCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.write("Quillmar", "an app");
        folder.write("tool", "another program");
    }

    platform::PeerIdentity process(const Process& shown) {
        fake(folder / "proc", shown);
        return platform::PeerIdentity::fromProcess(shown.credentials, platform::ProcessInspector(folder / "proc"));
    }

    testing::TempDir folder;
    const AppRightsCheck check{kAppGroup, kDaemonUser};
};

// The process that connected must be an app's connector, as the kernel shows it.
TEST_F(AppRightsCheckTest, OnlyAnUntracedSecurelyStartedConnectorOfTheAppGroup) {
    struct Case {
        std::string name;
        Process connector;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"the installed app's connector", {{101, kUser, kAppGroup}, kConnector}, true},
        {"without the app group at connect", {{102, kUser, kUser}, kConnector}, false},
        {"the app, connected itself", {{103, kUser, kAppGroup}, "Quillmar"}, false},
        {"traced", {{104, kUser, kAppGroup}, kConnector, 1, 4242}, false},
        {"loader variables honoured", {{105, kUser, kAppGroup}, kConnector, 1, 0, false}, false},
        {"start mode unreadable", {{106, kUser, kAppGroup}, kConnector, 1, 0, std::nullopt}, false},
        {"executable gone", {{107, kUser, kAppGroup}, kConnector, 1, 0, true, false}, false},
        {"the daemon's own user, plain start", {{108, kDaemonUser, kAppGroup}, kConnector, 1, 0, false}, true},
        {"the daemon's own user, traced", {{109, kDaemonUser, kAppGroup}, kConnector, 1, 99, false}, false},
        {"the daemon's own user without the group", {{110, kDaemonUser, 0}, kConnector}, false},
        {"the daemon's own user, connected itself", {{111, kDaemonUser, kAppGroup}, "Quillmar"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = process(c.connector);
        const auto refusal = check.refusal(identity);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << refusal.value_or("");
        // Its executable is worth reading only for a peer that its credentials and name do not
        // already turn away; every one that could be allowed is read in full.
        const bool refusedEarly = c.connector.credentials.gid != kAppGroup || c.connector.name != kConnector;
        EXPECT_EQ(check.needsExecutable(identity), !refusedEarly);
    }
    EXPECT_TRUE(check.refusal(platform::PeerIdentity{})) << "no credentials at all";
    EXPECT_FALSE(check.needsExecutable(platform::PeerIdentity{}));
}

// Over a good connector, the request's writer must be the connector's parent: the same user,
// the same executable, untraced and securely started.
TEST_F(AppRightsCheckTest, OnlyTheConnectorsParentRunningTheSameAppMayWrite) {
    using Relation = platform::RequestWriter::Relation;
    struct Case {
        std::string name;
        Process writer;
        Relation relation;
        bool allowed;
        uid_t connectorUser = kUser;
    };
    const std::vector<Case> cases = {
        {"the app", {{300, kUser, kUser}}, Relation::connectorsParent, true},
        {"the connecting process itself", {{300, kUser, kUser}}, Relation::connectingProcess, false},
        {"a process the connection was handed to", {{300, kUser, kUser}}, Relation::other, false},
        {"the connector ended meanwhile", {{300, kUser, kUser}}, Relation::unknown, false},
        {"another user's", {{300, kUser + 1, kUser}}, Relation::connectorsParent, false},
        {"traced", {{300, kUser, kUser}, "Quillmar", 1, 77}, Relation::connectorsParent, false},
        {"loader variables honoured",
         {{300, kUser, kUser}, "Quillmar", 1, 0, false},
         Relation::connectorsParent,
         false},
        {"another program", {{300, kUser, kUser}, "tool", 1, 0, true, true, "tool"}, Relation::connectorsParent, false},
        {"executable gone", {{300, kUser, kUser}, "Quillmar", 1, 0, true, false}, Relation::connectorsParent, false},
        {"the daemon's own user, plain start",
         {{300, kDaemonUser, 0}, "Quillmar", 1, 0, false},
         Relation::connectorsParent,
         true,
         kDaemonUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto connector =
            process({{200, c.connectorUser, kAppGroup}, kConnector, 300, 0, c.connectorUser != kDaemonUser});
        const platform::RequestWriter writer{process(c.writer), c.relation};
        const auto refusal = check.refusal(connector, writer);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << refusal.value_or("");
    }
    // A connector that fails its own check fails whoever writes.
    const auto plain = process({{201, kUser, kAppGroup}, "Quillmar", 300});
    EXPECT_TRUE(check.refusal(plain, {process({{300, kUser, kUser}}), Relation::connectorsParent}));
}

TEST_F(AppRightsCheckTest, OnlyRefusalsOfAppGroupPeersOfOtherUsersAreWorthALine) {
    EXPECT_TRUE(check.isWorthReporting(process({{201, kUser, kAppGroup}, kConnector, 1, 7})));
    EXPECT_FALSE(check.isWorthReporting(process({{202, kDaemonUser, 0}, "probe"})));
    EXPECT_FALSE(check.isWorthReporting(process({{203, kUser, kUser}, "tool"})));
}

}  // namespace
}  // namespace quillmar::service
