// The real quillmar-node's "--virtual-smc-smoke" inside a host root that holds a user's
// product files: the run keeps everything it writes in its own scratch folder, so every file
// of the host root outside it is byte-for-byte what it was. Programs come from the build
// folder CTest names in QUILLMAR_BUILD_DIR.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/LogDatabase.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::node {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProductFolder = "Library/Application Support/Quillmar";
// The private folders the self-test makes for itself below the host root's "/tmp".
constexpr const char* kScratchPrefix = "quillmar-node-smoke-";

fs::path buildDir() {
    const char* dir = std::getenv("QUILLMAR_BUILD_DIR");
    return dir && *dir ? fs::path(dir) : fs::path();
}

struct FileState {
    std::string bytes;
    fs::perms permissions;
    bool operator==(const FileState&) const = default;
};

std::string readAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool insideScratch(const fs::path& relative) {
    auto part = relative.begin();
    if (part == relative.end() || *part != "tmp") return false;
    ++part;
    return part != relative.end() && part->string().starts_with(kScratchPrefix);
}

// Every regular file below the root, by its path relative to the root, scratch folders aside.
std::map<fs::path, FileState> productFiles(const fs::path& root) {
    std::map<fs::path, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), root);
        if (insideScratch(relative)) continue;
        files[relative] = {readAll(entry.path()), entry.status().permissions()};
    }
    return files;
}

// A machine the user has used: stored settings with every protection on, a queued alert, a
// debug lease, an event log with an entry, and the daemon's own defaults.
void furnish(const fs::path& root) {
    const auto product = root / kProductFolder;
    fs::create_directories(root / "tmp");
    fs::create_directories(product / "Debug");

    store::QuillmarUserSettings settings = store::QuillmarUserSettings::defaults("2026-11-30T08:00:00Z");
    settings.fan.mode = "manual curve";
    settings.fan.presetName = "Quiet evenings";
    settings.battery.limitEnabled = true;
    settings.battery.targetLimit = 70;
    settings.battery.chargeProtectorEnabled = true;
    settings.battery.heatProtectionEnabled = true;
    settings.battery.safetyDrainEnabled = true;
    settings.sleep.systemSleepDisabled = true;
    settings.sleep.batteryCutoffPercent = 40;
    for (const auto& file : {product / "user_settings.json", product / "Debug/user_settings.json"}) {
        store::QuillmarUserSettingsStore store(file);
        ASSERT_TRUE(store.save(settings).ok());
    }

    {
        store::LogDatabase log(product / "incidents.sqlite");
        log.log("INFO", "the user's own history");
        ASSERT_TRUE(log.flushPendingWrites(10.0));
        store::CloudAlertQueueStore queue(product / "cloud_alert_queue.json", log);
        ASSERT_TRUE(queue.enqueue("manual_test", "info", "Earlier alert", "Queued by the user's daemon.", "earlier"));
        ASSERT_TRUE(log.flushPendingWrites(10.0));
    }

    std::ofstream(product / "debug_runtime_lease.json") << R"({"ownerPID":999999,"lastHeartbeat":1.0})";
    platform::FileDefaultsStore defaults(
        platform::FileDefaultsStore::systemDomainPath(platform::HostRoot(root), "quillmar-node"), 0644);
    ASSERT_TRUE(defaults.setString("com.quillmar.node.installedAt", "2026-11-01T09:00:00Z"));
}

TEST(NodeSelfTestIsolation, VirtualSMCSmokeLeavesEveryProductFileAsItWas) {
    const auto build = buildDir();
    ASSERT_FALSE(build.empty()) << "QUILLMAR_BUILD_DIR is not set";
    testing::TempDir root;
    furnish(root.path());
    const auto before = productFiles(root.path());
    ASSERT_GE(before.size(), 6u);

    platform::SystemProcessRunner runner;
    platform::ProcessRequest run;
    run.executable = (build / "bin/quillmar-node").string();
    run.arguments = {"--virtual-smc-smoke"};
    run.environment =
        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"QUILLMAR_ROOT", root.path().string()}};
    run.timeout = 120s;
    const auto result = runner.run(run);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const auto report = nlohmann::json::parse(result.standardOutput, nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.value("status", ""), "ok");

    const auto after = productFiles(root.path());
    for (const auto& [path, state] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            ADD_FAILURE() << path << " was removed";
        } else {
            EXPECT_TRUE(found->second == state) << path << " changed";
        }
    }
    for (const auto& [path, state] : after) {
        EXPECT_TRUE(before.contains(path)) << path << " was added";
    }
    // The scratch folder goes with the run.
    for (const auto& entry : fs::directory_iterator(root.path() / "tmp")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(kScratchPrefix))
            << entry.path() << " was left behind";
    }
}

}  // namespace
}  // namespace quillmar::node
