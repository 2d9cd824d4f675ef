#pragma once

namespace quillmar::service {

// What hardware a mutating command needs before the gate lets it through.
enum class CommandHardwareRequirement { none, fanControl, batteryControl, unknownCommand };

}  // namespace quillmar::service
