#include "Quillmar/ControlCore/SMCHelper.h"

#include "shared/Sensors/SMCSensorRefresh.h"
#include "shared/Sensors/SMCToolOutput.h"
#include "shared/Sensors/SensorMap.h"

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
    auto outcome = shared::SMCSensorRefresh::run(runner_, {.smcTool = smcPath_});
    if (!outcome.sample) return;
    std::lock_guard lock(lock_);
    cached_ = std::move(*outcome.sample);
}

double SMCHelper::readTemperature() const {
    std::lock_guard lock(lock_);
    // The CPU figure is taken as printed: the plausibility bounds of the readings do not apply.
    return cached_.value("TPMP").value_or(cached_.value("TCHP").value_or(45.0));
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
