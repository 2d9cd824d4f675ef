#include "daemon/service/IPCManagerUpdateCommands.h"

#include <memory>
#include <mutex>
#include <utility>

#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCShutdownRefusal.h"
#include "daemon/update/UpdateCommands.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdatePeerAuthorizer.h"
#include "platform/security/SignatureVerifier.h"
#include "shared/DaemonLink/DaemonCommands.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace {

bool productionAppByIdentity(update::UpdateInstaller& installer, const IPCCaller& caller) {
    const platform::SignatureVerifier verifier(installer.environment().publisherKeyPath);
    const auto& requirement = update::UpdatePeerAuthorizer::productionAppRequirement();
    // The executable opened at accept is the one judged, so a peer that exits and leaves its
    // pid to another process cannot borrow that process's signature.
    if (caller.identity)
        return update::UpdatePeerAuthorizer::satisfiesRequirement(requirement, *caller.identity, verifier);
    return caller.pid && *caller.pid > 0 &&
           update::UpdatePeerAuthorizer::satisfiesRequirement(requirement, static_cast<pid_t>(*caller.pid), verifier);
}

std::string handle(const UpdateCommandServices& services, const IPCCommandContext& context) {
    const bool mutation = context.command != DaemonCommand::getUpdateInstallationState;
    if (mutation) {
        if (auto refused = refuseWhileShuttingDown(services.shutdown)) return *refused;
    }

    auto& installer = services.installer;
    // The caller was identified once for this request; the commands only ask whether it is
    // the production app, whatever pid they pass.
    update::UpdateCommands commands(installer, [&](std::string_view, pid_t) {
        return services.callerIsProductionApp ? services.callerIsProductionApp(context.caller)
                                              : productionAppByIdentity(installer, context.caller);
    });
    std::optional<pid_t> pid;
    if (context.caller.pid) pid = static_cast<pid_t>(*context.caller.pid);
    return jsonResponse(commands.handle(context.command, context.request, pid));
}

}  // namespace

void registerUpdateCommands(IPCCommandTable& table, UpdateCommandServices services) {
    auto shared = std::make_shared<const UpdateCommandServices>(std::move(services));
    for (const char* name : {DaemonCommand::ackUpdateAppRelaunch, DaemonCommand::getUpdateInstallationState}) {
        table.add(name, [shared](const IPCCommandContext& context) { return handle(*shared, context); });
    }
    // Verifying and admitting a package hashes and copies up to hundreds of megabytes and runs
    // outside tools: off the runtime-control queue, one package at a time.
    auto packageLock = std::make_shared<std::mutex>();
    for (const char* name : {DaemonCommand::verifyUpdatePackage, DaemonCommand::installUpdatePackage}) {
        table.addOffQueue(name, [shared, packageLock](const IPCCommandContext& context) {
            std::lock_guard guard(*packageLock);
            return handle(*shared, context);
        });
    }
}

}  // namespace quillmar::service
