#include "Quillmar/Utilities/App/PeripheralsModule.h"

#include <thread>

#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"

namespace quillmar::utilities::app {

PeripheralsModule::PeripheralsModule(const AppWorkbenchServices& needs, platform::BootSessionSource& bootSession)
    : backends(needs.backends.peripherals(needs.mainQueue)),
      parts(input::assembleInputPeripherals({
          .mainQueue = needs.mainQueue,
          .queues = needs.queues,
          .defaults = needs.defaults,
          .clock = needs.clock,
          .bootSession = bootSession,
          .backends = backends,
          .pause = [](platform::Clock::Duration interval) { std::this_thread::sleep_for(interval); },
      })) {}

workbench::WorkbenchAreaMaker PeripheralsModule::pointerArea() {
    return input::PointerWorkbenchArea::maker(*parts.pointer, *parts.mice, *parts.aliases);
}

input::InputRuntimeWorkbenchArea::Makers PeripheralsModule::keyboardAreas(UtilityActivityLog& log,
                                                                          input::UtilityInputRuntimeAccess& runtime) {
    return input::InputRuntimeWorkbenchArea::makers(log, runtime, *parts.keyboards);
}

}  // namespace quillmar::utilities::app
