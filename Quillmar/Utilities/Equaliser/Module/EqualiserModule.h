#pragma once

#include <memory>

#include "Quillmar/Utilities/Common/WorkbenchModuleNeeds.h"
#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"
#include "Quillmar/Utilities/Equaliser/EqualizerController.h"
#include "Quillmar/Utilities/Equaliser/Views/EqualiserWorkbenchViews.h"
#include "platform/power/SystemSleepNotices.h"

namespace quillmar::uikit {
struct KitEnvironment;
}

namespace quillmar::utilities::equaliser {

// The engine answers the qmeq_ interface for as long as this lives.
struct AppEqualiserBinding {
    explicit AppEqualiserBinding(quillmar_eq::AudioEngine& engine) { quillmar_eq::bindEngine(&engine); }
    ~AppEqualiserBinding() { quillmar_eq::bindEngine(nullptr); }
    AppEqualiserBinding(const AppEqualiserBinding&) = delete;
    AppEqualiserBinding& operator=(const AppEqualiserBinding&) = delete;
};

// The equaliser the audio category shows: its route over the backend it is handed and its
// engine, bound to the qmeq_ interface while they live, and the controller its card drives. It
// stays off until its runtime access is switched on. The sleep notices are the peripherals'
// batteries' (none: it never hears of a sleep).
struct EqualiserModule {
    EqualiserModule(const workbench::WorkbenchModuleNeeds& needs, const uikit::KitEnvironment& kit,
                    std::shared_ptr<quillmar_eq::EqualiserRoute> route, platform::SystemSleepNotices* sleepNotices);
    // The route hands the output back before its parts go.
    void shutdown() { controller.controller->shutdownSynchronously(); }

    quillmar_eq::EqualiserParts route;
    AppEqualiserBinding binding;
    quillmar_eq::EqualizerControllerParts controller;
    // The equaliser's card above the audio rows.
    views::EqualiserWorkbenchViews cards{*controller.controller};
};

}  // namespace quillmar::utilities::equaliser
