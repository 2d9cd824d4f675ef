/*
 * Drives the runtime ownership commands through IPCManager's request processing, with callers
 * built by hand instead of a socket. The fixture joins a real gate, a manual clock and a reset
 * callback that records each reason and returns a result the test chooses. Each test sends JSON as
 * a given caller, then checks the reply and, where it matters, the recorded resets. Order counts
 * within a test, since the gate keeps its owner from one command to the next.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCManagerOwnershipCommands.h"
#include "platform/core/InternetDate.h"

namespace quillmar::service {
namespace {

using nlohmann::json;
using Peer = AuthorizedQuillmarRuntimePeer;

// The three ownership commands through admission, on a real gate without a lease file.
class OwnershipCommands : public ::testing::Test {
protected:
    OwnershipCommands() : gate(15.0, std::nullopt, platform::ProcessInspector(), clock), server({}, environment()) {
        registerRuntimeOwnershipCommands(server.commands(), gate, [this](const std::string& reason) {
            resets.push_back(reason);
            return resetVerifies;
        });
    }
    IPCManager::Environment environment() {
        IPCManager::Environment env;
        env.clock = &clock;
        env.console = &quiet;
        env.effectiveUserID = [] { return uid_t{0}; };
        env.mutationFenceIsActive = [] { return true; };  // ownership commands come before the fence
        return env;
    }
    // Parsing throws on a reply that is not JSON, so a malformed answer fails the test rather than
    // comparing unequal.
    json send(const std::string& command, IPCCaller caller) {
        return json::parse(server.processRequest(json{{"cmd", command}}.dump(), caller));
    }

    // Real pids, so the gate can read their start times.
    const IPCCaller debugApp{::getpid(), 501, Peer::debug, nullptr};
    // Same uid and peer as debugApp, so only the pid tells the two apart.
    const IPCCaller otherDebugApp{1, 501, Peer::debug, nullptr};
    const IPCCaller production{::getpid(), 501, Peer::production, nullptr};

    // Members are built in declaration order: the clock and the log must stay above the gate and
    // the server, which take them while being constructed. They are also destroyed after them, so
    // the server's pointers stay valid.
    platform::ManualClock clock;
    platform::ConsoleLog quiet{[](const std::string&) {}};
    policy::RuntimeOwnershipGate gate;
    IPCManager server;
    std::vector<std::string> resets;
    bool resetVerifies = true;
};

TEST_F(OwnershipCommands, AcquireRenewAndRelease) {
    EXPECT_EQ(send("get_runtime_ownership", production), (json{{"status", "ok"},
                                                               {"channel", "production"},
                                                               {"debug_owner_pid", nullptr},
                                                               {"debug_lease_expires_at", nullptr},
                                                               {"transition_fenced", false}}));

    EXPECT_EQ(send("acquire_debug_runtime", debugApp),
              (json{{"status", "ok"}, {"channel", "debug"}, {"acquired", true}}));
    // The owner asking again succeeds with acquired false, and the single entry in resets below
    // shows that no second reset ran.
    EXPECT_EQ(send("acquire_debug_runtime", debugApp),
              (json{{"status", "ok"}, {"channel", "debug"}, {"acquired", false}}));
    EXPECT_EQ(resets, std::vector<std::string>{"debug runtime acquired"});

    const json owned = send("get_runtime_ownership", production);
    EXPECT_EQ(owned["channel"], "debug");
    EXPECT_EQ(owned["debug_owner_pid"], ::getpid());
    // Nothing advances the manual clock, so the expiry is exactly its current time plus the 15.0
    // seconds given to the gate.
    EXPECT_EQ(owned["debug_lease_expires_at"], platform::InternetDate::format(clock.now() + std::chrono::seconds(15)));

    EXPECT_EQ(send("acquire_debug_runtime", otherDebugApp),
              (json{{"status", "error"},
                    {"code", "ERR_DEBUG_RUNTIME_BUSY"},
                    {"message", "another Quillmar Debug process owns the runtime"},
                    {"owner_pid", ::getpid()}}));
    // A refused release leaves the owner in place, which is why debugApp can still release next.
    EXPECT_EQ(send("release_debug_runtime", otherDebugApp)["code"], "ERR_DEBUG_RUNTIME_NOT_OWNED");

    EXPECT_EQ(send("release_debug_runtime", debugApp), (json{{"status", "ok"}, {"channel", "production"}}));
    EXPECT_EQ(resets.back(), "debug runtime released");
    EXPECT_EQ(send("get_runtime_ownership", production)["channel"], "production");
}

TEST_F(OwnershipCommands, OnlyTheDebugAppMayHandOver) {
    const IPCCaller withoutPID{std::nullopt, 501, Peer::debug, nullptr};
    // Has the real pid and uid 0 but no verified peer: being root does not stand in for the
    // signature.
    const IPCCaller unsignedOwner{::getpid(), 0, std::nullopt, nullptr};
    for (const auto& caller : {production, withoutPID, unsignedOwner}) {
        EXPECT_EQ(send("acquire_debug_runtime", caller),
                  (json{{"status", "error"},
                        {"code", "ERR_DEBUG_CALLER_UNAUTHORIZED"},
                        {"message", "debug runtime requires the signed Quillmar Debug app"}}));
        EXPECT_EQ(send("release_debug_runtime", caller)["message"],
                  "debug runtime release requires the signed Quillmar Debug app");
    }
    // All six refusals came before the reset callback, so an unauthorized caller cannot trigger a
    // reset.
    EXPECT_TRUE(resets.empty());
}

TEST_F(OwnershipCommands, AFailedReturnToDefaultsFencesBothChannels) {
    // Set before the acquire, because the callback reads it at the moment the command runs.
    resetVerifies = false;
    EXPECT_EQ(send("acquire_debug_runtime", debugApp)["code"], "ERR_DEBUG_RUNTIME_VANILLA_RESTORE");
    EXPECT_EQ(send("get_runtime_ownership", production)["transition_fenced"], true);
}

}  // namespace
}  // namespace quillmar::service
