/*
 * Makes the session's peripheral backends, builds the keyboard and pointer parts over them, and
 * then offers those parts to the workbench as three area entries.
 */
#include "Quillmar/Utilities/App/PeripheralsModule.h"

#include <thread>

#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"

namespace quillmar::utilities::app {

// backends is declared before parts and so is initialised first, which matters because the parts
// are built from the objects it holds. The pause callback blocks the calling thread for the whole
// interval.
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

std::vector<workbench::WorkbenchAreaEntry> PeripheralsModule::areas(UtilityActivityLog& log,
                                                                    input::UtilityInputRuntimeAccess& runtime) {
    auto input = input::InputRuntimeWorkbenchArea::makers(log, runtime, *parts.keyboards);
    // The local variable input does not hide the namespace here, because a name before :: is
    // looked up only among namespaces and types.
    return {
        {input::PointerWorkbenchArea::start,
         input::PointerWorkbenchArea::maker(*parts.pointer, *parts.mice, *parts.aliases)},
        {input::KeyboardWorkbenchArea::start, std::move(input.keyboards)},
        {input::InputRuntimeWorkbenchArea::start, std::move(input.inputRuntime)},
    };
}

}  // namespace quillmar::utilities::app
