/*
 * Builds a command server on fakes and passes test requests through it. The constructor hands the
 * server callbacks that read the fixture's fields on each call, so a test may change the owner or
 * the shutdown flags between requests, then registers three command groups on the server's table.
 * A request goes from send through sendRaw to processRequest; handlers reach the fixture again
 * through ports.
 */
#include "tests/daemon/service/IPCCommandBFixture.h"

#include "daemon/service/IPCManagerAlertCommands.h"
#include "daemon/service/IPCManagerDiagnosticCommands.h"
#include "daemon/service/IPCManagerSettingsCommands.h"
#include "daemon/store/DiagnosticExportLocation.h"

namespace quillmar::testing {

using nlohmann::json;

IPCCommandBFixture::IPCCommandBFixture() {
    service::IPCManager::Environment env;
    env.clock = &clock;
    env.console = &console.log();
    env.effectiveUserID = [] { return uid_t{0}; };
    env.currentRuntimeOwner = [this] { return owner; };
    // The channel alone decides here; the caller and the time are ignored.
    env.allowsMutation = [this](policy::QuillmarRuntimeChannel channel, const service::IPCCaller&,
                                platform::Clock::Duration) { return channel == owner; };
    // When shutdownSeenByAdmission is false this answers false even during shutdown, while
    // Ports::isShuttingDown still answers true to the handlers.
    env.isShuttingDown = [this] { return shutdownSeenByAdmission && shuttingDown; };
    env.hardwareCapabilities = [] { return service::BackendHardwareCapabilities{true, true, false}; };
    env.settingsStore = [this](policy::QuillmarRuntimeChannel channel) {
        return channel == policy::QuillmarRuntimeChannel::debug ? &debugStore : &productionStore;
    };
    server = std::make_unique<service::IPCManager>(service::IPCManager::Options{}, std::move(env));
    auto& table = server->commands();

    service::registerSettingsCommands(table, {ports, ports, diskEject});
    service::registerAlertCommands(table, {ports, alertSettings, alertQueue});
    service::registerDiagnosticCommands(
        table,
        {eventLog, store::DiagnosticExportLocation::exportsFolder(platform::HostRoot(folder.path())), clock, ports});
}

json IPCCommandBFixture::Ports::reloadPersistedUserSettings(bool applyRuntime, const std::string& reason) {
    // Keeps both arguments in one string: reason "x" without runtime is recorded as "x (no
    // runtime)".
    fixture.reloads.push_back(applyRuntime ? reason : reason + " (no runtime)");
    return fixture.reloadReply;
}

std::vector<policy::InterlockTestHarness::Result> IPCCommandBFixture::Ports::run(bool full) {
    // An empty vector still counts as set, so it is returned and the harness is not run.
    if (fixture.smokeResults) return *fixture.smokeResults;
    const policy::InterlockTestHarness harness(policy::InterlockEngine::shared(), fixture.clock);
    return full ? harness.runFullSmoke() : harness.runSmoke();
}

std::string IPCCommandBFixture::sendRaw(const std::string& request, const service::IPCCaller& caller) {
    return server->processRequest(request, caller);
}

json IPCCommandBFixture::send(const json& request, const service::IPCCaller& caller) {
    return json::parse(sendRaw(request.dump(), caller));
}

}  // namespace quillmar::testing
