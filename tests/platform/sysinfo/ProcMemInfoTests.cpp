/*
 * Checks how meminfo text becomes a table of named byte counts, by comparing one parse of good,
 * odd and broken lines with the full expected table.
 */
#include "platform/sysinfo/ProcMemInfo.h"

#include <gtest/gtest.h>

namespace quillmar::platform {
namespace {

TEST(ProcMemInfo, TakesNamedFiguresInBytesAndSkipsTheRest) {
    const auto fields = ProcMemInfo::parse(
        "MemTotal:       16315416 kB\n"
        "MemFree:\t  812340 kB\n"
        "HugePages_Total:       0\n"
        "Odd:   12 MB\n"
        ": 5 kB\n"
        "NoValue:\n"
        "Bad:   12x kB\n"
        "MemFree:   1 kB\n"
        "SwapTotal:  2048 kB");  // the last line without its newline
    const ProcMemInfo::Fields expected = {
        {"MemTotal", 16315416ull * 1024},
        {"MemFree", 1024},  // a repeated field: the later one
        {"HugePages_Total", 0},
        {"SwapTotal", 2048ull * 1024},
    };
    // Comparing whole tables also shows that Odd, NoValue, Bad and the line with an empty name
    // left no entry.
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(ProcMemInfo::field(fields, "Missing"), 0u);
    EXPECT_TRUE(ProcMemInfo::parse("").empty());
}

}  // namespace
}  // namespace quillmar::platform
