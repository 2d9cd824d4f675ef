#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/Sleep/SleepBatteryReader.h"
#include "Quillmar/Power/Sleep/SleepPageLink.h"
#include "Quillmar/Power/Sleep/SleepPageModel.h"
#include "platform/core/BlockingCall.h"
#include "tests/Quillmar/KeepAwake/KeepAwakeFixture.h"

namespace quillmar::testing {

// The central state object's side of the sleep page, as plain records: the intent is stored
// at once, as the manager does, and each prevent-sleep answer waits for the test.
class FakeSleepPageLink final : public power::SleepPageLink {
public:
    FakeSleepPageLink(controlcore::SleepState& sleep, const controlcore::HardwareCapabilityStore& capabilities)
        : sleep_(sleep), capabilities_(capabilities) {}

    void applySleepPreventionUserRequest(bool enabled, ApplyCompletion completion) override {
        requests.push_back(enabled);
        sleep_.userIntendedDarkKeepAliveEnabled.set(enabled);
        completions.push_back(std::move(completion));
    }
    void setVirtualClamshellUserIntent(bool enabled, const std::string& reason) override {
        const bool stored = enabled && capabilities_.profile.value().supportsClamshell;
        intents.emplace_back(enabled, reason);
        sleep_.setUserIntendedVirtualDisplayEnabled(stored);
        sleep_.virtualDisplayEnabled.set(stored);
    }
    void reconcileSleepRuntime(const std::string& reason) override {
        reconciles.push_back(reason);
        if (onReconcile) onReconcile();
    }

    // Answers the request made `index`-th, as the daemon would.
    void complete(std::size_t index, bool succeeded) {
        controlcore::SleepRuntimeApplyResult result;
        result.succeeded = succeeded;
        completions.at(index)(result);
    }

    std::vector<bool> requests;
    std::vector<ApplyCompletion> completions;
    std::vector<std::pair<bool, std::string>> intents;
    std::vector<std::string> reconciles;
    std::function<void()> onReconcile;

private:
    controlcore::SleepState& sleep_;
    const controlcore::HardwareCapabilityStore& capabilities_;
};

class FakeSleepBatteryReader final : public power::SleepBatteryReader {
public:
    controlcore::PowerSourceInfo readChargeSnapshot() override {
        platform::BlockingCall blocking{"simulator socket round trip", "battery"};
        ++reads;
        controlcore::PowerSourceInfo info;
        info.batteryPercent = percent;
        info.isCharging = charging;
        return info;
    }
    std::optional<std::int64_t> batteryLevel() override {
        platform::BlockingCall blocking{"simulator socket round trip", "battery level"};
        return percent;
    }

    std::optional<std::int64_t> percent = 80;
    bool charging = false;
    int reads = 0;
};

// The sleep page's model on the keep-awake runtime's simulations, with the manager's sleep
// settings in memory and the battery history in a temporary folder.
class SleepPageFixture : public KeepAwakeFixture {
protected:
    SleepPageFixture();

    // A portable Mac with a lid and a battery, as the daemon's profile tells it.
    void setProfile(bool supportsClamshell, bool hasBattery = true);
    // The page shown, its first battery read in.
    void showPage();
    void setBattery(std::optional<std::int64_t> percent);
    // What the page's model is made of here: the fixture's queues, states and fakes.
    power::SleepPageModel::Environment modelEnvironment();

    platform::ManualQueue readQueue{"read", clock};
    platform::ManualQueue telemetryQueue{"telemetry", clock};
    platform::ManualQueue capabilityQueue{"capabilities", clock};
    platform::InMemoryDefaultsStore sleepDefaults;
    controlcore::SleepState sleep{sleepDefaults};
    controlcore::HardwareCapabilityStore capabilities{mainQueue, capabilityQueue, [] { return std::nullopt; }};
    FakeSleepPageLink link{sleep, capabilities};
    FakeSleepBatteryReader battery;
    power::BatteryTelemetryLog telemetry;
    power::SleepPageModel model;
};

}  // namespace quillmar::testing
