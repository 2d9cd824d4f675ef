#include "Quillmar/Utilities/Equaliser/Module/EqualiserModule.h"

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"

namespace quillmar::utilities::app {

EqualiserModule::EqualiserModule(const AppWorkbenchServices& needs, platform::SystemSleepNotices* sleepNotices)
    : route(quillmar_eq::assembleEqualiser(needs.backends.equaliserRoute(), needs.clock)),
      binding(*route.engine),
      controller(quillmar_eq::assembleEqualizerController({
          .mainQueue = needs.mainQueue,
          .defaults = needs.defaults,
          .clock = needs.clock,
          .localizer = needs.kit.localizer,
          .selectedLanguage = needs.kit.selectedLanguage,
          .sleepNotices = sleepNotices,
          .runtimeAllowed = false,
      })) {}

}  // namespace quillmar::utilities::app
