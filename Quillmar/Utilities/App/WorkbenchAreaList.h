#pragma once

#include <vector>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Workbench/WorkbenchAreaOrder.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// Every area the workbench makes, in activation order (`workbench::inActivationOrder`): the
// built-in areas' modules hand theirs in `builtIn`; an area added to the workbench takes one entry
// here, made over the backends the services' factory makes (`services.backends`).
std::vector<workbench::WorkbenchAreaMaker> workbenchAreaList(const AppWorkbenchServices& services,
                                                             workbench::BuiltInWorkbenchAreas builtIn);

}  // namespace quillmar::utilities::app
