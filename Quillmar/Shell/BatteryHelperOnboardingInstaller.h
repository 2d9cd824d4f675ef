#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"

namespace quillmar::shell {

// The once-per-machine setup the battery features need: the `battery` tool installed as root's,
// its sudoers rule in place, the installed `smc` tool trusted, and the user able to run the
// readiness probe through sudo without a password. The privileged part runs through the
// system's authorisation prompt (pkexec) as a fixed, root-owned program with fixed arguments;
// nothing the user can write is handed to root.
//
// Where the battery is the kernel's, the charge limit is the battery's own charge threshold,
// which quillmar-node, running as root, sets itself: there is no helper to install and no sudo
// to ask, and the step is ready when the battery has a threshold to set.
//
// The probe's sudo run is a line in the machine's authorisation log, so an answer is kept:
// a routine look runs it again only once something it depends on changed; the user's own
// request runs it again regardless.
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

    // What holds the battery's charge on this host.
    enum class Machine {
        mac,     // the Mac's SMC (the simulated one): the battery tool, its rule and `smc` via sudo
        kernel,  // the kernel's battery threshold, which the daemon writes as root
    };

    // Why readiness is looked at.
    enum class Look {
        routine,  // a poll or an activation: a probe answered before is not run again unchanged
        asked,    // the user asked to check again: the probe runs
    };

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
        Machine machine = Machine::mac;
        // On the kernel's machine: whether its battery has a charge threshold root may set.
        bool kernelChargeLimit = false;
        // Besides the tools, the rule and sudo: what else the probe's answer depends on (the
        // simulated Mac's socket, which the `smc` tool reads through).
        std::vector<std::filesystem::path> probeAlsoDependsOn = {};
    };

    explicit BatteryHelperOnboardingInstaller(Environment environment);

    // The production setting below `root` for a Mac: its tools and publisher key, owners root
    // (and ourselves below a private root).
    static Environment standardEnvironment(const platform::HostRoot& root);

    // Whether what the step prepares is there at all: false on a kernel machine whose battery
    // has no charge threshold (or that has no battery), where the step has nothing to do.
    bool offered() const { return env_.machine == Machine::mac || env_.kernelChargeLimit; }
    // Whether the setup is complete and usable now; runs at most one short process, and none
    // on the kernel's machine or for a routine look whose probe's grounds did not change.
    bool isReady(Look look = Look::routine) const;
    // Blocks until the administrator answered and the privileged step ended; call it off the
    // main thread. Succeeds only when `isReady()` holds afterwards.
    std::optional<Failure> install() const;

    bool installedSMCIsTrusted() const;

    // The text the onboarding shows for a failure.
    static std::string errorDescription(const Failure& failure);

private:
    // What the probe's answer rests on, as one text: the identity and times of each file it
    // depends on (or why it could not be looked at).
    std::string probeGrounds() const;
    bool probe(Look look) const;

    struct ProbeAnswer {
        std::string grounds;
        bool succeeded = false;
    };

    Environment env_;
    mutable std::mutex probeLock_;  // one probe at a time, and its answer
    mutable std::optional<ProbeAnswer> lastProbe_;
};

}  // namespace quillmar::shell
