#pragma once

#include <string>

#include "shared/Uuid/Uuid.h"

namespace quillmar::hardware {

// One temperature sensor reading.
struct SensorReading {
    shared::Uuid id = shared::Uuid::random();  // new for every reading
    std::string key;                           // the four-character SMC key ("TB0T")
    std::string label;                         // "Battery Cell 0"
    std::string category;                      // "CPU", "GPU", "Battery", "SSD", "Airflow", "Other"
    double value = 0;                          // °C

    friend bool operator==(const SensorReading&, const SensorReading&) = default;
};

}  // namespace quillmar::hardware
