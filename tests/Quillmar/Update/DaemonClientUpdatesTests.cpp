// How the installation flow reads the daemon's answer to an install request, through the
// app's real socket client and a stand-in for the daemon's socket.
#include <gtest/gtest.h>

#include "Quillmar/Update/DaemonClientUpdates.h"
#include "tests/Quillmar/ControlCore/DaemonClientFixture.h"

namespace quillmar::testing {
namespace {

using settings::DaemonClientUpdates;
using Kind = settings::UpdateInstallationDaemon::InstallAnswer::Kind;
using namespace std::chrono_literals;

class DaemonClientUpdatesTest : public DaemonClientFixture {
protected:
    // `wait` shortens the client's own time-out for the cases where the stand-in never answers;
    // where it does answer, the client waits as long as it would for the daemon.
    settings::UpdateInstallationDaemon::InstallAnswer install(
        std::optional<std::chrono::milliseconds> wait = std::nullopt) {
        auto c = configuration();
        if (wait) c.timeoutOverride = [wait](std::string_view) { return *wait; };
        DaemonClientUpdates updates(makeClient(c));
        return updates.installUserInitiatedUpdatePackage({"/Users/user/x.pkg", std::string(64, 'a'), "2.1.0", "7"});
    }
};

TEST_F(DaemonClientUpdatesTest, AnAcceptedRequestNamesItsTransaction) {
    startServerReplying({{"status", "ok"}, {"transaction_id", "5B1D6C1E-8E2A-4C4F-9B7B-0F8D7E6A5C41"}});
    auto answer = install();
    EXPECT_EQ(answer.kind, Kind::accepted);
    EXPECT_EQ(answer.transactionID, "5B1D6C1E-8E2A-4C4F-9B7B-0F8D7E6A5C41");
    const auto request = lastRequest();
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(request["cmd"], "install_update_package");
    EXPECT_EQ(request["pkg_path"], "/Users/user/x.pkg");
    EXPECT_EQ(request["user_confirmed"], true);
}

TEST_F(DaemonClientUpdatesTest, AnErrorReplyIsARefusal) {
    startServerReplying({{"status", "error"}, {"code", "ERR_UPDATE_INSTALLER_REJECTED"}, {"message", "no"}});
    EXPECT_EQ(install().kind, Kind::refused);
}

TEST_F(DaemonClientUpdatesTest, SilenceAfterTheRequestLeftMayStillBeWork) {
    startServer([](const nlohmann::json&) { return Response::stall(); });
    EXPECT_EQ(install(200ms).kind, Kind::unanswered) << "timed out after the daemon had the request";
    server->releaseStalled();

    server.reset();
    startServer([](const nlohmann::json&) { return Response::closeWithoutReply(); });
    EXPECT_EQ(install(200ms).kind, Kind::unanswered) << "closed without a reply";
}

TEST_F(DaemonClientUpdatesTest, ARequestThatNeverLeftIsARefusal) {
    EXPECT_EQ(install().kind, Kind::refused) << "nobody listens";
}

}  // namespace
}  // namespace quillmar::testing
