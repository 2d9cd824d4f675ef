#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/security/ConnectionHolding.h"
#include "platform/security/PeerAtAccept.h"
#include "platform/security/PeerCredentials.h"
#include "platform/security/ProcessExecutionState.h"
#include "platform/security/ProcessInspector.h"

namespace quillmar::platform {

// Who is on the other end of an accepted Unix socket, as the kernel tells it. Nothing a
// client writes into a request can change any of this.
class PeerIdentity {
public:
    using Credentials = PeerCredentials;

    // Reads the peer's credentials and opens its executable. The pid is checked to still
    // belong to the process that connected: through the kernel's handle on that very process
    // where the kernel offers one, and by the process start time read before and after.
    static PeerIdentity fromSocket(int socket, const ProcessInspector& inspector = ProcessInspector());

    // The identity of a peer whose request has been read, judged against what was seen when
    // its connection was accepted: the executable is opened now and must be the same,
    // unchanged file in the same process, else the identity has no executable
    // (executableChanged, processChanged). Also reads whether the process is traced and how
    // it was started.
    static PeerIdentity confirm(int socket, const PeerAtAccept& atAccept,
                                const ProcessInspector& inspector = ProcessInspector());

    // For a process known only by its pid (no socket), or credentials learnt elsewhere. The
    // same start-time guard applies; the execution state is read too.
    static PeerIdentity fromProcess(const Credentials& credentials,
                                    const ProcessInspector& inspector = ProcessInspector());

    // The kernel's pid, uid and gid of the peer; absent when they could not be read.
    const std::optional<Credentials>& credentials() const { return credentials_; }
    // Absent unless the kernel gave a positive process id.
    std::optional<pid_t> pid() const;
    std::optional<uid_t> uid() const;

    // The peer's executable, opened while the pid was known to be the peer's; absent when
    // the process had gone, was replaced, runs another executable than at accept, or its
    // executable could not be opened.
    const std::optional<ProcessExecutable>& executable() const { return executable_; }
    ProcessLookupStatus executableStatus() const { return executableStatus_; }
    const std::string& detail() const { return detail_; }
    // Read with the executable; absent when it could not be read.
    const std::optional<ProcessExecutionState>& executionState() const { return executionState_; }

    // How the process holds its end of the connection `socket` now: read only once the
    // executable judged above is again seen to be the one the process runs, so a process that
    // wrote its request and then started that executable in its place is told apart (it has
    // lost its end, or keeps it through a descriptor that outlives a program start). Not
    // closeOnExecOnly when the process has gone or is another one than identified.
    ConnectionHolding connectionHolding(int socket, const ProcessInspector& inspector = ProcessInspector()) const;

private:
    void forgetExecutable(ProcessLookupStatus status, std::string detail);

    std::optional<Credentials> credentials_;
    std::optional<ProcessExecutable> executable_;
    ProcessLookupStatus executableStatus_ = ProcessLookupStatus::processGone;
    std::string detail_;
    std::optional<ProcessExecutionState> executionState_;
};

}  // namespace quillmar::platform
