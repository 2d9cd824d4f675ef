#include "tests/daemon/service/IPCCommandBFixture.h"

#include "daemon/service/IPCManagerAlertCommands.h"
#include "daemon/service/IPCManagerDiagnosticCommands.h"
#include "daemon/service/IPCManagerSettingsCommands.h"

namespace quillmar::testing {

using nlohmann::json;

IPCCommandBFixture::IPCCommandBFixture() {
    service::IPCManager::Environment env;
    env.clock = &clock;
    env.console = &console.log();
    env.effectiveUserID = [] { return uid_t{0}; };
    env.currentRuntimeOwner = [this](platform::Clock::WallTime) { return owner; };
    env.allowsMutation = [this](policy::QuillmarRuntimeChannel channel, const service::IPCCaller&,
                                platform::Clock::WallTime) { return channel == owner; };
    env.isShuttingDown = [this] { return shutdownSeenByAdmission && shuttingDown; };
    env.hardwareCapabilities = [] { return service::BackendHardwareCapabilities{true, true, false}; };
    env.settingsStore = [this](policy::QuillmarRuntimeChannel channel) {
        return channel == policy::QuillmarRuntimeChannel::debug ? &debugStore : &productionStore;
    };
    server = std::make_unique<service::IPCManager>(service::IPCManager::Options{}, std::move(env));
    auto& table = server->commands();

    const auto isShuttingDown = [this] { return shuttingDown; };
    service::SettingsCommandServices settings;
    settings.isShuttingDown = isShuttingDown;
    settings.reloadPersistedUserSettings = [this](bool applyRuntime, const std::string& reason) {
        reloads.push_back(applyRuntime ? reason : reason + " (no runtime)");
        return reloadReply;
    };
    settings.diskEjectWarningPreference = &diskEject;
    service::registerSettingsCommands(table, std::move(settings));

    service::AlertCommandServices alerts;
    alerts.isShuttingDown = isShuttingDown;
    alerts.settings = [this]() -> service::CloudAlertSettingsStore& { return alertSettings; };
    alerts.queue = [this]() -> store::CloudAlertQueueStore& { return alertQueue; };
    service::registerAlertCommands(table, std::move(alerts));

    service::DiagnosticCommandServices diagnostics;
    diagnostics.eventLog = [this]() -> store::LogDatabase& { return eventLog; };
    diagnostics.clock = &clock;
    diagnostics.runInterlockSmoke = [this](bool full) {
        if (smokeResults) return *smokeResults;
        const policy::InterlockTestHarness harness(policy::InterlockEngine::shared(), clock);
        return full ? harness.runFullSmoke() : harness.runSmoke();
    };
    service::registerDiagnosticCommands(table, std::move(diagnostics));
}

std::string IPCCommandBFixture::sendRaw(const std::string& request, const service::IPCCaller& caller) {
    return server->processRequest(request, caller);
}

json IPCCommandBFixture::send(const json& request, const service::IPCCaller& caller) {
    return json::parse(sendRaw(request.dump(), caller));
}

}  // namespace quillmar::testing
