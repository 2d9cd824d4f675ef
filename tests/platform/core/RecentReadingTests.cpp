#include <gtest/gtest.h>

#include <optional>

#include "platform/core/RecentReading.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;

TEST(RecentReading, ReadsOncePerAgeAndSharesTheReadingMeanwhile) {
    ManualClock clock;
    int runs = 0;
    std::optional<int> next = 80;
    RecentReading<std::optional<int>> battery(
        [&] {
            ++runs;
            return next;
        },
        clock, 1s);
    EXPECT_EQ(battery(), 80);
    next = 79;
    clock.advance(999ms);
    EXPECT_EQ(battery(), 80);
    EXPECT_EQ(runs, 1);
    clock.advance(1ms);
    EXPECT_EQ(battery(), 79);
    EXPECT_EQ(runs, 2);
    // An unknown level is a reading like any other: kept for its second, then asked again.
    next = std::nullopt;
    clock.advance(1s);
    EXPECT_EQ(battery(), std::nullopt);
    next = 78;
    EXPECT_EQ(battery(), std::nullopt);
    clock.advance(1s);
    EXPECT_EQ(battery(), 78);
    EXPECT_EQ(runs, 4);
}

}  // namespace
}  // namespace quillmar::platform
