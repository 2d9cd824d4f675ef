/*
 * Pins down the arithmetic behind the thermal readings with fixed inputs and expected results. The
 * memory test reads through a SystemMonitor that stays attached to its fakes, so changing a fake
 * between two reads changes the next result and the order of those steps matters. The other tests
 * call static functions of ThermalManager on small tables of cases and need no manager or daemon.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "tests/support/FakeSystemInfo.h"

namespace quillmar::testing {
namespace {

using controlcore::HistoryDataPoint;
using controlcore::MemoryPressureInfo;
using controlcore::SensorReading;
using controlcore::SystemMonitor;
using controlcore::ThermalManager;
using Level = MemoryPressureInfo::Level;

TEST(MemoryPressure, CountsPagesIntoBytesAndLevels) {
    FakeHostStatistics host;
    FakeSysctl sysctl;
    SystemMonitor monitor(host, sysctl);
    EXPECT_EQ(monitor.readMemoryPressure(), MemoryPressureInfo{});  // unknown, all zero

    // Used pages are the active, wired and compressed ones, 50 + 15 + 5 = 70. Inactive and
    // speculative pages make up the 15 cached ones, and the 15 free pages bring the total to 100.
    platform::VMStatistics64 stats;
    stats.activeCount = 50;
    stats.wireCount = 15;
    stats.compressorPageCount = 5;
    stats.inactiveCount = 10;
    stats.speculativeCount = 5;
    stats.freeCount = 15;
    host.vm = stats;
    sysctl.swap = platform::XswUsage{0, 0, 4096, 0, false};
    const auto info = monitor.readMemoryPressure();
    EXPECT_EQ(info.level, Level::medium);  // exactly 70 % used
    EXPECT_EQ(info.usedBytes, 70u * 16384);
    EXPECT_EQ(info.totalBytes, 100u * 16384);
    EXPECT_EQ(info.appMemoryBytes, 50u * 16384);
    EXPECT_EQ(info.wiredBytes, 15u * 16384);
    EXPECT_EQ(info.compressedBytes, 5u * 16384);
    EXPECT_EQ(info.cachedFilesBytes, 15u * 16384);
    EXPECT_EQ(info.swapUsedBytes, 4096u);

    // Without a swap reading the field is empty, not 0, so unknown swap stays distinct from unused
    // swap.
    sysctl.swap.reset();
    EXPECT_EQ(monitor.readMemoryPressure().swapUsedBytes, std::nullopt);

    // Each bound belongs to the higher level: 69.99 % is still low, while 70, 85 and 95 % already
    // count as medium, high and critical. A total of 0 gives low.
    const std::pair<std::pair<std::uint64_t, std::uint64_t>, Level> cases[] = {
        {{6999, 10000}, Level::low},  {{70, 100}, Level::medium}, {{85, 100}, Level::high},
        {{95, 100}, Level::critical}, {{0, 0}, Level::low},       {{100, 100}, Level::critical}};
    for (const auto& [counts, level] : cases)
        EXPECT_EQ(SystemMonitor::levelFor(counts.first, counts.second), level) << counts.first << "/" << counts.second;
    EXPECT_EQ(MemoryPressureInfo::levelText(Level::critical), "critical");
}

TEST(ThermalComputations, AveragesOnlyTheBatterySensors) {
    auto reading = [](std::string category, double value) {
        SensorReading r;
        r.category = std::move(category);
        r.value = value;
        return r;
    };
    EXPECT_EQ(ThermalManager::batteryTemperatureOf({reading("Battery", 30), reading("Battery", 32)}), 31.0);
    // The category match is case-sensitive, so "battery" is skipped; with no match the result is
    // the fallback of 30, as for an empty list.
    EXPECT_EQ(ThermalManager::batteryTemperatureOf({reading("battery", 50), reading("CPU", 70)}), 30.0);
    EXPECT_EQ(ThermalManager::batteryTemperatureOf({}), 30.0);
}

TEST(ThermalComputations, TakesTheHottestPlausibleSensorAsReference) {
    struct Case {
        double cpu, gpu, battery;
        std::pair<double, std::string> expected;
    };
    // Readings of 0 or below and of 120 or above are passed over, so 119 beats 120. On a tie the
    // CPU wins. With no plausible sensor the raw CPU value comes back as "Unknown".
    const Case cases[] = {
        {0, 55, 35, {55, "GPU"}},     {130, 0, 0, {130, "Unknown"}}, {60, 60, 30, {60, "CPU"}},
        {50, 119, 120, {119, "GPU"}}, {40, 30, 45, {45, "Battery"}}, {-5, 0, 0, {-5, "Unknown"}},
    };
    for (const auto& c : cases) {
        HistoryDataPoint point;
        point.cpuTemp = c.cpu;
        point.gpuTemp = c.gpu;
        point.batteryTemp = c.battery;
        EXPECT_EQ(ThermalManager::macOSFanReferenceTemperature(point), c.expected) << c.cpu << " " << c.gpu;
    }
}

TEST(ThermalComputations, InterpolatesAlongTheSortedCurve) {
    auto curveOf = [](std::vector<std::pair<double, double>> points) {
        fancurve::FanCurveSettings curve;
        for (auto [t, f] : points) curve.points.push_back(fancurve::CurvePoint::make(t, f));
        curve.rightPoints.push_back(fancurve::CurvePoint::make(0, 100));  // never used
        return curve;
    };
    struct Case {
        std::vector<std::pair<double, double>> points;
        double temp;
        double expected;
    };
    // Points may come unsorted, and temperatures beyond the ends take the end point's value. At 40
    // the result is 20 + 10/20 × 20 = 30. Where two points share 50, exactly 50 takes the first
    // (40), while 60 climbs from the second: 60 + 10/20 × 20 = 70. No points or a NaN temperature
    // give 0.
    const Case cases[] = {
        {{{50, 40}, {30, 20}, {70, 80}}, 20, 20},
        {{{50, 40}, {30, 20}, {70, 80}}, 40, 30},
        {{{50, 40}, {30, 20}, {70, 80}}, 60, 60},
        {{{50, 40}, {30, 20}, {70, 80}}, 90, 80},
        {{{30, 20}, {50, 40}, {50, 60}, {70, 80}}, 50, 40},
        {{{30, 20}, {50, 40}, {50, 60}, {70, 80}}, 60, 70},
        {{{40, 35}}, -10, 35},
        {{{40, 35}}, 100, 35},
        {{}, 50, 0},
        {{{30, 20}, {70, 80}}, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ThermalManager::calculateInterpolatedFanPercent(c.temp, curveOf(c.points)), c.expected)
            << c.temp;
}

}  // namespace
}  // namespace quillmar::testing
