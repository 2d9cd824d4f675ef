/*
 * Builds the equaliser's parts in member order: the route with its engine, the binding to that
 * engine, then the controller. Destruction runs in reverse, so the engine is unbound before the
 * route goes.
 */
#include "Quillmar/Utilities/Equaliser/Module/EqualiserModule.h"

#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::utilities::equaliser {

// The parameter hides the member of the same name and is moved from, hence `this->route` for the
// binding.
EqualiserModule::EqualiserModule(const workbench::WorkbenchModuleNeeds& needs, const uikit::KitEnvironment& kit,
                                 std::shared_ptr<quillmar_eq::EqualiserRoute> route,
                                 platform::SystemSleepNotices* sleepNotices)
    : route(quillmar_eq::assembleEqualiser(std::move(route), needs.clock)),
      binding(*this->route.engine),
      controller(quillmar_eq::assembleEqualizerController({
          .mainQueue = needs.mainQueue,
          .defaults = needs.defaults,
          .clock = needs.clock,
          .localizer = kit.localizer,
          .selectedLanguage = kit.selectedLanguage,
          .sleepNotices = sleepNotices,
          .runtimeAllowed = false,
      })) {}

}  // namespace quillmar::utilities::equaliser
