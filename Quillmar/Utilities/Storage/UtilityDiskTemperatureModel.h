#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Storage/UtilityDiskBenchmark.h"
#include "Quillmar/Utilities/Storage/UtilityStorageTypes.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"
#include "platform/storage/StorageVolumes.h"

namespace quillmar::utilities::storage {

// What the disk model reads the system through; all of it outlives the model. The two
// readers block (the mount table, the disk service) and are only called on `probeQueue`.
struct UtilityDiskTemperatureEnvironment {
    platform::DispatchQueue& mainQueue;
    platform::DispatchQueue& probeQueue;  // serial
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    const l10n::Localizer& localizer;
    // The language stored under "selectedLanguage"; empty when none is stored.
    std::function<std::string()> selectedLanguage;
    std::function<std::vector<UtilityExternalVolume>()> externalVolumes;
    std::function<std::optional<UtilityDiskBenchmark::Health>(const UtilityExternalVolume&)> health;
    // Follows the mount table: calls its argument, on any thread, when the table may have
    // changed. Null, or a null watch, where it cannot: the table is then compared every
    // `mountCheckInterval`.
    std::function<std::unique_ptr<platform::MountWatch>(std::function<void()>)> watchMounts;
};

// The external disks as the workbench shows them: which are mounted, the newest temperature and
// health of each, a rolling day of temperatures and the last benchmark of every disk ever
// measured, the history and the measurements kept in the defaults. It also carries the one flag
// by which the disk benchmark and safe departure keep out of each other's way. Lives on the main
// queue; the listing and the health probes run on the probe queue, one pass at a time.
class UtilityDiskTemperatureModel {
public:
    using Health = UtilityDiskBenchmark::Health;
    using WallTime = platform::Clock::WallTime;

    struct Sample {
        WallTime timestamp;
        std::map<std::string, double> values;  // volume id to degrees Celsius

        bool operator==(const Sample&) const = default;
    };

    struct Measurement {
        double readMBs = 0;
        double writeMBs = 0;
        std::optional<double> linkMbps;
        WallTime date;

        bool operator==(const Measurement&) const = default;
    };

    static constexpr std::string_view key = "utility.disk.temperature.history.v1";
    static constexpr std::string_view measurementKey = "utility.disk.last-measurements.v1";
    // Where a stored value that cannot be read at all is kept, so the next save does not erase it.
    static constexpr std::string_view unreadableSuffix = ".unreadable";
    static constexpr std::chrono::seconds historyWindow{86'400};
    static constexpr std::chrono::seconds pollInterval{60};
    // Where the mount table cannot be followed, how often it is compared with the last listing,
    // to notice a mount, an unmount or a new label between two polls.
    static constexpr std::chrono::seconds mountCheckInterval{2};

    // Loads the stored history (a day's worth, nothing dated ahead) and measurements.
    explicit UtilityDiskTemperatureModel(UtilityDiskTemperatureEnvironment environment);
    ~UtilityDiskTemperatureModel();

    UtilityDiskTemperatureModel(const UtilityDiskTemperatureModel&) = delete;
    UtilityDiskTemperatureModel& operator=(const UtilityDiskTemperatureModel&) = delete;

    // Starts the minute's poll and the watch on the mount table, and refreshes at once. A
    // second call does nothing.
    void start();
    // Lists the volumes and probes them; a request during a pass makes one more pass after it.
    void refresh();
    // Records the last benchmark of a volume and stores every measurement.
    void saveMeasurement(const std::string& id, const UtilityDiskBenchmark::Result& result,
                         std::optional<double> linkMbps);

    // The connection class of a measurement, in the stored language.
    std::string connectionLabel(const Measurement& measurement) const;

    const base::Published<std::vector<UtilityExternalVolume>>& volumes() const { return volumes_; }
    const base::Published<std::vector<Sample>>& samples() const { return samples_; }
    const base::Published<std::map<std::string, double>>& current() const { return current_; }
    const base::Published<std::map<std::string, Health>>& healthByID() const { return healthByID_; }
    const base::Published<std::map<std::string, Measurement>>& measurements() const { return measurements_; }
    const base::Published<bool>& polling() const { return polling_; }
    const base::Published<bool>& operationInProgress() const { return operationInProgress_; }
    // The benchmark and safe departure each set it while they run and clear it on every way out.
    void setOperationInProgress(bool value) { operationInProgress_.set(value); }

private:
    struct PassResult {
        std::map<std::string, double> temperatures;
        std::map<std::string, Health> health;
    };

    void loadMeasurements();
    void loadHistory();
    void moveAside(std::string_view storedKey, const nlohmann::json& value);
    // The document stored under `storedKey` when it is of `kind`; one of another kind, or one
    // that cannot be read, is moved aside.
    std::optional<nlohmann::json> storedOfKind(std::string_view storedKey, nlohmann::json::value_t kind);
    void finishPass(std::vector<UtilityExternalVolume> listed, PassResult result);
    void storeHistory();
    void storeMeasurements();
    void checkMounts();
    std::string text(std::string_view textKey) const;

    UtilityDiskTemperatureEnvironment env_;
    base::Published<std::vector<UtilityExternalVolume>> volumes_{{}};
    base::Published<std::vector<Sample>> samples_{{}};
    base::Published<std::map<std::string, double>> current_{{}};
    base::Published<std::map<std::string, Health>> healthByID_{{}};
    base::Published<std::map<std::string, Measurement>> measurements_{{}};
    base::Published<bool> operationInProgress_{false};
    base::Published<bool> polling_{false};
    bool refreshPending_ = false;
    // Stored records this version cannot read: carried along unchanged on every save.
    std::vector<nlohmann::json> unreadableSamples_;
    std::map<std::string, nlohmann::json> unreadableMeasurements_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::unique_ptr<platform::RepeatingTimer> mountWatch_;
    std::unique_ptr<platform::MountWatch> mountChanges_;
    std::optional<std::vector<UtilityExternalVolume>> lastSeen_;  // touched on the probe queue only
    base::WeakAnchor<UtilityDiskTemperatureModel> anchor_{this};
};

}  // namespace quillmar::utilities::storage
