#include "daemon/policy/ShutdownSignalCoordinator.h"

#include <csignal>

namespace quillmar::policy {

ShutdownSignalCoordinator::ShutdownSignalCoordinator(std::unique_ptr<platform::DispatchQueue> queue,
                                                     Collaborators collaborators)
    : queue_(std::move(queue)), collaborators_(std::move(collaborators)) {}

void ShutdownSignalCoordinator::install() {
    queue_->sync([&] {
        if (installed_) return;
        installed_ = true;
        if (!collaborators_.makeSource) return;
        for (int signal : {SIGTERM, SIGINT}) {
            // The handler runs on the queue already; it must not sync onto it again.
            sources_.push_back(collaborators_.makeSource(signal, *queue_, [this](int s) { runShutdown(s); }));
        }
    });
}

std::size_t ShutdownSignalCoordinator::sourceCount() {
    return queue_->sync([&] { return sources_.size(); });
}

void ShutdownSignalCoordinator::handleSignal(int signal) {
    queue_->sync([&] { runShutdown(signal); });
}

void ShutdownSignalCoordinator::runShutdown(int signal) {
    if (shutdownStarted_) return;  // a second signal changes nothing
    shutdownStarted_ = true;
    const std::string reason = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    bool restored = collaborators_.restoreForShutdown && collaborators_.restoreForShutdown(reason);
    if (!restored) restored = collaborators_.restoreForShutdown && collaborators_.restoreForShutdown(reason + " retry");
    const int status = restored ? 0 : kRestoreFailedExitStatus;
    if (collaborators_.eventLog && !collaborators_.eventLog->flushPendingWrites(2.0)) {
        collaborators_.systemLog->log("Quillmar diagnostics", "shutdown log drain timed out");
    }
    if (collaborators_.exitProcess) collaborators_.exitProcess(status);
}

}  // namespace quillmar::policy
