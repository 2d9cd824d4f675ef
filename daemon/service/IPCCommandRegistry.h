#pragma once

#include "daemon/service/IPCCommandTable.h"

namespace quillmar::service {

// Every command file registers its handlers through one function of this form, wired to the
// daemon's shared objects; `registerIPCCommands` calls each of them once, for IPCManager::shared().
void registerIPCCommands(IPCCommandTable& table);

}  // namespace quillmar::service
