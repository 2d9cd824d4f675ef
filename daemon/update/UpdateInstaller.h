#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/update/ProtectedReleaseFloor.h"
#include "daemon/update/SignedCode.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdatePackageValidation.h"
#include "daemon/update/UpdateProcessResult.h"

namespace quillmar::update {

// The daemon's update installer: the checks it makes before anything is installed as root,
// the records it keeps, and the probes it asks the installed release. One instance per
// environment; the daemon uses `shared()`. Operations that the installer's rules describe as
// failing throw UpdateInstallerError or UpdateFileError; the socket handlers and switches that
// call them turn those into replies, so no exception leaves the subsystem.
class UpdateInstaller {
public:
    static constexpr std::string_view kTeamIdentifier = "T7KXW3PJ58";
    static constexpr std::string_view kAppBundleIdentifier = "com.fernhollow.Quillmar";
    static constexpr std::string_view kRecoveryAppBundleIdentifier = "com.fernhollow.QuillmarRecovery";
    static constexpr std::string_view kInstallerPackageIdentifier = "com.quillmar.installer";
    static constexpr std::string_view kDaemonIdentifier = "quillmar-node";
    static constexpr std::uint64_t kMaximumPackageBytes = 524'288'000;
    static constexpr double kToolTimeoutSeconds = 120;

    struct AppInfo {
        std::string bundleID;
        std::string version;
        std::string bundleVersion;
    };

    struct AppVersion {
        std::string version;
        std::string bundleVersion;
        bool operator==(const AppVersion&) const = default;
    };

    struct PackageMetadata {
        std::string packageID;
        std::string packageVersion;
        std::string appBundleID;
        std::string version;
        std::string bundleVersion;
        std::string daemonSHA256;
        bool operator==(const PackageMetadata&) const = default;
    };

    struct ValidatedArtifact {
        UpdatePackageValidation validation;
        PackageMetadata metadata;
    };

    // An installed release: the app's version and build, its daemon program's digest and the
    // recovery protocol that program reports.
    struct PriorRelease {
        std::string version;
        std::string bundleVersion;
        std::string daemonSHA256;
        std::int64_t recoveryProtocol = 0;
        bool operator==(const PriorRelease&) const = default;
    };

    // What a trusted daemon program says of itself ("--update-recovery-identity").
    struct DaemonReleaseIdentity {
        std::int64_t recoveryProtocol = 0;
        std::string version;
        std::string bundleVersion;
        bool operator==(const DaemonReleaseIdentity&) const = default;
    };

    enum class InstallationDaemonHealth { healthy, unhealthy };

    explicit UpdateInstaller(UpdateEnvironment environment);
    UpdateInstaller(const UpdateInstaller&) = delete;
    UpdateInstaller& operator=(const UpdateInstaller&) = delete;

    static UpdateInstaller& shared();

    const UpdateEnvironment& environment() const { return environment_; }
    const UpdateLocations& locations() const { return locations_; }
    UpdateInstallationGate& installationGate() { return installationGate_; }
    UpdateInstallationStatusStore& installationStatus() { return installationStatus_; }

    // --- Trusted tools and the process runner

    // Runs a system tool by its Mac path ("/usr/sbin/pkgutil"), never through a shell. A
    // non-zero status or a time-out is a result; only a child that cannot be started throws.
    UpdateProcessResult runAllowingFailure(const std::string& executable, const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& standardInput,
                                           double timeoutSeconds) const;
    // Runs the program at a location below the host root (a copy of the daemon program).
    UpdateProcessResult runProgramAt(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     const std::optional<std::string>& standardInput, double timeoutSeconds) const;
    // A root-owned, not group- or other-writable, signed copy of the daemon program.
    bool trustedTool(const std::filesystem::path& file) const;

    // --- Package verification

    std::filesystem::path normalizedPackagePath(std::string_view path) const;
    static std::string sha256(const std::filesystem::path& file);
    PackageMetadata packageMetadata(const std::filesystem::path& packagePath) const;
    static AppInfo appInfo(const std::filesystem::path& app);
    static AppVersion appVersion(const std::filesystem::path& app);
    AppVersion trustedInstalledAppVersion() const;
    ValidatedArtifact validatePackageArtifact(std::string_view path, std::string_view expectedSHA256,
                                              std::string_view expectedVersion,
                                              std::string_view expectedBundleVersion) const;
    UpdatePackageValidation validatePackage(std::string_view path, std::string_view expectedSHA256,
                                            std::string_view expectedVersion,
                                            std::string_view expectedBundleVersion) const;
    std::filesystem::path stageRootOwnedCopy(std::string_view path) const;

    // --- Status

    // The reply of "get_update_installation_state": the marker, then the status record.
    nlohmann::json installationStateResponse();

    // --- Installed release identity

    AppVersion trustedAppVersion(const std::filesystem::path& app, std::string_view bundleIdentifier) const;
    std::optional<DaemonReleaseIdentity> trustedDaemonReleaseIdentity(const std::filesystem::path& program) const;
    std::optional<PriorRelease> trustedRemainingRelease(const std::filesystem::path& recoveryApp,
                                                        const std::filesystem::path& daemonProgram) const;
    std::optional<std::string> receiptVersion() const;
    // The identity probe's answer read as the installer reads it; absent when not well formed.
    static std::optional<DaemonReleaseIdentity> parseReleaseIdentity(std::string_view output);

    // --- Durable sync

    static void syncFile(const std::filesystem::path& file);
    static void syncDirectory(const std::filesystem::path& folder);
    static void syncTree(const std::filesystem::path& location);

    // --- Process probes and the recovery actor

    bool recoveryActorIsReady() const;
    // A process of the privileged user (other than this one) whose command line holds every fragment.
    bool rootProcessIsActive(const std::vector<std::string>& requiredFragments) const;
    // The process is the privileged user's and runs the daemon program or the recovery actor.
    bool rootProcessIsActive(pid_t pid) const;
    void cleanupStagedPackages(const std::optional<std::filesystem::path>& package) const;
    void cleanupRetiredRecoveryActor() const;

    // --- Daemon health

    bool trustedDaemonSocketExists() const;
    std::optional<nlohmann::json> daemonJSONResponse(std::string_view request, double timeoutSeconds) const;
    bool daemonCommandIsHealthy(std::string_view request, double timeoutSeconds) const;
    static InstallationDaemonHealth installationDaemonHealth(const nlohmann::json& hardwareProfile,
                                                             const nlohmann::json& powerPolicy);
    bool waitForDaemonHealth(double timeoutSeconds) const;
    // A request's time-out in whole seconds, rounded up and held within 1…30.
    static int daemonRequestSeconds(double timeoutSeconds);

    // --- Protected release floor

    std::optional<ProtectedReleaseFloor> loadProtectedReleaseFloor() const;
    bool protectedReleaseFloorIsSatisfied() const;
    bool advanceProtectedReleaseFloor() const;
    void persistProtectedReleaseFloor(const ProtectedReleaseFloor& floor) const;
    void quarantineDowngradedRelease();

private:
    std::string nowText() const;
    AppVersion trustedBundleVersion(const std::filesystem::path& app, std::string_view bundleIdentifier,
                                    std::string_view identityFailure) const;
    std::filesystem::path temporaryFolder(std::string_view prefix) const;

    UpdateEnvironment environment_;
    UpdateLocations locations_;
    SignedCode signedCode_;
    UpdateInstallationGate installationGate_;
    UpdateInstallationStatusStore installationStatus_;
};

}  // namespace quillmar::update
