/*
 * Runs one shutdown, started by a signal source or a direct call, and turns its result into an
 * exit status. Both routes meet in runShutdown on the dispatch queue, which restores the hardware,
 * logs a result that came too late, drains the event log and calls the exit callback. The queue
 * serialises the install and shutdown flags and the list of sources. With a deadline set, the
 * restore moves to its own thread while the queue waits, and the two share only a small outcome
 * block.
 */
#include "daemon/policy/ShutdownSignalCoordinator.h"

#include <condition_variable>
#include <csignal>
#include <mutex>

#include <nlohmann/json.hpp>

namespace quillmar::policy {

ShutdownSignalCoordinator::ShutdownSignalCoordinator(std::unique_ptr<platform::DispatchQueue> queue,
                                                     Collaborators collaborators)
    : queue_(std::move(queue)), collaborators_(std::move(collaborators)) {}

ShutdownSignalCoordinator::~ShutdownSignalCoordinator() {
    // Destroying a std::thread that is still joinable ends the program through std::terminate, so
    // even a restore that finished in time has to be joined here.
    if (restoreThread_.joinable()) restoreThread_.join();
}

void ShutdownSignalCoordinator::install() {
    queue_->sync([&] {
        if (installed_) return;
        installed_ = true;
        // installed_ is already set at this point, so without a factory the source count stays 0
        // and a later call does not try again.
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
    const auto restored = restoreWithinDeadline(reason);
    // Absent comes only from the timed path, so restoreDeadline has a value here. A restore that
    // failed within the deadline yields false and skips this block.
    if (!restored) {
        const auto seconds = std::chrono::duration<double>(*collaborators_.restoreDeadline).count();
        collaborators_.systemLog->log("Quillmar diagnostics",
                                      "shutdown: the return to macOS defaults was not verified within " +
                                          nlohmann::json(seconds).dump() +
                                          " s (fans, charging and sleep unconfirmed); exiting with status " +
                                          std::to_string(kRestoreFailedExitStatus));
        if (collaborators_.eventLog) {
            collaborators_.eventLog->recordDecisionEvent(
                "runtime.shutdown", reason, nlohmann::json{{"deadline_seconds", seconds}}, "exit", "partial",
                "종료 시한 안에 macOS 디폴트 복귀를 확인하지 못해 복귀 미확인 상태로 종료합니다.");
        }
    }
    // Absent and false both end in status 70; only a confirmed restore gives 0.
    const int status = restored.value_or(false) ? 0 : kRestoreFailedExitStatus;
    if (collaborators_.eventLog && !collaborators_.eventLog->flushPendingWrites(2.0)) {
        collaborators_.systemLog->log("Quillmar diagnostics", "shutdown log drain timed out");
    }
    if (collaborators_.exitProcess) collaborators_.exitProcess(status);
}

std::optional<bool> ShutdownSignalCoordinator::restoreWithinDeadline(const std::string& reason) {
    const auto restore = collaborators_.restoreForShutdown;
    if (!restore) return false;
    // The second attempt runs only when the first returns false, and its reason then reads
    // "SIGTERM retry", for example. The callback and the reason are captured by value because the
    // thread may use them after this function has returned.
    const auto attempts = [restore, reason] { return restore(reason) || restore(reason + " retry"); };
    if (!collaborators_.restoreDeadline) return attempts();

    struct Outcome {
        std::mutex lock;
        std::condition_variable done;
        std::optional<bool> restored;
    };
    auto outcome = std::make_shared<Outcome>();
    // The thread shares ownership of the outcome and does not touch this object, so it can still
    // store its result after the wait below has given up.
    restoreThread_ = std::thread([outcome, attempts] {
        const bool restored = attempts();
        std::lock_guard guard(outcome->lock);
        outcome->restored = restored;
        outcome->done.notify_all();
    });
    std::unique_lock guard(outcome->lock);
    // The predicate is checked before the first wait as well, so a result stored early is not
    // missed and a spurious wake-up does not end the wait.
    outcome->done.wait_for(guard, *collaborators_.restoreDeadline, [&] { return outcome->restored.has_value(); });
    return outcome->restored;
}

}  // namespace quillmar::policy
