#include "Quillmar/ControlCore/SMCHelper.h"

#include <cmath>

#include "platform/core/ToolPaths.h"
#include "shared/Sensors/SMCToolOutput.h"
#include "shared/Sensors/SensorMap.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::controlcore {
namespace {

std::int64_t rpmFrom(const std::map<std::string, double>& values, const std::string& key) {
    auto found = values.find(key);
    return found == values.end() ? 0 : static_cast<std::int64_t>(std::trunc(found->second));
}

std::optional<double> valueOf(const std::map<std::string, double>& values, const std::string& key) {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

}  // namespace

SMCHelper::SMCHelper(platform::ProcessRunner& runner, std::filesystem::path smcPath)
    : runner_(runner), smcPath_(std::move(smcPath)) {}

SMCHelper& SMCHelper::shared() {
    static platform::SystemProcessRunner runner;
    static SMCHelper helper(runner, platform::ToolPaths::fromEnvironment().resolve("/usr/local/quillmar/smc"));
    return helper;
}

const std::vector<SMCHelper::SensorMapEntry>& SMCHelper::sensorMap() {
    return shared::SensorMap::entries();
}

std::vector<std::string> SMCHelper::refreshKeys() {
    return shared::SensorMap::refreshKeys();
}

std::map<std::string, double> SMCHelper::parseOutput(std::string_view output) {
    return shared::SMCToolOutput::parse(output);
}

void SMCHelper::refreshAll() {
    // One shell runs the tool for every key. The tool path and the keys are passed as
    // arguments, never spliced into the script, so a path with blanks or quotes stays a path.
    platform::ProcessRequest request;
    request.executable = "/bin/bash";
    request.arguments = shared::SMCToolOutput::shellArguments(smcPath_.string(), refreshKeys());
    const auto result = runner_.run(request);
    if (!result.launched || result.timedOut) return;
    if (!shared::Utf8Text::isValid(result.standardOutput)) return;

    auto values = parseOutput(result.standardOutput);
    std::vector<SensorReading> readings;
    for (const auto& entry : sensorMap()) {
        auto value = valueOf(values, entry.key);
        if (value && *value > 0 && *value < 150)
            readings.push_back({shared::Uuid::random(), entry.key, entry.label, entry.category, *value});
    }
    const double cpu = valueOf(values, "TPMP").value_or(valueOf(values, "TCHP").value_or(45.0));
    const std::int64_t fan0 = rpmFrom(values, "F0Ac");
    const std::int64_t fan1 = rpmFrom(values, "F1Ac");

    std::lock_guard lock(lock_);
    cachedValues_ = std::move(values);
    cachedFan0_ = fan0;
    cachedFan1_ = fan1;
    cachedReadings_ = std::move(readings);
    cachedCPUTemp_ = cpu;
}

double SMCHelper::readTemperature() const {
    std::lock_guard lock(lock_);
    return cachedCPUTemp_;
}

std::int64_t SMCHelper::readFanRPM(int fanIndex) const {
    std::lock_guard lock(lock_);
    if (fanIndex == 0) return cachedFan0_;
    if (fanIndex == 1) return cachedFan1_;
    return 0;
}

std::vector<SensorReading> SMCHelper::readAllTemperatures() const {
    std::lock_guard lock(lock_);
    return cachedReadings_;
}

PowerSMCInfo SMCHelper::readPowerInfo() const {
    std::lock_guard lock(lock_);
    return {valueOf(cachedValues_, "PSTR"), valueOf(cachedValues_, "PCPC"), valueOf(cachedValues_, "ACID")};
}

}  // namespace quillmar::controlcore
