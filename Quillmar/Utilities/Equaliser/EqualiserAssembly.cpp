#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"

namespace quillmar_eq {

EqualiserParts::~EqualiserParts() {
    engine.reset();
    controlQueue.reset();
    route.reset();
}

EqualiserParts assembleEqualiser(std::shared_ptr<EqualiserRoute> route, const quillmar::platform::Clock& clock) {
    EqualiserParts parts;
    parts.route = std::move(route);
    parts.controlQueue = std::make_unique<quillmar::platform::SerialQueue>("com.quillmar.eq.audio-control", clock);
    parts.engine = std::make_unique<AudioEngine>(*parts.route, *parts.controlQueue);
    return parts;
}

}  // namespace quillmar_eq
