#pragma once

#include "daemon/service/IPCManager.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/wiring/CoreGraph.h"

namespace quillmar::node {

// What the daemon's socket server consults at admission, wired to the core graph's engine and
// ownership gate, the update installer and the hardware profile. Clock and console are the
// server's defaults; the caller may set others.
service::IPCManager::Environment ipcServerEnvironment(wiring::CoreGraph& core, update::UpdateInstaller& installer);

}  // namespace quillmar::node
