/*
 * Follows an installed update to its end after a relaunch, shows its release notes, and offers a
 * newly available update. Daemon reads run on the work queue and hand their results to the main
 * queue, where the in-progress flags are read and changed. Those flags let one prompt through at a
 * time, and whichever ends gives the other its turn. Callbacks reach the object only through a
 * weak handle, so they do nothing once it is gone.
 */
#include "Quillmar/Shell/UpdateHandover.h"

#include <cassert>
#include <chrono>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Shell/UpdateRelaunchAcknowledgement.h"

namespace quillmar::shell {
namespace {

using json = nlohmann::json;

constexpr auto kPollInterval = std::chrono::seconds(1);

// States after which polling stops, as no completion is expected any more.
bool isTerminalFailure(const std::string& state) {
    return state == "rolled_back" || state == "manual_recovery_required" || state == "recovery_failed" ||
           state == "launch_failed";
}

// A missing key and a value that is not a string both give an empty string, which matches none of
// the states tested here. The reply must be a JSON object.
std::string stringAt(const json& reply, const char* key) {
    const auto found = reply.find(key);
    return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// "1.2.0 (42)".
std::string versionText(const std::string& version, const std::string& build) {
    return version + " (" + build + ")";
}

}  // namespace

UpdateHandover::UpdateHandover(Environment environment) : env_(std::move(environment)) {}

// Clears the shared pointer as well as dropping it, so a callback that already holds a locked copy
// finds null instead of a destroyed object.
UpdateHandover::~UpdateHandover() {
    *self_ = nullptr;
}

void UpdateHandover::acknowledgePendingUpdateRelaunch() {
    std::weak_ptr<UpdateHandover*> self = self_;
    auto daemon = env_.daemon;
    auto& work = env_.workQueue;
    auto& main = env_.mainQueue;
    // The task takes a copy of the daemon functions and never touches the object from the work
    // queue. The queues are captured by reference and must outlive it.
    work.async([daemon, &work, &main, self] { poll(daemon, work, main, self, 0); });
}

// One round of a chain on the work queue, with `done` counting the rounds before it. No answer, or
// a reply without a string transaction id and state, simply uses up a round.
void UpdateHandover::poll(Daemon daemon, platform::DispatchQueue& work, platform::DispatchQueue& main,
                          std::weak_ptr<UpdateHandover*> self, int done) {
    if (self.expired()) return;
    const auto reply = daemon.getUpdateInstallationState ? daemon.getUpdateInstallationState() : std::nullopt;
    const std::string state = reply && reply->is_object() ? stringAt(*reply, "state") : std::string();
    const bool hasTransaction = reply && reply->is_object() && reply->contains("transaction_id") &&
                                (*reply)["transaction_id"].is_string() && reply->contains("state") &&
                                (*reply)["state"].is_string();
    if (hasTransaction) {
        if (const auto transaction = UpdateRelaunchAcknowledgement::transactionToAcknowledge(reply)) {
            // Acknowledging does not end the chain: later rounds go on reading until the daemon
            // reports completion or a failure, or the rounds run out.
            if (daemon.acknowledgeUpdateAppRelaunch) daemon.acknowledgeUpdateAppRelaunch(*transaction);
        } else if (state == "completed") {
            main.async([self, completed = *reply] {
                const auto locked = self.lock();
                if (!locked || !*locked) return;
                UpdateHandover& handover = **locked;
                if (handover.env_.refreshCapabilities) handover.env_.refreshCapabilities();
                // Passing false marks this as the app's own doing, so a background-only launch
                // does not bring up the window.
                handover.presentCompletedUpdateReleaseNotesIfNeeded(completed, false);
            });
            return;
        } else if (isTerminalFailure(state)) {
            return;
        }
    }
    // With a limit of 3, rounds 0, 1 and 2 read the state and round 2 schedules nothing more.
    if (done + 1 >= kAcknowledgementPolls) return;
    work.asyncAfter(kPollInterval, [daemon, &work, &main, self, done] { poll(daemon, work, main, self, done + 1); });
}

void UpdateHandover::refreshCompletedUpdateReleaseNotesAfterUserOpen() {
    if (releaseNotesPresentationInProgress_ || releaseNotesCheckInProgress_ || startupUpdatePresentationInProgress_) {
        return;
    }
    // Holds back the startup update prompt while the daemon is being read, so that release notes
    // get the first turn.
    releaseNotesCheckInProgress_ = true;
    std::weak_ptr<UpdateHandover*> self = self_;
    auto read = env_.daemon.getUpdateInstallationState;
    auto& main = env_.mainQueue;
    env_.workQueue.async([self, read, &main] {
        auto reply = read ? read() : std::nullopt;
        main.async([self, reply = std::move(reply)] {
            const auto locked = self.lock();
            if (!locked || !*locked) return;
            UpdateHandover& handover = **locked;
            if (reply) handover.presentCompletedUpdateReleaseNotesIfNeeded(*reply, true);
            // Must be cleared before the next call, which returns at once while it is set. If the
            // notes have just been shown, their own flag makes that call return instead.
            handover.releaseNotesCheckInProgress_ = false;
            handover.presentStartupUpdateIfReady();
        });
    });
}

// Shows the notes only when the daemon's completed update, the bundled document and the running
// app agree on version and build, and this build's notes have not been shown before. A call that
// fails a check changes nothing, so a later one can still succeed.
void UpdateHandover::presentCompletedUpdateReleaseNotesIfNeeded(const json& state, bool userOpenedDashboard) {
    assert(env_.mainQueue.isCurrent());
    if (releaseNotesPresentationInProgress_ || startupUpdatePresentationInProgress_) return;
    const auto document = env_.loadReleaseNotes ? env_.loadReleaseNotes() : std::nullopt;
    if (!document) return;
    const auto& installed = env_.installed;
    if (env_.launch.backgroundStatusOnly && !userOpenedDashboard) return;
    if (!state.is_object()) return;
    if (stringAt(state, "state") != "completed") return;
    if (stringAt(state, "expected_version") != installed.version) return;
    if (stringAt(state, "expected_bundle_version") != installed.build) return;
    if (document->version != installed.version || document->bundleVersion != installed.build) return;
    if (env_.defaults.string(kLastPresentedBuildKey) == installed.build) return;

    releaseNotesPresentationInProgress_ = true;
    const std::string lang = env_.language ? env_.language() : "en";
    const auto notes = document->notesFor ? document->notesFor(lang) : std::nullopt;
    // Without notes for this language the flag is taken back and the build is not recorded, so
    // they can still be shown later.
    if (!notes) {
        releaseNotesPresentationInProgress_ = false;
        return;
    }
    // Recorded before the sheet appears, so quitting while it is open does not bring the notes
    // back at the next start.
    env_.defaults.setString(kLastPresentedBuildKey, installed.build);
    env_.presenter.showDashboardWindow();

    // For 1.2.0 build 42 with items A and B: "1.2.0 (42)", an empty line, "• A", then "• B" with
    // no trailing newline.
    std::string text = versionText(installed.version, installed.build) + "\n\n";
    for (std::size_t i = 0; i < notes->items.size(); ++i) {
        if (i > 0) text += "\n";
        text += "\u2022 " + notes->items[i];
    }
    std::weak_ptr<UpdateHandover*> self = self_;
    // Both kinds of prompt stay blocked until the presenter calls this back, which then gives a
    // waiting update its turn.
    env_.presenter.showReleaseNotes(notes->title, text, l10n::L10n::tr("common.close", lang), [self] {
        const auto locked = self.lock();
        if (!locked || !*locked) return;
        (*locked)->releaseNotesPresentationInProgress_ = false;
        (*locked)->presentStartupUpdateIfReady();
    });
}

void UpdateHandover::presentStartupUpdateIfReady() {
    if (releaseNotesPresentationInProgress_ || releaseNotesCheckInProgress_ || startupUpdatePresentationInProgress_) {
        return;
    }
    // Asked before `takeCandidate`, so a candidate is not taken while no sheet could show it;
    // `dashboardSheetDidEnd` tries again.
    if (!env_.presenter.canPresentSheet()) return;
    const auto candidate = env_.takeCandidate ? env_.takeCandidate() : std::nullopt;
    if (!candidate) return;
    startupUpdatePresentationInProgress_ = true;
    const std::string lang = env_.language ? env_.language() : "en";
    using l10n::L10n;
    // The versions text comes from a resource: its placeholders are replaced as text, never
    // handed to a formatting function.
    const auto installed = versionText(env_.installed.version, env_.installed.build);
    const auto available = versionText(candidate->version, candidate->bundleVersion);
    const auto text = L10n::format(L10n::tr("settings.update.available.versions", lang), {installed, available});
    std::weak_ptr<UpdateHandover*> self = self_;
    env_.presenter.showUpdatePrompt(L10n::tr("settings.update.available.title", lang), text,
                                    L10n::tr("settings.update.available.install", lang),
                                    L10n::tr("settings.update.available.later", lang), [self](bool install) {
                                        const auto locked = self.lock();
                                        if (!locked || !*locked) return;
                                        UpdateHandover& handover = **locked;
                                        // Cleared before either branch, since the refresh below
                                        // returns at once while it is set.
                                        handover.startupUpdatePresentationInProgress_ = false;
                                        if (install) {
                                            if (handover.env_.requestInstallation) handover.env_.requestInstallation();
                                            return;
                                        }
                                        // Choosing later gives release notes held back by this
                                        // prompt a chance, and then looks for another candidate.
                                        handover.refreshCompletedUpdateReleaseNotesAfterUserOpen();
                                    });
}

void UpdateHandover::dashboardSheetDidEnd() {
    std::weak_ptr<UpdateHandover*> self = self_;
    // Queued rather than called directly, so the attempt runs after the caller that reports the
    // sheet's end has returned.
    env_.mainQueue.async([self] {
        const auto locked = self.lock();
        if (locked && *locked) (*locked)->presentStartupUpdateIfReady();
    });
}

}  // namespace quillmar::shell
