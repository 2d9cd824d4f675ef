#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Update/QuillmarPreparedUpdate.h"
#include "Quillmar/Update/UpdateInstallationDaemon.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::settings {

// Hands a verified package to the daemon and follows that installation to its end, or picks up
// an installation that is already running, for the update card.
//
// - The install request waits on its own queue; the state is read every 2 s on the polling
//   queue, at most 480 times (about 16 minutes), and only the terminal state of the followed
//   transaction ends the wait: a state left over from an older transaction is never taken for
//   this one's.
// - An install request the daemon received but did not answer in time may still be at work.
//   It is not reported as failed: the flow reads the state and takes up the new transaction of
//   this release when it appears (one that differs from the transaction before the request; an
//   ended one only when that earlier transaction was known), within the same bounded wait.
// - A transaction's end is shown once. When the card is opened later, an old "completed",
//   "rolled_back" or "launch_failed" is not shown again as if it were news; a state that needs
//   the recovery app stays shown until a newer installation replaces it.
//
// Every change of `status` happens on the main queue.
class UpdateInstallationFollower {
public:
    static constexpr int kMaximumAttempts = 480;
    static constexpr std::chrono::seconds kPollInterval{2};
    // The transaction whose end the user was last shown.
    static constexpr std::string_view kPresentedTransactionKey = "quillmar.update.lastPresentedInstallationTransaction";

    struct Status {
        enum class Phase {
            idle,
            handingOver,  // the install request is with the daemon
            following,    // a transaction is being followed
            finished,     // the followed transaction ended, or the wait did
        };
        Phase phase = Phase::idle;
        std::optional<std::string> statusKey;  // the card's line; nothing: leave it as it is
        bool needsRecovery = false;
        std::optional<std::string> transactionID;
        std::optional<std::string> state;  // the daemon's last state shown

        bool busy() const { return phase == Phase::handingOver || phase == Phase::following; }
        bool operator==(const Status&) const = default;
    };

    struct Environment {
        UpdateInstallationDaemon& daemon;
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& installQueue;
        platform::DispatchQueue& pollQueue;
        platform::DefaultsStore& defaults;
    };

    explicit UpdateInstallationFollower(Environment environment);
    ~UpdateInstallationFollower();
    UpdateInstallationFollower(const UpdateInstallationFollower&) = delete;
    UpdateInstallationFollower& operator=(const UpdateInstallationFollower&) = delete;

    const base::Published<Status>& status() const;

    // Asks the daemon to install the prepared package and follows the installation. The staged
    // package is discarded once the daemon has its own copy or refused it. False, and nothing
    // done, while an installation is handed over or followed. Main queue.
    bool install(const QuillmarPreparedUpdate& prepared);
    // Reads where the daemon's installation stands (when the card is shown) and follows an
    // installation in progress. Nothing while busy. Main queue.
    void refresh();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace quillmar::settings
