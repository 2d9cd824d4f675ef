#pragma once

#include <optional>
#include <string>

#include "platform/security/PeerCredentials.h"
#include "platform/security/PeerProcessHandle.h"
#include "platform/security/ProcessFolder.h"
#include "platform/security/ProcessInspector.h"

namespace quillmar::platform {

// What the kernel says about the other end of a connection the moment it is accepted: its
// credentials (fixed at connect) and which executable the process runs, with the process's
// start time. The request is later judged against this record (PeerIdentity::confirm): a
// process that started another executable since, or a pid that now names another process,
// is not the peer that connected.
class PeerAtAccept {
public:
    // Whether the handles used to look at the process stay open with the record.
    //  - release: the record is complete at once and nothing stays open, so a connection that
    //    has not sent its request yet costs no descriptor beyond its socket.
    //  - keep: for a request that is read right away. Only which file the process runs is
    //    taken now, before the request is read; its path and start time, which cannot change
    //    with the process, are read through the same handles when the request is confirmed
    //    (or when the handles are released), and the check that the process is still the one
    //    that connected is left to that confirmation, which makes it for the whole span.
    enum class Handles { release, keep };

    struct Options {
        Handles handles = Handles::release;
        // The socket's credentials when the caller has read them already.
        std::optional<PeerCredentials> credentials;
    };

    static PeerAtAccept fromSocket(int socket, const ProcessInspector& inspector = ProcessInspector());
    static PeerAtAccept fromSocket(int socket, Options options, const ProcessInspector& inspector = ProcessInspector());

    // Completes a record taken with Handles::keep and closes its handles, after the check a
    // record taken without them makes: if the connecting process has ended meanwhile, what was
    // read is not known to be its.
    void releaseHandles();

    const std::optional<PeerCredentials>& credentials() const { return credentials_; }
    // Path, file and start time of the executable; its descriptor is null. Absent when the
    // process had gone or its executable could not be looked at. While the handles are kept,
    // only the file is filled in.
    const std::optional<ProcessExecutable>& executable() const { return executable_; }
    ProcessLookupStatus executableStatus() const { return executableStatus_; }
    const std::string& detail() const { return detail_; }

    // The kernel's handle on the connecting process and the handle on its folder, while kept.
    const PeerProcessHandle* keptHandle() const { return handle_ ? &*handle_ : nullptr; }
    const ProcessFolder* keptFolder() const { return folder_.isOpen() ? &folder_ : nullptr; }

private:
    void describeExecutable();
    void forgetExecutableIfEnded();

    std::optional<PeerCredentials> credentials_;
    std::optional<ProcessExecutable> executable_;
    ProcessLookupStatus executableStatus_ = ProcessLookupStatus::processGone;
    std::string detail_;
    std::optional<PeerProcessHandle> handle_;
    ProcessFolder folder_;
};

}  // namespace quillmar::platform
