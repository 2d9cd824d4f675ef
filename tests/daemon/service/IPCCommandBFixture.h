/*
 * Holds the state behind the command tests: temporary stores, a manual clock, switches, and the
 * ports through which handlers read those switches. Members are built in the order they are
 * declared, and later ones take references to earlier ones, so the order is part of the design.
 * The stores need the folder, clock and console first, and the server comes last so that it is
 * destroyed before everything its callbacks and handlers point to.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"
#include "daemon/policy/InterlockTestHarness.h"
#include "daemon/service/CloudAlertSettingsStore.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/InterlockSmoke.h"
#include "daemon/service/KeychainSecretStore.h"
#include "daemon/service/SettingsReload.h"
#include "daemon/service/ShutdownState.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/LogDatabase.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/ConsoleLog.h"
#include "tests/support/InMemorySecretStore.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The settings, alert and diagnostic commands behind the daemon's own admission, on stores
// in a temporary host root. Ownership and shutdown are plain switches; commands run on the
// calling thread.
class IPCCommandBFixture : public ::testing::Test {
protected:
    using Peer = service::AuthorizedQuillmarRuntimePeer;

    IPCCommandBFixture();

    nlohmann::json send(const nlohmann::json& request, const service::IPCCaller& caller);
    // Requests with no named caller are sent as the production app, which matches the default
    // owner.
    nlohmann::json send(const nlohmann::json& request) { return send(request, productionApp); }
    std::string sendRaw(const std::string& request, const service::IPCCaller& caller);

    // Declared ahead of the stores so that the folder outlives them, as their files lie inside it.
    TempDir folder;
    ScopedEnv root{"QUILLMAR_ROOT", folder.path().string()};
    platform::ManualClock clock;
    platform::CapturedLog console;
    store::QuillmarUserSettingsStore productionStore{folder / "settings.json", clock};
    store::QuillmarUserSettingsStore debugStore{folder / "debug" / "settings.json", clock};
    hardware::DiskEjectWarningPreferenceStore diskEject{folder / "diskarbitration.plist", false};
    InMemorySecretStore secrets;
    // Sits between its neighbours on purpose: it wraps secrets, and alertSettings takes it in
    // turn.
    service::KeychainSecretStore keychain{secrets};
    service::CloudAlertSettingsStore alertSettings{folder / "cloud_alert_settings.json", keychain, "pellwick", clock};
    // Must precede alertQueue, which is constructed with it.
    store::LogDatabase eventLog{folder / "incidents.sqlite", nullptr, clock, console.log()};
    store::CloudAlertQueueStore alertQueue{folder / "cloud_alert_queue.json", eventLog, clock, console.log()};

    // Switches and records of the fakes.
    bool shuttingDown = false;
    bool shutdownSeenByAdmission = true;  // false: shutdown begins after admission
    // Admission lets a mutation through only for the channel equal to this, so setting it to debug
    // turns the production channel away.
    policy::QuillmarRuntimeChannel owner = policy::QuillmarRuntimeChannel::production;
    nlohmann::json reloadReply = {{"status", "ok"}};
    // One entry for each reload call, in call order.
    std::vector<std::string> reloads;
    std::optional<std::vector<policy::InterlockTestHarness::Result>> smokeResults;  // absent: the real harness
    bool productionAppSignature = true;                                             // the update caller check

    // The switches and records above as the commands' shutdown, settings reload and smoke.
    struct Ports final : service::ShutdownState, service::SettingsReload, service::InterlockSmoke {
        explicit Ports(IPCCommandBFixture& fixture) : fixture(fixture) {}
        // A reference, not a copy: a switch changed in a test is seen at the handler's next call.
        IPCCommandBFixture& fixture;

        bool isShuttingDown() const override { return fixture.shuttingDown; }
        nlohmann::json reloadPersistedUserSettings(bool applyRuntime, const std::string& reason) override;
        std::vector<policy::InterlockTestHarness::Result> run(bool full) override;
    } ports{*this};

    // The four callers share this process's pid and differ only in user id and peer.
    const service::IPCCaller productionApp{::getpid(), 501, Peer::production, nullptr};
    const service::IPCCaller debugApp{::getpid(), 501, Peer::debug, nullptr};
    // User id 0 without a peer, unlike the stranger, which has neither root's id nor a peer.
    const service::IPCCaller unsignedOwner{::getpid(), 0, std::nullopt, nullptr};
    const service::IPCCaller stranger{::getpid(), 777, std::nullopt, nullptr};

    std::unique_ptr<service::IPCManager> server;
};

}  // namespace quillmar::testing
