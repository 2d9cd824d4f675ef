#include "Quillmar/Utilities/App/WorkbenchAreaList.h"

#include "Quillmar/Utilities/App/AppWorkbench.h"

namespace quillmar::utilities::app {

std::vector<workbench::WorkbenchAreaMaker> workbenchAreaList(const AppWorkbenchServices& /*services*/) {
    return {};
}

}  // namespace quillmar::utilities::app
