#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/update/UpdateIdentifiers.h"
#include "platform/security/PeerIdentity.h"
#include "platform/security/ProcessInspector.h"
#include "platform/security/SignatureVerifier.h"

namespace quillmar::update {

// Tells whether a running process is one of our signed apps. A process is judged by the
// executable the kernel says it runs and the detached signature beside that executable,
// never by anything the process says about itself. No side effects, no logging: a process
// that cannot be checked simply does not satisfy the requirement.
class UpdatePeerAuthorizer {
public:
    static constexpr std::string_view kTeamIdentifier = UpdateIdentifiers::kTeamIdentifier;
    static constexpr std::string_view kProductionAppBundleIdentifier = UpdateIdentifiers::kAppBundleIdentifier;
    static constexpr std::string_view kDebugAppBundleIdentifier = "com.fernhollow.Quillmar.Debug";

    // The code-signing requirement texts of the production and the debug app.
    static const std::string& productionAppRequirement();
    static const std::string& debugAppRequirement();

    // True only when `pid` is positive, names a running process whose executable can be
    // opened, the requirement text compiles and the executable's signature verifies and
    // satisfies it. The pid must not change hands while it is checked.
    static bool satisfiesRequirement(std::string_view requirement, pid_t pid,
                                     const platform::SignatureVerifier& verifier = platform::SignatureVerifier(),
                                     const platform::ProcessInspector& inspector = platform::ProcessInspector());

    // As above, but the process must also still be the one that had `expectedStartTime`, so a
    // pid remembered earlier (a persisted lease) that now names another process is refused.
    static bool satisfiesRequirement(std::string_view requirement, pid_t pid, std::uint64_t expectedStartTime,
                                     const platform::SignatureVerifier& verifier = platform::SignatureVerifier(),
                                     const platform::ProcessInspector& inspector = platform::ProcessInspector());

    // A socket peer identified at accept: the executable opened then is the one checked, so a
    // peer that exits and leaves its pid to another process cannot borrow that process's
    // signature.
    static bool satisfiesRequirement(std::string_view requirement, const platform::PeerIdentity& peer,
                                     const platform::SignatureVerifier& verifier = platform::SignatureVerifier());

    static bool satisfiesRequirement(std::string_view requirement, const platform::ProcessExecutable& executable,
                                     const platform::SignatureVerifier& verifier);

    // A signature already checked: one check of an executable (a hash of all of it) answers
    // the production and the debug requirement alike.
    static bool satisfiesRequirement(std::string_view requirement, const platform::SignatureCheck& signature);
};

}  // namespace quillmar::update
