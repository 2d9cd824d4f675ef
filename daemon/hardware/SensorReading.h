#pragma once

#include "shared/Sensors/SensorReading.h"

namespace quillmar::hardware {

// The daemon's name for the sensor reading it shares with the app.
using SensorReading = shared::SensorReading;

}  // namespace quillmar::hardware
