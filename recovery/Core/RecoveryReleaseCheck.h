#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"

namespace quillmar::recovery {

// What root itself asks of a package before the recovery app's privileged helper stages it or
// hands it to the installer, whatever the app checked as its user: the daemon's update checks
// (digest, installer assessment and signature, the product's package and signed app, the
// release), run on a copy in root's own folder, and the release rule: never below the
// protected release floor, or, without a floor, below the trusted installed app.
class RecoveryReleaseCheck {
public:
    static constexpr const char* kInstalledApp = "/Applications/Quillmar.app";

    // The release the manifest names.
    struct Manifest {
        std::string sha256;
        std::string version;
        std::string bundleVersion;
    };

    struct Environment {
        platform::HostRoot root;
        // Who owns what root owns: the floor counts only when it is theirs alone.
        uid_t owner = 0;
        // Runs the system tools below the root.
        platform::ProcessRunner& processes;
        // What the tools may see of the environment.
        std::map<std::string, std::string> toolEnvironment;
    };

    explicit RecoveryReleaseCheck(Environment environment);

    // Nothing when `package` (root's copy, its signature beside it) passes; else why not.
    // Without a manifest the package must be the release its own app names. It is expanded in
    // a private folder made in `workParent` (root's) and removed again.
    std::optional<std::string> refusal(const std::filesystem::path& package, const std::optional<Manifest>& manifest,
                                       const std::filesystem::path& workParent) const;

private:
    std::optional<std::string> belowTheFloor(const std::string& version, const std::string& bundleVersion) const;

    Environment environment_;
};

}  // namespace quillmar::recovery
