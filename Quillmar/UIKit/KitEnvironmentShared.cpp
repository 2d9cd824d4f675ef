// Kept apart from everything else of the kit, so that a program which builds its own
// environment (the tests, the gallery) never links the app's shared state objects.
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {

KitEnvironment& KitEnvironment::shared() {
    static KitEnvironment environment{
        .selectedLanguage = controlcore::ThermalManager::shared().selectedLanguage,
        .hardwareProfile = controlcore::HardwareCapabilityStore::shared().profile,
        .localizer = l10n::L10n::shared(),
    };
    return environment;
}

}  // namespace quillmar::uikit
