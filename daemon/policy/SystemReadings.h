#pragma once

#include <optional>

#include "daemon/hardware/MemoryPressureSnapshot.h"
#include "daemon/hardware/SSDHealthSnapshot.h"
#include "shared/LLM/LLMState.h"

namespace quillmar::policy {

// The rest of the machine the tick looks at: memory, storage, the daemon's own load and the
// local language models.
class SystemReadings {
public:
    virtual ~SystemReadings() = default;

    virtual hardware::MemoryPressureSnapshot memoryPressure() = 0;
    virtual hardware::SSDHealthSnapshot ssdHealth() = 0;
    // The daemon's own resident memory in MiB; absent when it could not be read.
    virtual std::optional<double> daemonMemoryMB() = 0;
    // Socket requests per second over the latest window.
    virtual double requestsPerSecond() = 0;
    // What the local language models are doing now.
    virtual shared::LLMState localModelState() = 0;
};

}  // namespace quillmar::policy
