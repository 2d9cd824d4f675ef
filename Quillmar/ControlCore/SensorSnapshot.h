#pragma once

#include <cstdint>
#include <vector>

#include "Quillmar/ControlCore/LLMState.h"
#include "Quillmar/ControlCore/SensorReading.h"

namespace quillmar::controlcore {

// What one sensor refresh read, handed from the sensor queue to the main queue.
struct SensorSnapshot {
    double cpu = 45.0;  // °C
    double gpu = 40.0;
    double vram = 40.0;
    double battery = 30.0;
    std::int64_t fan0 = 0;  // RPM
    std::int64_t fan1 = 0;
    std::vector<SensorReading> readings;
    LLMState llmState = LLMState::idle;
    std::vector<std::int64_t> pids;  // the model processes found by the last scan
};

}  // namespace quillmar::controlcore
