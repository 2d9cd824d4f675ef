#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillmar/Utilities/Storage/UtilityDiskBenchmarkModel.h"
#include "Quillmar/Utilities/Storage/UtilityDiskTemperatureModel.h"

namespace quillmar::utilities::views {

// The external disks as the workbench's system category and its benchmark show them: the
// app's one disk model, how each benchmark view gets a benchmark model of its own, and how a
// reference link is opened. Handed in by the app; everything outlives the pages.
struct UtilityWorkbenchDisks {
    storage::UtilityDiskTemperatureModel& diskModel;
    std::function<std::unique_ptr<storage::UtilityDiskBenchmarkModel>(std::string selectedID)> makeBenchmarkModel;
    std::function<void(const std::string& address)> openAddress;
};

}  // namespace quillmar::utilities::views
