#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Storage/UtilityDiskBenchmark.h"
#include "Quillmar/Utilities/Storage/UtilityDiskTemperatureModel.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::storage {

// What the benchmark model reaches; all of it outlives the model. The listing and the
// measurement block and run on `workQueue` (serial); the chosen volume's health and details on
// `healthQueue` (serial), so that a disk chosen during a measurement shows them at once.
struct UtilityDiskBenchmarkEnvironment {
    platform::DispatchQueue& mainQueue;
    platform::DispatchQueue& workQueue;
    platform::DispatchQueue& healthQueue;
    const l10n::Localizer& localizer;
    // The language stored under "selectedLanguage"; empty when none is stored.
    std::function<std::string()> selectedLanguage;
    UtilityDiskTemperatureModel& diskModel;
    std::function<std::vector<UtilityExternalVolume>()> externalVolumes;
    std::function<UtilityDiskBenchmark::Result(const UtilityExternalVolume&, int sizeMiB,
                                               const UtilityDiskBenchmark::Progress&, std::stop_token)>
        run;
    std::function<std::optional<UtilityDiskBenchmark::Health>(const UtilityExternalVolume&)> health;
    // What the view shows of the chosen volume besides its health; read with it, off the main queue.
    std::function<std::string(const UtilityExternalVolume&)> connection;
    std::function<std::optional<UtilityDiskBenchmark::Capacity>(const UtilityExternalVolume&)> capacity;
};

// The state behind the disk benchmark view: the volumes to choose from (or the one it is fixed
// to), the chosen one and its health, the size, and a measurement's progress, stage text and
// result. A finished measurement goes to the disk model, which keeps the last one per disk. Lives
// on the main queue.
class UtilityDiskBenchmarkModel {
public:
    static constexpr int defaultSizeMiB = 2048;

    // The chosen volume's connection and capacity, read together with its health.
    struct VolumeDetails {
        std::string volumeID;
        std::string connection;
        std::optional<UtilityDiskBenchmark::Capacity> capacity;

        bool operator==(const VolumeDetails&) const = default;
    };

    // `selectedID` preselects a volume; when not empty it also fixes the list to that disk.
    UtilityDiskBenchmarkModel(UtilityDiskBenchmarkEnvironment environment, std::string selectedID);
    ~UtilityDiskBenchmarkModel();

    UtilityDiskBenchmarkModel(const UtilityDiskBenchmarkModel&) = delete;
    UtilityDiskBenchmarkModel& operator=(const UtilityDiskBenchmarkModel&) = delete;

    // Lists the volumes again, keeps the choice when it is still there (else the first), and
    // reads its health. Nothing while a measurement runs.
    void refresh();
    // Reads the chosen volume's health and details; a late answer for a volume no longer chosen
    // is dropped.
    void loadHealth();
    // Measures the chosen volume with the chosen size, unless one runs, another disk operation
    // holds the disks, or nothing is chosen (silently in each case).
    void start();
    // Stops a running measurement; it ends with the cancelled text and no result.
    void cancel();

    // The view's choices: a new volume clears the result and the text and reads its health; a
    // new size clears the result, the progress and the text.
    void select(const std::string& id);
    void setSizeMiB(int sizeMiB);

    std::optional<UtilityExternalVolume> selected() const;

    // A result against the practical ceiling of the chosen volume's link (1000 MB/s at 10 Gbit/s,
    // 2000 at 20), in the stored language.
    std::string performanceSummary(const UtilityDiskBenchmark::Result& result) const;

    const base::Published<std::vector<UtilityExternalVolume>>& volumes() const { return volumes_; }
    const base::Published<std::string>& selectedID() const { return selectedID_; }
    const base::Published<int>& sizeMiB() const { return sizeMiB_; }
    const base::Published<double>& progress() const { return progress_; }
    const base::Published<std::string>& message() const { return message_; }
    const base::Published<bool>& running() const { return running_; }
    const base::Published<std::optional<UtilityDiskBenchmark::Result>>& result() const { return result_; }
    const base::Published<std::optional<UtilityDiskBenchmark::Health>>& health() const { return health_; }
    const base::Published<std::optional<VolumeDetails>>& details() const { return details_; }

private:
    std::string text(std::string_view key) const;
    void publishVolumes(std::vector<UtilityExternalVolume> listed);

    UtilityDiskBenchmarkEnvironment env_;
    base::Published<std::vector<UtilityExternalVolume>> volumes_{{}};
    base::Published<std::string> selectedID_;
    base::Published<int> sizeMiB_{defaultSizeMiB};
    base::Published<double> progress_{0};
    base::Published<std::string> message_{{}};
    base::Published<bool> running_{false};
    base::Published<std::optional<UtilityDiskBenchmark::Result>> result_{std::nullopt};
    base::Published<std::optional<UtilityDiskBenchmark::Health>> health_{std::nullopt};
    base::Published<std::optional<VolumeDetails>> details_{std::nullopt};
    std::optional<std::string> fixedDiskID_;
    std::optional<std::stop_source> task_;
    std::uint64_t runGeneration_ = 0;
    base::WeakAnchor<UtilityDiskBenchmarkModel> anchor_{this};
};

}  // namespace quillmar::utilities::storage
