#include "Quillmar/Utilities/App/WorkbenchAreaList.h"

#include "Quillmar/Utilities/App/AppWorkbench.h"

namespace quillmar::utilities::app {

std::vector<workbench::WorkbenchAreaMaker> workbenchAreaList(const AppWorkbenchServices& /*services*/,
                                                             workbench::BuiltInWorkbenchAreas builtIn) {
    // The areas added to the workbench, in their order, each over the backends the services'
    // factory makes (`services.backends`).
    std::vector<workbench::WorkbenchAreaMaker> added;
    return workbench::inActivationOrder(std::move(builtIn), std::move(added));
}

}  // namespace quillmar::utilities::app
