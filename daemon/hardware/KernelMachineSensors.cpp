/*
 * Keeps one cached SMC sample and answers the temperature, fan and power queries from it, so those
 * queries never wait for the hardware. refreshAll is what fills the cache: it opens the connection
 * if there is none, reads through it under connectionLock_, then publishes the sample and its time
 * under lock_. A failed pass leaves both as they were. Battery queries take a separate path
 * through battery_, which calls readBattery and reuses the answer for batteryMaxAge.
 */
#include "daemon/hardware/KernelMachineSensors.h"

#include <algorithm>
#include <cmath>

#include "shared/Sensors/SMCSensorRefresh.h"

namespace quillmar::hardware {

KernelMachineSensors::KernelMachineSensors(platform::SMCService& smc, platform::PowerSources& power)
    : KernelMachineSensors(smc, power, Options{}) {}

// battery_ captures this and takes the clock from options_, so options_ has to be declared, and
// thus initialised, before openDelay_ and battery_.
KernelMachineSensors::KernelMachineSensors(platform::SMCService& smc, platform::PowerSources& power, Options options)
    : smc_(smc),
      power_(power),
      options_(options),
      openDelay_(options_.reopenInitialDelay),
      battery_([this] { return readBattery(); }, *options_.clock, options_.batteryMaxAge) {}

// Logs a failure only when its text differs from the last one. An empty text logs nothing but
// clears the memory, so the same failure is reported again after a good pass.
void KernelMachineSensors::note(const std::string& why) {
    {
        std::lock_guard lock(lock_);
        if (reported_ == why) return;
        reported_ = why;
    }
    if (!why.empty()) options_.console->log("KernelMachineSensors", "sensor refresh unavailable: " + why);
}

void KernelMachineSensors::refreshAll() {
    // Taken before the read, so a slow read makes the sample look older, never fresher, than it
    // is.
    const auto sampledAt = options_.clock->uptime();
    shared::SMCSensorRefresh::Outcome outcome;
    {
        std::lock_guard lock(connectionLock_);
        if (!connection_) {
            // A machine without these interfaces does not grow them between two passes: the
            // open is tried again later and later, not every second.
            if (nextOpen_ && sampledAt < *nextOpen_) return;
            auto opened = smc_.open();
            if (!opened.connection) {
                // With the default options the waits run 1, 2, 4, 8, 16, 32 and then 60 seconds,
                // since the doubled 64 is capped.
                nextOpen_ = sampledAt + openDelay_;
                openDelay_ = std::min<platform::Clock::Duration>(openDelay_ * 2, options_.reopenMaximumDelay);
                note(opened.error + "; keeping the previous readings");
                return;
            }
            connection_ = std::move(opened.connection);
            nextOpen_.reset();
            openDelay_ = options_.reopenInitialDelay;
        }
        outcome = shared::SMCSensorRefresh::read(*connection_);
    }
    if (!outcome.sample) {
        note(outcome.failure + "; keeping the previous readings");
        return;
    }
    {
        // Readers share only this lock, which is held for the swap and not during the SMC read.
        std::lock_guard lock(lock_);
        cached_ = std::move(*outcome.sample);
        sampledAt_ = sampledAt;
    }
    note({});
}

std::vector<SensorReading> KernelMachineSensors::readAllTemperatures() const {
    std::lock_guard lock(lock_);
    return cached_.readings();
}

CPUSensorSnapshot KernelMachineSensors::readCPUSensorSnapshot(platform::Clock::Duration uptime) const {
    std::lock_guard lock(lock_);
    return CPUSensorSnapshot::ofSample(cached_.readings(), sampledAt_, uptime);
}

int KernelMachineSensors::readFanRPM(int fanIndex) const {
    std::lock_guard lock(lock_);
    // Every index other than 0 answers with fan 1, and the cast drops any fraction.
    return static_cast<int>(fanIndex == 0 ? cached_.fan0RPM() : cached_.fan1RPM());
}

shared::PowerSMCInfo KernelMachineSensors::readPowerInfo() const {
    std::lock_guard lock(lock_);
    return cached_.powerInfo();
}

KernelMachineSensors::Battery KernelMachineSensors::readBattery() {
    Battery battery;
    const auto shared = power_.sharedDescriptions();
    const auto& sources = *shared;
    battery.answered = true;
    // No battery: the machine runs on its adapter, as a Mac without one reports it (full), so
    // the daemon tells a desktop from a machine whose power it cannot read.
    if (sources.empty() || !sources.front().is_object()) {
        battery.percent = 100;
        return battery;
    }
    const auto& description = sources.front();
    battery.present = description.value("Is Present", true);
    const auto current = description.find("Current Capacity");
    const auto maximum = description.find("Max Capacity");
    if (current != description.end() && current->is_number() && maximum != description.end() && maximum->is_number() &&
        maximum->get<double>() > 0) {
        // For example, 4370 of 5000 is 87.4 and gives 87; 5100 of 5000 gives 102, which is out of
        // range and leaves the percent absent while the battery still counts as present.
        const double percent = std::round(current->get<double>() / maximum->get<double>() * 100.0);
        if (percent >= 0 && percent <= 100) battery.percent = static_cast<int>(percent);
    }
    return battery;
}

std::optional<int> KernelMachineSensors::getBatteryPercentage() {
    return battery_().percent;
}

bool KernelMachineSensors::hasBattery() {
    return battery_().present;
}

std::optional<bool> KernelMachineSensors::batteryPresence() {
    const auto battery = battery_();
    if (!battery.answered) return std::nullopt;
    return battery.present;
}

}  // namespace quillmar::hardware
