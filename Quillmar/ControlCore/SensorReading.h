#pragma once

#include "shared/Sensors/SensorReading.h"

namespace quillmar::controlcore {

// The app's name for the sensor reading it shares with the daemon.
using SensorReading = shared::SensorReading;

}  // namespace quillmar::controlcore
