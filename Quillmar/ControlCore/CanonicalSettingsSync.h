#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/BoundedBackoffState.h"
#include "Quillmar/ControlCore/CanonicalSettingsRetry.h"
#include "Quillmar/ControlCore/CoalescingGenerationState.h"
#include "Quillmar/ControlCore/ConfigurationApplier.h"
#include "Quillmar/ControlCore/DaemonCanonicalSettingsFetchResult.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/RuntimeLifecycle.h"
#include "Quillmar/ControlCore/SleepRuntime.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::controlcore {

// Keeps the app's copy of the user's settings in step with the daemon's canonical copy: reads
// the daemon's settings into the state objects (retrying with bounded back-off), pushes the
// app's own settings once when the daemon has none, and reads the daemon's settings back
// after it refused a change. Main queue; the reads run on the daemon queue.
class CanonicalSettingsSync {
public:
    using Completion = std::function<void(bool accepted)>;
    using FanAnswerCompletion = std::function<void(const FanConfigurationAnswer&)>;

    struct Collaborators {
        platform::DispatchQueue& mainQueue;    // also runs the delayed retries
        platform::DispatchQueue& daemonQueue;  // the reads
        DaemonClient& daemon;
        const HardwareCapabilityStore& capabilities;
        const AppConsole& console;
    };

    // What the sync writes and whom it asks to act on what it read.
    struct Targets {
        FanState& fan;
        BatteryCareState& battery;
        SleepState& sleep;
        const DaemonConnectionState& connection;
        const RuntimeLifecycle& lifecycle;
        ConfigurationApplier& applier;
        SleepRuntime& sleepRuntime;
    };

    CanonicalSettingsSync(Collaborators collaborators, Targets targets);

    CanonicalSettingsSync(const CanonicalSettingsSync&) = delete;
    CanonicalSettingsSync& operator=(const CanonicalSettingsSync&) = delete;

    void reconcileDaemonCanonicalUserSettings(const std::string& reason);
    // For each new hardware profile; nothing while the store holds the placeholder.
    void reconcileHardwareCapabilitiesAfterRefresh(const std::string& reason);
    void beginDaemonCanonicalSettingsRefresh(const std::string& reason, CanonicalSettingsRetry retry);
    // One blocking read; any thread.
    static DaemonCanonicalSettingsFetchResult fetchDaemonCanonicalSettings(DaemonClient& daemon);
    void applyDaemonCanonicalSettingsFetchResult(const DaemonCanonicalSettingsFetchResult& result,
                                                 const std::string& reason, CanonicalSettingsRetry retry);
    void scheduleDaemonCanonicalSettingsRetry(const std::string& reason);
    void probeDaemonCanonicalSettingsAfterExhaustion(const std::string& reason);
    void syncUserIntentFromDaemonSettings(const nlohmann::json& settings);
    void replayPendingLegacyFanMigration(const std::string& reason);
    void replayPendingLegacyBatteryMigration(const std::string& reason);
    void replayPendingLegacySleepMigration(const std::string& reason);
    // Everything read from a daemon that went away is stale; a read still running is ignored.
    void clearCanonicalSettingsOnDaemonLoss();

    // The applier's operations, with the daemon's settings read back onto the pages when it
    // refuses: true when sent, and then the completion runs once on the main queue. These two
    // send what the state objects hold (the saved settings, a migration).
    bool applyBatteryConfigurationNow(const std::string& reason, Completion completion);
    bool applyFanConfigurationNow(const std::string& reason, Completion completion);
    // The battery configuration a user just set: sent even when the daemon confirmed the same
    // one before, and `handler` hears exactly how the daemon took it.
    bool sendBatteryConfigurationNow(const std::string& reason, const BatteryConfiguration& configuration,
                                     ConfigurationApplier::OutcomeHandler handler);
    bool applyFanConfigurationNow(const std::string& reason, const FanConfiguration& configuration,
                                  const std::optional<std::string>& presetName, FanAnswerCompletion completion);

    bool daemonCanonicalSettingsReady() const { return daemonCanonicalSettingsReady_; }
    bool daemonCanonicalSettingsExist() const { return daemonCanonicalSettingsExist_; }
    const BoundedBackoffState& canonicalSettingsRetryState() const { return canonicalSettingsRetryState_; }
    bool canonicalSettingsRetryPending() const { return canonicalSettingsRetryWorkItem_ != nullptr; }
    bool pendingLegacyFanMigration() const { return pendingLegacyFanMigration_; }
    bool pendingLegacyBatteryMigration() const { return pendingLegacyBatteryMigration_; }
    bool pendingLegacySleepMigration() const { return pendingLegacySleepMigration_; }

private:
    using Anchor = base::WeakAnchor<CanonicalSettingsSync>;

    // What a read that got the daemon's answer found.
    enum class DaemonSettings { absent, loaded };

    void applyUnavailable(const std::string& reason, CanonicalSettingsRetry retry);
    void applyAbsent(const std::string& reason);
    void applyLoaded(const DaemonCanonicalSettingsFetchResult& result, const std::string& reason);
    void settle(DaemonSettings found);
    void cancelCanonicalSettingsRetry();
    bool mayReadAgain() const;
    // Sends the battery configuration; a send that `awaitsRecord` leaves the charge verdict
    // waiting for the daemon's record of it.
    bool sendBattery(const std::string& reason, const BatteryConfiguration& configuration,
                     ConfigurationApplier::OutcomeHandler handler, ConfirmedBatteryConfiguration confirmed,
                     bool awaitsRecord);
    ConfigurationApplier::OutcomeHandler readingBackOnRefusal(const std::string& reason,
                                                              ConfigurationApplier::OutcomeHandler handler);
    void showDaemonStateAfterRefusal(const std::string& reason);
    bool profileIsPlaceholder() const { return c_.capabilities.profile.value().isPlaceholder(); }
    void print(const std::string& line) const { c_.console.print(line); }

    Collaborators c_;
    Targets t_;

    bool daemonCanonicalSettingsReady_ = false;
    bool daemonCanonicalSettingsExist_ = false;
    bool absenceReported_ = false;  // the missing file was worth its line once
    CoalescingGenerationState canonicalSettingsRefreshState_;
    BoundedBackoffState canonicalSettingsRetryState_;
    std::shared_ptr<bool> canonicalSettingsRetryWorkItem_;  // setting the flag cancels it
    bool pendingLegacyFanMigration_ = false;
    bool pendingLegacyBatteryMigration_ = false;
    bool pendingLegacySleepMigration_ = false;
    bool legacyFanMigrationInFlight_ = false;
    bool legacyBatteryMigrationInFlight_ = false;

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
