#pragma once

#include <string>

#include "shared/Uuid/Uuid.h"

namespace quillmar::controlcore {

// One temperature sensor as the app shows it.
struct SensorReading {
    shared::Uuid id = shared::Uuid::random();  // new for every reading
    std::string key;                           // SMC key, e.g. "TG0D"
    std::string label;
    std::string category;  // "CPU", "GPU", "Battery", "SSD", "Airflow", "Other"
    double value = 0;      // °C

    friend bool operator==(const SensorReading&, const SensorReading&) = default;
};

}  // namespace quillmar::controlcore
