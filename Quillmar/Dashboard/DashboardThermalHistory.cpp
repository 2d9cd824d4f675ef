/*
 * Appends samples in strictly rising time order, trimming the front as time advances.
 */
#include "Quillmar/Dashboard/DashboardThermalHistory.h"

#include <algorithm>

namespace quillmar::dashboard {

void DashboardThermalHistory::record(const ThermalSample& sample) {
    if (!samples_.empty() && sample.at <= samples_.back().at) return;
    samples_.push_back(sample);
    const auto oldest = sample.at - kSpan;
    // A sample at 100 s drops those before 52 s; one at exactly 52 s stays.
    std::erase_if(samples_, [oldest](const ThermalSample& kept) { return kept.at < oldest; });
}

}  // namespace quillmar::dashboard
