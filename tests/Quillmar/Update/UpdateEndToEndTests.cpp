// The app's update client on the real daemon, in a private host root: the release before the
// update is installed (the build's quillmar-node behind a program that reports the old build,
// under the launchd stand-in, on the simulated hardware); a local HTTPS server with a
// certificate of a throw-away authority answers as the update server. This test program is
// signed like the app, so the daemon takes it for the app: its update service prepares the
// release and the daemon verifies it, the installation flow hands it over and follows it, the
// test acknowledges the relaunch as the new app would, and the new release's daemon runs.
#include <future>

#include <gtest/gtest.h>

#include "tests/Quillmar/Update/UpdateEndToEndFixture.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {
namespace {

using namespace updatee2e;
using AppUpdateEndToEnd = UpdateEndToEndFixture;

TEST_F(AppUpdateEndToEnd, TheUpdateServiceInstallsASignedReleaseAndTheDaemonRunsIt) {
    publish(makePackage());
    startClient();

    // Prepared: downloaded with progress into the user's staging folder, verified by the daemon.
    auto done = std::make_shared<std::promise<QuillmarUpdateService::PreparedResult>>();
    auto progress = std::make_shared<std::atomic<std::int64_t>>(0);
    service_->prepareUpdate([done](QuillmarUpdateService::PreparedResult result) { done->set_value(result); },
                            [progress](const shared::UpdateDownloadProgress& p) { *progress = p.receivedBytes; });
    auto future = done->get_future();
    ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
    auto result = future.get();
    ASSERT_TRUE(std::holds_alternative<QuillmarPreparedUpdate>(result))
        << settings::describe(std::get<settings::UpdateFailure>(result));
    const auto prepared = std::get<QuillmarPreparedUpdate>(result);
    EXPECT_EQ(*progress, prepared.manifest.artifact.sizeBytes);
    EXPECT_EQ(fs::file_size(prepared.localPackageURL),
              static_cast<std::uintmax_t>(prepared.manifest.artifact.sizeBytes));
    EXPECT_EQ(runningDaemonProgram(), node_) << "the old release's daemon runs";

    // Handed over and followed; the new daemon starts from the package's scripts.
    ASSERT_TRUE(appMain_.sync([&] { return follower_->install(prepared); }));
    ASSERT_TRUE(eventually([&] { return followerStatus().transactionID.has_value(); }, 120s));
    const std::string transaction = *followerStatus().transactionID;
    EXPECT_EQ(followerStatus().statusKey, "settings.update.started");
    EXPECT_FALSE(fs::exists(prepared.localPackageURL)) << "the daemon works from its own copy";
    ASSERT_TRUE(eventually([&] { return daemonState() == "postinstall_verified"; }, 180s)) << daemonState();

    acknowledgeAndComplete(transaction);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return followerStatus().phase == Phase::finished; }, 60s));
    EXPECT_EQ(followerStatus().statusKey, "settings.update.completed");
    EXPECT_EQ(followerStatus().transactionID, transaction);

    // The new release is what is installed and what runs.
    EXPECT_EQ(installed_.installedAppVersion(), (settings::InstalledAppVersion{kVersion, kNewBuild}));
    EXPECT_FALSE(QuillmarPreparedUpdate::isNewerThanInstalled(prepared.manifest, installed_));
    EXPECT_TRUE(eventually([&] { return runningDaemonProgram() == path(Locations::kCanonicalDaemon); }, 90s))
        << runningDaemonProgram();
    EXPECT_TRUE(eventually([&] { return client_->getStatus().has_value(); }, 90s));
    EXPECT_TRUE(fs::is_empty(platform::HostRoot(root()).resolve(QuillmarUpdateService::kStagingMacPath)));
}

}  // namespace
}  // namespace quillmar::testing
