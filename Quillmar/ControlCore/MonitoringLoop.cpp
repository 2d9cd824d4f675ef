#include "Quillmar/ControlCore/MonitoringLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "Quillmar/ControlCore/LogFormatting.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/ControlCore/ThrottleManagerSwift.h"
#include "Quillmar/L10n/L10n.h"

namespace quillmar::controlcore {
namespace {

constexpr auto kTickInterval = std::chrono::seconds(1);
// Model processes are listed on every sixth refresh: listing processes is the costly part.
constexpr int kScansSkipped = 5;
// The throttle, the one user of that list, acts from 70 °C and keeps its level down to 65 °C:
// below that, with nothing held back, the list would change nothing.
constexpr double kThrottleWatchCelsius = 65.0;
constexpr double kSurvivalCelsius = 90.0;
// Ten consecutive hot ticks, about ten seconds, make an incident.
constexpr int kSurvivalTicks = 10;
constexpr std::int64_t kFallbackFanMaxRPM = 6000;
constexpr double kFanAnalysisHours = 72.0;

double readingOr(const std::vector<SensorReading>& readings, const std::string& key, double fallback) {
    for (const auto& reading : readings)
        if (reading.key == key) return reading.value;
    return fallback;
}

}  // namespace

MonitoringLoop::MonitoringLoop(Collaborators collaborators, Targets targets)
    : c_(std::move(collaborators)),
      t_(targets),
      throttle_(std::make_unique<ThrottleManagerSwift>(
          [&applier = t_.applier, &sleep = t_.sleep](const std::string& command) {
              applier.sendToDaemon(command, sleep.sleepBatteryCutoffPercent.value());
          },
          c_.console)) {}

MonitoringLoop::~MonitoringLoop() {
    stop();
}

void MonitoringLoop::startRealMonitoring() {
    watchSleepSettings();
    timer_ = std::make_unique<platform::RepeatingTimer>(
        c_.sensorQueue, std::chrono::duration_cast<platform::Clock::Duration>(kTickInterval),
        [weak = anchor_.weak(), pass = pass_, &smc = c_.smc, &detector = c_.llmDetector, &main = c_.mainQueue,
         &lifecycle = t_.lifecycle] {
            {
                std::lock_guard lock(pass->mutex);
                if (pass->stopped || lifecycle.isShuttingDown() || pass->snapshotPending) return;
                pass->snapshotPending = true;
            }
            auto snapshot = readSensors(smc, detector, *pass);
            main.async([weak, pass, snapshot = std::move(snapshot)] {
                {
                    std::lock_guard lock(pass->mutex);
                    pass->snapshotPending = false;
                }
                Anchor::with(weak, [&](MonitoringLoop& self) { self.applySensorSnapshot(snapshot); });
            });
        });
    timer_->start();
}

// Later changes of the sleep settings (not their current values) reconcile the runtime after
// a short quiet period.
void MonitoringLoop::watchSleepSettings() {
    auto onChange = [weak = anchor_.weak()](const auto&) {
        Anchor::with(weak, [](MonitoringLoop& self) {
            self.t_.sleepRuntime.scheduleSleepRuntimeReconcile("sleep-setting-change");
        });
    };
    const auto& sleep = t_.sleep;
    sleepSettingWatches_.push_back(sleep.darkKeepAliveEnabled.subscribe(onChange));
    sleepSettingWatches_.push_back(sleep.darkKeepAliveMode.subscribe(onChange));
    sleepSettingWatches_.push_back(sleep.displayKeepAliveEnabled.subscribe(onChange));
    sleepSettingWatches_.push_back(sleep.virtualDisplayEnabled.subscribe(onChange));
    sleepSettingWatches_.push_back(sleep.lockOnLidOpenEnabled.subscribe(onChange));
}

void MonitoringLoop::stop() {
    {
        std::lock_guard lock(pass_->mutex);
        pass_->stopped = true;
    }
    timer_.reset();
    sleepSettingWatches_.clear();
}

// Sensor queue.
SensorSnapshot MonitoringLoop::readSensors(SMCHelper& smc, shared::LLMDetector& detector, PassState& scan) {
    smc.refreshAll();
    SensorSnapshot snapshot;
    snapshot.cpu = smc.readTemperature();
    snapshot.fan0 = smc.readFanRPM(0);
    snapshot.fan1 = smc.readFanRPM(1);
    snapshot.readings = smc.readAllTemperatures();
    snapshot.battery = ThermalManager::batteryTemperatureOf(snapshot.readings);
    snapshot.gpu = readingOr(snapshot.readings, "TG0D", 40.0);
    snapshot.vram = readingOr(snapshot.readings, "TPVD", 40.0);
    const bool throttleMayAct = snapshot.cpu >= kThrottleWatchCelsius || scan.throttleHolding.load();
    if (!throttleMayAct) {
        // The first pass warm enough lists them at once, so the throttle never starts on an old list.
        scan.llmCheckCounter = kScansSkipped;
    } else if (scan.llmCheckCounter < kScansSkipped) {
        ++scan.llmCheckCounter;
    } else {
        scan.cachedProcesses = detector.getProcesses();
        scan.llmState = shared::LLMDetector::classifyState(scan.cachedProcesses);
        scan.llmCheckCounter = 0;
    }
    snapshot.llmState = scan.llmState;
    for (const auto& process : scan.cachedProcesses) snapshot.pids.push_back(process.pid);
    return snapshot;
}

void MonitoringLoop::applySensorSnapshot(const SensorSnapshot& snapshot) {
    if (t_.lifecycle.isShuttingDown()) return;

    const HistoryDataPoint point = t_.sensors.publishReadings(snapshot, c_.mainQueue.clock().now());
    recordMacOSFanCurveSample(point);
    t_.sensors.llmState.set(snapshot.llmState);
    t_.sleepRuntime.reconcileSleepRuntime(SleepRuntime::kMonitorReason);
    updateDisplayedFanTarget(snapshot.cpu);
    if (auto level = throttleLevelFor(snapshot.cpu)) throttle_->applyThrottle(*level, snapshot.pids);
    pass_->throttleHolding = throttle_->currentLevel() != ThrottleLevel::normal;
}

// The level for the CPU temperature; none keeps whatever level is in force.
std::optional<ThrottleLevel> MonitoringLoop::throttleLevelFor(double temp) {
    if (temp >= kSurvivalCelsius) {
        ++highTempDuration_;
        // One alarm per incident: the count keeps rising while the heat lasts, and only the
        // tick that completes the ten seconds raises it.
        if (highTempDuration_ == kSurvivalTicks) triggerSurvivalMode(temp);
        return ThrottleLevel::level3;
    }
    highTempDuration_ = 0;
    if (temp >= 80.0) return ThrottleLevel::level2;
    if (temp >= 70.0) return ThrottleLevel::level1;
    if (temp < 65.0) return ThrottleLevel::normal;
    return std::nullopt;  // 65 to 70 °C, or no number at all
}

void MonitoringLoop::triggerSurvivalMode(double temp) {
    // Says what was observed and nothing more: the throttle request that follows is all the
    // app does about it, and that is reported by the throttle itself.
    const std::string message =
        "⚠️ [SURVIVAL MODE] CRITICAL TEMPERATURE DETECTED: " + LogFormatting::decimalDescription(temp) +
        "°C sustained for 10s.";
    c_.console.print(message);
    c_.survivalLog.append("[" + LogFormatting::dateDescription(c_.mainQueue.clock().now()) + "] " + message + "\n");

    const std::string whole = std::isfinite(temp) && std::abs(temp) < 9.0e18 ? std::to_string(std::llround(temp)) : "?";
    const std::string language = t_.preferences.selectedLanguage;
    const std::string body = c_.localizer.tr("survival.notification.body", language);
    c_.notifier.sendNotification(c_.localizer.tr("survival.notification.title", language),
                                 l10n::L10n::format(body, {whole}));
}

void MonitoringLoop::updateDisplayedFanTarget(double temp) {
    auto& fan = t_.fan;
    if (fan.fanMode != FanMode::manual) {
        fan.targetFanPercent.set(0);
        return;
    }
    double percent = ThermalManager::calculateInterpolatedFanPercent(temp, fan.currentCurve);
    if (!fan.isUnifiedFanControl)
        percent = std::max(percent, ThermalManager::calculateInterpolatedFanPercent(temp, fan.currentCurveRight));
    fan.targetFanPercent.set(percent);
}

std::int64_t MonitoringLoop::readDetectedFanMaxRPM(FanMaximumReader& reader) {
    const std::int64_t maximum = std::max(reader.maxFanRPM(0), reader.maxFanRPM(1));
    return maximum < 1 ? kFallbackFanMaxRPM : maximum;
}

void MonitoringLoop::refreshMacOSFanCurveAnalysis() {
    enqueueFanAnalysis(std::nullopt, true);
}

void MonitoringLoop::recordMacOSFanCurveSample(const HistoryDataPoint& point) {
    auto& fan = t_.fan;
    // Only while the system drives the fans: that is the behaviour being recorded.
    if (fan.fanMode != FanMode::automatic) return;
    const std::int64_t rpm = std::max(point.fan0Rpm, point.fan1Rpm);
    const auto [temperature, sensor] = ThermalManager::macOSFanReferenceTemperature(point);
    if (rpm <= 0 || !(temperature > 0)) return;

    // Its share of the fans' maximum is worked out beside the analysis, where the maximum is read.
    ObservedMacOSFanPoint sample;
    sample.timestamp = point.timestamp;
    sample.temperature = std::min(temperature, 100.0);
    sample.rpm = rpm;
    sample.dominantSensor = sensor;
    enqueueFanAnalysis(sample, fan.detectedFanMaxRPM < 1 || fan.detectedFanMaxRPM == kFallbackFanMaxRPM);
}

// The fans' maximum is read from the SMC, which may take seconds or hang: on the analysis
// queue, never on the main one, which keeps the maximum known so far until the read is in.
void MonitoringLoop::enqueueFanAnalysis(std::optional<ObservedMacOSFanPoint> sample, bool readMaximum) {
    // A sample that arrives while an analysis runs is dropped, not queued; a read of the
    // maximum asked for meanwhile follows it.
    if (fanAnalysisPending_) {
        if (readMaximum && !sample) fanMaximumReadWanted_ = true;
        return;
    }
    fanAnalysisPending_ = true;
    auto& log = c_.fanCurveLog;
    auto& main = c_.mainQueue;
    auto& reader = c_.fanMaximum;
    const std::int64_t known = t_.fan.detectedFanMaxRPM;
    c_.fanAnalysisQueue.async([weak = anchor_.weak(), &log, &main, &reader, sample, readMaximum, known]() mutable {
        std::optional<std::int64_t> maximum;
        if (readMaximum) maximum = readDetectedFanMaxRPM(reader);
        if (sample) {
            const std::int64_t maxRPM = std::max<std::int64_t>(maximum.value_or(known), 1);
            sample->fanPercent =
                std::clamp(static_cast<double>(sample->rpm) / static_cast<double>(maxRPM) * 100.0, 0.0, 100.0);
            sample->fanMaxRPM = maxRPM;
        }
        auto points = sample ? log.appendAndLoadRecent(*sample) : log.loadRecent(kFanAnalysisHours);
        MacOSFanCurveSummary summary(points);
        main.async([weak, maximum, points = std::move(points), summary = std::move(summary)] {
            Anchor::with(weak, [&](MonitoringLoop& self) {
                self.fanAnalysisPending_ = false;
                if (maximum) self.t_.fan.detectedFanMaxRPM.set(*maximum);
                self.t_.fan.macOSFanCurveSamples.set(points);
                self.t_.fan.macOSFanCurveSummary.set(summary);
                if (std::exchange(self.fanMaximumReadWanted_, false)) self.refreshMacOSFanCurveAnalysis();
            });
        });
    });
}

}  // namespace quillmar::controlcore
