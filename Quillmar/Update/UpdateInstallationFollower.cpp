/*
 * Hands a package to the daemon on the install queue, polls the daemon's state on the polling
 * queue, and publishes what the card shows on the main queue. An answered request is followed by
 * its transaction id; an unanswered one starts a search for a new transaction of the same release.
 * A `Wait` travels by value from one attempt to the next, while `status` and `generation` belong
 * to the main queue. Queued work holds Core weakly, so it does nothing once the follower is gone.
 */
#include "Quillmar/Update/UpdateInstallationFollower.h"

#include <utility>

#include "Quillmar/Update/UpdateInstallationState.h"

namespace quillmar::settings {
namespace {

using Phase = UpdateInstallationFollower::Status::Phase;
using Kind = UpdateInstallationState::Kind;
using Answer = UpdateInstallationDaemon::InstallAnswer;

constexpr std::string_view kFailedKey = "settings.update.failed";
constexpr std::string_view kStartedKey = "settings.update.started";
constexpr std::string_view kInstallingKey = "settings.update.installing";

}  // namespace

struct UpdateInstallationFollower::Core : std::enable_shared_from_this<Core> {
    explicit Core(Environment environment) : environment(environment) {}

    // A wait for the end of an installation, on the polling queue.
    struct Wait {
        // The value of Core's counter when this wait began; a result whose number no longer
        // matches leaves the status alone.
        std::uint64_t generation = 0;
        int attempt = 0;
        // The transaction followed; absent while an unanswered request's transaction is sought.
        std::optional<std::string> transactionID;
        // For the search: the release asked for and the transaction before the request.
        std::string version;
        std::string bundleVersion;
        // Tells a reading that named no transaction from no reading at all; `baselineID` is empty
        // in both cases.
        bool baselineKnown = false;
        std::optional<std::string> baselineID;
        // Discarded when the wait ends (kept while the daemon may still be reading it).
        std::optional<QuillmarPreparedUpdate> prepared;
    };

    Environment environment;
    base::Published<Status> status{Status{}};
    std::uint64_t generation = 0;  // main queue: a newer wait makes older ones stop

    void publish(Status next) { status.set(std::move(next)); }

    // Starts from the current status, so fields the caller does not set, such as `state`, carry
    // over. It reads `status` and so belongs on the main queue.
    Status with(Phase phase, std::optional<std::string> key) const {
        Status next = status.value();
        next.phase = phase;
        if (key) next.statusKey = std::move(key);
        return next;
    }

    std::weak_ptr<Core> weak() { return weak_from_this(); }

    void onMain(std::function<void(Core&)> work) {
        environment.mainQueue.async([self = weak(), work = std::move(work)] {
            if (auto core = self.lock()) work(*core);
        });
    }

    // --- The end of a transaction, shown. ---

    void showTerminal(const shared::UpdateInstallationRecord& record, const UpdateInstallationState::Row& row) {
        Status next = with(Phase::finished, std::string(row.statusKey));
        next.needsRecovery = row.needsRecovery;
        next.state = std::string(row.state);
        next.transactionID = record.transactionID;
        // `refreshed` compares against this id later. A record without an id cannot be remembered,
        // so a later refresh shows it again.
        if (next.transactionID)
            environment.defaults.setString(std::string(kPresentedTransactionKey), *next.transactionID);
        publish(std::move(next));
    }

    // Stores no presented transaction, so a later `refresh` can still show the real end if the
    // daemon reports one.
    void giveUp() {
        Status next = with(Phase::finished, std::string(kFailedKey));
        publish(std::move(next));
    }

    // --- Handing over. ---

    void requestInstallation(QuillmarPreparedUpdate prepared) {
        const UpdateInstallationDaemon::Package package{prepared.localPackageURL, prepared.manifest.artifact.sha256,
                                                        prepared.manifest.version, prepared.manifest.bundleVersion};
        // Where things stood before: an unanswered request's transaction is the one that differs.
        const auto before = environment.daemon.getUpdateInstallationState();
        // Blocks the install queue until the daemon answers or the request counts as unanswered;
        // polling has its own queue and is not held up.
        const Answer answer = environment.daemon.installUserInitiatedUpdatePackage(package);
        onMain(
            [before, answer, prepared = std::move(prepared)](Core& core) { core.answered(answer, before, prepared); });
    }

    void answered(const Answer& answer, const std::optional<shared::UpdateInstallationRecord>& before,
                  const QuillmarPreparedUpdate& prepared) {
        if (answer.kind == Answer::Kind::unanswered) {
            // The daemon may be at work on it: the package stays until the wait ends.
            Wait wait;
            wait.version = prepared.manifest.version;
            wait.bundleVersion = prepared.manifest.bundleVersion;
            wait.baselineKnown = before.has_value();
            if (before) wait.baselineID = before->transactionID;
            // The package moves into the wait, whose last step discards it.
            wait.prepared = prepared;
            startWait(std::move(wait), std::string(kInstallingKey));
            return;
        }
        prepared.discard();  // the daemon works from its own copy, or refused this one
        if (answer.kind == Answer::Kind::refused || !answer.transactionID) return giveUp();
        Wait wait;
        wait.transactionID = answer.transactionID;
        startWait(std::move(wait), std::string(kStartedKey));
    }

    // --- Following. ---

    void startWait(Wait wait, std::string statusKey) {
        // Raising the counter makes results of older waits stale before the new status is
        // published.
        wait.generation = ++generation;
        Status next = with(Phase::following, std::move(statusKey));
        next.needsRecovery = false;
        next.transactionID = wait.transactionID;
        publish(std::move(next));
        // The first reading has no delay. With 480 attempts there are 479 pauses of 2 s, 958 s in
        // all, plus the time the readings take.
        environment.pollQueue.async([self = weak(), wait = std::move(wait)]() mutable {
            if (auto core = self.lock()) core->attempt(std::move(wait));
        });
    }

    // One reading of the state, on the polling queue.
    void attempt(Wait wait) {
        ++wait.attempt;
        const auto record = environment.daemon.getUpdateInstallationState();
        const auto state = record ? record->state : std::nullopt;
        const auto id = record ? record->transactionID : std::nullopt;
        // No record or no state counts as `other`, neither running nor ended, so a failed reading
        // just uses up one attempt.
        const Kind kind = state ? UpdateInstallationState::kindOf(*state) : Kind::other;

        // Say the transaction before the request was A. A record still naming A is passed over,
        // while B of the right release is taken up, even if it has already ended. Without a
        // reading from before, B must be in progress, since an ended B could be older than the
        // request.
        if (!wait.transactionID && id && id != wait.baselineID &&
            record->isOfRelease(wait.version, wait.bundleVersion) && (wait.baselineKnown || kind == Kind::inProgress)) {
            wait.transactionID = id;
            onMain([generation = wait.generation, id](Core& core) {
                if (generation != core.generation) return;
                Status next = core.with(Phase::following, std::string(kStartedKey));
                next.transactionID = id;
                core.publish(std::move(next));
            });
        }
        // Tested in the same attempt that took up the id, so a transaction that has already ended
        // needs no further poll. A terminal kind can only come from a present state, which makes
        // `*state` valid below.
        if (wait.transactionID && id == wait.transactionID && kind == Kind::terminal) {
            const auto row = *UpdateInstallationState::row(*state);
            return onMain([generation = wait.generation, record = *record, row, prepared = wait.prepared](Core& core) {
                // Comes before the generation check so that a wait that has been replaced still
                // deletes its package.
                if (prepared) prepared->discard();
                if (generation != core.generation) return;
                core.showTerminal(record, row);
            });
        }
        // Counts readings, not successes, so the wait ends even if the daemon never becomes
        // readable.
        if (wait.attempt >= kMaximumAttempts) {
            return onMain([generation = wait.generation, prepared = wait.prepared](Core& core) {
                if (prepared) prepared->discard();
                if (generation != core.generation) return;
                core.giveUp();
            });
        }
        // Only one attempt of a wait is ever pending, and it owns the `Wait`, so these fields need
        // no lock.
        environment.pollQueue.asyncAfter(kPollInterval, [self = weak(), wait = std::move(wait)]() mutable {
            if (auto core = self.lock()) core->attempt(std::move(wait));
        });
    }

    // --- Picking up what the daemon reports. ---

    void refreshed(const shared::UpdateInstallationRecord& record) {
        // Checked again because an installation may have started while the state was being read on
        // the polling queue.
        if (status.value().busy()) return;
        const auto& state = record.state;
        if (!state) return;
        const auto row = UpdateInstallationState::row(*state);
        if (!row) return;
        const auto& id = record.transactionID;
        if (row->kind == Kind::terminal) {
            // Shown once; a state that needs recovery stays until something newer replaces it.
            const auto presented = environment.defaults.string(std::string(kPresentedTransactionKey));
            if (!row->needsRecovery && id && presented == id) return;
            return showTerminal(record, *row);
        }
        // Without an id there is nothing to match later readings against, so the state is shown
        // but not followed. The phase stays as it was, which leaves `install` and `refresh`
        // usable.
        if (!id) {
            Status next = with(status.value().phase, std::string(kInstallingKey));
            next.needsRecovery = false;
            next.state = *state;
            return publish(std::move(next));
        }
        Wait wait;
        wait.transactionID = id;
        startWait(std::move(wait), std::string(kInstallingKey));
        // `startWait` publishes with the old `state` carried over, so the reported one is added
        // afterwards. The new wait's own updates go through the main queue and cannot come between
        // the two.
        Status next = status.value();
        next.state = *state;
        publish(std::move(next));
    }
};

UpdateInstallationFollower::UpdateInstallationFollower(Environment environment)
    : core_(std::make_shared<Core>(environment)) {}

UpdateInstallationFollower::~UpdateInstallationFollower() = default;

const base::Published<UpdateInstallationFollower::Status>& UpdateInstallationFollower::status() const {
    return core_->status;
}

bool UpdateInstallationFollower::install(const QuillmarPreparedUpdate& prepared) {
    if (core_->status.value().busy()) return false;
    // Whatever an earlier wait still has queued for the main queue can no longer change the
    // status.
    ++core_->generation;
    Status next = core_->with(Phase::handingOver, std::string(kInstallingKey));
    next.needsRecovery = false;
    next.transactionID.reset();
    next.state.reset();
    // Published before the request is queued, so a second `install` or a `refresh` right after
    // this call already finds the follower busy.
    core_->publish(std::move(next));
    core_->environment.installQueue.async([self = core_->weak(), prepared] {
        if (auto core = self.lock()) core->requestInstallation(prepared);
    });
    return true;
}

void UpdateInstallationFollower::refresh() {
    if (core_->status.value().busy()) return;
    core_->environment.pollQueue.async([self = core_->weak()] {
        auto core = self.lock();
        if (!core) return;
        auto record = core->environment.daemon.getUpdateInstallationState();
        // An unreadable state leaves the card as it is.
        if (!record) return;
        core->onMain([record = *record](Core& main) { main.refreshed(record); });
    });
}

}  // namespace quillmar::settings
