#pragma once

#include <map>
#include <string>

namespace quillmar::policy {

// Per-sensor temperature targets: a sensor at its target asks the fan curve for what 80 °C
// would.
struct SmartTargetConfig {
    std::map<std::string, double> targets;  // sensor key → target °C
};

}  // namespace quillmar::policy
