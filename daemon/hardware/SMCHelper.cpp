/*
 * Runs the `smc` and `pmset` tools and turns their output into readings for the rest of the
 * daemon. refreshAll() fills a cached sample that the temperature, fan and power readers copy
 * from, while battery level and presence are both drawn from one shared pmset report. Injected
 * test values, where set, take precedence over the cached or measured ones in the readers that
 * consult them. `lock_` guards the caches, the injected values, the overrides and the record of
 * failures; it is released before a tool runs, a line is logged or an override is called.
 */
#include "daemon/hardware/SMCHelper.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "shared/Sensors/SMCSensorRefresh.h"
#include "shared/Sensors/SensorMap.h"
#include "shared/Text/TextSearch.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::hardware {
namespace {

// The number of the first run of digits directly followed by "%" ("85%" in
// " -InternalBattery-0 (id=4653155)\t85%; charging"); absent without one or when it overflows.
std::optional<int> firstPercentFigure(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[start]))) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        // Only the character right after the whole run decides. In the example above, 0 is
        // followed by a blank and 4653155 by a bracket, so both are passed over and 85 is the
        // answer.
        if (end < text.size() && text[end] == '%') {
            int value = 0;
            const auto [ptr, error] = std::from_chars(text.data() + start, text.data() + end, value);
            if (error != std::errc() || ptr != text.data() + end) return std::nullopt;
            return value;
        }
        // Continuing after the run, not one digit further on, keeps the tail of a number from
        // being tried as a number of its own.
        start = end;
    }
    return std::nullopt;
}

bool hasPercentFigure(std::string_view text) {
    // Starts at 1 because each test looks back one character; a leading "%" has no digit before
    // it.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '%' && std::isdigit(static_cast<unsigned char>(text[i - 1]))) return true;
    }
    return false;
}

// "-g batt" shows the internal battery by name or by its charge figure.
bool reportShowsBattery(std::string_view report) {
    return shared::TextSearch::containsIgnoringCase(report, "InternalBattery") || hasPercentFigure(report);
}

// Splits at runs of blanks and tabs, so padding yields no empty fields. The results are views into
// `line` and last only as long as its text.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) result.push_back(line.substr(start, i - start));
    }
    return result;
}

}  // namespace

SMCHelper::SMCHelper(platform::ProcessRunner& runner, platform::Sysctl& sysctl)
    : SMCHelper(runner, sysctl, Options{}) {}

// batteryReport_ takes its clock and maximum age from options_, and its callback uses runner_
// through `this`. Members are initialized in the order the class declares them, so batteryReport_
// must stay declared after both.
SMCHelper::SMCHelper(platform::ProcessRunner& runner, platform::Sysctl& sysctl, Options options)
    : runner_(runner),
      sysctl_(sysctl),
      options_(std::move(options)),
      batteryReport_(
          [this] {
              return runPmset({"-g", "batt"});
          },
          *options_.clock, options_.batteryReportMaxAge) {}

const std::vector<SMCHelper::SensorMapEntry>& SMCHelper::sensorMap() {
    return shared::SensorMap::entries();
}

std::vector<std::string> SMCHelper::refreshKeys() {
    return shared::SensorMap::refreshKeys();
}

void SMCHelper::noteFailure(const std::string& topic, const std::string& why) {
    {
        std::lock_guard lock(lock_);
        auto& last = reportedFailures_[topic];
        // Only the newest reason per topic is remembered: "timed out" twice in a row prints once,
        // but "timed out", "exit status 1", "timed out" prints three lines.
        if (last == why) return;
        last = why;
    }
    options_.console->log("SMCHelper", topic + " unavailable: " + why);
}

// Forgetting the reason on success lets the same failure be printed again if it returns after a
// recovery.
void SMCHelper::clearFailure(const std::string& topic) {
    std::lock_guard lock(lock_);
    reportedFailures_.erase(topic);
}

std::string SMCHelper::describeFailure(const platform::ProcessResult& result) {
    if (!result.launched) return "could not start (" + result.launchError + ")";
    // Tested ahead of the signal, so a tool that was stopped for running over its time is reported
    // as timed out even if a signal ended it.
    if (result.timedOut) return "timed out";
    if (result.terminationSignal != 0) return "ended by signal " + std::to_string(result.terminationSignal);
    return "exit status " + std::to_string(result.exitStatus);
}

platform::ProcessResult SMCHelper::runPmset(std::vector<std::string> arguments) const {
    platform::ProcessRequest request;
    request.executable = kPmsetPath;
    request.arguments = std::move(arguments);
    request.timeout = options_.pmsetTimeout;
    request.terminationGrace = options_.terminationGrace;
    return runner_.run(request);
}

void SMCHelper::refreshAll() {
    // Taken before the tool starts, so the time the run takes counts towards the sample's age and
    // readings never seem fresher than they are.
    const auto sampledAt = options_.clock->uptime();
    auto outcome = shared::SMCSensorRefresh::run(
        runner_, {options_.tools.resolve(smcPath_), options_.smcTimeout, options_.terminationGrace});
    if (!outcome.sample) {
        noteFailure("sensor refresh", outcome.failure + "; keeping the previous readings");
        return;
    }
    {
        // The sample and its time change under one lock, so a snapshot cannot pair new readings
        // with an old time.
        std::lock_guard lock(lock_);
        cached_ = std::move(*outcome.sample);
        cachedCPUSampledAt_ = sampledAt;
    }
    clearFailure("sensor refresh");
}

std::vector<SensorReading> SMCHelper::readAllTemperatures() const {
    std::lock_guard lock(lock_);
    return testingReadings_ ? *testingReadings_ : cached_.readings();
}

CPUSensorSnapshot SMCHelper::readCPUSensorSnapshot() const {
    return readCPUSensorSnapshot(options_.clock->uptime());
}

CPUSensorSnapshot SMCHelper::readCPUSensorSnapshot(platform::Clock::Duration uptime) const {
    std::vector<SensorReading> readings;
    std::optional<platform::Clock::Duration> sampledAt;
    {
        std::lock_guard lock(lock_);
        // Readings and sample time are copied together under the lock; the snapshot is then judged
        // from the copies without holding up other callers.
        readings = testingReadings_ ? *testingReadings_ : cached_.readings();
        sampledAt = testingCPUSampledAt_ ? testingCPUSampledAt_ : cachedCPUSampledAt_;
    }
    return CPUSensorSnapshot::ofSample(readings, sampledAt, uptime);
}

int SMCHelper::readFanRPM(int fanIndex) const {
    std::lock_guard lock(lock_);
    return static_cast<int>(fanIndex == 0 ? cached_.fan0RPM() : cached_.fan1RPM());
}

shared::PowerSMCInfo SMCHelper::readPowerInfo() const {
    std::lock_guard lock(lock_);
    return cached_.powerInfo();
}

std::optional<int> SMCHelper::getBatteryPercentage() {
    {
        std::lock_guard lock(lock_);
        if (testingBatteryPercentage_) return testingBatteryPercentage_;
    }
    // One report answers both questions: is there a battery, and how full is it. A report
    // that could not be had leaves both open, so the level is unknown rather than "full".
    const auto result = batteryReport_();
    if (!result.succeeded()) {
        noteFailure("battery percentage", "pmset -g batt " + describeFailure(result));
        return std::nullopt;
    }
    if (!shared::Utf8Text::isValid(result.standardOutput)) {
        noteFailure("battery percentage", "pmset -g batt printed text that is not UTF-8");
        return std::nullopt;
    }
    // A valid report that shows no battery is an answer, not a failure, so it clears any earlier
    // complaint.
    if (!reportShowsBattery(result.standardOutput)) {
        clearFailure("battery percentage");
        return 100;
    }
    const auto percent = firstPercentFigure(result.standardOutput);
    // Reached when the battery is listed by name but no usable figure follows, or when the figure
    // overflows an int.
    if (!percent) {
        noteFailure("battery percentage", "pmset -g batt shows no charge figure");
        return std::nullopt;
    }
    clearFailure("battery percentage");
    return percent;
}

bool SMCHelper::hasBattery() {
    // Unknown counts as no battery here; callers that must tell the two apart need
    // batteryPresence().
    return batteryPresence().value_or(false);
}

std::optional<bool> SMCHelper::batteryPresence() {
    const auto result = batteryReport_();
    if (!result.succeeded() || !shared::Utf8Text::isValid(result.standardOutput)) {
        // Without an answer from pmset the model name is the best remaining clue: it can tell
        // a laptop, but not that a machine has no battery.
        if (shared::TextSearch::containsIgnoringCase(modelIdentifier(), "MacBook")) return true;
        return std::nullopt;
    }
    return reportShowsBattery(result.standardOutput);
}

// Success means that the flag reads back as requested; a clean exit from pmset is not enough. An
// installed writer replaces all of this, readback and log line included.
bool SMCHelper::setSystemSleepDisabled(bool disabled) {
    SleepWriter writer;
    {
        std::lock_guard lock(lock_);
        writer = systemSleepWriterOverride_;
    }
    // Called on a copy after the lock is released, so a writer that calls back into this object
    // does not deadlock on the non-recursive mutex.
    if (writer) return writer(disabled);

    const std::string flag = disabled ? "1" : "0";
    const auto result = runPmset({"disablesleep", flag});
    if (!result.launched) {
        options_.console->log("SMCHelper", "failed to start pmset disablesleep " + flag + ": " + result.launchError);
        return false;
    }
    std::string detail = shared::UnicodeText::trimmingWhitespaceAndNewlines(result.standardError);
    if (result.timedOut) detail = detail.empty() ? "timed out" : detail + "; timed out";
    std::string readback = "unavailable";
    bool confirmed = false;
    // The flag is read back only after a successful run; otherwise the log says "unavailable" and
    // the answer is false. The readback goes through the reader override when one is set.
    if (result.succeeded()) {
        if (const auto current = readSystemSleepDisabled()) {
            readback = *current ? "1" : "0";
            confirmed = *current == disabled;
        }
    }
    // A request for 1 that reads back 0 gives "pmset disablesleep 1 -> failed (readback=0)",
    // followed by the tool's error text in brackets if there is any.
    std::string line =
        "pmset disablesleep " + flag + " -> " + (confirmed ? "ok" : "failed") + " (readback=" + readback + ")";
    if (!detail.empty()) line += " (" + detail + ")";
    options_.console->log("SMCHelper", line);
    return confirmed;
}

std::optional<bool> SMCHelper::readSystemSleepDisabled() {
    SleepReader reader;
    {
        std::lock_guard lock(lock_);
        reader = systemSleepReaderOverride_;
    }
    if (reader) return reader();

    const auto result = runPmset({"-g"});
    if (!result.succeeded() || !shared::Utf8Text::isValid(result.standardOutput)) return std::nullopt;
    std::string_view rest = result.standardOutput;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline leaves nothing to scan, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto parts = fields(line);
        // The line must hold exactly a name and a value, such as "SleepDisabled 1", in any letter
        // case. A value other than 0 or 1 does not end the search, and running out of lines leaves
        // the state unknown.
        if (parts.size() != 2 || shared::UnicodeText::asciiLowercased(parts[0]) != "sleepdisabled") continue;
        if (parts[1] == "1") return true;
        if (parts[1] == "0") return false;
    }
    return std::nullopt;
}

std::string SMCHelper::modelIdentifier() {
    const auto raw = sysctl_.stringValue("hw.model");
    if (!raw || raw->empty()) return "unknown";
    // The text is cut at the first NUL; when there is none, find gives npos and the whole value is
    // kept.
    return shared::Utf8Text::repairing(std::string_view(*raw).substr(0, raw->find('\0')));
}

void SMCHelper::setBatteryStateForTesting(int percent, double batteryTemp) {
    std::lock_guard lock(lock_);
    testingBatteryPercentage_ = std::clamp(percent, 0, 100);
    testingReadings_ = std::vector<SensorReading>{
        {shared::Uuid::random(), "TB0T", "Battery Cell 0", "Battery", batteryTemp},
        {shared::Uuid::random(), "TB1T", "Battery Cell 1", "Battery", batteryTemp},
    };
}

void SMCHelper::setCPUSensorForTesting(double temperature, const std::string& key,
                                       platform::Clock::Duration sampledAt) {
    std::lock_guard lock(lock_);
    std::vector<SensorReading> readings = testingReadings_.value_or(std::vector<SensorReading>{});
    // Only earlier CPU entries go, so battery cells injected before this call stay in the list.
    // Because the injected list replaces the cached one whole, real readings stay hidden until the
    // reset.
    std::erase_if(readings, [](const SensorReading& reading) { return reading.category == "CPU"; });
    readings.push_back({shared::Uuid::random(), key, "CPU Test", "CPU", temperature});
    testingReadings_ = std::move(readings);
    testingCPUSampledAt_ = sampledAt;
}

// Clears the injected level, readings and sample time; the sleep writer and reader overrides stay
// in place and are removed through their own setters.
void SMCHelper::resetBatteryStateForTesting() {
    std::lock_guard lock(lock_);
    testingBatteryPercentage_.reset();
    testingReadings_.reset();
    testingCPUSampledAt_.reset();
}

void SMCHelper::setSystemSleepWriterOverride(SleepWriter writer) {
    std::lock_guard lock(lock_);
    systemSleepWriterOverride_ = std::move(writer);
}

void SMCHelper::setSystemSleepReaderOverride(SleepReader reader) {
    std::lock_guard lock(lock_);
    systemSleepReaderOverride_ = std::move(reader);
}

}  // namespace quillmar::hardware
