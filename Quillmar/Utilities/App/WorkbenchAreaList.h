#pragma once

#include <vector>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// Every area the workbench makes, in the order they start (`workbench::inStartOrder`, from what
// each area declares it needs and its place): the entries the modules hand in `fromModules`, and
// one entry here per area added to the workbench, made over what it takes from `services`.
std::vector<workbench::WorkbenchAreaMaker> workbenchAreaList(const AppWorkbenchServices& services,
                                                             std::vector<workbench::WorkbenchAreaEntry> fromModules);

}  // namespace quillmar::utilities::app
