#pragma once

#include <vector>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// What the built-in areas' modules hand the list, each over the backends its module was given.
struct BuiltInWorkbenchAreas {
    workbench::WorkbenchAreaMaker displays;
    workbench::WorkbenchAreaMaker pointer;
    workbench::WorkbenchAreaMaker keyboards;
    workbench::WorkbenchAreaMaker audio;
    workbench::WorkbenchAreaMaker network;
    workbench::WorkbenchAreaMaker inputRuntime;
    workbench::WorkbenchAreaMaker storage;
    workbench::WorkbenchAreaMaker conveniences;
    workbench::WorkbenchAreaMaker displayTools;
};

// Every area the workbench makes, in activation order (the teardown runs it backwards), each over
// the backends the services' factory makes (`services.backends`). A new area takes one entry here.
std::vector<workbench::WorkbenchAreaMaker> workbenchAreaList(const AppWorkbenchServices& services,
                                                             BuiltInWorkbenchAreas builtIn);

}  // namespace quillmar::utilities::app
