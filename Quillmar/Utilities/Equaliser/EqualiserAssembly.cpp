/*
 * Builds the equaliser in two bundles, an audio engine with its control queue and a controller
 * with its own queue and engine, and takes each apart in a fixed order. Parts are made in the
 * order they depend on each other. The destructors release them in reverse, so none outlives what
 * it uses.
 */
#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"

namespace quillmar_eq {

// The engine's destructor runs its teardown on the control queue and calls the route, so both must
// still exist. Resetting the route drops only this bundle's share of it.
EqualiserParts::~EqualiserParts() {
    engine.reset();
    controlQueue.reset();
    route.reset();
}

EqualiserParts assembleEqualiser(std::shared_ptr<EqualiserRoute> route, const quillmar::platform::Clock& clock) {
    EqualiserParts parts;
    parts.route = std::move(route);
    parts.controlQueue = std::make_unique<quillmar::platform::SerialQueue>("com.quillmar.eq.audio-control", clock);
    // The engine refers to the objects behind the pointers and not to the bundle, so handing the
    // bundle to the caller keeps those references valid.
    parts.engine = std::make_unique<AudioEngine>(*parts.route, *parts.controlQueue);
    return parts;
}

EqualizerControllerParts::~EqualizerControllerParts() {
    // The controller goes first because it was built on both the queue and the engine.
    controller.reset();
    // The queue's last task may still reach the engine.
    audioQueue.reset();
    engine.reset();
}

EqualizerControllerParts assembleEqualizerController(const EqualizerControllerServices& services) {
    using quillmar::utilities::equaliser::EqualizerController;
    EqualizerControllerParts parts;
    parts.engine = std::make_unique<quillmar::utilities::equaliser::QmeqEqualizerEngine>();
    parts.audioQueue =
        std::make_unique<quillmar::platform::SerialQueue>("com.quillmar.equalizer.controller", services.clock);
    parts.controller = std::make_unique<EqualizerController>(
        quillmar::utilities::equaliser::EqualizerControllerEnvironment{services.mainQueue,
                                                                       *parts.audioQueue,
                                                                       services.defaults,
                                                                       services.clock,
                                                                       services.localizer,
                                                                       services.selectedLanguage,
                                                                       *parts.engine,
                                                                       {},
                                                                       services.sleepNotices},
        EqualizerController::Options{.monitor = true, .runtimeAllowed = services.runtimeAllowed});
    return parts;
}

}  // namespace quillmar_eq
