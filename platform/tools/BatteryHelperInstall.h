#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"

namespace quillmar::platform {

// The privileged step of the battery helper's onboarding, as root runs it through the system's
// authorisation prompt (pkexec): a fixed program at a fixed, root-owned place that takes no
// path, script or value from the user. It installs the `battery` tool from the installed app
// ("/Applications/Quillmar.app", root's) only when every folder on the way and the file are
// root's and writable by nobody else and its detached signature is the publisher's; it copies
// from the very descriptor it checked, re-checks the installed copy, and only then runs it
// ("battery visudo USER"), whose rule goes live only after visudo accepted a temporary copy.
// Afterwards the whole sudoers configuration must still pass visudo, else the rule is removed.
class BatteryHelperInstall {
public:
    static constexpr const char* kProgram = "/usr/local/quillmar/libexec/battery-helper-install";
    static constexpr const char* kBundledTool = "/Applications/Quillmar.app/Contents/MacOS/Resources/battery";
    static constexpr const char* kInstallFolder = "/usr/local/quillmar";
    static constexpr const char* kInstalledTool = "/usr/local/quillmar/battery";
    static constexpr const char* kOlderTool = "/usr/local/bin/battery";
    static constexpr const char* kSudoersRule = "/private/etc/sudoers.d/battery";
    static constexpr const char* kVisudo = "/usr/sbin/visudo";
    static constexpr const char* kTeamIdentifier = "T7KXW3PJ58";

    struct Options {
        HostRoot root{"/"};
        // Who may own what root relies on: root, and under a private host root also the
        // account the test runs as.
        std::function<bool(uid_t)> trustedOwner;
        std::filesystem::path publicKeyPath;
        std::shared_ptr<ProcessRunner> runner;
        // The account whose rule is written (from pkexec's PKEXEC_UID); never root.
        std::string userName;
        // Under the machine's own root the whole configuration is always checked.
        bool requireVisudo = true;
    };

    explicit BatteryHelperInstall(Options options);

    // 0 on success; otherwise 1 with the reason on `err`.
    int run(std::ostream& out, std::ostream& err) const;

    // Whether `path` and every folder from the host root down to it belong to a trusted owner
    // and nobody else can change them (a link anywhere fails).
    bool isTrustedPath(const std::filesystem::path& path) const;

    // The host root this program serves: where it lies, never what its environment says.
    static std::optional<std::filesystem::path> hostRootOf(const std::filesystem::path& executable);

    // The command-line program: "battery-helper-install install".
    static int main(int argc, char** argv);

private:
    bool copyVerifiedTool(std::ostream& err) const;
    bool writeRule(std::ostream& err) const;
    bool checkWholeConfiguration(std::ostream& err) const;

    Options options_;
};

}  // namespace quillmar::platform
