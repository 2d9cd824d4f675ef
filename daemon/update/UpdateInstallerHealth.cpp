/*
 * Judges whether the installed daemon is up and answering, for use after an install or a rollback.
 * waitForDaemonHealth polls about once a second: the socket file must have the right owner and
 * mode, launchd must report the job running, and two commands sent over the socket must give
 * well-formed replies. Any failed step only ends that round, and the next round starts again from
 * the socket.
 */
#include <sys/stat.h>

#include <chrono>
#include <cmath>

#include "daemon/update/UpdateInstaller.h"

namespace quillmar::update {
namespace {

// An absent key or a value that is not a string counts as no match, so a malformed reply is
// unhealthy and does not throw.
bool isText(const nlohmann::json& object, const char* key, std::string_view value) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool isBoolean(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean();
}

}  // namespace

bool UpdateInstaller::trustedDaemonSocketExists() const {
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this path fails the socket test even if
    // it leads to a real socket.
    if (::lstat(locations_.canonicalDaemonSocketURL.c_str(), &info) != 0) return false;
    return S_ISSOCK(info.st_mode) && info.st_uid == environment_.privilegedUID &&
           info.st_gid == environment_.sharedReadGID && (info.st_mode & 0777) == 0660;
}

// Rounds up to whole seconds and keeps the result within 1 to 30: 0.2 gives 1, 2.1 gives 3 and 45
// gives 30. NaN is caught first because it would pass both comparisons and reach the integer cast.
int UpdateInstaller::daemonRequestSeconds(double timeoutSeconds) {
    if (std::isnan(timeoutSeconds)) return 1;
    const double rounded = std::ceil(timeoutSeconds);
    if (rounded < 1) return 1;
    if (rounded > 30) return 30;
    return static_cast<int>(rounded);
}

std::optional<nlohmann::json> UpdateInstaller::daemonJSONResponse(std::string_view request,
                                                                  double timeoutSeconds) const {
    const int seconds = daemonRequestSeconds(timeoutSeconds);
    auto reply = environment_.daemonSocket->exchange(locations_.canonicalDaemonSocketURL, request,
                                                     std::chrono::seconds(seconds), environment_.privilegedUID);
    if (!reply) return std::nullopt;
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
    // turns into no answer.
    auto object = nlohmann::json::parse(*reply, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    return object;
}

bool UpdateInstaller::daemonCommandIsHealthy(std::string_view request, double timeoutSeconds) const {
    auto reply = daemonJSONResponse(request, timeoutSeconds);
    return reply && isText(*reply, "status", "ok");
}

UpdateInstaller::InstallationDaemonHealth UpdateInstaller::installationDaemonHealth(
    const nlohmann::json& hardwareProfile, const nlohmann::json& powerPolicy) {
    // The two booleans need only be present and of the right type; either value is healthy, since
    // they describe the machine and not the daemon's condition.
    const bool healthy = isText(hardwareProfile, "status", "ok") &&
                         isText(hardwareProfile, "schema_version", "quillmar_hardware_profile.v2") &&
                         isBoolean(hardwareProfile, "supports_battery_smc_control") &&
                         isBoolean(powerPolicy, "system_sleep_disabled_by_quillmar") &&
                         isText(powerPolicy, "status", "ok");
    return healthy ? InstallationDaemonHealth::healthy : InstallationDaemonHealth::unhealthy;
}

bool UpdateInstaller::waitForDaemonHealth(double timeoutSeconds) const {
    // A timeout that is not finite counts as 0.
    const auto deadline = environment_.clock->uptime() +
                          std::chrono::duration_cast<platform::Clock::Duration>(
                              std::chrono::duration<double>(std::isfinite(timeoutSeconds) ? timeoutSeconds : 0));
    for (;;) {
        const bool socket = trustedDaemonSocketExists();
        bool running = false;
        try {
            auto job = runAllowingFailure("/bin/launchctl", {"print", "system/com.quillmar.node"}, std::nullopt,
                                          kToolTimeoutSeconds);
            running = job.exitCode == 0 && job.combinedOutput.find("state = running") != std::string::npos;
        } catch (const std::exception&) {
        }
        // The commands are sent only once both cheaper checks pass, and the second only if the
        // first was answered.
        if (socket && running) {
            if (auto hardware = daemonJSONResponse(R"({"cmd":"get_hardware_profile"})", 2)) {
                if (auto policy = daemonJSONResponse(R"({"cmd":"get_power_policy_state"})", 2)) {
                    if (installationDaemonHealth(*hardware, *policy) == InstallationDaemonHealth::healthy) return true;
                }
            }
        }
        // The deadline is checked after the probe and the pause, so even a timeout of 0 gets one
        // full round before the answer is false.
        environment_.sleep(1.0);
        if (environment_.clock->uptime() >= deadline) return false;
    }
}

}  // namespace quillmar::update
