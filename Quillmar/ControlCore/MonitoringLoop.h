#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/ConfigurationApplier.h"
#include "Quillmar/ControlCore/FanMaximumReader.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HistoryDataPoint.h"
#include "Quillmar/ControlCore/MacOSFanCurveLog.h"
#include "Quillmar/ControlCore/ObservedMacOSFanPoint.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/RuntimeLifecycle.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "Quillmar/ControlCore/SensorSnapshot.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/ControlCore/SleepRuntime.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/ControlCore/SurvivalLog.h"
#include "Quillmar/ControlCore/ThrottleLevel.h"
#include "Quillmar/ControlCore/UserNotificationSender.h"
#include "Quillmar/L10n/Localizer.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"
#include "shared/LLM/LLMDetector.h"

namespace quillmar::controlcore {

// Held by pointer so that this header stays free of the throttle's own (whose member names
// clash with Qt's keyword macros in the pages that include both).
class ThrottleManagerSwift;

// The once-a-second monitoring loop: sensors, history, the observed system fan curve, the
// displayed fan target, process throttling and the survival alarm; and, after any change of
// the sleep settings, a sleep reconcile. The ticks and the sensor refresh they start run on the
// sensor queue (a tick wakes the one thread that reads, not the main queue too), their results
// on the main queue; the fan-curve analysis runs on a queue of its own. One refresh at a time: a
// tick whose predecessor's snapshot has not yet been applied is skipped.
class MonitoringLoop {
public:
    struct Collaborators {
        platform::DispatchQueue& mainQueue;    // the ticks' results; its clock dates the history
        platform::DispatchQueue& sensorQueue;  // the ticks and the sensor refresh
        platform::DispatchQueue& fanAnalysisQueue;
        SMCHelper& smc;
        shared::LLMDetector& llmDetector;
        MacOSFanCurveLog& fanCurveLog;
        FanMaximumReader& fanMaximum;
        UserNotificationSender& notifier;
        const l10n::Localizer& localizer;
        const AppConsole& console;
        SurvivalLog survivalLog;
    };

    // What the loop publishes, watches and asks.
    struct Targets {
        SensorState& sensors;
        FanState& fan;
        const SleepState& sleep;
        const PreferencesState& preferences;
        SleepRuntime& sleepRuntime;
        ConfigurationApplier& applier;  // carries the throttle's commands
        const RuntimeLifecycle& lifecycle;
    };

    MonitoringLoop(Collaborators collaborators, Targets targets);
    ~MonitoringLoop();

    MonitoringLoop(const MonitoringLoop&) = delete;
    MonitoringLoop& operator=(const MonitoringLoop&) = delete;

    void startRealMonitoring();
    // For good: no tick and no sleep-setting reconcile follows.
    void stop();
    // Reads the fans' maximum speed again and analyses the recorded system fan curve, both on
    // the analysis queue; the results are published on the main queue.
    void refreshMacOSFanCurveAnalysis();

    // Consecutive ticks at a survival temperature.
    int highTempDuration() const { return highTempDuration_; }
    const ThrottleManagerSwift& throttleManager() const { return *throttle_; }

private:
    using Anchor = base::WeakAnchor<MonitoringLoop>;

    // What the ticks on the sensor queue share with the main queue. The scan's fields are touched
    // only by the one sensor refresh running at a time; the rest under `mutex`, which a tick also
    // holds while it asks the lifecycle, so that once stop() has returned no tick asks it again.
    struct PassState {
        std::mutex mutex;
        bool stopped = false;
        bool snapshotPending = false;  // read, not yet applied on the main queue
        int llmCheckCounter = 0;
        std::vector<shared::LLMProcess> cachedProcesses;
        LLMState llmState = LLMState::idle;  // the last scan's verdict
        // The throttle holds processes back (main queue's word, read by the ticks).
        std::atomic<bool> throttleHolding{false};
    };

    void watchSleepSettings();
    static SensorSnapshot readSensors(SMCHelper& smc, shared::LLMDetector& detector, PassState& pass);
    void applySensorSnapshot(const SensorSnapshot& snapshot);
    void recordMacOSFanCurveSample(const HistoryDataPoint& point);
    void enqueueFanAnalysis(std::optional<ObservedMacOSFanPoint> sample, bool readMaximum);
    void updateDisplayedFanTarget(double temp);
    std::optional<ThrottleLevel> throttleLevelFor(double temp);
    void triggerSurvivalMode(double temp);
    static std::int64_t readDetectedFanMaxRPM(FanMaximumReader& reader);

    Collaborators c_;
    Targets t_;
    std::unique_ptr<ThrottleManagerSwift> throttle_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::vector<base::Subscription> sleepSettingWatches_;
    bool fanAnalysisPending_ = false;
    bool fanMaximumReadWanted_ = false;
    int highTempDuration_ = 0;
    std::shared_ptr<PassState> pass_ = std::make_shared<PassState>();

    Anchor anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
