// The safety shield's rules: generations, what lifts it and what does not, and its log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/Quillmar/KeepAwake/KeepAwakeFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

// Adds nothing to the fixture; it only gives these tests a suite name of their own. The shield,
// the simulated displays and windows, the log and the hand-moved clock used below come from the
// base class.
class SafetyLockShieldTest : public KeepAwakeFixture {};

// A generation names one showing of the shield. Showing again while one is up first releases the
// old one, then counts up by one, so a caller holding the earlier number can no longer take down
// the newer shield.
TEST_F(SafetyLockShieldTest, ANewShieldReplacesTheOldAndAStaleReleaseLeavesIt) {
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("first"));
    const auto first = shield.currentShieldGeneration();
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("second"));
    EXPECT_EQ(shield.currentShieldGeneration(), first + 1);
    EXPECT_TRUE(logContains("SafetyLockShield: released reason=replace existing shield before show"));
    EXPECT_TRUE(logContains("SafetyLockShield: shown on built-in displays count=1 generation=" +
                            std::to_string(first + 1) + " reason=second"));

    // The stale number is tried first, while the shield is still up. The matching number must then
    // work, which shows that the refusal came from the number and not from the method.
    shield.releaseShieldIfCurrent("late", first);
    EXPECT_TRUE(shield.isShieldVisible());
    EXPECT_TRUE(logContains("SafetyLockShield: skipped stale release generation=" + std::to_string(first) +
                            " current=" + std::to_string(first + 1) + " reason=late"));
    shield.releaseShieldIfCurrent("now", first + 1);
    EXPECT_FALSE(shield.isShieldVisible());
    EXPECT_TRUE(logContains("SafetyLockShield: released reason=now generation=" + std::to_string(first + 1)));
    EXPECT_EQ(shield.currentShieldGeneration(), first + 1) << "a release never moves the generation";
}

TEST_F(SafetyLockShieldTest, ReleasingWithoutAShieldDoesNothing) {
    shield.releaseShield("nothing up");
    EXPECT_EQ(windows.hides, 0);
    EXPECT_EQ(logText(), "");
}

TEST_F(SafetyLockShieldTest, EveryBuiltInScreenGetsAPanelAndOthersNone) {
    // A copy of the built-in panel with only its id and x changed, so two built-in screens are
    // online beside one external. The count of 2 therefore leaves out the external one.
    platform::OnlineDisplay second = platform::SimulatedDisplays::builtInPanel();
    second.id = 0;
    second.frame.x = 1728;
    displays.addDisplay(second);
    platform::OnlineDisplay external{.id = 0, .builtIn = false, .vendor = 0x10AC, .screenName = "DELL U2720Q"};
    displays.addDisplay(external);
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("two panels"));
    ASSERT_EQ(windows.covered.size(), 2u);
    EXPECT_TRUE(windows.covered[0].builtIn && windows.covered[1].builtIn);
    EXPECT_TRUE(logContains("count=2"));
}

TEST_F(SafetyLockShieldTest, WithoutABuiltInScreenNothingIsShownAndTheScreensAreLogged) {
    // Display 1 is the only built-in one here. Once it is gone, the log line lists display 5
    // alone.
    displays.removeDisplay(1);
    displays.addDisplay({.id = 5, .builtIn = false, .screenName = "HDMI-1", .frame = {0, 0, 1512, 982.5}});
    // A show that finds no screen must not use up a generation, so the number is kept to compare
    // with.
    const auto before = shield.currentShieldGeneration();
    EXPECT_FALSE(shield.showBuiltInDisplayShieldOnce("lid closed pre-arm"));
    EXPECT_EQ(shield.currentShieldGeneration(), before);
    EXPECT_TRUE(
        logContains("SafetyLockShield: no built-in display found reason=lid closed pre-arm "
                    "screens=5:builtin=false:online=true:frame=(0.0, 0.0, 1512.0, 982.5)"));
    // Time passes both before and after the signal is made. A watch started by mistake would have
    // had 1000 ms to take the file away, longer than the 600 ms that suffice when a shield is up.
    advance(2000ms);
    createReleaseSignal();
    advance(1000ms);
    EXPECT_TRUE(std::filesystem::exists(shield.releaseSignalPath())) << "no watch without a shield";
}

TEST_F(SafetyLockShieldTest, TheUsersReleaseSignalLiftsTheShieldButNotOneFromBefore) {
    // This signal is older than the shield. Left in place, it would lift the new shield as soon as
    // the watch looked, so the show has to delete it.
    createReleaseSignal();
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("shown"));
    EXPECT_FALSE(std::filesystem::exists(shield.releaseSignalPath())) << "an old signal is cleared at the show";
    advance(1000ms);
    ASSERT_TRUE(shield.isShieldVisible());

    createReleaseSignal();
    // Lifting by signal also removes the file, so one signal serves for one shield.
    advance(600ms);
    EXPECT_FALSE(shield.isShieldVisible());
    EXPECT_FALSE(std::filesystem::exists(shield.releaseSignalPath()));
    EXPECT_TRUE(logContains("SafetyLockShield: released reason=release signal file (timer fallback)"));
}

TEST_F(SafetyLockShieldTest, OtherFilesNearTheSignalDoNothing) {
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("shown"));
    std::ofstream(runtimeFolder / "something_else") << "x";
    advance(2000ms);
    EXPECT_TRUE(shield.isShieldVisible());
}

TEST_F(SafetyLockShieldTest, OnlyAPlainFileOfTheUsersOwnInAPrivateFolderIsASignal) {
    const auto signal = shield.releaseSignalPath();
    // The signal is put in place by a function because each case needs a different kind of entry
    // at the same path; lifts says whether the shield should be gone afterwards.
    struct Case {
        std::string name;
        std::function<void()> plant;
        bool lifts;
    };
    const std::vector<Case> cases = {
        {"a link to a file of the user's",
         [&] {
             // The target is a plain file of the user's own, so only the link itself can be the
             // reason for the refusal.
             std::ofstream(dir / "target") << "x";
             std::filesystem::create_symlink(dir / "target", signal);
         },
         false},
        {"a folder in the signal's place", [&] { std::filesystem::create_directory(signal); }, false},
        {"a file in a folder others may write to",
         [&] {
             ::chmod(runtimeFolder.c_str(), 0777);
             std::ofstream(signal) << "x";
         },
         false},
        {"the user's own file", [&] { std::ofstream(signal) << "x"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("shown"));
        // Planting has to follow the show, which clears an old signal at that path and would
        // otherwise undo the case.
        c.plant();
        advance(1000ms);
        EXPECT_EQ(!shield.isShieldVisible(), c.lifts);
        // Puts things back for the next case: the shield down, the path empty, the folder private
        // again. In the last case the shield is already gone, and releasing it again does nothing.
        // Removing a link leaves its target alone.
        shield.releaseShield("reset");
        std::filesystem::remove_all(signal);
        ::chmod(runtimeFolder.c_str(), 0700);
    }
}

TEST_F(SafetyLockShieldTest, AnotherUsersFileIsNoSignal) {
    // Giving a file away with chown takes root, so an ordinary test run skips this.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user's";
    ASSERT_TRUE(shield.showBuiltInDisplayShieldOnce("shown"));
    createReleaseSignal();
    // Only the owner changes, after the file was made in the usual way, so ownership alone decides
    // the result.
    ASSERT_EQ(::chown(shield.releaseSignalPath().c_str(), 65534, 65534), 0);
    advance(1000ms);
    EXPECT_TRUE(shield.isShieldVisible());
}

}  // namespace
}  // namespace quillmar::testing
