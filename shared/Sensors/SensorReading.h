#pragma once

#include <string>

#include "shared/Uuid/Uuid.h"

namespace quillmar::shared {

// One temperature sensor reading, as the daemon and the app both show it.
struct SensorReading {
    Uuid id = Uuid::sequential();  // new for every reading
    std::string key;               // the four-character SMC key ("TB0T")
    std::string label;             // "Battery Cell 0"
    std::string category;          // "CPU", "GPU", "Battery", "SSD", "Airflow", "Other"
    double value = 0;              // °C

    friend bool operator==(const SensorReading&, const SensorReading&) = default;
};

}  // namespace quillmar::shared
