#pragma once

#include <chrono>
#include <vector>

#include "platform/core/Clock.h"

namespace quillmar::dashboard {

// One measurement of the thermal chart: when it was taken (the clock's uptime), the CPU
// temperature and the faster fan.
struct ThermalSample {
    platform::Clock::Duration at{};
    double cpuCelsius = 0;
    double fanRpm = 0;

    friend bool operator==(const ThermalSample&, const ThermalSample&) = default;
};

// The thermal chart's measurements, kept by the dashboard's module for as long as the app runs
// so that a page shown again continues the chart rather than starting it over. It keeps what
// the chart can show: the newest sample and those less than `kSpan` older. Main queue only.
class DashboardThermalHistory {
public:
    // The time the chart spans, right edge "now".
    static constexpr platform::Clock::Duration kSpan = std::chrono::seconds(48);
    // Two samples farther apart than this had no measurement between them (the daemon did not
    // answer, the page was not shown): the chart draws no line across that time.
    static constexpr platform::Clock::Duration kGap = std::chrono::seconds(5);

    // Adds a sample; one not newer than the newest is dropped (a late, older readback).
    void record(const ThermalSample& sample);
    // Oldest first.
    const std::vector<ThermalSample>& samples() const { return samples_; }

private:
    std::vector<ThermalSample> samples_;
};

}  // namespace quillmar::dashboard
