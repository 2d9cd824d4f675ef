#pragma once

#include <functional>
#include <string>

#include "daemon/service/IPCCommandTable.h"

namespace quillmar::policy {
class RuntimeOwnershipGate;
}

namespace quillmar::service {

// "get_runtime_ownership", "acquire_debug_runtime" and "release_debug_runtime", answered
// inside admission before the path split. `returnToDefaults(reason)` runs before every
// hand-over and returns whether the hardware was verified at the system's defaults.
void registerRuntimeOwnershipCommands(IPCCommandTable& table, policy::RuntimeOwnershipGate& gate,
                                      std::function<bool(const std::string& reason)> returnToDefaults);

}  // namespace quillmar::service
