#include "Quillmar/Utilities/App/WorkbenchAreaList.h"

#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Workbench/WorkbenchStartOrder.h"

namespace quillmar::utilities::app {

std::vector<workbench::WorkbenchAreaMaker> workbenchAreaList(const AppWorkbenchServices& services,
                                                             std::vector<workbench::WorkbenchAreaEntry> fromModules) {
    // The areas added to the workbench, each `{Area::start, Area::maker(…)}` over what it declares
    // it needs of the services (the host root is `services.backends.root()`); the area makes and
    // keeps its own backend.
    (void)services;
    std::vector<workbench::WorkbenchAreaEntry> added{};
    for (auto& entry : added) fromModules.push_back(std::move(entry));
    return workbench::inStartOrder(std::move(fromModules));
}

}  // namespace quillmar::utilities::app
