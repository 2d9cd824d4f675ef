#pragma once

#include <vector>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// The areas the workbench makes for itself after its built-in ones, in activation order, each
// over the backends the services' factory makes (`services.backends`). A new area takes one entry
// here.
std::vector<workbench::WorkbenchAreaMaker> workbenchAreaList(const AppWorkbenchServices& services);

}  // namespace quillmar::utilities::app
