// Every command of the socket's table, sent over the real socket to a daemon composed in
// this process on a simulated Mac: the policy engine and the fan arbitrator on the SMC client
// of the simulator, the hardware profile from the simulator's tools, and every store in a
// private host root. Code signatures are the one thing faked: the test says which app a
// connection counts as, because the test binary itself is signed as neither.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "daemon/hardware/BackendHardwareProfile.h"
#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/InterlockTestHarness.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/service/CloudAlertSettingsStore.h"
#include "daemon/service/FeatureGateEnforcer.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCManagerAlertCommands.h"
#include "daemon/service/IPCManagerBatteryCommands.h"
#include "daemon/service/IPCManagerDiagnosticCommands.h"
#include "daemon/service/IPCManagerFanCommands.h"
#include "daemon/service/IPCManagerOwnershipCommands.h"
#include "daemon/service/IPCManagerSettingsCommands.h"
#include "daemon/service/IPCManagerStatusCommands.h"
#include "daemon/service/IPCManagerUpdateCommands.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/KeychainSecretStore.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/DiagnosticExportLocation.h"
#include "daemon/store/LogDatabase.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/security/SocketConnector.h"
#include "platform/security/UniqueFd.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/simlink/SystemSysctl.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/daemon/service/CommandServiceFakes.h"
#include "tests/platform/hwsim/HwsimTestServer.h"
#include "tests/support/FakePolicyHardware.h"
#include "tests/support/FixedCPUSensor.h"
#include "tests/support/InMemorySecretStore.h"
#include "tests/support/SocketReply.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;
using platform::MachineProfile;
using Peer = service::AuthorizedQuillmarRuntimePeer;
namespace fs = std::filesystem;

// Which caller a connection counts as.
enum class Caller { productionApp, debugApp, unsignedOwner, otherUser };

// A daemon on a simulated Mac, reached only through its socket.
class SimulatedDaemon {
public:
    // Sets the daemon up in an order the steps depend on. The tool links must exist before a tool
    // is run, the profile is worked out from the refreshed sensors, and buildServer() needs the
    // finished profile because registerCommands() hands it to the status readings. The engine can
    // come before the profile, since Ports looks the profile up only when it is asked.
    explicit SimulatedDaemon(MachineProfile machine) : hwsim(std::move(machine)) {
        install(QUILLMAR_SMC_TOOL, "/usr/local/quillmar/smc");
        install(QUILLMAR_PMSET_TOOL, "/usr/bin/pmset");
        install(QUILLMAR_SYSTEM_PROFILER_TOOL, "/usr/sbin/system_profiler");
        buildEngine();
        // The CPU sensor the profile's verdict needs, through the tool; a refresh can run into
        // its time-out on a loaded machine (sanitizer builds), so give it a few tries.
        for (int attempt = 0; attempt < 10; ++attempt) {
            // The loop ends at the first verified snapshot. If all ten tries fail the set-up still
            // goes on, and the laptop test then stops at its assertion about fan support in the
            // profile.
            sensors.refreshAll();
            if (sensors.readCPUSensorSnapshot(clock.uptime()).isVerified) break;
        }
        profile = hardware::BackendHardwareProfile({smc, sensors, sysctl, runner, clock}).response();
        buildServer();
        // EXPECT and not ASSERT, because a fatal assertion returns from the function it is in,
        // which a constructor does not allow.
        EXPECT_TRUE(server->start());
        // Every caller speaks as the apps do, through a connector; who it stands for is the
        // identification's answer (peer()).
        std::string why;
        connector = platform::SocketConnector::start(server->socketPath(), &why);
        EXPECT_TRUE(connector) << why;
    }
    // The callbacks given to the server capture this object and use the gate, the engine and the
    // installer. Stopping in the destructor's body ends the serving while all of those members
    // still exist.
    ~SimulatedDaemon() { server->stop(); }

    // For requests whose reply is JSON. Any other text, such as the "<no connection>" of
    // sendRaw(), makes the parser throw, which ends the test as failed.
    json send(const json& request, Caller as) { return json::parse(sendRaw(request.dump(), as)); }

    // Opens a new connection for each request. The caller is set before connecting because peer()
    // and the user ID callback read it while the daemon decides about that connection. The field
    // is shared by the whole daemon, so requests have to be sent one after the other.
    std::string sendRaw(const std::string& request, Caller as) {
        caller = as;
        // The deadline is taken from the real steady clock, not from the manual one: the socket is
        // real, and the manual clock moves only when something advances it.
        auto connection = connector->connect(std::chrono::steady_clock::now() + std::chrono::seconds(20));
        if (!connection.socket) return "<no connection>";
        const platform::UniqueFd fd = std::move(connection.socket);
        return testing::sendAndReadReply(fd.get(), request);
    }

    // Members are initialised in the order of declaration, so the order is part of the set-up: the
    // simulator and the root come before whatever takes their paths, the clock and the log before
    // the SMC client, and the secrets before the keychain that refers to them. Destruction runs
    // backwards, which takes the server away first and the simulator last.
    HwsimTestServer hwsim;
    ScopedEnv hwsimSocket{"QUILLMAR_HWSIM_SOCKET", hwsim.socket().string()};
    TempDir root;
    ScopedEnv hostRoot{"QUILLMAR_ROOT", root.path().string()};
    platform::ManualClock clock;
    platform::CapturedLog console;
    platform::ToolPaths tools{platform::HostRoot(root.path())};
    platform::SystemProcessRunner runner{tools};
    platform::SystemSysctl sysctl{platform::SystemSysctl::Options{hwsim.socket()}};
    platform::HwsimSMCService smcService{platform::HwsimSMCService::Options{hwsim.socket()}};
    store::LogDatabase eventLog{root / "incidents.sqlite", nullptr, clock, console.log()};
    hardware::NativeSMC smc{smcService, eventLog, smcOptions()};
    hardware::SMCHelper sensors{runner, sysctl, sensorOptions()};
    // Null until the constructor fills it. Looking up a key with value() on a null JSON throws, so
    // nothing may ask for the profile, hasBattery() of the ports included, before that.
    json profile;
    // Stands for the identity of the next request. It is read in three places: peer(), the user ID
    // callback, and the check that the update commands make themselves.
    Caller caller = Caller::productionApp;
    std::unique_ptr<platform::SocketConnector> connector;

    RecordingPolicyEventLog events;
    FixedCPUSensor cpuSensor;
    // These four refer to one another and are filled by buildEngine(). As the engine is declared
    // last, it is destroyed before the ports, the switch and the arbitrator it works with.
    std::unique_ptr<policy::CollisionArbitrator> arbitrator;
    std::unique_ptr<policy::DeadManSwitch> deadManSwitch;
    std::unique_ptr<FakePolicyHardware> ports;
    std::unique_ptr<policy::PolicyEngine> engine;
    policy::RuntimeOwnershipGate gate{15.0, std::nullopt, platform::ProcessInspector(), clock};
    store::QuillmarUserSettingsStore productionSettings{
        root / "Library/Application Support/Quillmar/user_settings.json", clock};
    store::QuillmarUserSettingsStore debugSettings{
        root / "Library/Application Support/Quillmar/Debug/user_settings.json", clock};
    hardware::DiskEjectWarningPreferenceStore diskEject{root / "diskarbitrationd.plist", false};
    InMemorySecretStore secrets;
    service::KeychainSecretStore keychain{secrets};
    service::CloudAlertSettingsStore alertSettings{root / "cloud_alert_settings.json", keychain, "pellwick", clock};
    store::CloudAlertQueueStore alertQueue{root / "cloud_alert_queue.json", eventLog, clock, console.log()};
    std::unique_ptr<update::UpdateInstaller> installer;
    std::vector<int> chargeLimits;
    // The engine pointer is still empty when this member is initialised, so the lambda fetches the
    // engine at the time of the call. The return type is spelled out because a lambda would
    // otherwise return the engine by value.
    EngineCommandState engineState{[this]() -> policy::PolicyEngine& { return *engine; }};
    FakeStatusReadings statusReadings;
    FakeInterlockSmoke interlockSmoke{clock};
    std::unique_ptr<service::IPCManager> server;

private:
    // Puts a link to a simulator tool where the host root expects the Mac's own. The leading slash
    // has to go, because joining a path with an absolute one drops the left side: "/usr/bin/pmset"
    // becomes "usr/bin/pmset" below the root, not the real tool of the machine.
    void install(const fs::path& tool, const std::string& macPath) {
        const auto target = root.path() / macPath.substr(1);
        fs::create_directories(target.parent_path());
        fs::create_symlink(tool, target);
    }

    // Called while the members are being initialised, so it may use only what is declared before
    // smc, here the clock and the console.
    hardware::NativeSMC::Options smcOptions() {
        hardware::NativeSMC::Options options;
        options.clock = &clock;
        // A pause of the SMC client moves the manual clock on by its length instead of blocking.
        // Waiting costs no real time, and whatever reads this clock still sees the time pass.
        options.sleep = [this](std::chrono::microseconds duration) { clock.advance(duration); };
        options.console = &console.log();
        return options;
    }

    // Runs during member initialisation like smcOptions() and likewise leans on earlier members
    // only. The tool paths lead into the private root, where the constructor puts the links before
    // the first refresh.
    hardware::SMCHelper::Options sensorOptions() {
        hardware::SMCHelper::Options options;
        options.tools = tools;
        options.clock = &clock;
        options.console = &console.log();
        return options;
    }

    // Builds from the bottom up: the switch takes a reference to the arbitrator, and the engine
    // takes both through its collaborators. Every queue is a manual one on the shared clock, so a
    // test decides when queued work is run, as the heat protection test does with runUntilIdle().
    void buildEngine() {
        arbitrator = std::make_unique<policy::CollisionArbitrator>(
            std::make_unique<platform::ManualQueue>(policy::CollisionArbitrator::kQueueLabel, clock),
            policy::CollisionArbitrator::Collaborators{smc, cpuSensor, events, &clock});
        deadManSwitch = std::make_unique<policy::DeadManSwitch>(
            std::make_unique<platform::ManualQueue>(policy::DeadManSwitch::kQueueLabel, clock), *arbitrator, events);

        engine = std::make_unique<policy::PolicyEngine>(
            std::make_unique<platform::ManualQueue>(policy::PolicyEngine::kConfigQueueLabel, clock),
            std::make_unique<platform::ManualQueue>(policy::PolicyEngine::kRuntimeControlQueueLabel, clock),
            engineCollaborators());
    }

    // The engine's readings and controls: the fans of the simulated Mac, the battery as the
    // profile says, every other control succeeding.
    struct Ports final : FakePolicyHardware {
        // The starting values describe a laptop on mains power with nothing wrong. The temperature
        // of 55 and the charge of 80 are repeated in registerCommands() for the status readings,
        // so change both places together or the engine and get_status will disagree.
        explicit Ports(SimulatedDaemon& daemon) : daemon(daemon) {
            cpuTemp = 55.0;
            fanControlAllowed = true;
            powerInfo.batteryPresent = true;
            powerInfo.powerSourceState = "AC Power";
            batteryLevel = 80;
            sleepWriteOK = true;
            sleepReadback = false;
            chargeOK = true;
            chargeVanillaVerified = true;
            chargeApply.generation = 1;
        }
        SimulatedDaemon& daemon;

        // The fan calls go to the SMC client and through it to the simulator, so limits and speeds
        // are those of the simulated machine and not constants of the fake.
        platform::SMCFanRange readFanRange(int fanIndex) override { return daemon.smc.readFanRange(fanIndex); }
        int readFanRPM(int fan) override { return daemon.fanRPM(fan); }
        // Asked at the time of the call, which is why the ports can be made before the profile. A
        // profile without the key counts as a Mac without a battery.
        bool hasBattery() override { return daemon.profile.value("has_battery", false); }
        // The sleep flag's read-back stays false, whatever was written.
        bool setSystemSleepDisabled(bool) override { return true; }
        // Notes each requested limit in the order of the requests and reports success.
        bool enableLimit(const hardware::ChargeLimitRequest& request) override {
            daemon.chargeLimits.push_back(request.limit);
            return true;
        }
    };

    // The ports are kept in a member because the engine goes on using them after this function
    // returns. The settings store is replaced by the production one, the same object the server
    // gets for the production channel, so the engine and the commands work on one set of settings.
    policy::PolicyEngine::Collaborators engineCollaborators() {
        ports = std::make_unique<Ports>(*this);
        auto c = ports->collaborators(*arbitrator, *deadManSwitch, events, clock, console.log());
        c.settingsStore = &productionSettings;
        return c;
    }

    // The actual speed as the simulator reports it; 0 when there is no such fan.
    int fanRPM(int fan) { return static_cast<int>(smc.getValue("F" + std::to_string(fan) + "Ac").value_or(0)); }

    // An unsigned process of the owner and a process of another user both have no identity here.
    // What tells them apart is the user ID callback in buildServer(), which for otherUser reports
    // an ID one above the test's own.
    std::optional<Peer> peer() const {
        if (caller == Caller::productionApp) return Peer::production;
        if (caller == Caller::debugApp) return Peer::debug;
        return std::nullopt;
    }

    void buildServer() {
        // Made before the server, because the fence callback and the update commands both use the
        // installer.
        installer = std::make_unique<update::UpdateInstaller>(
            update::UpdateEnvironment::production(platform::HostRoot(root.path())));

        service::IPCManager::Options options;
        options.socketPath = root / "tmp/quillmar_daemon.sock";
        // Binding a Unix socket does not create missing folders, so the parent has to be there
        // before the server starts.
        fs::create_directories(options.socketPath.parent_path());
        options.workerCount = 1;
        service::IPCManager::Environment env;
        env.clock = &clock;
        env.console = &console.log();
        env.identifyPeer = [this](const platform::PeerIdentity&) { return peer(); };
        // Another user's process: the daemon runs as someone else than the test's user.
        env.effectiveUserID = [this] { return caller == Caller::otherUser ? ::getuid() + 1 : ::getuid(); };
        env.expireDebugLeaseIfNeeded = [this](platform::Clock::Duration now) {
            gate.expireDebugIfNeeded(now, [] { return true; });
        };
        env.currentRuntimeOwner = [this] { return gate.snapshot().channel; };
        // Decides by the full identity when the caller has one and falls back to the process ID. A
        // caller with neither is refused, because the empty process ID makes the whole expression
        // false.
        env.allowsMutation = [this](policy::QuillmarRuntimeChannel channel, const service::IPCCaller& who,
                                    platform::Clock::Duration now) {
            if (who.identity) return gate.allowsMutation(channel, *who.identity, now);
            return who.pid && gate.allowsMutation(channel, static_cast<pid_t>(*who.pid), now);
        };
        env.mutationFenceIsActive = [this] { return installer->mutationFenceIsActive(); };
        env.isShuttingDown = [this] { return engine->isShuttingDown(); };
        // Worked out from the profile at each call. This is what lets the same set-up serve the
        // fanless test, where the profile denies fan control and the fan commands are expected to
        // fail.
        env.hardwareCapabilities = [this] { return service::BackendHardwareCapabilities::fromProfile(profile); };
        // The channels have separate files, so settings changed through the debug channel do not
        // end up in the production file.
        env.settingsStore = [this](policy::QuillmarRuntimeChannel channel) {
            return channel == policy::QuillmarRuntimeChannel::debug ? &debugSettings : &productionSettings;
        };
        server = std::make_unique<service::IPCManager>(options, std::move(env));
        // The constructor starts the server only after this call, so the table is complete before
        // the first connection.
        registerCommands(server->commands());
    }

    // Hands the real command groups the parts of this daemon. Groups share objects on purpose: the
    // battery commands get the very ports the engine reads, and the fan commands get the
    // arbitrator the engine drives, so a command and a later tick see the same state.
    void registerCommands(service::IPCCommandTable& table) {
        // The ownership commands receive the real reset of the engine, with verification against
        // the hardware forced, instead of a stub that only claims success.
        service::registerRuntimeOwnershipCommands(table, gate, [this](const std::string& reason) {
            return engine->resetToVanilla(reason, {.forceHardwareVerification = true});
        });

        // Follows the rule of the mutation check above: full identity first, then process ID, and
        // false when there is neither.
        statusReadings.renewDebugLease = [this](const service::IPCCaller& who, platform::Clock::Duration now) {
            if (who.identity) return gate.recordDebugHeartbeat(*who.identity, now);
            return who.pid && gate.recordDebugHeartbeat(static_cast<pid_t>(*who.pid), now);
        };
        statusReadings.cpuTemp = 55.0;
        statusReadings.fanRPM = [this](int fan) { return fanRPM(fan); };
        statusReadings.battery = 80;
        statusReadings.profile = profile;
        service::registerStatusCommands(table, {*engine, statusReadings});
        service::registerFanCommands(table, {*engine, *arbitrator});
        service::registerBatteryCommands(table, {*engine, *ports});

        service::registerSettingsCommands(table, {engineState, engineState, diskEject});
        service::registerAlertCommands(table, {engineState, alertSettings, alertQueue});
        // Exports go below the private root, so the successful export of the laptop test leaves
        // nothing in the home folder of whoever runs it.
        service::registerDiagnosticCommands(
            table, {eventLog, store::DiagnosticExportLocation::exportsFolder(platform::HostRoot(root.path())), clock,
                    interlockSmoke});
        service::registerUpdateCommands(table, {engineState, *installer, [this](const service::IPCCaller&) {
                                                    return caller == Caller::productionApp;
                                                }});
    }
};

// One request and what its reply must look like. An empty status or code means that it is not
// checked, as for reload_user_settings, where only the presence of the keys matters.
struct Expectation {
    json request;
    Caller as;
    std::string status;             // "ok" or "error"
    std::string code;               // for errors that carry a code
    std::vector<std::string> keys;  // keys the reply must carry
};

// Uses only non-fatal checks, so one wrong reply does not hide the rows after it. A missing status
// or code reads as an empty string and shows up as a mismatch, and each message carries the
// request to identify the row.
void expectReply(SimulatedDaemon& daemon, const Expectation& e) {
    const auto reply = daemon.send(e.request, e.as);
    const auto label = e.request.dump();
    if (!e.status.empty()) {
        EXPECT_EQ(reply.value("status", ""), e.status) << label << " -> " << reply;
    }
    if (!e.code.empty()) {
        EXPECT_EQ(reply.value("code", ""), e.code) << label << " -> " << reply;
    }
    for (const auto& key : e.keys) EXPECT_TRUE(reply.contains(key)) << label << " lacks " << key << ": " << reply;
}

const std::string kUpdateCallerMessage = "update package commands require the signed Quillmar app";

// All rows go to one daemon in the order written, so state carries over from row to row. Coverage
// is then checked by name: the set of commands sent has to match the table of the server.
TEST(IPCConformance, EveryCommandOfTheTableAnswersAsSpecifiedOnALaptop) {
    SimulatedDaemon daemon(MachineProfile::laptop());
    // Fatal, because without fan support the fan rows would all fail for this one reason. The
    // default of false makes a missing key fail as well.
    ASSERT_TRUE(daemon.profile.value("supports_smc_fan_control", false)) << daemon.profile;
    const auto P = Caller::productionApp;
    const auto D = Caller::debugApp;
    const auto U = Caller::unsignedOwner;
    // Lies in the private root, where nothing creates it, so both verify rows are sure to name a
    // file that does not exist.
    const std::string missingPackage = (daemon.root / "missing.pkg").string();

    // Rows sent as U show which commands need no signed app. Order matters where one row prepares
    // the next: the fan is put into manual mode before a speed is set, and the reset comes last.
    // The refused rows differ from accepted ones in one point where possible. For
    // verify_update_package the first row lacks the expected values and gets
    // ERR_MISSING_UPDATE_PACKAGE, while the second has them all and is rejected over the package
    // itself.
    const std::vector<Expectation> table = {
        {{{"cmd", "get_runtime_ownership"}}, U, "ok", "", {"channel"}},
        {{{"cmd", "acquire_debug_runtime"}}, P, "error", "", {"code"}},
        {{{"cmd", "release_debug_runtime"}}, P, "error", "", {"code"}},
        {{{"cmd", "app_heartbeat"}}, P, "ok", "", {}},
        {{{"cmd", "get_status"}}, U, "ok", "", {"cpu_temp", "fan0", "fan1", "battery_percent"}},
        {{{"cmd", "get_system_snapshot"}}, P, "ok", "", {}},
        {{{"cmd", "get_power_source_info"}}, P, "ok", "", {}},
        {{{"cmd", "get_hardware_profile"}}, P, "ok", "", {"schema_version", "supports_smc_fan_control"}},
        {{{"cmd", "get_backend_feature_catalog"}}, P, "", "", {"schema_version"}},
        {{{"cmd", "set_fan_mode"}, {"mode", "manual"}, {"index", 0}}, P, "ok", "", {}},
        {{{"cmd", "set_fan_rpm"}, {"index", 0}, {"rpm", 2500}}, P, "ok", "", {}},
        {{{"cmd", "set_fan_rpm"}, {"index", 0}, {"rpm", 999999}}, P, "error", "", {"message"}},
        {{{"cmd", "set_fan_rpm"}, {"rpm", 2500}}, P, "error", "", {"message"}},
        {{{"cmd", "set_fan_curve"}, {"points", json::array()}}, P, "ok", "", {}},
        {{{"cmd", "set_fan_config"}, {"mode", "auto"}}, P, "ok", "", {}},
        {{{"cmd", "set_smart_target_config"}}, P, "ok", "", {"targets"}},
        {{{"cmd", "set_survival_throttling"}, {"enabled", false}}, P, "ok", "", {"threshold", "cooldown_target"}},
        {{{"cmd", "get_power_policy_state"}}, U, "ok", "", {"schema_version", "target_charge_limit"}},
        {{{"cmd", "set_charge_limit"}, {"limit", 80}}, P, "ok", "", {"target_charge_limit"}},
        {{{"cmd", "set_charge_limit"}, {"limit", 0}}, P, "error", "", {"code"}},
        {{{"cmd", "set_battery_config"}}, P, "ok", "", {"charge_limit_enabled"}},
        {{{"cmd", "request_one_time_full_charge"}}, P, "ok", "", {"one_time_full_charge_active"}},
        {{{"cmd", "set_system_sleep_disabled"}}, P, "error", "", {"message"}},
        {{{"cmd", "set_system_sleep_disabled"}, {"enabled", false}}, P, "ok", "", {}},
        {{{"cmd", "get_user_settings_state"}}, P, "ok", "", {"load_status", "settings", "path"}},
        {{{"cmd", "reload_user_settings"}}, P, "", "", {"load_status", "reason"}},
        {{{"cmd", "set_fleet_devices"}, {"devices", json::object()}}, P, "error", "ERR_MISSING_FLEET_DEVICES", {}},
        {{{"cmd", "set_fleet_devices"}, {"devices", json::array()}}, P, "ok", "", {"settings"}},
        {{{"cmd", "get_disk_eject_warning_state"}}, U, "ok", "", {"suppressed", "restart_required"}},
        {{{"cmd", "set_disk_eject_warning_suppressed"}, {"suppressed", "yes"}},
         P,
         "error",
         "ERR_DISK_WARNING_PREFERENCE_INPUT",
         {}},
        {{{"cmd", "set_disk_eject_warning_suppressed"}, {"suppressed", true}}, P, "ok", "", {"suppressed"}},
        {{{"cmd", "get_cloud_alert_settings"}}, D, "ok", "", {"enabled", "webhook_configured"}},
        {{{"cmd", "set_cloud_alert_settings"}}, P, "error", "ERR_MISSING_ENABLED", {}},
        {{{"cmd", "set_cloud_alert_settings"}, {"enabled", false}}, P, "ok", "", {"interval_seconds"}},
        {{{"cmd", "clear_cloud_alert_settings"}}, P, "ok", "", {"enabled"}},
        {{{"cmd", "enqueue_local_alert"}}, P, "error", "ERR_INVALID_LOCAL_ALERT", {}},
        {{{"cmd", "enqueue_local_alert"}, {"message", "conformance"}}, P, "ok", "", {"queue_item"}},
        {{{"cmd", "get_local_alert_queue"}}, U, "ok", "", {"retention_days", "max_items", "items"}},
        {{{"cmd", "flush_local_alert_queue"}}, P, "ok", "", {"mode", "delivered_count", "delivered"}},
        {{{"cmd", "get_diagnostic_events"}}, U, "ok", "", {"events"}},
        {{{"cmd", "get_evidence_events"}}, D, "ok", "", {"events"}},
        {{{"cmd", "get_diagnostic_package_preview"}}, P, "ok", "", {"included_files", "excluded_data"}},
        {{{"cmd", "export_diagnostic_bundle"}},
         P,
         "error",
         "ERR_USER_CONFIRMATION_REQUIRED",
         {"package_created", "upload_attempted"}},
        {{{"cmd", "export_diagnostic_bundle"}, {"user_confirmed", true}, {"output_dir", "/tmp/elsewhere"}},
         P,
         "error",
         "ERR_DIAGNOSTIC_EXPORT_FAILED",
         {"package_created"}},
        {{{"cmd", "export_diagnostic_bundle"}, {"user_confirmed", true}}, P, "ok", "", {"path", "manifest"}},
        {{{"cmd", "run_interlock_smoke"}}, U, "ok", "", {"mode", "case_count", "results"}},
        {{{"cmd", "get_update_installation_state"}}, U, "ok", "", {"state"}},
        {{{"cmd", "verify_update_package"}, {"pkg_path", missingPackage}},
         P,
         "error",
         "ERR_MISSING_UPDATE_PACKAGE",
         {}},
        {{{"cmd", "verify_update_package"},
          {"pkg_path", missingPackage},
          {"expected_sha256", std::string(64, 'a')},
          {"expected_version", "9.9"},
          {"expected_bundle_version", "99"}},
         P,
         "error",
         "ERR_UPDATE_PACKAGE_REJECTED",
         {"message"}},
        {{{"cmd", "install_update_package"}, {"user_confirmed", "true"}},
         P,
         "error",
         "ERR_USER_CONFIRMATION_REQUIRED",
         {}},
        {{{"cmd", "ack_update_app_relaunch"}, {"transaction_id", "none"}}, P, "error", "ERR_UPDATE_ACK_REJECTED", {}},
        {{{"cmd", "reset_to_vanilla"}}, P, "ok", "", {}},
    };

    std::set<std::string> covered;
    for (const auto& e : table) {
        expectReply(daemon, e);
        // A set, so a command with several rows, such as the three of set_fan_rpm, counts once.
        covered.insert(e.request["cmd"].get<std::string>());
        // The fan command reached the simulated Mac, not just the engine.
        if (e.request["cmd"] == "set_fan_rpm" && e.status == "ok") {
            // Read straight after the reply, before a later row returns the fans to automatic. The
            // number belongs to the single accepted row; another accepted speed would need its own
            // expected value.
            EXPECT_EQ(daemon.smc.readFanTargetRPM(0), 2500);
        }
    }
    // The table above names every command the daemon answers.
    for (const auto& command : service::FeatureGateEnforcer::readOnlyCommands()) {
        // These two loops catch a command that is listed in the daemon's own rights tables but has
        // no row above.
        EXPECT_TRUE(covered.contains(command)) << command;
    }
    for (const auto& command : service::IPCManager::debugAllowedMutationCommands()) {
        EXPECT_TRUE(covered.contains(command)) << command;
    }
    EXPECT_EQ(covered.size(), 41u);
    // Every command sent is in the server's table, and both hold 41 names, so the two sets are
    // equal. A newly registered command makes the last count fail until it has a row here and both
    // numbers are raised.
    for (const auto& command : covered) EXPECT_TRUE(daemon.server->commands().contains(command)) << command;
    EXPECT_EQ(daemon.server->commands().size(), 41u);
}

// Heat protection set over the socket takes the fans of the simulated Mac to its ramp, and they
// stay manual tick after tick, not only on the ticks that manage the battery.
TEST(IPCConformance, HeatProtectionHoldsTheSimulatedFansAtItsRamp) {
    SimulatedDaemon daemon(MachineProfile::laptop());
    // Builds the complete list of temperatures the engine will see: one battery sensor and nothing
    // else.
    const auto battery = [](double celsius) {
        hardware::SensorReading reading;
        reading.key = "TB0T";
        reading.label = "Battery";
        reading.category = "Battery";
        reading.value = celsius;
        return std::vector<hardware::SensorReading>{reading};
    };
    // 42 degrees is 7 above the limit of 35 set by the next request. It has to be in place first,
    // because the update itself already runs a battery pass.
    daemon.ports->temperatures = battery(42.0);
    const json reply =
        daemon.send({{"cmd", "set_battery_config"}, {"heat_prot", true}, {"max_temp", 35}}, Caller::productionApp);
    ASSERT_EQ(reply.value("status", ""), "ok") << reply;
    // The pass waits in the queue until it is run here. The cast holds because buildEngine()
    // creates this queue as a ManualQueue.
    static_cast<platform::ManualQueue&>(daemon.engine->runtimeControlQueue()).runUntilIdle();
    ASSERT_EQ(daemon.smc.readFanManual(0), true) << "the battery pass of the update ramps the fans";

    // One entry per tick, so a failure shows in which tick the mode was lost. A reading that could
    // not be made is an empty optional and fails the comparison too.
    std::vector<std::optional<bool>> manual;
    for (int tick = 1; tick <= 12; ++tick) {
        daemon.engine->tick();
        manual.push_back(daemon.smc.readFanManual(0));
    }
    EXPECT_EQ(manual, std::vector<std::optional<bool>>(12, true));

    // 34 is just below the limit of 35. The mode is read only after the third tick, so the test
    // leaves open in which of the three the fans are released.
    daemon.ports->temperatures = battery(34.0);
    for (int tick = 13; tick <= 15; ++tick) daemon.engine->tick();
    EXPECT_EQ(daemon.smc.readFanManual(0), false) << "cooled: the fans go back to the system";
}

// Most of these commands succeed in the laptop test for a caller with the rights, so the caller is
// what makes the difference here.
TEST(IPCConformance, CallersOutsideTheirRightsAreRefused) {
    SimulatedDaemon daemon(MachineProfile::laptop());
    // Sent without any arguments on purpose. An incomplete request from the production app is
    // answered with ERR_MISSING_UPDATE_PACKAGE, so getting the caller error instead shows that
    // rights are checked before arguments.
    const auto updateVerify = json{{"cmd", "verify_update_package"}};
    const std::vector<Expectation> table = {
        {{{"cmd", "get_status"}}, Caller::otherUser, "error", "ERR_RUNTIME_CALLER_UNAUTHORIZED", {}},
        {{{"cmd", "get_local_alert_queue"}}, Caller::otherUser, "error", "ERR_RUNTIME_CALLER_UNAUTHORIZED", {}},
        {{{"cmd", "set_fan_mode"}, {"mode", "auto"}},
         Caller::unsignedOwner,
         "error",
         "ERR_RUNTIME_CALLER_UNAUTHORIZED",
         {}},
        {updateVerify, Caller::unsignedOwner, "error", "ERR_RUNTIME_CALLER_UNAUTHORIZED", {}},
        {{{"cmd", "set_cloud_alert_settings"}, {"enabled", false}},
         Caller::debugApp,
         "error",
         "ERR_DEBUG_COMMAND_UNSUPPORTED",
         {}},
        {{{"cmd", "install_update_package"}}, Caller::debugApp, "error", "ERR_DEBUG_COMMAND_UNSUPPORTED", {}},
        {{{"cmd", "enqueue_local_alert"}, {"message", "m"}},
         Caller::debugApp,
         "error",
         "ERR_DEBUG_COMMAND_UNSUPPORTED",
         {}},
        {{{"cmd", "no_such_command"}}, Caller::productionApp, "error", "ERR_UNKNOWN_COMMAND", {"scram_allowed"}},
    };
    for (const auto& e : table) expectReply(daemon, e);
    // Any local caller may hand the hardware back.
    EXPECT_EQ(daemon.send({{"cmd", "reset_to_vanilla"}}, Caller::otherUser)["status"], "ok");
    // Sent raw, because send() can only produce well-formed JSON. The second text does parse, but
    // its command is a number, and it has to get exactly the same answer as broken JSON.
    EXPECT_EQ(daemon.sendRaw("{not json", Caller::productionApp), std::string(service::kInvalidRequestFormat));
    EXPECT_EQ(daemon.sendRaw(R"({"cmd":7})", Caller::productionApp), std::string(service::kInvalidRequestFormat));
}

TEST(IPCConformance, AFanlessMacRefusesFanControlButServesTheRest) {
    SimulatedDaemon daemon(MachineProfile::fanless());
    // The default is true here, so a profile that lacks the key fails instead of passing as
    // fanless.
    EXPECT_FALSE(daemon.profile.value("supports_smc_fan_control", true)) << daemon.profile;
    // The first request has no "index", which on the laptop is an error in the arguments. Here it
    // gets the hardware error, so the hardware is checked first.
    for (const json& request :
         {json{{"cmd", "set_fan_rpm"}, {"fan", 0}, {"rpm", 2000}}, json{{"cmd", "set_fan_mode"}, {"mode", "manual"}},
          json{{"cmd", "set_fan_curve"}, {"points", json::array()}}}) {
        const auto reply = daemon.send(request, Caller::productionApp);
        EXPECT_EQ(reply["code"], "ERR_HARDWARE_UNSUPPORTED") << request;
        EXPECT_EQ(reply["message"], "Fan control is not supported on this Mac.");
        EXPECT_EQ(reply["scram_allowed"], true);
    }
    // Sleep control does not depend on fans and must still work, as must the status, even for an
    // unsigned caller.
    const auto sleep = daemon.send({{"cmd", "set_system_sleep_disabled"}, {"enabled", false}}, Caller::productionApp);
    EXPECT_EQ(sleep["status"], "ok") << sleep;
    EXPECT_EQ(daemon.send({{"cmd", "get_status"}}, Caller::unsignedOwner)["status"], "ok");
}

}  // namespace
}  // namespace quillmar::testing
