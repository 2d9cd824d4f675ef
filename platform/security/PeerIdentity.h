#pragma once

#include <functional>

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/security/PeerCredentials.h"
#include "platform/security/ProcessExecutionState.h"
#include "platform/security/ProcessFolder.h"
#include "platform/security/ProcessInspector.h"

namespace quillmar::platform {

// Who is on the other end of an accepted Unix socket, or wrote on it, as the kernel tells it.
// Nothing a client writes into a request can change any of this.
class PeerIdentity {
public:
    using Credentials = PeerCredentials;

    // The process that connected: the kernel's credentials, fixed at connect, and what the
    // process is now (its name, parent and start time, its executable opened, whether it is
    // traced and how it was started). Everything is read through one handle on its folder,
    // after the kernel's handle on the connecting process was taken: if that process has ended
    // by the end, what was read may be another's and the identity has no executable
    // (processChanged).
    static PeerIdentity fromSocket(int socket, const ProcessInspector& inspector = ProcessInspector());
    // The same, except that the executable and the execution state are read only when
    // `wantsExecutable` says so from the credentials and the lineage already read: for a check
    // that refuses most peers on those alone, so that such a peer costs it no more. A peer it
    // passes is read in full, as above.
    static PeerIdentity fromSocket(int socket, const std::function<bool(const PeerIdentity&)>& wantsExecutable,
                                   const ProcessInspector& inspector = ProcessInspector());

    // For a process known only by its pid (no socket), or credentials learnt elsewhere: read
    // as above through one handle on the folder `credentials.pid` names now.
    static PeerIdentity fromProcess(const Credentials& credentials,
                                    const ProcessInspector& inspector = ProcessInspector());

    // As fromProcess, through a folder the caller opened, for a caller that establishes which
    // process the folder is.
    static PeerIdentity fromFolder(const Credentials& credentials, const ProcessFolder& folder);

    // The kernel's pid, uid and gid of the peer; absent when they could not be read.
    const std::optional<Credentials>& credentials() const { return credentials_; }
    // Absent unless the kernel gave a positive process id.
    std::optional<pid_t> pid() const;
    std::optional<uid_t> uid() const;

    // The process's name, parent and start time; absent when it had gone.
    const std::optional<ProcessLineage>& lineage() const { return lineage_; }
    // The peer's executable, opened while the pid was known to be the peer's; absent when the
    // process had gone or was replaced, or its executable could not be opened.
    const std::optional<ProcessExecutable>& executable() const { return executable_; }
    ProcessLookupStatus executableStatus() const { return executableStatus_; }
    const std::string& detail() const { return detail_; }
    // Read with the executable; absent when it could not be read.
    const std::optional<ProcessExecutionState>& executionState() const { return executionState_; }

private:
    void read(const ProcessFolder& folder, const std::function<bool(const PeerIdentity&)>& wantsExecutable = {});
    void forgetExecutable(ProcessLookupStatus status, std::string detail);

    std::optional<Credentials> credentials_;
    std::optional<ProcessLineage> lineage_;
    std::optional<ProcessExecutable> executable_;
    ProcessLookupStatus executableStatus_ = ProcessLookupStatus::processGone;
    std::string detail_;
    std::optional<ProcessExecutionState> executionState_;
};

}  // namespace quillmar::platform
