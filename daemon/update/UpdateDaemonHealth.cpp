/*
 * Judges the daemon by three kinds of evidence: the attributes of its socket file, launchctl's
 * report of its job, and the JSON it answers over the socket. Requests go through one exchange
 * helper that turns a missing or malformed reply into nothing, so callers handle a single failure
 * form. The wait loop combines all three and asks the daemon only once the file and the job look
 * right. Nothing is cached: each call looks afresh through the environment, locations and tools,
 * which are held by reference and must outlive this object.
 */
#include "daemon/update/UpdateDaemonHealth.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>

#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonRequest.h"
#include "shared/DaemonLink/HardwareProfile.h"
#include "shared/DaemonLink/PowerPolicyState.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::update {
namespace {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonRequest = shared::DaemonRequest;

}  // namespace

UpdateDaemonHealth::UpdateDaemonHealth(const UpdateEnvironment& environment, const UpdateLocations& locations,
                                       const UpdateToolRunner& tools)
    : environment_(environment), locations_(locations), tools_(tools) {}

// Uses lstat, so a symbolic link at this path fails the socket test even when it leads to a real
// socket. The mode must match exactly: 0600 is refused as much as 0666.
bool UpdateDaemonHealth::trustedDaemonSocketExists() const {
    struct stat info {};
    if (::lstat(locations_.canonicalDaemonSocketURL.c_str(), &info) != 0) return false;
    return S_ISSOCK(info.st_mode) && info.st_uid == environment_.privilegedUID &&
           info.st_gid == environment_.sharedReadGID && (info.st_mode & 0777) == 0660;
}

// 2.1 becomes 3, 0 and negative values become 1, and 45 or infinity becomes 30. NaN needs its own
// test because it would pass both comparisons and reach the cast to int, which is undefined for
// it.
int UpdateDaemonHealth::daemonRequestSeconds(double timeoutSeconds) {
    if (std::isnan(timeoutSeconds)) return 1;
    const double rounded = std::ceil(timeoutSeconds);
    if (rounded < 1) return 1;
    if (rounded > 30) return 30;
    return static_cast<int>(rounded);
}

std::optional<nlohmann::json> UpdateDaemonHealth::daemonJSONResponse(std::string_view request,
                                                                     double timeoutSeconds) const {
    const int seconds = daemonRequestSeconds(timeoutSeconds);
    auto reply = environment_.daemonSocket->exchange(locations_.canonicalDaemonSocketURL, request,
                                                     std::chrono::seconds(seconds), environment_.privilegedUID);
    if (!reply) return std::nullopt;
    // With exceptions turned off, malformed text comes back as a discarded value. Valid JSON that
    // is not an object, such as an array, is dropped too, so callers can look up fields at once.
    auto object = nlohmann::json::parse(*reply, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    return object;
}

bool UpdateDaemonHealth::daemonCommandIsHealthy(std::string_view request, double timeoutSeconds) const {
    auto reply = daemonJSONResponse(request, timeoutSeconds);
    return shared::ReplyFields::isOk(reply);
}

UpdateDaemonHealth::InstallationDaemonHealth UpdateDaemonHealth::installationDaemonHealth(
    const nlohmann::json& hardwareProfile, const nlohmann::json& powerPolicy) {
    const auto policy = shared::PowerPolicyState::fromReply(powerPolicy);
    const auto hardware = shared::HardwareProfileReply::fromReply(hardwareProfile);
    // The two optional fields need only be present; a value of false still counts as healthy. A
    // reply that lacks one, or another schema version, makes the daemon unhealthy.
    const bool healthy = hardware && hardware->schemaVersion == "quillmar_hardware_profile.v2" &&
                         hardware->supportsBatterySMCControl.has_value() && policy &&
                         policy->systemSleepDisabledByQuillmar.has_value();
    return healthy ? InstallationDaemonHealth::healthy : InstallationDaemonHealth::unhealthy;
}

bool UpdateDaemonHealth::waitForDaemonHealth(double timeoutSeconds) const {
    // An infinite or NaN time-out counts as 0, since it cannot be converted to a clock duration.
    const auto deadline = environment_.clock->uptime() +
                          std::chrono::duration_cast<platform::Clock::Duration>(
                              std::chrono::duration<double>(std::isfinite(timeoutSeconds) ? timeoutSeconds : 0));
    // The deadline is tested after a round and its pause, so even a time-out of 0 gets one full
    // probe and returns false about a second later. A round under way is not cut short, so the
    // wait can overrun.
    for (;;) {
        const bool socket = trustedDaemonSocketExists();
        bool running = false;
        try {
            auto job = tools_.runAllowingFailure("/bin/launchctl", {"print", "system/com.quillmar.node"}, std::nullopt,
                                                 UpdateToolRunner::kToolTimeoutSeconds);
            running = job.exitCode == 0 && job.combinedOutput.find("state = running") != std::string::npos;
        } catch (const std::exception& error) {
            environment_.logFailure("cannot ask launchd whether the daemon runs", error.what());
        }
        if (socket && running) {
            if (auto hardware = daemonJSONResponse(DaemonRequest::bare(DaemonCommand::getHardwareProfile), 2)) {
                if (auto policy = daemonJSONResponse(DaemonRequest::bare(DaemonCommand::getPowerPolicyState), 2)) {
                    if (installationDaemonHealth(*hardware, *policy) == InstallationDaemonHealth::healthy) return true;
                }
            }
        }
        environment_.sleep(1.0);
        if (environment_.clock->uptime() >= deadline) return false;
    }
}

bool UpdateDaemonHealth::powerPolicyIsVanilla(const nlohmann::json& reply) {
    const auto state = shared::PowerPolicyState::fromReply(reply);
    return state && state->isVanilla();
}

// No reply gives false, so an unknown policy is not mistaken for a vanilla one.
bool UpdateDaemonHealth::daemonPowerPolicyIsVanilla() const {
    auto reply = daemonJSONResponse(DaemonRequest::bare(DaemonCommand::getPowerPolicyState), 2);
    return reply && powerPolicyIsVanilla(*reply);
}

}  // namespace quillmar::update
