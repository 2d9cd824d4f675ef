/*
 * Checks that fan modes, LLM states and throttle levels convert from their raw values only on an
 * exact match, and that throttle levels compare in order.
 */
#include <gtest/gtest.h>

#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/ControlCore/LLMState.h"
#include "Quillmar/ControlCore/ThrottleLevel.h"

namespace quillmar::testing {
namespace {

using namespace controlcore;

TEST(ThermalValueTypes, RawValuesRoundTripAndOnlyExactTextMatches) {
    for (auto mode : {FanMode::automatic, FanMode::manual}) EXPECT_EQ(fanModeFromRawValue(rawValue(mode)), mode);
    for (auto state : {LLMState::idle, LLMState::keepAlive, LLMState::inferencing})
        EXPECT_EQ(llmStateFromRawValue(rawValue(state)), state);
    EXPECT_EQ(rawValue(FanMode::automatic), "Auto (macOS)");
    EXPECT_EQ(rawValue(LLMState::keepAlive), "Keep Alive");
    // Part of a raw text is not enough: "Auto" is refused although "Auto (macOS)" is a mode.
    EXPECT_FALSE(fanModeFromRawValue("Auto"));
    EXPECT_FALSE(fanModeFromRawValue("manual curve"));
    EXPECT_FALSE(llmStateFromRawValue("idle"));
}

TEST(ThermalValueTypes, ThrottleLevelsOrderByRawValue) {
    EXPECT_EQ(throttleLevelFromRawValue(2), ThrottleLevel::level2);
    // Numbers on either side of the levels give no value; they are not clamped to the nearest
    // level.
    EXPECT_FALSE(throttleLevelFromRawValue(4));
    EXPECT_FALSE(throttleLevelFromRawValue(-1));
    EXPECT_LT(ThrottleLevel::normal, ThrottleLevel::level1);
    EXPECT_GE(ThrottleLevel::level3, ThrottleLevel::level2);
}

}  // namespace
}  // namespace quillmar::testing
