#include "Quillmar/ControlCore/SMCHelper.h"

#include "shared/Sensors/SensorMap.h"

namespace quillmar::controlcore {

SMCHelper::SMCHelper(platform::SMCService& service) : service_(service) {}

const std::vector<SMCHelper::SensorMapEntry>& SMCHelper::sensorMap() {
    return shared::SensorMap::entries();
}

std::vector<std::string> SMCHelper::refreshKeys() {
    return shared::SensorMap::refreshKeys();
}

void SMCHelper::refreshAll() {
    std::map<std::string, double> values;
    {
        std::lock_guard pass(passLock_);
        if (!connection_) connection_ = service_.open().connection;
        if (!connection_) return;
        platform::SMCKeyClient client(*connection_);
        const auto keys = refreshKeys();
        std::vector<platform::SMCKeyClient::KeyRead> reads;
        reads.reserve(keys.size());
        for (const auto& key : keys) {
            const auto known = keyInfo_.find(key);
            reads.push_back({key, known == keyInfo_.end() ? nullptr : &known->second});
        }
        // All keys in one batch: once their sizes and types are known, a pass over the simulator's
        // socket is one round trip, not one a key.
        const auto answers = client.readMany(reads);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto& key = keys[i];
            const auto& value = answers[i];
            // An SMC that stopped answering answers no other key either: one wait, not twenty.
            if (value.kernelResult == platform::kIOReturnNotResponding) {
                keyInfo_.clear();
                break;
            }
            if (value.ok())
                keyInfo_.insert_or_assign(key, value);
            else
                keyInfo_.erase(key);
            // Each value as the tool would print it: decoded by its type, a zero included.
            const auto number = value.number();
            if (number && shared::SensorSample::isPlausibleValue(*number)) values[key] = *number;
        }
    }
    shared::SensorSample sample(std::move(values));
    if (sample.empty()) return;
    std::lock_guard lock(lock_);
    cached_ = std::move(sample);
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
