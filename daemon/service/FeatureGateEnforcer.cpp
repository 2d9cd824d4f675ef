/*
 * Decides whether a daemon command may run, from two sets of names and one table. evaluate() first
 * passes the always-allowed and read-only names, then looks up the rest in the table of mutating
 * commands. Only fan and battery commands go on to the capabilities, where an unreachable machine
 * is ruled out before support is checked. A new command has to be entered in one of the three
 * lists, or it is denied as unknown.
 */
#include "daemon/service/FeatureGateEnforcer.h"

#include <array>
#include <utility>

#include "shared/DaemonLink/DaemonCommands.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace {

using Requirement = CommandHardwareRequirement;

// The size must match the entries. Too small a number does not compile, while too large a one
// leaves a slot with an empty name and the requirement none, which would let an empty command
// through.
constexpr std::array<std::pair<std::string_view, Requirement>, 17> kMutatingCommands = {{
    {DaemonCommand::setFanRPM, Requirement::fanControl},
    {DaemonCommand::setFanMode, Requirement::fanControl},
    {DaemonCommand::setFanCurve, Requirement::fanControl},
    {DaemonCommand::setFanConfig, Requirement::fanControl},
    {DaemonCommand::setSmartTargetConfig, Requirement::fanControl},
    {DaemonCommand::setSurvivalThrottling, Requirement::fanControl},
    {DaemonCommand::setChargeLimit, Requirement::batteryControl},
    {DaemonCommand::setBatteryConfig, Requirement::batteryControl},
    {DaemonCommand::requestOneTimeFullCharge, Requirement::batteryControl},
    {DaemonCommand::appHeartbeat, Requirement::none},
    {DaemonCommand::reloadUserSettings, Requirement::none},
    {DaemonCommand::setFleetDevices, Requirement::none},
    {DaemonCommand::setSystemSleepDisabled, Requirement::none},
    {DaemonCommand::setCloudAlertSettings, Requirement::none},
    {DaemonCommand::enqueueLocalAlert, Requirement::none},
    {DaemonCommand::flushLocalAlertQueue, Requirement::none},
    {DaemonCommand::setDiskEjectWarningSuppressed, Requirement::none},
}};

}  // namespace

const std::set<std::string, std::less<>>& FeatureGateEnforcer::readOnlyCommands() {
    // Built once, on first use. The transparent comparator std::less<> lets evaluate() search with
    // a string_view without making a std::string.
    static const std::set<std::string, std::less<>> commands = {
        DaemonCommand::getStatus,
        DaemonCommand::getBackendFeatureCatalog,
        DaemonCommand::getHardwareProfile,
        DaemonCommand::getSystemSnapshot,
        DaemonCommand::getPowerPolicyState,
        DaemonCommand::getPowerSourceInfo,
        DaemonCommand::getUpdateInstallationState,
        DaemonCommand::getRuntimeOwnership,
        DaemonCommand::getUserSettingsState,
        DaemonCommand::getCloudAlertSettings,
        DaemonCommand::getLocalAlertQueue,
        DaemonCommand::getDiagnosticEvents,
        DaemonCommand::getEvidenceEvents,
        DaemonCommand::getDiagnosticPackagePreview,
        DaemonCommand::exportDiagnosticBundle,
        DaemonCommand::runInterlockSmoke,
        DaemonCommand::getDiskEjectWarningState,
    };
    return commands;
}

const std::set<std::string, std::less<>>& FeatureGateEnforcer::alwaysAllowedCommands() {
    // Names listed here never reach the capability check, so resetToVanilla passes even while the
    // hardware is not answering.
    static const std::set<std::string, std::less<>> commands = {
        DaemonCommand::resetToVanilla,      DaemonCommand::ackUpdateAppRelaunch, DaemonCommand::clearCloudAlertSettings,
        DaemonCommand::verifyUpdatePackage, DaemonCommand::installUpdatePackage, DaemonCommand::acquireDebugRuntime,
        DaemonCommand::releaseDebugRuntime,
    };
    return commands;
}

// The name alone decides, by exact match, and the request is ignored. Read-only and always-allowed
// commands are not in the table and would come back as unknownCommand, so evaluate() has to test
// the two sets first.
CommandHardwareRequirement FeatureGateEnforcer::requirement(std::string_view command, const nlohmann::json&) {
    for (const auto& [name, requirement] : kMutatingCommands) {
        if (name == command) return requirement;
    }
    return Requirement::unknownCommand;
}

CommandGateDecision FeatureGateEnforcer::evaluate(std::string_view command, const nlohmann::json& request,
                                                  const std::optional<BackendHardwareCapabilities>& capabilities,
                                                  const CapabilityProvider& provider) {
    if (alwaysAllowedCommands().contains(command) || readOnlyCommands().contains(command)) {
        return CommandGateDecision::allow();
    }
    const auto requirement = FeatureGateEnforcer::requirement(command, request);
    switch (requirement) {
        case Requirement::none:
            return CommandGateDecision::allow();
        case Requirement::unknownCommand:
            return CommandGateDecision::deny("ERR_UNKNOWN_COMMAND", "Unknown IPC command.");
        case Requirement::fanControl:
        case Requirement::batteryControl:
            // Only these two requirements get past the switch, which is why the code below may
            // treat whatever is not fanControl as battery control.
            break;
    }
    // A provider that cannot answer leaves every capability missing.
    const BackendHardwareCapabilities available =
        capabilities ? *capabilities : (provider ? provider() : BackendHardwareCapabilities{});
    // A machine that does not answer is not one without fans or battery: the command may work
    // again once it does, so the caller is told it is unavailable, not unsupported.
    if (!available.hardwareReachable) {
        return CommandGateDecision::deny("ERR_HARDWARE_UNAVAILABLE",
                                         requirement == Requirement::fanControl
                                             ? "Fan control is unavailable: the hardware is not answering."
                                             : "Battery control is unavailable: the hardware is not answering.");
    }
    // With neither capabilities nor a provider, the default-built value counts as reachable but
    // supports nothing, so the command is denied as unsupported.
    // BackendHardwareCapabilities::unknown() is stopped earlier, as unavailable.
    if (requirement == Requirement::fanControl) {
        if (available.supportsSMCFanControl) return CommandGateDecision::allow();
        return CommandGateDecision::deny("ERR_HARDWARE_UNSUPPORTED", "Fan control is not supported on this Mac.");
    }
    // A reachable Mac that reports battery control but no fan control therefore allows
    // setChargeLimit and denies setFanRPM.
    if (available.supportsBatterySMCControl) return CommandGateDecision::allow();
    return CommandGateDecision::deny("ERR_HARDWARE_UNSUPPORTED", "Battery control is not supported on this Mac.");
}

}  // namespace quillmar::service
