/*
 * Checks how language-model runtimes are picked out of a process table and how their load is
 * sorted into idle, keep-alive or inferencing. The detector reads a fake table, while the
 * classification is fed hand-made process lists, so neither depends on what the machine is
 * running.
 */
#include "shared/LLM/LLMDetector.h"

#include <gtest/gtest.h>

#include "tests/support/FakeSystemInfo.h"

namespace quillmar::testing {
namespace {

using shared::LLMDetector;
using shared::LLMProcess;
using shared::LLMState;

TEST(LLMDetector, FindsKnownRuntimesByNameIgnoringCase) {
    FakeProcessTable table;
    // Processes with other names or an empty one are left out. The table's 12 is reported as 10.0,
    // while both 1 and 0 give 1.0.
    table.processes = {
        {1, {"launchd", 4}},   {200, {"lm studio", 12}},    {300, {"llama-server", 1}},
        {310, {"Safari", 30}}, {400, {"mlx_lm.server", 0}}, {500, {"", 3}},
    };
    LLMDetector detector(table);
    const auto found = detector.getProcesses();
    const std::vector<LLMProcess> expected = {
        {"lm studio", 200, 10.0},
        {"llama-server", 300, 1.0},
        // Task information that cannot be read still lists the process.
        {"mlx_lm.server", 400, 1.0},
    };
    EXPECT_EQ(found, expected);
}

TEST(LLMDetector, ClassifiesLoadBySumAndMaximum) {
    const auto many = [](int count, double percent) {
        return std::vector<LLMProcess>(static_cast<std::size_t>(count), LLMProcess{"llama-server", 1, percent});
    };
    EXPECT_EQ(LLMDetector::classifyState({}), LLMState::idle);
    EXPECT_EQ(LLMDetector::classifyState(many(1, 10.0)), LLMState::keepAlive);
    // Eight processes at 10 sum to 80 and stay in keep-alive, while nine reach 90 and count as
    // inferencing. A single process at 51 does so by its own load, although the sum is lower.
    EXPECT_EQ(LLMDetector::classifyState(many(8, 10.0)), LLMState::keepAlive);
    EXPECT_EQ(LLMDetector::classifyState(many(9, 10.0)), LLMState::inferencing);
    EXPECT_EQ(LLMDetector::classifyState(many(1, 51.0)), LLMState::inferencing);
}

TEST(LLMState, TextsRoundTripAndNothingElseParses) {
    for (auto state : {LLMState::idle, LLMState::keepAlive, LLMState::inferencing}) {
        EXPECT_EQ(shared::llmStateFromRawValue(shared::rawValue(state)), state);
    }
    EXPECT_EQ(shared::rawValue(LLMState::keepAlive), "Keep Alive");
    // Parsing is exact, so the lower-case spelling is refused.
    EXPECT_EQ(shared::llmStateFromRawValue("idle"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::testing
