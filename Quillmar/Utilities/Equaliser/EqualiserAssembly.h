#pragma once

#include <memory>

#include "Quillmar/Base/Published.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Equaliser/AudioEngine.h"
#include "Quillmar/Utilities/Equaliser/EqualizerController.h"
#include "Quillmar/Utilities/Equaliser/EqualizerEngine.h"
#include "platform/audio/route/EqualiserRoute.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/SerialQueue.h"
#include "platform/power/SystemSleepNotices.h"

namespace quillmar_eq {

// The equaliser's parts, in the order they must go: the engine first (it stops the route), then
// its control queue (its thread), then the route.
struct EqualiserParts {
    std::shared_ptr<EqualiserRoute> route;
    std::unique_ptr<quillmar::platform::SerialQueue> controlQueue;
    std::unique_ptr<AudioEngine> engine;

    EqualiserParts() = default;
    EqualiserParts(EqualiserParts&&) = default;
    EqualiserParts& operator=(EqualiserParts&&) = delete;
    ~EqualiserParts();
};

// Builds the engine over `route` with its own control queue "com.quillmar.eq.audio-control".
// The program binds it to the qmeq_ interface (bindEngine) for as long as the parts live.
EqualiserParts assembleEqualiser(std::shared_ptr<EqualiserRoute> route, const quillmar::platform::Clock& clock);

// What the equaliser's controller takes from the program; all of it outlives the parts.
struct EqualizerControllerServices {
    quillmar::platform::DispatchQueue& mainQueue;
    quillmar::platform::DefaultsStore& defaults;  // the app's own defaults
    const quillmar::platform::Clock& clock;
    const quillmar::l10n::Localizer& localizer;
    const quillmar::base::Published<std::string>& selectedLanguage;
    quillmar::platform::SystemSleepNotices* sleepNotices = nullptr;
    bool runtimeAllowed = false;
};

// The controller over the engine bound to the qmeq_ interface, with its audio queue
// "com.quillmar.equalizer.controller". Made on the main queue, after the engine is bound; the
// program calls `controller->shutdownSynchronously()` when it quits, and drops these parts
// before the equaliser's own.
struct EqualizerControllerParts {
    std::unique_ptr<quillmar::utilities::equaliser::QmeqEqualizerEngine> engine;
    std::unique_ptr<quillmar::platform::SerialQueue> audioQueue;
    std::unique_ptr<quillmar::utilities::equaliser::EqualizerController> controller;

    EqualizerControllerParts() = default;
    EqualizerControllerParts(EqualizerControllerParts&&) = default;
    EqualizerControllerParts& operator=(EqualizerControllerParts&&) = delete;
    ~EqualizerControllerParts();
};

EqualizerControllerParts assembleEqualizerController(const EqualizerControllerServices& services);

}  // namespace quillmar_eq
