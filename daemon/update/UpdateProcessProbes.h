#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateReleaseIdentity.h"
#include "daemon/update/UpdateToolRunner.h"

namespace quillmar::update {

// Small questions the transaction steps share: which privileged processes live, whether the
// recovery actor stands ready, and the clean-up at the end of a transaction.
class UpdateProcessProbes {
public:
    UpdateProcessProbes(const UpdateEnvironment& environment, const UpdateLocations& locations,
                        const UpdateToolRunner& tools, const UpdateReleaseIdentity& identity);

    // A process of the privileged user (other than this one) whose command line holds every fragment.
    bool rootProcessIsActive(const std::vector<std::string>& requiredFragments) const;
    // The process is the privileged user's and runs the daemon program or the recovery actor.
    bool rootProcessIsActive(pid_t pid) const;
    // The recovery actor is a trusted program with a root-only job definition, loaded in launchd.
    bool recoveryActorIsReady() const;
    // Removes a staged package below the root staging folder (with its signature) and a
    // retired recovery actor; whatever cannot be removed stays.
    void cleanupStagedPackages(const std::optional<std::filesystem::path>& package) const;
    void cleanupRetiredRecoveryActor() const;

private:
    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const UpdateToolRunner& tools_;
    const UpdateReleaseIdentity& identity_;
};

}  // namespace quillmar::update
