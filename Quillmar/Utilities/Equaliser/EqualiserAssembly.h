#pragma once

#include <memory>

#include "Quillmar/Utilities/Equaliser/AudioEngine.h"
#include "platform/audio/route/EqualiserRoute.h"
#include "platform/core/Clock.h"
#include "platform/core/SerialQueue.h"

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

}  // namespace quillmar_eq
