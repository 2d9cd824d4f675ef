#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/Power/PowerPageModel.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "shared/DaemonLink/HardwareProfile.h"
#include "tests/Quillmar/Power/FakePowerDaemonLink.h"
#include "tests/Quillmar/Power/PowerStateReplies.h"

namespace quillmar::testing {

// A power page's models on a hand-run main queue and clock, with a Mac that has battery
// control and a daemon that answers only when the test says so.
class PowerModelFixture : public ::testing::Test {
protected:
    using json = nlohmann::json;
    using Outcome = controlcore::ConfigurationOutcome;

    static shared::HardwareProfile batteryProfile(bool batteryControl = true) {
        shared::HardwareProfile profile;
        profile.modelIdentifier = "MacBookPro18,3";
        profile.architecture = "arm64";
        profile.hasBattery = true;
        profile.supportsBatterySMCControl = batteryControl;
        return profile;
    }

    // What the daemon reports when it holds the stored defaults.
    static json daemonState() {
        return limitOnReply({.heatProtection = true, .maxBatteryTemp = 35.0, .lastApplySucceeded = true});
    }

    void SetUp() override {
        capabilities.profile.set(batteryProfile());
        capabilities.isLoaded.set(true);
    }

    void settle() { mainQueue.runUntilIdle(); }
    void advance(std::chrono::milliseconds by) { mainQueue.advance(by); }

    // Answers the oldest battery send, then the state read that follows it.
    void completeSend(Outcome outcome, const std::optional<json>& state) {
        daemon.answerSend(outcome);
        settle();
        daemon.answerStateRead(state);
        settle();
    }

    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue fetchQueue{"fetch", clock};
    platform::InMemoryDefaultsStore defaults;
    controlcore::BatteryCareState intent{defaults};
    controlcore::HardwareCapabilityStore capabilities{mainQueue, fetchQueue, [] { return std::nullopt; }};
    FakePowerDaemonLink daemon{mainQueue};
    power::PowerPageModel page{
        {.intent = intent, .capabilities = capabilities, .daemon = daemon, .mainQueue = mainQueue}};
    power::BatteryPolicyModel& battery = page.battery();
    power::SafetyDrainMonitor& drain = page.safetyDrain();
    power::PowerAlertSettingsModel& alerts = page.alerts();
};

}  // namespace quillmar::testing
