/*
 * Drives the benchmark view: it lists disks, loads the selected one's health and details, and runs
 * one measurement at a time. Blocking calls go to workQueue or healthQueue with a copy of what
 * they need and a weak reference to the model, and their answers return to the main queue, where
 * the state is changed. A run holds the disk model's operation flag from start until its closing
 * task. Answers that arrive late are checked against the current selection or run number before
 * they are used.
 */
#include "Quillmar/Utilities/Storage/UtilityDiskBenchmarkModel.h"

#include <utility>

#include "Quillmar/Utilities/Common/AnchoredPost.h"
#include "Quillmar/Utilities/Common/UtilityTextFormat.h"

namespace quillmar::utilities::storage {
namespace {

constexpr std::string_view kStartingKey = "utility.ui.19fe3710e1";
constexpr std::string_view kCancelledKey = "utility.ui.057a502d6a";
constexpr std::string_view kFinishedKey = "utility.ui.d40e6aa76b";
constexpr std::string_view kNoLinkSummaryKey = "utility.ui.662e4fdf6b";
constexpr std::string_view kOtherLinkSummaryKey = "utility.ui.6ddde939fb";
constexpr std::string_view kSummaryKey = "utility.ui.0926daeb46";

using Weak = base::WeakAnchor<UtilityDiskBenchmarkModel>::Weak;

// Brings answers back to the main queue. The model is held weakly because its view may close while
// a disk call is still blocking.
template <class F>
void onMain(platform::DispatchQueue& mainQueue, Weak weak, F work) {
    postOnce<UtilityDiskBenchmarkModel>(mainQueue, std::move(weak), std::move(work));
}

}  // namespace

UtilityDiskBenchmarkModel::UtilityDiskBenchmarkModel(UtilityDiskBenchmarkEnvironment environment,
                                                     std::string selectedID)
    : env_(std::move(environment)), selectedID_(selectedID) {
    // An initial id pins the model to that disk: publishVolumes then drops all others from the
    // list.
    if (!selectedID.empty()) fixedDiskID_ = selectedID;
}

UtilityDiskBenchmarkModel::~UtilityDiskBenchmarkModel() {
    // A view that closes stops its measurement; the run still clears the disks' flag.
    cancel();
}

// The language is looked up on each call, so a change applies from the next text on; with none
// stored, English is used.
std::string UtilityDiskBenchmarkModel::text(std::string_view key) const {
    auto language = env_.selectedLanguage ? env_.selectedLanguage() : std::string();
    return env_.localizer.tr(key, language.empty() ? "en" : language);
}

std::optional<UtilityExternalVolume> UtilityDiskBenchmarkModel::selected() const {
    for (const auto& volume : volumes_.value())
        if (volume.id == selectedID_.value()) return volume;
    return std::nullopt;
}

// Compares the result with a practical ceiling for the link. At 10000 Mbps the ceiling is 1000
// MB/s, so 500 read and 450 written give 50 % and 45 %. Only exactly 10000 and 20000 have a
// ceiling; other speeds get a text without percentages.
std::string UtilityDiskBenchmarkModel::performanceSummary(const UtilityDiskBenchmark::Result& result) const {
    const auto& health = health_.value();
    if (!health || !health->linkMbps) return text(kNoLinkSummaryKey);
    const double link = *health->linkMbps;
    double ceiling = 0;
    if (link == 10000)
        ceiling = 1000;
    else if (link == 20000)
        ceiling = 2000;
    else
        return text(kOtherLinkSummaryKey);
    const double read = result.readMBs / ceiling * 100;
    const double write = result.writeMBs / ceiling * 100;
    if (auto summary = formatNumbers(text(kSummaryKey), {link / 1000, ceiling, read, write})) return *summary;
    // A pack whose text does not take the four numbers: the figures still show.
    return fixedNumber(link / 1000, 0) + " Gbps · " + fixedNumber(ceiling, 0) + " MB/s · " + fixedNumber(read, 0) +
           "% / " + fixedNumber(write, 0) + "%";
}

void UtilityDiskBenchmarkModel::refresh() {
    if (running_.value()) return;
    // The list function is copied into the task, which therefore never touches the model from the
    // work queue.
    env_.workQueue.async([list = env_.externalVolumes, &mainQueue = env_.mainQueue, weak = anchor_.weak()] {
        auto listed = list();
        onMain(mainQueue, weak, [listed = std::move(listed)](UtilityDiskBenchmarkModel& model) mutable {
            model.publishVolumes(std::move(listed));
        });
    });
}

void UtilityDiskBenchmarkModel::publishVolumes(std::vector<UtilityExternalVolume> listed) {
    // Checked again because a run may have started while the list was being read; list and
    // selection must not change under it.
    if (running_.value()) return;
    if (fixedDiskID_)
        std::erase_if(listed, [&](const UtilityExternalVolume& volume) { return volume.id != *fixedDiskID_; });
    volumes_.set(std::move(listed));
    // Keeps the selection if it is still listed, otherwise takes the first disk, or none if the
    // list is empty.
    if (!selected()) selectedID_.set(volumes_.value().empty() ? std::string() : volumes_.value().front().id);
    loadHealth();
}

void UtilityDiskBenchmarkModel::loadHealth() {
    // Cleared before the request so that the previous disk's figures don't stand beside the new
    // selection while the answer is pending.
    health_.set(std::nullopt);
    details_.set(std::nullopt);
    const auto volume = selected();
    if (!volume) return;
    env_.healthQueue.async([env = env_, weak = anchor_.weak(), volume = *volume] {
        auto health = env.health(volume);
        // connection and capacity may be left unset in the environment; health and run are called
        // without such a test and must be set.
        VolumeDetails details{volume.id, env.connection ? env.connection(volume) : std::string(),
                              env.capacity ? env.capacity(volume) : std::nullopt};
        onMain(env.mainQueue, weak,
               [volume, health = std::move(health),
                details = std::move(details)](UtilityDiskBenchmarkModel& model) mutable {
                   // If the user went from disk A to disk B meanwhile, A's answer fails this
                   // comparison and is dropped.
                   if (model.selected() != volume) return;
                   model.health_.set(std::move(health));
                   model.details_.set(std::move(details));
               });
    });
}

void UtilityDiskBenchmarkModel::select(const std::string& id) {
    selectedID_.set(id);
    // The old result belongs to the disk selected before.
    result_.set(std::nullopt);
    message_.set({});
    loadHealth();
}

void UtilityDiskBenchmarkModel::setSizeMiB(int sizeMiB) {
    sizeMiB_.set(sizeMiB);
    result_.set(std::nullopt);
    progress_.set(0);
    message_.set({});
}

// Only requests the stop. The run notices it between blocks, and running_ stays true until the
// closing task has run on the main queue.
void UtilityDiskBenchmarkModel::cancel() {
    if (task_) task_->request_stop();
}

void UtilityDiskBenchmarkModel::start() {
    const auto volume = selected();
    if (running_.value() || env_.diskModel.operationInProgress().value() || !volume) return;
    // Set before the task is queued, so that other disk operations testing the flag hold off even
    // while the run waits its turn.
    env_.diskModel.setOperationInProgress(true);
    const int size = sizeMiB_.value();
    running_.set(true);
    result_.set(std::nullopt);
    progress_.set(0);
    message_.set(text(kStartingKey));
    // A stop request cannot be taken back, so each run needs a fresh source.
    task_.emplace();
    // Tags this run's progress reports. If run 1 is cancelled and run 2 started, a late report
    // tagged 1 no longer matches and is ignored.
    const std::uint64_t generation = ++runGeneration_;

    // Carries the end of a run to the main queue. result is filled only after the last stop check,
    // so after an exception it is empty and the other members say why.
    struct Outcome {
        std::optional<UtilityDiskBenchmark::Result> result;
        std::optional<double> linkMbps;
        bool cancelled = false;
        std::string error;
        bool ownError = false;  // the measurement's own text, which the pack translates
    };
    env_.workQueue.async([env = env_, weak = anchor_.weak(), volume = *volume, size, generation,
                          stop = task_->get_token()] {
        Outcome outcome;
        // Reports hop to the main queue one by one; one that arrives after the end is dropped.
        const auto report = [&mainQueue = env.mainQueue, weak, generation](double fraction, const std::string& stage) {
            onMain(mainQueue, weak, [fraction, stage, generation](UtilityDiskBenchmarkModel& model) {
                if (!model.running_.value() || model.runGeneration_ != generation) return;
                model.progress_.set(fraction);
                // The measurement names its stages in its own words; the pack carries them.
                model.message_.set(model.text(stage));
            });
        };
        try {
            auto result = env.run(volume, size, report, stop);
            // A stop that arrives as the measurement ends still counts as a cancellation.
            if (stop.stop_requested()) throw UtilityCancellationError();
            // Read for the link speed saved with the result; without a health answer the result is
            // saved with no speed.
            const auto health = env.health(volume);
            if (stop.stop_requested()) throw UtilityCancellationError();
            outcome.result = result;
            if (health) outcome.linkMbps = health->linkMbps;
        } catch (const UtilityCancellationError&) {
            outcome.cancelled = true;
        } catch (const UtilityError& error) {
            outcome.error = error.what();
            // Only errors of this domain have texts meant for lookup; others, such as system
            // errors, are shown as they are.
            outcome.ownError = error.typeName() == UtilityDiskBenchmark::errorDomain;
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        // Posted directly rather than through onMain, because the part after the model's block has
        // to run without a model too. The disk model is captured by reference and must outlive the
        // run.
        env.mainQueue.async([&diskModel = env.diskModel, weak, volume, outcome = std::move(outcome)] {
            base::WeakAnchor<UtilityDiskBenchmarkModel>::with(weak, [&](UtilityDiskBenchmarkModel& model) {
                if (outcome.result) {
                    model.result_.set(outcome.result);
                    // Set explicitly, as the last report may have stopped short of 1.
                    model.progress_.set(1);
                    model.message_.set(
                        fillTemplate(model.text(kFinishedKey), {byteCount(outcome.result->measuredBytes, true)}));
                } else {
                    model.message_.set(outcome.cancelled  ? model.text(kCancelledKey)
                                       : outcome.ownError ? model.text(outcome.error)
                                                          : outcome.error);
                }
                model.running_.set(false);
                model.task_.reset();
            });
            // Cleared on every way out, also when the view that started it has gone, and before
            // the save, so that nothing the save meets can leave the disks held.
            diskModel.setOperationInProgress(false);
            // A result is saved even if the view closed after the last stop check.
            if (outcome.result) diskModel.saveMeasurement(volume.id, *outcome.result, outcome.linkMbps);
        });
    });
}

}  // namespace quillmar::utilities::storage
