#include "tests/Quillmar/Power/Sleep/SleepPageFixture.h"

namespace quillmar::testing {

// Members are built in the order the class declares them, whatever this list says, so what
// modelEnvironment() hands over belongs before model there.
SleepPageFixture::SleepPageFixture()
    : telemetry({.logURL = dir / "Quillmar" / "battery-telemetry.jsonl",
                 .onlyPowerStudyLogURL = dir / "Quillmar" / "only-power-cycle-study" / "samples.jsonl"},
                clock, telemetryQueue),
      model(modelEnvironment()) {
    queues.push_back(&readQueue);
    queues.push_back(&telemetryQueue);
    queues.push_back(&capabilityQueue);
    setProfile(true);
}

power::SleepPageModel::Environment SleepPageFixture::modelEnvironment() {
    return {.mainQueue = mainQueue,
            .readQueue = readQueue,
            .sleep = sleep,
            .capabilities = capabilities,
            .manager = link,
            .keepAwake = keepAwake,
            .virtualDisplays = virtualDisplays,
            .battery = battery,
            .telemetry = telemetry};
}

// The profile is set before isLoaded, so whoever reacts to the loaded flag already finds the new
// profile.
void SleepPageFixture::setProfile(bool supportsClamshell, bool hasBattery) {
    auto profile = shared::HardwareProfile::placeholder();
    profile.modelIdentifier = "Mac15,6";
    profile.hasBattery = hasBattery;
    profile.supportsClamshell = supportsClamshell;
    capabilities.profile.set(profile);
    capabilities.isLoaded.set(true);
}

void SleepPageFixture::showPage() {
    model.pageShown();
    settle();
}

void SleepPageFixture::setBattery(std::optional<std::int64_t> percent) {
    // Set before the refresh, so that the refresh can pick it up.
    battery.percent = percent;
    model.refreshBatteryTelemetry(false);
    settle();
}

}  // namespace quillmar::testing
