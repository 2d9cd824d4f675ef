#pragma once

#include <optional>
#include <string>

#include "platform/security/PeerCredentials.h"
#include "platform/security/ProcessInspector.h"

namespace quillmar::platform {

// What the kernel says about the other end of a connection the moment it is accepted: its
// credentials (fixed at connect) and which executable the process runs, with the process's
// start time. Nothing is kept open, so a connection that has not sent its request yet costs
// no descriptor beyond its socket. The request is later judged against this record
// (PeerIdentity::confirm): a process that started another executable since, or a pid that
// now names another process, is not the peer that connected.
class PeerAtAccept {
public:
    static PeerAtAccept fromSocket(int socket, const ProcessInspector& inspector = ProcessInspector());

    const std::optional<PeerCredentials>& credentials() const { return credentials_; }
    // Path, file and start time of the executable; its descriptor is null. Absent when the
    // process had gone or its executable could not be looked at.
    const std::optional<ProcessExecutable>& executable() const { return executable_; }
    ProcessLookupStatus executableStatus() const { return executableStatus_; }
    const std::string& detail() const { return detail_; }

private:
    std::optional<PeerCredentials> credentials_;
    std::optional<ProcessExecutable> executable_;
    ProcessLookupStatus executableStatus_ = ProcessLookupStatus::processGone;
    std::string detail_;
};

}  // namespace quillmar::platform
