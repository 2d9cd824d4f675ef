#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"

namespace quillmar::shell {

// The once-per-machine setup the battery features need: the `battery` tool installed as root's,
// its sudoers rule in place, the installed `smc` tool trusted, and the user able to run the
// readiness probe through sudo without a password. The privileged part runs through the
// system's authorisation prompt (pkexec) as a fixed, root-owned program with fixed arguments;
// nothing the user can write is handed to root.
class BatteryHelperOnboardingInstaller {
public:
    static constexpr const char* kInstalledBattery = "/usr/local/quillmar/battery";
    static constexpr const char* kInstalledSMC = "/usr/local/quillmar/smc";
    static constexpr const char* kSudoersRule = "/private/etc/sudoers.d/battery";
    static constexpr const char* kBundledBattery = "/Applications/Quillmar.app/Contents/MacOS/Resources/battery";
    static constexpr const char* kSudo = "/usr/bin/sudo";
    static constexpr const char* kPkexec = "/usr/bin/pkexec";
    static constexpr const char* kPrivilegedHelper = "/usr/local/quillmar/libexec/battery-helper-install";
    static constexpr const char* kTeamIdentifier = "T7KXW3PJ58";

    enum class InstallerError { commandFailed, missingBundledTools, installVerificationFailed };

    struct Failure {
        InstallerError error;
        std::string output;  // the failed command's output (commandFailed)
    };

    struct Environment {
        platform::HostRoot root;
        std::shared_ptr<platform::ProcessRunner> runner;
        std::filesystem::path publicKeyPath;
        // Who may own the tools root runs: root, and under a private host root the test's account.
        std::function<bool(uid_t)> trustedOwner;
    };

    explicit BatteryHelperOnboardingInstaller(Environment environment);

    // The production setting below `root`: its tools and publisher key, owners root (and
    // ourselves below a private root).
    static Environment standardEnvironment(const platform::HostRoot& root);

    // Whether the setup is complete and usable now; runs at most one short process.
    bool isReady() const;
    // Blocks until the administrator answered and the privileged step ended; call it off the
    // main thread. Succeeds only when `isReady()` holds afterwards.
    std::optional<Failure> install() const;

    bool installedSMCIsTrusted() const;

    // The text the onboarding shows for a failure.
    static std::string errorDescription(const Failure& failure);

private:
    Environment env_;
};

}  // namespace quillmar::shell
