// The real Quillmar program, offscreen, against the real daemon on the simulated Mac: the user's
// prevent-sleep intent, kept by the daemon, reaches the app's keep-awake runtime on the
// simulated session, and quitting gives everything back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

class SleepEndToEnd : public SimulatedMacFixture {
protected:
    std::filesystem::path debugLog() const { return root() / "Users/user/Library/Logs/Quillmar/quillmar_app.log"; }
    std::string debugLogText() const {
        std::ifstream in(debugLog());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(SleepEndToEnd, TheDaemonsPreventSleepIntentKeepsTheAppAwakeUntilItQuits) {
    startNode();
    const auto set = requestCarriedOut({{"cmd", "set_system_sleep_disabled"},
                                        {"enabled", true},
                                        {"battery_cutoff_percent", 20},
                                        {"persist_user_intent", true}});
    ASSERT_EQ(set.value("status", ""), "ok") << set.dump();
    // The app's own copy of the same intent: it acts on it at once, before the daemon's
    // settings come back to it (which waits for the hardware profile, slow on a busy machine).
    writeAppDefaults("com.fernhollow.Quillmar",
                     {{"darkKeepAliveUserIntentEnabled", true}, {"sleepBatteryCutoffPercent", 20}});

    auto app = startApp(productionApp(), "app", {"--background-status-only"});
    ASSERT_TRUE(eventually([&] { return log("app").find("   → 시스템 수면 차단: ✅") != std::string::npos; }, 60s))
        << "the keep-awake locks were never held";
    EXPECT_NE(log("app").find("   → 유휴 수면 차단:  ✅"), std::string::npos);
    EXPECT_TRUE(eventually([&] {
        return simulator().value_or(nlohmann::json::object()).value("sleep_disabled", false);
    })) << "the daemon keeps the simulated Mac from sleeping";

    ASSERT_TRUE(eventually(
        [&] { return debugLogText().find("DarkKeepAlive: Clamshell monitor started.") != std::string::npos; }));
    struct stat info {};
    ASSERT_EQ(::stat(debugLog().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the debug log is the user's alone";
    EXPECT_FALSE(std::filesystem::exists(root() / "tmp/quillmar_app.log"));

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
    EXPECT_NE(log("app").find("🛑 DarkKeepAlive stopped (mode 1)"), std::string::npos);
}

}  // namespace
}  // namespace quillmar::testing
