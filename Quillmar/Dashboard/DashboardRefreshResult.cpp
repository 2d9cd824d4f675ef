/*
 * Copies the seed's carried readings and sequence into a new result; fields not set here keep
 * their defaults.
 */
#include "Quillmar/Dashboard/DashboardRefreshResult.h"

#include <utility>

namespace quillmar::dashboard {

DashboardRefreshResult::DashboardRefreshResult(const DashboardRefreshSeed& seed, std::string lastUpdatedText)
    : DashboardCarriedReadings(seed), sequence(seed.sequence), lastUpdated(std::move(lastUpdatedText)) {}

}  // namespace quillmar::dashboard
