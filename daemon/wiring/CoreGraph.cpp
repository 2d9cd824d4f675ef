/*
 * Builds the daemon's long-lived objects and connects them to each other. The options supply the
 * machine's interfaces, the clock, the console and the file locations; the stores, the SMC access
 * and the power and system monitors are made from these. Their values meet in readings_, which the
 * limiter, the arbitrator and the engine all read from. The helper functions only gather the
 * collaborators that a constructor takes. Most parts hold references or pointers to their
 * neighbours, so the order of construction matters and the graph has to stay at one address.
 */
#include "daemon/wiring/CoreGraph.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/core/DefaultsStore.h"

namespace quillmar::wiring {
namespace {

constexpr const char* kLimiterUtilityQueueLabel = "com.quillmar.chargeLimiter.utility";

// The same machine flag, kernelSMC, decides the rounding of fan targets here and kernelMachine in
// the profile's sources below, so the two agree.
hardware::NativeSMC::Options smcOptions(const CoreGraph::Options& options) {
    hardware::NativeSMC::Options smc;
    smc.clock = &options.clock;
    smc.console = &options.console;
    smc.roundedFanTargets = options.machine.kernelSMC;
    return smc;
}

// Takes the SMC as an argument because the profile must read through the graph's own smc_, the one
// the limiter also uses, and not through a second connection.
hardware::BackendHardwareProfile::Sources profileSources(const CoreGraph::Options& options,
                                                         hardware::SMCControlling& smc) {
    hardware::BackendHardwareProfile::Sources sources{smc, options.machine.sensors, options.machine.sysctl,
                                                      options.machine.toolRunner, options.clock};
    sources.kernelChargeLimit = options.machine.kernelChargeLimit;
    sources.kernelMachine = options.machine.kernelSMC;
    sources.architecture = options.machine.architecture;
    return sources;
}

// `sensors` is the graph's readings_ and not the machine's raw sensor source, so the arbitrator
// and the engine see temperatures by the same route.
policy::CollisionArbitrator::Collaborators arbitratorCollaborators(const CoreGraph::Options& options,
                                                                   hardware::SMCControlling& smc,
                                                                   policy::SensorSource& sensors,
                                                                   policy::PolicyEventLog& eventLog) {
    policy::CollisionArbitrator::Collaborators collaborators{smc, sensors, eventLog};
    collaborators.clock = &options.clock;
    return collaborators;
}

}  // namespace

// Members are built in the order the class declares them, whatever the order of this list.
// limiterEnvironment reads hostRoot_, locations_ and limiterUtilityQueue_, so these must be
// declared ahead of limiter_. policyEventLog_, charge_, restoreAlerts_ and ownership_ are not
// named here; how they start out is set where the class declares them.
CoreGraph::CoreGraph(Options options)
    : hostRoot_(options.hostRoot),
      locations_(options.locations),
      eventLog_(locations_.eventLog, nullptr, options.clock, options.console),
      alertQueue_(locations_.alertQueue, eventLog_, options.clock, options.console),
      userSettings_(locations_.userSettings, options.clock, {}, options.console),
      debugUserSettings_(locations_.debugUserSettings, options.clock, {}, options.console),
      sensors_(options.machine.sensors),
      smc_(options.machine.smcService, eventLog_, smcOptions(options)),
      profile_(profileSources(options, smc_)),
      powerSources_(options.machine.powerSources),
      powerMonitor_(powerSources_, sensors_),
      rememberedPowerMonitor_(powerSources_.remembered(), sensors_),
      // Only the socket's system snapshot reads the power sources through it: from memory.
      systemMonitor_({.host = options.machine.hostStatistics,
                      .processes = options.machine.processTable,
                      .sysctl = options.machine.sysctl,
                      .power = powerSources_.remembered(),
                      .sensors = sensors_}),
      readings_({.smc = smc_,
                 .sensors = sensors_,
                 .profile = profile_,
                 .powerMonitor = powerMonitor_,
                 .rememberedPowerMonitor = rememberedPowerMonitor_,
                 .systemMonitor = systemMonitor_,
                 .powerSources = powerSources_,
                 .processTable = options.machine.processTable,
                 .requestRate = options.requestRate}),
      limiterUtilityQueue_(options.chargeReadback == ChargeReadback::delayed
                               ? std::make_unique<platform::SerialQueue>(kLimiterUtilityQueueLabel)
                               : nullptr),
      limiter_(limiterEnvironment(options), smc_),
      gate_(policy::RuntimeOwnershipGate::kDebugLeaseTimeoutSeconds, locations_.debugLease,
            platform::ProcessInspector(), options.clock),
      arbitrator_(std::make_unique<platform::SerialQueue>(policy::CollisionArbitrator::kQueueLabel),
                  arbitratorCollaborators(options, smc_, readings_, policyEventLog_)),
      deadManSwitch_(std::make_unique<platform::SerialQueue>(policy::DeadManSwitch::kQueueLabel), arbitrator_,
                     policyEventLog_),
      engine_(std::make_unique<platform::SerialQueue>(policy::PolicyEngine::kConfigQueueLabel),
              std::make_unique<platform::SerialQueue>(policy::PolicyEngine::kRuntimeControlQueueLabel),
              engineCollaborators(options)) {}

// Members are destroyed in reverse order of declaration, so a part declared after those it borrows
// is gone before they are.
CoreGraph::~CoreGraph() = default;

// Runs while the graph is still under construction. It may take the address of a member that is
// not built yet, but may only read from those that are. The environment keeps `this` and addresses
// of members, so the graph must not be moved or copied afterwards.
hardware::ChargeLimiterEnvironment CoreGraph::limiterEnvironment(const Options& options) {
    hardware::ChargeLimiterEnvironment env;
    env.defaults = std::make_shared<platform::FileDefaultsStore>(locations_.daemonDefaults, 0644);
    env.clock = &options.clock;
    // Blocks the calling thread, fractions included: 0.25 waits for at least 250 ms.
    env.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    env.processRunner = options.helperRunner;
    env.consoleUser = options.consoleUser;
    env.processes = options.helperProcesses;
    // Not owned: the graph's readings outlive its limiter.
    env.batteryStatus =
        std::shared_ptr<hardware::BatteryStatusSource>(&readings_, [](hardware::BatteryStatusSource*) {});
    env.eventLog = &eventLog_;
    // The limiter only learns whether the alert was queued: the value that enqueue returns is
    // reduced to true, and an empty one to false.
    env.enqueueLocalAlert = [this](const std::string& kind, const std::string& severity, const std::string& title,
                                   const std::string& message, const std::string& id) {
        return alertQueue_.enqueue(kind, severity, title, message, id).has_value();
    };
    // The queue exists only with ChargeReadback::delayed; otherwise runAfter keeps the
    // environment's default. The lambda holds a bare pointer, so the graph's queue must outlive
    // every use of runAfter.
    if (auto* queue = limiterUtilityQueue_.get()) {
        env.runAfter = [queue](double seconds, std::function<void()> task) {
            queue->asyncAfter(
                std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)),
                std::move(task));
        };
    }
    env.hostRoot = hostRoot_;
    // Taken from the running process instead of being fixed to root: 0 when the daemon runs as
    // root, the user's own id in an unprivileged run.
    env.trustedToolOwner = ::geteuid();
    env.console = &options.console;
    return env;
}

// readings_ fills four roles at once (sensors, fans, power and system), so one tick draws on a
// single source. The hook after the readings calls keepForRequests on that same object. The
// battery lane gets a queue of its own, apart from the config and runtime control queues passed to
// the engine's constructor. C++20 wants the named fields in the order Collaborators declares them.
policy::PolicyEngine::Collaborators CoreGraph::engineCollaborators(const Options& options) {
    return {.arbitrator = arbitrator_,
            .deadManSwitch = deadManSwitch_,
            .eventLog = policyEventLog_,
            .sensors = readings_,
            .fans = readings_,
            .power = readings_,
            .system = readings_,
            .sleep = options.machine.sleep,
            .charge = charge_,
            .alerts = restoreAlerts_,
            .ownership = ownership_,
            // The settings of whichever app build owns the runtime.
            .settingsStore = &userSettings_,
            .debugSettingsStore = &debugUserSettings_,
            .clock = &options.clock,
            .console = &options.console,
            .afterTickReadings = [this] { readings_.keepForRequests(); },
            .batteryLane = std::make_shared<platform::SerialQueue>(policy::PolicyEngine::kBatteryLaneLabel)};
}

}  // namespace quillmar::wiring
