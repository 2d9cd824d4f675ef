#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/security/ProcessInspector.h"

namespace quillmar::platform {

// Who is on the other end of an accepted Unix socket, as the kernel tells it. Nothing a
// client writes into a request can change any of this.
class PeerIdentity {
public:
    struct Credentials {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // Reads the peer's credentials and opens its executable. The pid is checked to still
    // belong to the process that connected: through the kernel's handle on that very process
    // where the kernel offers one, and by the process start time read before and after.
    static PeerIdentity fromSocket(int socket, const ProcessInspector& inspector = ProcessInspector());

    // For a process known only by its pid (no socket). The same start-time guard applies.
    static PeerIdentity fromProcess(const Credentials& credentials,
                                    const ProcessInspector& inspector = ProcessInspector());

    // The kernel's pid, uid and gid of the peer; absent when they could not be read.
    const std::optional<Credentials>& credentials() const { return credentials_; }
    // Absent unless the kernel gave a positive process id.
    std::optional<pid_t> pid() const;
    std::optional<uid_t> uid() const;

    // The peer's executable, opened while the pid was known to be the peer's; absent when
    // the process had gone, was replaced, or its executable could not be opened.
    const std::optional<ProcessExecutable>& executable() const { return executable_; }
    ProcessLookupStatus executableStatus() const { return executableStatus_; }
    const std::string& detail() const { return detail_; }

private:
    std::optional<Credentials> credentials_;
    std::optional<ProcessExecutable> executable_;
    ProcessLookupStatus executableStatus_ = ProcessLookupStatus::processGone;
    std::string detail_;
};

}  // namespace quillmar::platform
