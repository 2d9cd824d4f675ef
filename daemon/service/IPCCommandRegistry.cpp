/*
 * Fills the command table by passing it to each command group in turn, so that each group adds its
 * own handlers with their lanes and reply deadlines.
 */
#include "daemon/service/IPCCommandRegistry.h"

#include "daemon/service/IPCManagerAlertCommands.h"
#include "daemon/service/IPCManagerBatteryCommands.h"
#include "daemon/service/IPCManagerDiagnosticCommands.h"
#include "daemon/service/IPCManagerFanCommands.h"
#include "daemon/service/IPCManagerOwnershipCommands.h"
#include "daemon/service/IPCManagerSettingsCommands.h"
#include "daemon/service/IPCManagerStatusCommands.h"
#include "daemon/service/IPCManagerUpdateCommands.h"

namespace quillmar::service {

// One line per command file; each declares its register…Commands(IPCCommandTable&) in its
// own header.
void registerIPCCommands(IPCCommandTable& table) {
    // The table keeps the last handler added under a name, so if two groups used the same name,
    // the later call here would win without an error.
    registerRuntimeOwnershipCommands(table);
    registerStatusCommands(table);
    registerFanCommands(table);
    registerBatteryCommands(table);
    registerSettingsCommands(table);
    registerAlertCommands(table);
    registerDiagnosticCommands(table);
    registerUpdateCommands(table);
}

}  // namespace quillmar::service
