/*
 * Sends JSON requests through the daemon's IPC manager and checks how the update commands answer.
 * A request first meets the manager's admission rules, then the handlers registered by
 * registerUpdateCommands, which work on an installer living in a temporary sandbox. The fixture's
 * boolean members are read through lambdas and a reference at the time of each request, so a test
 * changes the daemon's state between two sends by assigning a member. The caller passed to send
 * decides which of the two layers answers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCManagerUpdateCommands.h"
#include "daemon/service/ShutdownState.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/core/ConsoleLog.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;
using Peer = service::AuthorizedQuillmarRuntimePeer;

// The update commands behind the daemon's admission, on an installer in a private host root.
class IPCUpdateCommands : public ::testing::Test {
protected:
    // By the time this body runs all members are initialised, so the lambdas may capture this and
    // read the flags later. The server itself stays null until it is made here, and the commands
    // must be registered on it before the first send.
    IPCUpdateCommands() {
        service::IPCManager::Environment env;
        env.clock = &clock;
        env.console = &console.log();
        env.effectiveUserID = [] { return uid_t{0}; };
        // Mutations are allowed for every caller here, so a refusal in these tests comes from
        // another rule.
        env.allowsMutation = [](policy::QuillmarRuntimeChannel, const service::IPCCaller&, platform::Clock::Duration) {
            return true;
        };
        env.mutationFenceIsActive = [this] { return fence; };
        // Admission learns of a shutdown only while shutdownSeenByAdmission is set. The shutdown
        // object given to the handlers has no such switch, so a test can blind admission and reach
        // the handlers' own check.
        env.isShuttingDown = [this] { return shutdownSeenByAdmission && shuttingDown; };
        server = std::make_unique<service::IPCManager>(service::IPCManager::Options{}, std::move(env));
        // The signature check is replaced by a flag, and it records who was asked about, so a test
        // can prove that the check ran and for which peer.
        service::UpdateCommandServices services{shutdown, *installer, [this](const service::IPCCaller& caller) {
                                                    checkedCallers.push_back(caller.peer);
                                                    return signedProductionApp;
                                                }};
        service::registerUpdateCommands(server->commands(), std::move(services));
    }

    json send(const json& request, const service::IPCCaller& caller) {
        return json::parse(server->processRequest(request.dump(), caller));
    }
    json send(const json& request) { return send(request, productionApp); }

    // Builds a request that verifies as it stands: the digest is computed from the package just
    // written, and version 1.4.2 with bundle 57 matches the name it was made under. Tests break
    // one field at a time from here.
    json packageRequest(const std::string& cmd) {
        const auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
        return {{"cmd", cmd},
                {"pkg_path", package.string()},
                {"expected_sha256", UpdateSandbox::sha256Of(package)},
                {"expected_version", "1.4.2"},
                {"expected_bundle_version", "57"}};
    }

    // Declaration order matters in this block. The installer is made from the sandbox, and
    // shutdown binds to shuttingDown, so both sources must come first. The server comes after
    // everything its lambdas touch and is therefore destroyed before them.
    UpdateSandbox sandbox;
    std::unique_ptr<update::UpdateInstaller> installer = sandbox.installer();
    platform::ManualClock clock;
    platform::CapturedLog console;
    bool signedProductionApp = true, fence = false, shuttingDown = false, shutdownSeenByAdmission = true;
    std::vector<std::optional<Peer>> checkedCallers;
    // Holds a reference rather than a copy, because a copy would keep the false it saw at
    // construction and miss a later change by the test.
    struct Shutdown final : service::ShutdownState {
        explicit Shutdown(const bool& flag) : flag(flag) {}
        const bool& flag;
        bool isShuttingDown() const override { return flag; }
    } shutdown{shuttingDown};
    std::unique_ptr<service::IPCManager> server;

    const service::IPCCaller productionApp{::getpid(), 501, Peer::production, nullptr};
    const service::IPCCaller debugApp{::getpid(), 501, Peer::debug, nullptr};
    // User ID 0 but no peer identity, which shows that being root does not stand in for a signed
    // app.
    const service::IPCCaller unsignedOwner{::getpid(), 0, std::nullopt, nullptr};
};

// Reading the state is open to callers that the package commands turn away: an unsigned root
// process and the debug app both get exactly what the installer itself returns.
TEST_F(IPCUpdateCommands, InstallationStateIsTheInstallerReply) {
    const auto expected = installer->installationStateResponse();
    EXPECT_EQ(send({{"cmd", "get_update_installation_state"}}, unsignedOwner), expected);
    EXPECT_EQ(send({{"cmd", "get_update_installation_state"}}, debugApp), expected);
}

TEST_F(IPCUpdateCommands, AValidPackageVerifies) {
    sandbox.installApp("1.4.1", "50");
    auto request = packageRequest("verify_update_package");
    const auto reply = send(request);
    EXPECT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["sha256"], request["expected_sha256"]);
    EXPECT_EQ(reply["version"], "1.4.2");
    EXPECT_EQ(reply["bundle_version"], "57");
    // One entry means the caller was checked once for this request, and with the production
    // identity.
    EXPECT_EQ(checkedCallers, (std::vector<std::optional<Peer>>{Peer::production}));
}

TEST_F(IPCUpdateCommands, RequestsAreCheckedInThePartsOrder) {
    const std::string missing = "pkg_path, expected_sha256, expected_version, and expected_bundle_version are required";
    const std::string confirm = "user_confirmed=true is required before starting a root update";
    struct Case {
        const char* name;
        json request;
        const char* code;
        std::string message;  // empty: any
    };
    // Every variant below is a copy of a complete request, so the error code can be traced to the
    // field that was altered.
    auto verify = packageRequest("verify_update_package");
    auto withoutVersion = verify;
    withoutVersion.erase("expected_version");
    auto numericVersion = verify;
    // A number is not converted to text: 142 counts as a missing version and gives the same error
    // as leaving the field out.
    numericVersion["expected_version"] = 142;
    auto wrongDigest = verify;
    // Has the length and alphabet of a SHA-256 digest in hex, so it counts as present and fails
    // only when compared with the package.
    wrongDigest["expected_sha256"] = std::string(64, 'a');
    auto install = packageRequest("install_update_package");
    auto textConfirmed = install;
    // Only the JSON boolean true confirms an update; the text "true" is treated like no
    // confirmation at all.
    textConfirmed["user_confirmed"] = "true";
    auto confirmedWithoutPath = install;
    confirmedWithoutPath["user_confirmed"] = true;
    confirmedWithoutPath.erase("pkg_path");
    auto missingPackage = install;
    missingPackage["user_confirmed"] = true;
    // Confirmed and complete, so it passes the request checks and is refused by the installer,
    // under a different code from a missing field.
    missingPackage["pkg_path"] = (sandbox.root() / "nowhere.pkg").string();

    // The two acknowledgement cases expect the same code and message, so a caller cannot tell an
    // absent transaction ID from an unknown one.
    for (const auto& c : {
             Case{"verify without expected_version", withoutVersion, "ERR_MISSING_UPDATE_PACKAGE", missing},
             Case{"verify with a numeric version", numericVersion, "ERR_MISSING_UPDATE_PACKAGE", missing},
             Case{"verify with another digest", wrongDigest, "ERR_UPDATE_PACKAGE_REJECTED", ""},
             Case{"install without confirmation", install, "ERR_USER_CONFIRMATION_REQUIRED", confirm},
             Case{"install confirmed by text", textConfirmed, "ERR_USER_CONFIRMATION_REQUIRED", confirm},
             Case{"install without a path", confirmedWithoutPath, "ERR_MISSING_UPDATE_PACKAGE", missing},
             Case{"install of a missing package", missingPackage, "ERR_UPDATE_INSTALLER_REJECTED", ""},
             Case{"ack without a transaction",
                  {{"cmd", "ack_update_app_relaunch"}},
                  "ERR_UPDATE_ACK_REJECTED",
                  "update transaction is not waiting for this app relaunch"},
             Case{"ack of an unknown transaction",
                  {{"cmd", "ack_update_app_relaunch"}, {"transaction_id", "6F1C1A59-0000-4000-8000-000000000001"}},
                  "ERR_UPDATE_ACK_REJECTED",
                  "update transaction is not waiting for this app relaunch"},
         }) {
        const auto reply = send(c.request);
        EXPECT_EQ(reply["status"], "error") << c.name;
        EXPECT_EQ(reply["code"], c.code) << c.name << ": " << reply;
        if (!c.message.empty()) {
            EXPECT_EQ(reply["message"], c.message) << c.name;
        } else {
            EXPECT_FALSE(reply["message"].get<std::string>().empty()) << c.name;
        }
    }
}

TEST_F(IPCUpdateCommands, OnlyTheSignedProductionAppMayDriveTheInstaller) {
    signedProductionApp = false;
    const std::string package = "update package commands require the signed Quillmar app";
    // The explicit std::string in the last pair gives all three pairs one type, without which the
    // braced list could not be deduced.
    for (const auto& [cmd, message] :
         {std::pair{"verify_update_package", package}, std::pair{"install_update_package", package},
          std::pair{"ack_update_app_relaunch",
                    std::string("update acknowledgement requires the signed Quillmar app")}}) {
        auto request = packageRequest(cmd);
        // Set so that a missing confirmation cannot be the reason for the install refusal.
        request["user_confirmed"] = true;
        EXPECT_EQ(send(request),
                  (json{{"status", "error"}, {"code", "ERR_UPDATE_CALLER_UNAUTHORIZED"}, {"message", message}}))
            << cmd;
        // Admission turns the debug app and unsigned callers away before the handler.
        EXPECT_EQ(send(request, debugApp)["code"], "ERR_DEBUG_COMMAND_UNSUPPORTED") << cmd;
        EXPECT_EQ(send(request, unsignedOwner)["message"], "runtime mutations require a signed Quillmar app") << cmd;
    }
}

TEST_F(IPCUpdateCommands, UpdateCommandsPassTheFenceButNotShutdown) {
    fence = true;
    sandbox.installApp("1.4.1", "50");
    EXPECT_EQ(send(packageRequest("verify_update_package"))["status"], "ok");
    fence = false;
    // Lets the next requests through admission during shutdown, so the error code below comes from
    // the handlers.
    shutdownSeenByAdmission = false;
    shuttingDown = true;
    auto install = packageRequest("install_update_package");
    install["user_confirmed"] = true;
    EXPECT_EQ(send(install)["code"], "ERR_DAEMON_SHUTTING_DOWN");
    // The shutdown answer wins over the transaction check, which would otherwise report
    // ERR_UPDATE_ACK_REJECTED for an unknown ID.
    EXPECT_EQ(send({{"cmd", "ack_update_app_relaunch"}, {"transaction_id", "x"}})["code"], "ERR_DAEMON_SHUTTING_DOWN");
    // The state query changes nothing and still answers in full during shutdown.
    EXPECT_EQ(send({{"cmd", "get_update_installation_state"}}), installer->installationStateResponse());
}

}  // namespace
}  // namespace quillmar::testing
