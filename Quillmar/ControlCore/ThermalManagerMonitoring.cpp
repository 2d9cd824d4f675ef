// The once-a-second monitoring loop: sensors, history, the observed system fan curve, the
// displayed fan target, process throttling and the survival alarm.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "Quillmar/ControlCore/LogFormatting.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/ControlCore/ThrottleManagerSwift.h"
#include "Quillmar/L10n/L10n.h"

namespace quillmar::controlcore {
namespace {

constexpr auto kTickInterval = std::chrono::seconds(1);
constexpr std::size_t kHistoryLimit = 60;  // one minute of ticks
// Model processes are listed on every sixth refresh: listing processes is the costly part.
constexpr int kScansSkipped = 5;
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

// Appends one line to the survival log. The file sits in a folder every user can write, so
// it is opened without following a link and used only when it is our own regular file: a
// planted link must not make the app append to some other file.
void appendSurvivalLog(const std::filesystem::path& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        std::size_t written = 0;
        while (written < line.size()) {
            const auto result = ::write(fd, line.data() + written, line.size() - written);
            if (result < 0 && errno == EINTR) continue;
            if (result <= 0) break;
            written += static_cast<std::size_t>(result);
        }
    }
    ::close(fd);
}

}  // namespace

void ThermalManager::loadPresets() {
    savedPresets.set(env_.loadFanPresets ? env_.loadFanPresets() : std::vector<fancurve::FanCurveSettings>{});
    if (!savedPresets.value().empty()) currentCurve.set(savedPresets.value().front());
}

void ThermalManager::loadActiveFanCurves() {
    auto storedCurve = [this](const std::string& key) -> std::optional<fancurve::FanCurveSettings> {
        const auto data = env_.defaults.data(key);
        if (!data) return std::nullopt;
        try {
            return fancurve::FanCurveSettings::fromJson(nlohmann::json::parse(data->begin(), data->end()));
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    };
    if (auto curve = storedCurve("currentCurve")) currentCurve.set(*curve);
    if (auto curve = storedCurve("currentCurveRight")) currentCurveRight.set(*curve);

    std::set<std::string> names;
    for (const auto& preset : savedPresets.value()) names.insert(preset.name);
    if (!names.contains(currentCurve.value().name)) currentCurve.set(fancurve::FanCurveSettings::defaultBalanced());
    if (!names.contains(currentCurveRight.value().name)) currentCurveRight.set(currentCurve.value());
}

void ThermalManager::startRealMonitoring() {
    // Later changes of the sleep properties (not their current values) reconcile the runtime
    // after a short quiet period.
    auto onChange = [weak = weak()](const auto&) {
        withManager(weak, [](ThermalManager& self) { self.scheduleSleepRuntimeReconcile("sleep-setting-change"); });
    };
    auto watch = [this](auto& property, auto handler) {
        const auto token = property.subscribe(handler);
        cancellables_.push_back([&property, token] { property.unsubscribe(token); });
    };
    watch(darkKeepAliveEnabled, onChange);
    watch(darkKeepAliveMode, onChange);
    watch(displayKeepAliveEnabled, onChange);
    watch(virtualDisplayEnabled, onChange);
    watch(lockOnLidOpenEnabled, onChange);

    timer_ = std::make_unique<platform::RepeatingTimer>(
        env_.mainQueue, std::chrono::duration_cast<Duration>(kTickInterval),
        [weak = weak()] { withManager(weak, [](ThermalManager& self) { self.monitoringTick(); }); });
    timer_->start();
}

void ThermalManager::monitoringTick() {
    if (isRuntimeShuttingDown_ || sensorRefreshPending_) return;
    sensorRefreshPending_ = true;

    auto& smc = env_.smc;
    auto& detector = env_.llmDetector;
    auto& main = env_.mainQueue;
    env_.sensorQueue.async([weak = weak(), &smc, &detector, &main, scan = processScan_, state = llmState.value()] {
        smc.refreshAll();
        SensorSnapshot snapshot;
        snapshot.cpu = smc.readTemperature();
        snapshot.fan0 = smc.readFanRPM(0);
        snapshot.fan1 = smc.readFanRPM(1);
        snapshot.readings = smc.readAllTemperatures();
        snapshot.battery = batteryTemperatureOf(snapshot.readings);
        snapshot.gpu = readingOr(snapshot.readings, "TG0D", 40.0);
        snapshot.vram = readingOr(snapshot.readings, "TPVD", 40.0);
        snapshot.llmState = state;
        if (scan->llmCheckCounter < kScansSkipped) {
            ++scan->llmCheckCounter;
        } else {
            scan->cachedProcesses = detector.getProcesses();
            snapshot.llmState = shared::LLMDetector::classifyState(scan->cachedProcesses);
            scan->llmCheckCounter = 0;
        }
        for (const auto& process : scan->cachedProcesses) snapshot.pids.push_back(process.pid);
        main.async([weak, snapshot = std::move(snapshot)] {
            withManager(weak, [&](ThermalManager& self) { self.applySensorSnapshot(snapshot); });
        });
    });
}

void ThermalManager::applySensorSnapshot(const SensorSnapshot& snapshot) {
    sensorRefreshPending_ = false;
    if (isRuntimeShuttingDown_) return;

    cpuTemperature.set(snapshot.cpu);
    gpuTemperature.set(snapshot.gpu);
    vramTemperature.set(snapshot.vram);
    batteryTemperature.set(snapshot.battery);
    fan0RPM.set(snapshot.fan0);
    fan1RPM.set(snapshot.fan1);
    currentFanRPM.set(std::max(snapshot.fan0, snapshot.fan1));
    allSensors.set(snapshot.readings);

    HistoryDataPoint point;
    point.timestamp = now();
    point.cpuTemp = snapshot.cpu;
    point.batteryTemp = snapshot.battery;
    point.gpuTemp = snapshot.gpu;
    point.fan0Rpm = snapshot.fan0;
    point.fan1Rpm = snapshot.fan1;
    auto history = historyData.value();
    history.push_back(point);
    if (history.size() > kHistoryLimit)
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - kHistoryLimit));
    historyData.set(std::move(history));

    recordMacOSFanCurveSample(point);
    llmState.set(snapshot.llmState);
    reconcileSleepRuntime("monitor");
    updateDisplayedFanTarget(snapshot.cpu);

    const double t = snapshot.cpu;
    std::optional<ThrottleLevel> level;
    if (t >= kSurvivalCelsius) {
        ++highTempDuration_;
        // One alarm per incident: the count keeps rising while the heat lasts, and only the
        // tick that completes the ten seconds raises it.
        if (highTempDuration_ == kSurvivalTicks) triggerSurvivalMode(t);
        level = ThrottleLevel::level3;
    } else {
        highTempDuration_ = 0;
        if (t >= 80.0)
            level = ThrottleLevel::level2;
        else if (t >= 70.0)
            level = ThrottleLevel::level1;
        else if (t < 65.0)
            level = ThrottleLevel::normal;
        // 65 to 70 °C (or no number at all) keeps whatever level is in force.
    }
    if (level) throttle_->applyThrottle(*level, snapshot.pids);
}

void ThermalManager::triggerSurvivalMode(double temp) {
    // Says what was observed and nothing more: the throttle request that follows is all the
    // app does about it, and that is reported by the throttle itself.
    const std::string message =
        "⚠️ [SURVIVAL MODE] CRITICAL TEMPERATURE DETECTED: " + LogFormatting::decimalDescription(temp) +
        "°C sustained for 10s.";
    print(message);
    appendSurvivalLog(env_.survivalLogPath, "[" + LogFormatting::dateDescription(now()) + "] " + message + "\n");

    const std::string whole = std::isfinite(temp) && std::abs(temp) < 9.0e18 ? std::to_string(std::llround(temp)) : "?";
    const std::string language = selectedLanguage;
    const std::string body = env_.translate("survival.notification.body", language);
    sendNotification(env_.translate("survival.notification.title", language), l10n::L10n::format(body, {whole}));
}

void ThermalManager::updateDisplayedFanTarget(double temp) {
    if (fanMode != FanMode::manual) {
        targetFanPercent.set(0);
        return;
    }
    double percent = calculateInterpolatedFanPercent(temp, currentCurve);
    if (!isUnifiedFanControl) percent = std::max(percent, calculateInterpolatedFanPercent(temp, currentCurveRight));
    targetFanPercent.set(percent);
}

std::int64_t ThermalManager::readDetectedFanMaxRPM() const {
    std::int64_t maximum = 0;
    if (env_.maxFanRPM) maximum = std::max(env_.maxFanRPM(0), env_.maxFanRPM(1));
    return maximum < 1 ? kFallbackFanMaxRPM : maximum;
}

void ThermalManager::refreshMacOSFanCurveAnalysis() {
    detectedFanMaxRPM.set(readDetectedFanMaxRPM());
    enqueueFanAnalysis(std::nullopt);
}

void ThermalManager::recordMacOSFanCurveSample(const HistoryDataPoint& point) {
    // Only while the system drives the fans: that is the behaviour being recorded.
    if (fanMode != FanMode::automatic) return;
    const std::int64_t rpm = std::max(point.fan0Rpm, point.fan1Rpm);
    const auto [temperature, sensor] = macOSFanReferenceTemperature(point);
    if (rpm <= 0 || !(temperature > 0)) return;
    if (detectedFanMaxRPM < 1 || detectedFanMaxRPM == kFallbackFanMaxRPM)
        detectedFanMaxRPM.set(readDetectedFanMaxRPM());
    const std::int64_t maxRPM = detectedFanMaxRPM < 2 ? 1 : detectedFanMaxRPM.value();

    ObservedMacOSFanPoint sample;
    sample.timestamp = point.timestamp;
    sample.temperature = std::min(temperature, 100.0);
    sample.fanPercent = std::clamp(static_cast<double>(rpm) / static_cast<double>(maxRPM) * 100.0, 0.0, 100.0);
    sample.rpm = rpm;
    sample.fanMaxRPM = maxRPM;
    sample.dominantSensor = sensor;
    enqueueFanAnalysis(sample);
}

void ThermalManager::enqueueFanAnalysis(std::optional<ObservedMacOSFanPoint> sample) {
    // A sample that arrives while an analysis runs is dropped, not queued.
    if (fanAnalysisPending_) return;
    fanAnalysisPending_ = true;
    auto& log = env_.fanCurveLog;
    auto& main = env_.mainQueue;
    env_.fanAnalysisQueue.async([weak = weak(), &log, &main, sample] {
        auto points = sample ? log.appendAndLoadRecent(*sample) : log.loadRecent(kFanAnalysisHours);
        MacOSFanCurveSummary summary(points);
        main.async([weak, points = std::move(points), summary = std::move(summary)] {
            withManager(weak, [&](ThermalManager& self) {
                self.fanAnalysisPending_ = false;
                self.macOSFanCurveSamples.set(points);
                self.macOSFanCurveSummary.set(summary);
            });
        });
    });
}

}  // namespace quillmar::controlcore
