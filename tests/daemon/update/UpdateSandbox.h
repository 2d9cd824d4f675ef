#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdateInstallerAssembly.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/security/CodeSigner.h"
#include "platform/security/SigningKey.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// Every state an installation's status can be in, in the order they are declared.
inline const std::vector<update::UpdateInstallationStatusStore::State>& allInstallationStates() {
    using State = update::UpdateInstallationStatusStore::State;
    static const std::vector<State> states = {State::preparing,
                                              State::installing,
                                              State::postinstallBootstrapAuthorized,
                                              State::postinstallVerified,
                                              State::appRelaunchAcknowledged,
                                              State::rollbackPendingHealth,
                                              State::rollbackHealthRetrying,
                                              State::rollbackHealthResuming,
                                              State::completed,
                                              State::rolledBack,
                                              State::recoveryFailed,
                                              State::manualRecoveryRequired,
                                              State::launchFailed};
    return states;
}

// Answers some tools itself (by Mac path) and runs every other one for real, with the
// sandbox's host root in the child's environment so the stand-ins find its publisher key.
class RoutingProcessRunner final : public platform::ProcessRunner {
public:
    using Handler = std::function<platform::ProcessResult(const platform::ProcessRequest&)>;

    RoutingProcessRunner(platform::ToolPaths tools, std::map<std::string, std::string> extraEnvironment);

    platform::ProcessResult run(const platform::ProcessRequest& request) override;

    void route(const std::string& executable, Handler handler);
    std::vector<platform::ProcessRequest> requests() const;
    std::vector<platform::ProcessRequest> requestsFor(const std::string& executable) const;

    static platform::ProcessResult exited(int status, std::string standardOutput = {}, std::string standardError = {});

private:
    platform::SystemProcessRunner real_;
    std::map<std::string, std::string> extraEnvironment_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<platform::ProcessRequest> requests_;
};

class FakeProcessListing final : public update::ProcessListing {
public:
    std::vector<update::ListedProcess> allProcesses() override {
        ++listings;
        return processes;
    }
    std::optional<update::ListedProcess> process(pid_t pid) override {
        ++lookups;
        for (const auto& process : processes)
            if (process.pid == pid) return process;
        return std::nullopt;
    }

    std::vector<update::ListedProcess> processes;
    int listings = 0;
    int lookups = 0;
};

class FakeDaemonSocketProbe final : public update::DaemonSocketProbe {
public:
    std::optional<std::string> exchange(const std::filesystem::path&, std::string_view request,
                                        std::chrono::seconds timeout, uid_t) override {
        requests.emplace_back(request);
        timeouts.push_back(timeout);
        auto it = replies.find(std::string(request));
        if (it == replies.end()) return std::nullopt;
        return it->second;
    }

    std::map<std::string, std::string> replies;  // by request text
    std::vector<std::string> requests;
    std::vector<std::chrono::seconds> timeouts;
};

// A private host root with its own publisher key, the package stand-ins, a manual clock and
// fakes for the process table and the daemon's socket. Everything the installer would own
// as root is owned by the test's user, which the environment names as privileged.
class UpdateSandbox {
public:
    static constexpr const char* kTeam = "T7KXW3PJ58";

    UpdateSandbox();

    const std::filesystem::path& root() const { return temp_.path(); }
    std::filesystem::path path(const std::string& macPath) const;
    update::UpdateEnvironment environment() const;
    // A new installer over the sandbox (optionally with its environment adjusted first).
    std::unique_ptr<update::UpdateInstaller> installer(
        const std::function<void(update::UpdateEnvironment&)>& adjust = {}) const;
    // The installer's building blocks over the sandbox, for a test that asks one of them directly
    // (optionally with fakes in them and the environment adjusted first).
    std::unique_ptr<update::UpdateInstallerAssembly> assembly(
        update::UpdateInstallerAssembly::Options options = {},
        const std::function<void(update::UpdateEnvironment&)>& adjust = {}) const;

    void sign(const std::filesystem::path& file, const std::string& identifier, const std::string& team = kTeam,
              bool hardenedRuntime = true) const;
    // Signs with a key that is not the publisher's.
    void signWithForeignKey(const std::filesystem::path& file, const std::string& identifier) const;

    // An app bundle with its Info.plist and one program, every file signed as `signedAs`
    // (nothing is signed when `signedAs` is empty).
    void makeApp(const std::filesystem::path& bundle, const std::string& bundleID, const std::string& version,
                 const std::string& build, const std::string& signedAs, const std::string& team = kTeam) const;
    // A daemon program: a shell script that prints `output` (and records that it ran),
    // mode 0755, signed as "quillmar-node" unless told otherwise.
    void makeDaemonProgram(const std::filesystem::path& program, const std::string& output,
                           const std::string& signedAs = "quillmar-node", int exitStatus = 0) const;

    struct PackageOptions {
        std::string version = "1.4.2";
        std::string build = "57";
        std::optional<std::string> packageVersion;  // default version + "." + build
        std::string packageID = "com.quillmar.installer";
        std::string appBundleID = "com.fernhollow.Quillmar";
        std::string appSignedAs = "com.fernhollow.Quillmar";
        std::string packageSignedAs = "com.quillmar.installer";
        std::string packageTeam = kTeam;
        bool foreignKey = false;
        bool withDaemon = true;
        std::string daemonContent = "#!/bin/sh\necho daemon\n";
    };
    // A signed update package below the user's staging folder; returns its path.
    std::filesystem::path makePackage(const std::string& name, const PackageOptions& options) const;
    std::filesystem::path makePackage(const std::string& name) const { return makePackage(name, PackageOptions{}); }

    // The installed app at "/Applications/Quillmar.app", signed.
    void installApp(const std::string& version, const std::string& build) const;

    static std::string sha256Of(const std::filesystem::path& file);
    // A socket file at `socket`, mode 0660, as the daemon leaves its own (nothing listens on
    // it); false when it could not be bound.
    static bool placeSocketFile(const std::filesystem::path& socket);

    std::shared_ptr<RoutingProcessRunner> runner;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<FakeProcessListing> processes;
    std::shared_ptr<FakeDaemonSocketProbe> daemonSocket;
    // Every sleep the installer asked for; each advances the clock instead of waiting.
    std::shared_ptr<std::vector<double>> sleeps;
    // What the installer logged.
    std::shared_ptr<platform::CapturedLog> log;

private:
    TempDir temp_;
    std::optional<platform::SigningKey> key_;
    std::optional<platform::SigningKey> foreignKey_;
    std::filesystem::path publicKeyPath_;
    // Each sandbox numbers its package builds from 1, whatever ran before it in the process.
    mutable int packageBuilds_ = 0;
};

}  // namespace quillmar::testing
