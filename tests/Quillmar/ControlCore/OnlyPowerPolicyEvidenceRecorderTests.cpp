/*
 * Checks how a policy state reply becomes a JSON evidence file, and what happens when there is no
 * reply or no folder. The fixture's reply stands in for the daemon, and a capture only queues the
 * write, so each test runs the manual queue before it looks at the disk or the console. The
 * document builder is also tested alone, without queue or files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using controlcore::OnlyPowerPolicyEvidenceRecorder;
using nlohmann::json;
namespace fs = std::filesystem;

class PolicyReadback : public ::testing::Test {
protected:
    fs::path file() const { return dir / "Quillmar/only-power-cycle-study/policy-readback.json"; }

    TempDir dir;
    // The 250 ms part shows up as .25 in epoch_seconds, while observed_at stops at whole seconds.
    platform::ManualClock clock{platform::Clock::WallTime(std::chrono::milliseconds(1'746'091'800'250))};
    platform::ManualQueue queue{"evidence", clock};
    controlcore::CapturedConsole console;
    std::optional<json> reply;
    // Declared last because members are built in order and this one uses dir, queue, clock and
    // console. The lambda reads reply at call time, so a test can change the answer between
    // captures.
    OnlyPowerPolicyEvidenceRecorder recorder{[this] { return reply; }, dir / "Quillmar/only-power-cycle-study", queue,
                                             clock, console.console()};
};

TEST_F(PolicyReadback, CopiesTheListedFieldsBesideItsOwn) {
    const auto document = OnlyPowerPolicyEvidenceRecorder::makeDocument({{"battery_percent", 80},
                                                                         {"power_only_state", "idle"},
                                                                         {"safety_drain_active", nullptr},
                                                                         {"schema_version", "daemon.v2"},
                                                                         {"unlisted", true},
                                                                         {"heat_protection_enabled", false}},
                                                                        clock.now());
    // Three inputs are dropped: the null safety_drain_active, the unlisted key, and the daemon's
    // own schema_version, which must not replace the recorder's.
    EXPECT_EQ(document, json::parse(R"({"schema_version":"quillmar_only_power_policy_readback.v1",
        "observed_at":"2025-05-01T09:30:00Z","epoch_seconds":1746091800.25,"source":"authenticated_app_daemon_ipc",
        "battery_percent":80,"power_only_state":"idle","heat_protection_enabled":false})"));
    // An empty state still yields the recorder's own four fields: schema_version, observed_at,
    // epoch_seconds and source.
    EXPECT_EQ(OnlyPowerPolicyEvidenceRecorder::makeDocument(json::object(), clock.now()).size(), 4u);
    EXPECT_EQ(OnlyPowerPolicyEvidenceRecorder::defaultFolder(platform::HostRoot(dir.path())),
              platform::HostRoot(dir.path()).resolve("~/Library/Application Support/Quillmar/only-power-cycle-study"));
}

TEST_F(PolicyReadback, WritesTheLastCaptureCompactAndPrivate) {
    recorder.capture();  // no policy state: nothing written
    queue.runUntilIdle();
    EXPECT_FALSE(fs::exists(file()));

    reply = json{{"status", "ok"}, {"target_charge_limit", 80}, {"app_lease_active", true}};
    recorder.capture();
    EXPECT_FALSE(fs::exists(file()));  // the write waits on the recorder's queue
    queue.runUntilIdle();
    const std::string text = dir.read("Quillmar/only-power-cycle-study/policy-readback.json");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("{\"app_lease_active\":true,\"epoch_seconds\""), 0u);  // compact, keys sorted
    // Masking with perms::all compares just the owner, group and other bits: 0700 for the folder,
    // 0600 for the file.
    EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    reply.reset();  // the daemon stops answering: the last capture stays
    recorder.captureInBackground();
    queue.runUntilIdle();
    EXPECT_EQ(dir.read("Quillmar/only-power-cycle-study/policy-readback.json"), text);
}

TEST_F(PolicyReadback, ReportsAFolderItCannotCreate) {
    // A plain file named Quillmar blocks creating the folder below it, so the failure surfaces on
    // the console once the queue runs.
    dir.write("Quillmar", "a file where the folder should be");
    reply = json{{"status", "ok"}};
    recorder.capture();
    queue.runUntilIdle();
    EXPECT_TRUE(console.contains("Quillmar policy evidence write failed: "));
}

}  // namespace
}  // namespace quillmar::testing
