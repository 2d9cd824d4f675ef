/*
 * Drives the throttle manager with a level and a process list and compares the commands it hands
 * to its callback, order included. The manager remembers the last level and list, and what it
 * emits depends on how the new call differs from them. Each expectation therefore rests on the
 * steps before it in the same test.
 */
#include <gtest/gtest.h>

#include "Quillmar/ControlCore/ThrottleManagerSwift.h"

namespace quillmar::testing {
namespace {

using controlcore::ThrottleLevel;
using Commands = std::vector<std::string>;

class ProcessThrottle : public ::testing::Test {
protected:
    // The commands emitted by the step to (level, pids).
    Commands step(ThrottleLevel level, std::vector<std::int64_t> pids) {
        // Only the record is cleared, not the manager, so the result holds this step's commands
        // while the previous level and processes still count.
        sent.clear();
        throttle.applyThrottle(level, pids);
        return sent;
    }

    // Declared before the manager, whose callback writes here: members are destroyed in reverse
    // order, so this outlives it.
    Commands sent;
    controlcore::CapturedConsole console;
    controlcore::ThrottleManagerSwift throttle{[this](const std::string& command) { sent.push_back(command); },
                                               console.console()};
};

TEST_F(ProcessThrottle, SameStateTwiceDoesNothing) {
    step(ThrottleLevel::level1, {10});
    EXPECT_TRUE(step(ThrottleLevel::level1, {10}).empty());
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Escalating Throttle to Level 1"}));
}

TEST_F(ProcessThrottle, ChangedProcessesAtTheSameLevel) {
    step(ThrottleLevel::level1, {10, 20});
    // Process 20 is in both lists and gets nothing; 10 left and goes back to 0, 30 joined and gets
    // 15.
    EXPECT_EQ(step(ThrottleLevel::level1, {20, 30}), (Commands{"NICE 10 0", "NICE 30 15"}));

    step(ThrottleLevel::level2, {10});
    // Commands are grouped by kind, not by process: both NICE lines come before both TSKP lines.
    EXPECT_EQ(step(ThrottleLevel::level2, {11}), (Commands{"NICE 10 0", "NICE 11 15", "TSKP 10 0", "TSKP 11 1"}));

    step(ThrottleLevel::normal, {10});
    // At the normal level a new list emits nothing, yet it is still stored.
    EXPECT_TRUE(step(ThrottleLevel::normal, {11}).empty());
    EXPECT_EQ(throttle.currentPids(), (std::vector<std::int64_t>{11}));
}

TEST_F(ProcessThrottle, LevelTransitions) {
    struct Case {
        ThrottleLevel from;
        std::vector<std::int64_t> fromPids;
        ThrottleLevel to;
        std::vector<std::int64_t> toPids;
        Commands expected;
    };
    using L = ThrottleLevel;
    // Going up sends only what the new level adds: level 1 to 3 gives TSKP and LOWP but no second
    // NICE. Going down undoes in reverse order, for the processes held before: from {5, 6} to {7},
    // the resets go to 5 and 6.
    const Case cases[] = {
        {L::normal, {}, L::level3, {5}, {"NICE 5 15", "TSKP 5 1", "LOWP 1"}},
        {L::normal, {}, L::level1, {5, 6}, {"NICE 5 15", "NICE 6 15"}},
        {L::level1, {5}, L::level2, {6}, {"TSKP 6 1"}},
        {L::level1, {5}, L::level3, {5}, {"TSKP 5 1", "LOWP 1"}},
        {L::level2, {5}, L::level3, {5}, {"LOWP 1"}},
        {L::level3, {5}, L::level2, {5}, {"LOWP 0", "TSKP 5 0", "NICE 5 0"}},
        {L::level2, {5}, L::normal, {}, {"TSKP 5 0", "NICE 5 0"}},
        {L::level1, {5, 6}, L::normal, {7}, {"NICE 5 0", "NICE 6 0"}},
    };
    for (const auto& c : cases) {
        Commands emitted;
        controlcore::ThrottleManagerSwift recorded([&](const std::string& command) { emitted.push_back(command); },
                                                   console.console());
        recorded.applyThrottle(c.from, c.fromPids);
        // Drops the commands that set up the starting level, leaving those of the transition.
        emitted.clear();
        recorded.applyThrottle(c.to, c.toPids);
        EXPECT_EQ(emitted, c.expected) << rawValue(c.from) << " -> " << rawValue(c.to);
        EXPECT_EQ(recorded.currentLevel(), c.to);
    }
}

TEST_F(ProcessThrottle, GoingDownDoesNotReapplyTheLowerLevel) {
    step(ThrottleLevel::level3, {5});
    EXPECT_EQ(step(ThrottleLevel::level2, {5}), (Commands{"LOWP 0", "TSKP 5 0", "NICE 5 0"}));
    EXPECT_TRUE(console.contains("Escalating Throttle to Level 2"));
    // Level 2 with process 5 is now the stored state, so repeating it sends nothing and adding 8
    // sends commands for 8 alone.
    EXPECT_TRUE(step(ThrottleLevel::level2, {5}).empty());
    EXPECT_EQ(step(ThrottleLevel::level2, {5, 8}), (Commands{"NICE 8 15", "TSKP 8 1"}));
}

}  // namespace
}  // namespace quillmar::testing
