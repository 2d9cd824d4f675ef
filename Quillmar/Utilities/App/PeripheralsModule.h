#pragma once

#include "Quillmar/Utilities/App/InputPeripheralsAssembly.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeAccess.h"
#include "Quillmar/Utilities/Keyboards/InputRuntimeWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDetailSection.h"
#include "platform/input/BootSession.h"
#include "platform/input/PeripheralBackends.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// The mice and pointer area and the keyboards area as the app builds them, over the session's
// peripherals the factory makes. The boot session ties the keyboards' journals to the X server.
struct PeripheralsModule {
    PeripheralsModule(const AppWorkbenchServices& needs, platform::BootSessionSource& bootSession);
    // The pointer area, the keyboards area and the keyboards' face on the input runtime, which
    // they configure as one owner.
    std::vector<workbench::WorkbenchAreaEntry> areas(UtilityActivityLog& log,
                                                     input::UtilityInputRuntimeAccess& runtime);

    platform::PeripheralBackends backends;
    input::InputPeripheralParts parts;
    // The mouse profile editor on the workbench pages.
    views::PointerWorkbenchViews cards;
};

}  // namespace quillmar::utilities::app
