#include "platform/security/PeerAtAccept.h"

namespace quillmar::platform {

PeerAtAccept PeerAtAccept::fromSocket(int socket, const ProcessInspector& inspector) {
    return fromSocket(socket, Options{}, inspector);
}

PeerAtAccept PeerAtAccept::fromSocket(int socket, Options options, const ProcessInspector& inspector) {
    PeerAtAccept peer;
    peer.credentials_ = options.credentials ? options.credentials : PeerCredentials::fromSocket(socket, &peer.detail_);
    if (!peer.credentials_) return peer;
    // A peer in another pid namespace shows as pid 0: its user is known, its process is not.
    const pid_t pid = peer.credentials_->pid;
    if (pid <= 0) {
        peer.detail_ = "peer credentials carry no process id";
        return peer;
    }
    // Taken before the folder is opened. If the connecting process is still running once
    // everything has been read, its pid cannot have named another process in between, so the
    // folder, and all read through it, is that process's.
    peer.handle_.emplace(socket);
    peer.folder_ = inspector.openFolder(pid);
    if (!peer.folder_.isOpen()) {
        peer.detail_ = "no process " + std::to_string(pid);
        peer.handle_.reset();
        return peer;
    }
    if (options.handles == Handles::keep) {
        if (const auto file = peer.folder_.executableFile()) {
            peer.executable_ = ProcessExecutable{nullptr, {}, 0, *file};
            peer.executableStatus_ = ProcessLookupStatus::ok;
            return peer;
        }
    }
    peer.describeExecutable();
    peer.releaseHandles();
    return peer;
}

void PeerAtAccept::describeExecutable() {
    // One read suffices: the folder's handle stays with the process it was opened for, whose
    // start time never changes. Later reads compare with it where the kernel gives no handle
    // on the connecting process.
    const auto startTime = folder_.startTime();
    ProcessLookup lookup;
    if (startTime) {
        lookup = folder_.executable(ProcessFolder::Keep::description, *startTime);
    } else {
        lookup.detail = "process " + std::to_string(folder_.pid()) + " ended";
    }
    // Taken with the handles kept, the file seen before the request was read is what counts.
    // A path read after another executable was started would name that one: left unknown.
    if (lookup.executable && executable_) {
        if (lookup.executable->file != executable_->file) lookup.executable->path.clear();
        lookup.executable->file = executable_->file;
    }
    executableStatus_ = lookup.status;
    detail_ = std::move(lookup.detail);
    executable_ = std::move(lookup.executable);
}

void PeerAtAccept::releaseHandles() {
    if (!handle_) return;
    if (executable_ && executable_->startTime == 0 && executable_->path.empty()) describeExecutable();
    forgetExecutableIfEnded();
    handle_.reset();
    folder_ = ProcessFolder();
}

void PeerAtAccept::forgetExecutableIfEnded() {
    if (!executable_ || !handle_->processEnded()) return;
    executable_.reset();
    executableStatus_ = ProcessLookupStatus::processChanged;
    detail_ = "the connecting process " + std::to_string(credentials_->pid) + " has ended";
}

}  // namespace quillmar::platform
