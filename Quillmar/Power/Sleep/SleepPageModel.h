#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/KeepAwake/DarkKeepAlive.h"
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/BatteryTelemetryRecord.h"
#include "Quillmar/Power/SharedTelemetryRecords.h"
#include "Quillmar/Power/Sleep/SleepBatteryReader.h"
#include "Quillmar/Power/Sleep/SleepPageLink.h"
#include "Quillmar/UIKit/FeatureSpec.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::power {

// The sleep page's logic: the battery panel with its cut-off, and one row per sleep feature
// (prevent system sleep, keep the display awake, the virtual clamshell). It keeps only view
// state: the intents live in the central state object, which stores them and drives the
// keep-awake runtime; the page writes intents there, asks it to reconcile and mirrors the
// outcome in its switches. Battery reads and the history file are worked off the main
// thread. Main thread only; the view redraws whenever `revision` is announced.
class SleepPageModel {
public:
    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& readQueue;  // battery reads
        controlcore::SleepState& sleep;
        const controlcore::HardwareCapabilityStore& capabilities;
        SleepPageLink& manager;
        DarkKeepAlive& keepAwake;
        const VirtualDisplayManager& virtualDisplays;
        SleepBatteryReader& battery;
        BatteryTelemetryLog& telemetry;
        // What the app knows of quillmar-node; absent, the daemon is taken to answer.
        const controlcore::DaemonConnectionState* connection = nullptr;
    };

    static constexpr platform::Clock::Duration telemetryInterval = std::chrono::seconds(10);
    static constexpr double seedHours = 12.0;

    explicit SleepPageModel(Environment environment);
    ~SleepPageModel();

    SleepPageModel(const SleepPageModel&) = delete;
    SleepPageModel& operator=(const SleepPageModel&) = delete;

    // Each time the page is shown: the intents are read again and the battery history ticks
    // every 10 s until the page is hidden.
    void pageShown();
    void pageHidden();

    // Announced after every change the page shows.
    base::Published<std::uint64_t> revision{0};

    // The rows: without the virtual clamshell on a Mac without a lid.
    std::vector<uikit::FeatureSpec> visibleFeatureSpecs(const std::string& lang) const;
    // The battery panel, unless the loaded profile says there is no battery.
    bool showsBatteryPanel() const;
    bool isOn(std::int64_t id) const;
    // The row's switch writes here, before it calls handleFeatureToggle.
    void setToggle(std::int64_t id, bool isOn);
    bool isBusy(std::int64_t id) const { return pendingSleepActions_.contains(id); }
    // Why the row's feature cannot work in this session (a text key); nothing when it can.
    std::optional<std::string> statusKey(std::int64_t id) const;
    // The row needs quillmar-node, which does not answer: its switch is off limits.
    bool unavailableWithoutDaemon(std::int64_t id) const;
    void handleFeatureToggle(std::int64_t id, bool isOn);

    bool preventSleep() const { return preventSleep_; }
    bool displaySleepOverride() const { return displaySleepOverride_; }
    bool virtualClamshell() const { return virtualClamshell_; }

    // The cut-off slider: what it shows, and what a value written to it becomes.
    double sleepBatteryCutoffSlider() const { return sleepBatteryCutoffSlider_; }
    void setSleepBatteryCutoffSlider(double written);
    std::int64_t sharedSleepBatteryCutoffPercent() const;
    // The user finished a change: both stored cut-offs take it and the runtime is reconciled.
    void applySharedSleepBatteryCutoff(double value);

    const controlcore::PowerSourceInfo& powerInfo() const { return powerInfo_; }
    std::span<const BatteryTelemetryRecord> telemetryRecords() const { return telemetryRecords_.get(); }
    // The same records, to hand on without a copy.
    const SharedTelemetryRecords& sharedTelemetryRecords() const { return telemetryRecords_; }
    // The battery level of the last read; nothing until one told it.
    std::optional<std::int64_t> batteryLevel() const { return batteryLevel_; }

    // Switching features 25 and 28 on is refused while the battery is below the cut-off.
    bool blockBatteryCutoffIfNeeded(std::int64_t id, bool isOn);
    void syncVisibleSleepTogglesForBatteryCutoff(std::int64_t cutoff);
    void syncFromManager();
    // Reads the battery and the history off the main thread; the newest read wins.
    void refreshBatteryTelemetry(bool seedIfNeeded);

private:
    using Anchor = base::WeakAnchor<SleepPageModel>;

    struct BatteryRead {
        controlcore::PowerSourceInfo snapshot;
        std::optional<std::int64_t> level;
    };

    void applyPreventSleep(bool on);
    void applyDisplaySleepOverride(bool on);
    void applyVirtualClamshell(bool on);
    void applyBatteryRead(std::uint64_t generation, const BatteryRead& read, bool seedIfNeeded);
    void applyRecords(std::uint64_t generation, const std::vector<BatteryTelemetryRecord>& records, bool seedIfNeeded);
    bool supportsClamshell() const { return env_.capabilities.profile.value().supportsClamshell; }
    void changed() { revision.set(revision.value() + 1); }

    Environment env_;
    std::map<std::int64_t, bool> toggles_;
    bool preventSleep_ = false;
    bool displaySleepOverride_ = false;
    bool virtualClamshell_ = false;
    std::set<std::int64_t> pendingSleepActions_;
    std::uint64_t sleepActionGeneration_ = 0;
    double sleepBatteryCutoffSlider_;
    controlcore::PowerSourceInfo powerInfo_;
    SharedTelemetryRecords telemetryRecords_;
    std::optional<std::int64_t> batteryLevel_;
    std::uint64_t telemetryGeneration_ = 0;  // of the newest refresh started
    std::uint64_t appliedTelemetryGeneration_ = 0;

    std::unique_ptr<platform::RepeatingTimer> telemetryTimer_;
    std::vector<base::Subscription> subscriptions_;
    Anchor anchor_{this};  // last
};

}  // namespace quillmar::power
