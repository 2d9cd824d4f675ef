#include "Quillmar/ControlCore/SMCHelper.h"

#include "platform/core/ToolPaths.h"
#include "shared/Sensors/SMCToolOutput.h"
#include "shared/Sensors/SensorMap.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::controlcore {

SMCHelper::SMCHelper(platform::ProcessRunner& runner, std::filesystem::path smcPath)
    : runner_(runner), smcPath_(std::move(smcPath)) {}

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

    shared::SensorSample sample(parseOutput(result.standardOutput));
    // The CPU figure is taken as printed: the plausibility bounds of the readings do not apply.
    const double cpu = sample.value("TPMP").value_or(sample.value("TCHP").value_or(45.0));

    std::lock_guard lock(lock_);
    cached_ = std::move(sample);
    cachedCPUTemp_ = cpu;
}

double SMCHelper::readTemperature() const {
    std::lock_guard lock(lock_);
    return cachedCPUTemp_;
}

std::int64_t SMCHelper::readFanRPM(int fanIndex) const {
    std::lock_guard lock(lock_);
    if (fanIndex == 0) return cached_.fan0RPM();
    if (fanIndex == 1) return cached_.fan1RPM();
    return 0;
}

std::vector<SensorReading> SMCHelper::readAllTemperatures() const {
    std::lock_guard lock(lock_);
    return cached_.readings();
}

shared::PowerSMCInfo SMCHelper::readPowerInfo() const {
    std::lock_guard lock(lock_);
    return cached_.powerInfo();
}

}  // namespace quillmar::controlcore
