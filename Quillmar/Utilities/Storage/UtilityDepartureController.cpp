/*
 * Runs a departure as a chain of short steps that alternate between the work queue, where volumes
 * are ejected and processes checked, and the main queue, where the user is told or asked. A first
 * eject either succeeds or leads to an offer to quit the applications holding files, then if
 * needed to a second question before they are forced, and then to one more eject. Steps on the
 * work queue hold the shared environment and a weak anchor, never the controller, so it may go
 * away midway. While it lives, each ending passes through `finish`, which releases the disk model.
 */
#include "Quillmar/Utilities/Storage/UtilityDepartureController.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "Quillmar/Utilities/Common/AnchoredPost.h"
#include "Quillmar/Utilities/Common/UtilityTextFormat.h"

namespace quillmar::utilities::storage {
namespace {

using platform::ProcessIdentity;
using platform::SignalOutcome;

constexpr std::string_view kBusyTitle = "utility.ui.04ddeb1f8c";
constexpr std::string_view kBusyMessage = "utility.ui.5ac335c21e";
constexpr std::string_view kNoDiskTitle = "utility.ui.424882e662";
constexpr std::string_view kNoDiskMessage = "utility.ui.2c9452d982";
constexpr std::string_view kUncheckedTitle = "utility.ui.b66f58cec2";
constexpr std::string_view kUncheckedMessage = "utility.ui.7433cf6d0b";
constexpr std::string_view kInUseOfferTitle = "utility.ui.99bc1befee";
constexpr std::string_view kInUseTitle = "utility.ui.a1aa4549b8";
constexpr std::string_view kInUseBefore = "utility.ui.a097c80e9d";
constexpr std::string_view kNamelessApplication = "utility.ui.1ccc7940a4";
constexpr std::string_view kInUseAfter = "utility.ui.bbe775b18f";
constexpr std::string_view kInUseNoOffer = "utility.ui.f20b29eed3";
constexpr std::string_view kNoUseKnown = "utility.ui.c89a86eeb0";
constexpr std::string_view kLeaveRunning = "utility.ui.9474acc753";
constexpr std::string_view kQuitAndEject = "utility.ui.dee443c2cc";
constexpr std::string_view kOnlyButton = "utility.ui.1e8c10206f";
constexpr std::string_view kRecheckFailedTitle = "utility.ui.4aff677790";
constexpr std::string_view kRecheckFailedMessage = "utility.ui.6c4cb70321";
constexpr std::string_view kStillMountedTitle = "utility.ui.9b4f84c84f";
constexpr std::string_view kStillMountedMessage = "utility.ui.1a740e9963";
constexpr std::string_view kOthersLeftTitle = "utility.ui.6789ab51f6";
constexpr std::string_view kOthersLeftMessage = "utility.ui.fddaaa33d1";
constexpr std::string_view kAllGoneTitle = "utility.ui.80a4dd8b19";
constexpr std::string_view kAllGoneMessage = "utility.ui.7f99008fc7";
constexpr std::string_view kDismiss = "utility.ui.1aacb54c49";
constexpr std::string_view kAutoCloseButton = "utility.ui.6682a854f2";
constexpr std::string_view kCountdownButton = "utility.ui.a848c816e7";
// Asked before anything is forced: which applications did not quit when asked.
constexpr std::string_view kForceTitle = "utility.departure.force-title";
constexpr std::string_view kForceMessage = "utility.departure.force-message";
constexpr std::string_view kForceKeep = "utility.departure.force-keep";
constexpr std::string_view kForceConfirm = "utility.departure.force-confirm";

using Env = UtilityDepartureEnvironment;
using Candidate = UtilityDepartureController::Candidate;

// Lists the volumes again and keeps those whose id was in the original list. If A and B were there
// at the start and B and C are mounted now, only B is returned, so a disk attached during the run
// is never ejected by it. The entries returned are the fresh ones. It reads the volumes, so it
// belongs on the work queue.
std::vector<UtilityExternalVolume> stillListed(const Env& env, const std::vector<UtilityExternalVolume>& original) {
    std::vector<UtilityExternalVolume> kept;
    for (auto& volume : env.externalVolumes())
        if (std::any_of(original.begin(), original.end(), [&](const auto& o) { return o.id == volume.id; }))
            kept.push_back(std::move(volume));
    return kept;
}

// An empty list counts as success, so no results means that nothing failed.
bool allEjected(const std::vector<UtilityEjectResult>& results) {
    return std::all_of(results.begin(), results.end(), [](const auto& result) { return result.ejected; });
}

// A process that holds files on several volumes appears once, and so becomes one candidate and
// gets one signal.
std::set<pid_t> processIDs(const UtilityVolumeUses& uses) {
    std::set<pid_t> ids;
    for (const auto& [volume, list] : uses)
        for (const auto& use : list) ids.insert(use.processID);
    return ids;
}

// Window classes differ in case between toolkits and versions ("org.gnome.Nautilus" is
// "Org.gnome.Nautilus" to some), so a file manager is known by its class in any case.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    // Passing both ends makes a difference in length a mismatch, so a class that merely begins
    // with a known name is not taken for it. The casts are needed because `std::tolower` is
    // undefined for negative values, which a plain `char` can hold.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The user's own applications with windows among the processes, sorted by name (a missing one
// first), as ordinary text compares.
std::vector<Candidate> findQuitCandidates(const Env& env, const UtilityVolumeUses& uses) {
    std::map<pid_t, platform::WindowedApplication> applications;
    // `emplace` keeps the first application when two entries share a process ID.
    for (auto& application : env.applications.regularApplications())
        applications.emplace(application.pid, std::move(application));
    const auto& fileManagers = UtilityDepartureController::fileManagerIDs();
    std::vector<Candidate> candidates;
    // A process must pass every test below to be offered: it is not this program, has a window, is
    // not a known file manager, and belongs to the current user. Those that fail are still named
    // in the question's detail, which is built from the uses and not from the candidates.
    for (const pid_t pid : processIDs(uses)) {
        if (pid == env.processes.ownProcessID()) continue;
        const auto application = applications.find(pid);
        if (application == applications.end()) continue;
        const auto& id = application->second.applicationID;
        if (id && std::any_of(fileManagers.begin(), fileManagers.end(),
                              [&](const std::string& known) { return sameIgnoringCase(known, *id); }))
            continue;
        const auto process = env.processes.identity(pid);
        // A process that ended since the inspection has no identity to return and is dropped here.
        if (!process || process->owner != env.processes.ownUserID()) continue;
        // The whole identity is kept, not just the number, because the later signal and the
        // running check are made against it.
        candidates.push_back({*process, application->second.name});
    }
    // The candidates arrive in rising process ID order from the set, and the stable sort keeps
    // that order among equal names.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.name.value_or("") < b.name.value_or(""); });
    return candidates;
}

}  // namespace

// What one departure remembers between its steps. It has no lock: each step is posted only after
// the previous one has written its fields, so the two queues never use the same field at once.
// Keep that order when adding a step.
struct UtilityDepartureController::Run {
    std::vector<UtilityExternalVolume> original;
    std::vector<UtilityExternalVolume> remaining;
    std::vector<Candidate> candidates;
};

// The list is matched without regard to case, so one spelling of each name is enough.
const std::vector<std::string>& UtilityDepartureController::fileManagerIDs() {
    static const std::vector<std::string> ids{
        "org.gnome.Nautilus", "nautilus", "thunar", "dolphin", "nemo", "caja", "pcmanfm"};
    return ids;
}

// The environment is shared so that tasks already queued can keep it alive after the controller is
// gone.
UtilityDepartureController::UtilityDepartureController(UtilityDepartureEnvironment environment)
    : env_(std::make_shared<const UtilityDepartureEnvironment>(std::move(environment))) {}

UtilityDepartureController::~UtilityDepartureController() = default;

template <class F>
void UtilityDepartureController::onMain(const Env& env, Weak weak, F work) {
    postOnce<UtilityDepartureController>(env.mainQueue, std::move(weak), std::move(work));
}

// A missing language source and an empty answer both fall back to "en".
std::string UtilityDepartureController::text(std::string_view key) const {
    auto language = env_->selectedLanguage ? env_->selectedLanguage() : std::string();
    return env_->localizer.tr(key, language.empty() ? "en" : language);
}

void UtilityDepartureController::inform(std::string_view title, std::string_view message, bool autoClose,
                                        std::function<void()> closed) {
    UtilityDepartureAlerts::Note note{text(title), text(message), text(autoClose ? kAutoCloseButton : kDismiss),
                                      autoClose, nullptr};
    if (autoClose) {
        const std::string countdown = text(kCountdownButton);
        // The template is looked up once and captured by value, so the countdown can be redrawn
        // without the controller. A negative number of seconds is shown as 0.
        note.countdownTitle = [countdown](int secondsLeft) {
            return fillTemplate(countdown, {std::to_string(std::max(secondsLeft, 0))});
        };
    }
    // An alert answered after the controller went has nothing left to finish.
    env_->alerts.inform(note, [weak = anchor_.weak(), closed = std::move(closed)] {
        if (closed && weak.lock()) closed();
    });
}

void UtilityDepartureController::begin() {
    // A repeated press during a departure is ignored silently, while an operation held by someone
    // else on the disk model is explained to the user. That notice gets no closing callback,
    // because `finish` would release a flag this run never took.
    if (busy_) return;
    if (env_->diskModel.operationInProgress().value()) {
        inform(kBusyTitle, kBusyMessage, false, nullptr);
        return;
    }
    // Both flags are raised before the work is queued, so nothing can slip in between the press
    // and the first eject.
    busy_ = true;
    env_->diskModel.setOperationInProgress(true);
    env_->workQueue.async([weak = anchor_.weak(), env = env_, run = std::make_shared<Run>()]() mutable {
        // The disks are listed at the start of the run, and this list bounds everything it ejects
        // later.
        run->original = env->externalVolumes();
        if (run->original.empty()) {
            onMain(*env, weak, [](UtilityDepartureController& self) {
                // The reference to `self` may be kept because `inform` calls back only if the
                // anchor still locks.
                self.inform(kNoDiskTitle, kNoDiskMessage, false, [&self] { self.finish(); });
            });
            return;
        }
        auto results = env->ejectAll(run->original);
        std::vector<UtilityExternalVolume> remaining;
        std::optional<UtilityVolumeUses> uses;
        std::vector<Candidate> candidates;
        if (!allEjected(results)) {
            // Only the volumes still mounted are inspected, so a disk that did eject adds no
            // processes to the question. If the inspection gives no value, the candidates stay
            // empty and the next step reports that the use is unknown.
            remaining = stillListed(*env, run->original);
            uses = env->inspectUses(remaining);
            if (uses) candidates = findQuitCandidates(*env, *uses);
        } else {
            remaining = env->externalVolumes();  // for the report: every external volume now
        }
        onMain(*env, weak,
               [run, results = std::move(results), remaining = std::move(remaining), uses = std::move(uses),
                candidates = std::move(candidates)](UtilityDepartureController& self) mutable {
                   self.afterFirstEject(run, std::move(results), std::move(remaining), std::move(uses),
                                        std::move(candidates));
               });
    });
}

void UtilityDepartureController::afterFirstEject(std::shared_ptr<Run> run, std::vector<UtilityEjectResult> results,
                                                 std::vector<UtilityExternalVolume> remaining,
                                                 std::optional<UtilityVolumeUses> uses,
                                                 std::vector<Candidate> candidates) {
    // Runs on the main queue and picks one of three ways on: report success, stop because the use
    // could not be checked, or ask the user. On success `remaining` is every external volume now
    // mounted, while after a failure it holds only this run's.
    if (allEjected(results)) {
        reportCompletion(std::move(remaining));
        return;
    }
    // Without knowing who holds the disks there is nobody to name in an offer, so the run ends and
    // no process is signalled.
    if (!uses) {
        inform(kUncheckedTitle, kUncheckedMessage, false, [this] { finish(); });
        return;
    }
    run->remaining = std::move(remaining);
    run->candidates = std::move(candidates);

    std::string detail;
    // Each use becomes a name line and a path line, with an empty line between uses. Two uses give
    // "name\npath\n\nname\npath".
    for (const auto& [volume, list] : *uses)
        for (const auto& use : list) {
            if (!detail.empty()) detail += "\n\n";
            detail += use.processName + "\n" + use.path;
        }
    UtilityDepartureAlerts::Question question;
    question.detail = detail.empty() ? text(kNoUseKnown) : detail;
    // Without candidates there is nothing the user could agree to, so the question has a single
    // button and any answer ends the run.
    if (run->candidates.empty()) {
        question.title = text(kInUseTitle);
        question.message = text(kInUseNoOffer);
        question.buttons = {text(kOnlyButton)};
    } else {
        std::string names;
        for (const auto& candidate : run->candidates) {
            if (!names.empty()) names += ", ";
            names += candidate.name.value_or(text(kNamelessApplication));
        }
        question.title = text(kInUseOfferTitle);
        question.message = text(kInUseBefore) + names + text(kInUseAfter);
        // The order matters: the answer is the button's index, and only index 1 goes on to quit
        // the applications. Any other answer leaves them running.
        question.buttons = {text(kLeaveRunning), text(kQuitAndEject)};
    }
    env_->alerts.ask(question, [weak = anchor_.weak(), run](int button) {
        base::WeakAnchor<UtilityDepartureController>::with(weak, [&](UtilityDepartureController& self) {
            if (run->candidates.empty() || button != 1)
                self.finish();
            else
                self.quitCandidates(run);
        });
    });
}

namespace {

// Checks every `waitStep` until none of `processes` runs, at most `waitRounds` times, then calls
// `done` with those still running. Runs on the work queue.
void waitForExit(std::shared_ptr<const Env> env, std::vector<Candidate> processes, int round,
                 std::function<void(std::vector<Candidate>)> done) {
    // Those that have ended are removed before the limit is tested, so the first check happens at
    // once and one more follows each delay. If the limit were 3, the checks would come after 0, 1,
    // 2 and 3 steps, and whatever still ran at the last one would be passed on.
    std::erase_if(processes, [&](const Candidate& c) { return !env->processes.isRunning(c.process); });
    if (processes.empty() || round >= UtilityDepartureController::waitRounds) {
        done(std::move(processes));
        return;
    }
    // Posting the next check with a delay, instead of sleeping, leaves the work queue free for
    // other tasks in the meantime.
    env->workQueue.asyncAfter(UtilityDepartureController::waitStep,
                              [env, processes = std::move(processes), round, done = std::move(done)]() mutable {
                                  waitForExit(env, std::move(processes), round + 1, std::move(done));
                              });
}

// Signals each candidate that still runs, is still the process the user saw and still holds a
// file on the disks; returns those signalled.
std::vector<Candidate> signalCandidates(const Env& env, const std::vector<Candidate>& candidates,
                                        const std::set<pid_t>& holding, int signalNumber) {
    std::vector<Candidate> signalled;
    for (const auto& candidate : candidates) {
        // An application that has let go of the disks since the question was shown is left
        // running, although the user agreed to quit it.
        if (!holding.contains(candidate.process.pid)) continue;
        // Only processes the signal actually reached are returned, so the wait that follows is not
        // spent on one that had already ended.
        if (env.processes.signal(candidate.process, signalNumber) == SignalOutcome::sent)
            signalled.push_back(candidate);
    }
    return signalled;
}

}  // namespace

void UtilityDepartureController::quitCandidates(std::shared_ptr<Run> run) {
    env_->workQueue.async([weak = anchor_.weak(), env = env_, run] {
        // The question may have stood open for long, so the uses are read again. If 40 and 52 were
        // offered and only 52 still holds a file, only 52 is asked to quit.
        const auto fresh = env->inspectUses(run->remaining);
        if (!fresh) {
            onMain(*env, weak, [](UtilityDepartureController& self) {
                self.inform(kRecheckFailedTitle, kRecheckFailedMessage, false, [&self] { self.finish(); });
            });
            return;
        }
        // Asked first, as quitting from the application's own menu would; nothing is forced
        // without the user saying so once more.
        auto asked = signalCandidates(*env, run->candidates, processIDs(*fresh), SIGTERM);
        // When nobody was signalled the list is empty and the callback runs at once, which leads
        // straight to the next eject. The callback is on the work queue, so the question must be
        // posted to the main queue.
        waitForExit(env, std::move(asked), 0, [env, weak, run](std::vector<Candidate> stubborn) {
            if (stubborn.empty()) {
                ejectAgain(env, weak, run);
                return;
            }
            onMain(*env, weak, [run, stubborn = std::move(stubborn)](UtilityDepartureController& self) mutable {
                self.offerForce(run, std::move(stubborn));
            });
        });
    });
}

void UtilityDepartureController::offerForce(std::shared_ptr<Run> run, std::vector<Candidate> stubborn) {
    std::string names;
    for (const auto& candidate : stubborn) {
        if (!names.empty()) names += ", ";
        names += candidate.name.value_or(text(kNamelessApplication));
    }
    UtilityDepartureAlerts::Question question{
        text(kForceTitle), fillTemplate(text(kForceMessage), {names}), {}, {text(kForceKeep), text(kForceConfirm)}};
    // Keeping the applications does not end the run: some of those asked may have quit, so the
    // eject is still tried again. As before, only index 1 means consent.
    env_->alerts.ask(question, [weak = anchor_.weak(), env = env_, run, stubborn = std::move(stubborn)](int button) {
        if (!weak.lock()) return;
        if (button != 1) {
            ejectAgain(env, weak, run);
            return;
        }
        env->workQueue.async([weak, env, run, stubborn] {
            // The set is filled with the stubborn processes' own IDs, so the holding test in
            // `signalCandidates` passes for each of them. The uses are not inspected again here.
            std::set<pid_t> holding;
            for (const auto& candidate : stubborn) holding.insert(candidate.process.pid);
            auto forced = signalCandidates(*env, stubborn, holding, SIGKILL);
            // The list of survivors is ignored, because the eject that follows shows whether the
            // disks could be released.
            waitForExit(env, std::move(forced), 0,
                        [env, weak, run](std::vector<Candidate>) { ejectAgain(env, weak, run); });
        });
    });
}

// The last attempt, whichever way the applications were dealt with. It always moves to the work
// queue first, since it may be called from either queue and an eject can block.
void UtilityDepartureController::ejectAgain(std::shared_ptr<const Env> env, Weak weak, std::shared_ptr<Run> run) {
    // Called on the work queue, or on the main queue after the user kept the applications.
    env->workQueue.async([env, run, weak = std::move(weak)] {
        // This starts from the original list, so a disk that has meanwhile gone is left out and
        // does not count as a failure.
        const auto again = stillListed(*env, run->original);
        const bool ok = allEjected(env->ejectAll(again));
        // Listed after the eject, so that the report describes what is mounted at the end.
        auto listed = env->externalVolumes();
        postOnce<UtilityDepartureController>(
            env->mainQueue, weak, [ok, listed = std::move(listed)](UtilityDepartureController& self) mutable {
                if (ok)
                    self.reportCompletion(std::move(listed));
                else
                    self.inform(kStillMountedTitle, kStillMountedMessage, false, [&self] { self.finish(); });
            });
    });
}

// Success means this run's disks are gone, yet others may be mounted. If A and B were ejected and
// C was attached meanwhile, the list holds C and the notice stays until dismissed. Only with an
// empty list does the notice close itself.
void UtilityDepartureController::reportCompletion(std::vector<UtilityExternalVolume> listed) {
    if (!listed.empty())
        inform(kOthersLeftTitle, kOthersLeftMessage, false, [this] { finish(); });
    else
        inform(kAllGoneTitle, kAllGoneMessage, true, [this] { finish(); });
}

// The single place where both flags are lowered; an ending that skipped it would leave `begin`
// returning at once from then on. The refresh comes last, when the disk model is no longer marked
// as in use.
void UtilityDepartureController::finish() {
    busy_ = false;
    env_->diskModel.setOperationInProgress(false);
    env_->diskModel.refresh();
}

}  // namespace quillmar::utilities::storage
