// A safety request (a return to automatic control, an interlock's fans) that waits for the
// arbitrator's queue tells the hardware so, until it gets there: a fan unlock that a direct
// command left waiting on the hardware then gives way instead of holding the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "daemon/policy/CollisionArbitrator.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FixedCPUSensor.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

// Fan hardware that notes the safety requests announced to it and whether one was still
// waiting while a fan was written.
class UrgencyRecordingSMC final : public hardware::SMCControlling {
public:
    bool setFanMode(int fanIndex, bool manual) override {
        if (waiting.load() != 0) ++writesWhileWaiting;
        return fans.setFanMode(fanIndex, manual);
    }
    bool setFanRPM(int fanIndex, int rpm) override {
        if (waiting.load() != 0) ++writesWhileWaiting;
        return fans.setFanRPM(fanIndex, rpm);
    }
    bool setBatteryChargeLimit(int percent) override { return fans.setBatteryChargeLimit(percent); }
    std::optional<bool> readFanManual(int fanIndex) override { return fans.readFanManual(fanIndex); }
    std::optional<int> readFanTargetRPM(int fanIndex) override { return fans.readFanTargetRPM(fanIndex); }
    std::optional<int> readFanCount() override { return fans.readFanCount(); }
    bool setChargingEnabled(bool enabled) override { return fans.setChargingEnabled(enabled); }
    bool setAdapterDischargeEnabled(bool enabled) override { return fans.setAdapterDischargeEnabled(enabled); }
    bool setChargeIndicator(std::uint8_t code) override { return fans.setChargeIndicator(code); }
    std::optional<bool> readChargingEnabled() override { return fans.readChargingEnabled(); }
    std::optional<bool> readAdapterDischargeEnabled() override { return fans.readAdapterDischargeEnabled(); }
    platform::SMCFanRange readFanRange(int fanIndex) override { return fans.readFanRange(fanIndex); }
    void beginUrgentFanRequest() override {
        ++announced;
        waiting.fetch_add(1);
    }
    void endUrgentFanRequest() override { waiting.fetch_sub(1); }

    testing::FakeFanSMC fans;
    std::atomic<int> announced{0};
    std::atomic<int> waiting{0};
    int writesWhileWaiting = 0;
};

// A verified sensor and an event log nobody reads: the urgency of a request depends on neither.
CollisionArbitrator::Collaborators collaborators(UrgencyRecordingSMC& smc) {
    static testing::FixedCPUSensor sensor;
    static testing::RecordingPolicyEventLog events;
    return {smc, sensor, events};
}

TEST(CollisionArbitratorUrgency, SafetyRequestsAnnounceThemselvesAndNeverYieldToThemselves) {
    struct Case {
        const char* name;
        std::function<void(CollisionArbitrator&)> request;
        int announced;
    };
    const std::vector<Case> cases = {
        {"return to automatic control", [](auto& a) { a.restoreFansToAuto("test"); }, 2},
        {"an interlock's fans",
         [](auto& a) {
             a.applyFanTargets("interlock.x.fan", "t", "s", json::object(), {{0, true, 5000}});
         },
         1},
        {"a direct command handing a fan back",
         [](auto& a) {
             a.applyFanTargets("fan.direct_mode", "t", "s", json::object(), {{0, false, std::nullopt}});
         },
         1},
        {"the curve",
         [](auto& a) {
             a.applyFanTargets("fan.curve", "t", "s", json::object(), {{0, true, 3000}});
         },
         0},
        {"a direct command taking a fan",
         [](auto& a) {
             a.applyFanTargets("fan.direct_mode", "t", "s", json::object(), {{0, true, std::nullopt}});
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        UrgencyRecordingSMC smc;
        CollisionArbitrator arbitrator(std::make_unique<platform::ManualQueue>("arbitrator", clock),
                                       collaborators(smc));
        c.request(arbitrator);
        EXPECT_EQ(smc.announced.load(), c.announced);
        EXPECT_EQ(smc.waiting.load(), 0) << "every announcement ends";
        EXPECT_EQ(smc.writesWhileWaiting, 0) << "a request's own writes do not give way to it";
    }
}

TEST(CollisionArbitratorUrgency, AReturnToAutomaticIsAnnouncedWhileItWaitsForTheQueue) {
    UrgencyRecordingSMC smc;
    CollisionArbitrator arbitrator(std::make_unique<platform::SerialQueue>("arbitrator"), collaborators(smc));
    // A direct command's commit holds the queue, waiting on the hardware.
    std::promise<void> hardwareAnswers;
    std::promise<void> holding;
    arbitrator.queue().async([&] {
        holding.set_value();
        hardwareAnswers.get_future().wait();
    });
    holding.get_future().wait();

    std::thread restore([&] { EXPECT_TRUE(arbitrator.restoreFansToAuto("test")); });
    testing::eventually([&] { return smc.waiting.load() > 0; });
    EXPECT_EQ(smc.waiting.load(), 1) << "the hardware knows a safety request waits";
    hardwareAnswers.set_value();
    restore.join();
    EXPECT_EQ(smc.waiting.load(), 0);
    EXPECT_EQ(smc.fans.readFanManual(0), false);
}

}  // namespace
}  // namespace quillmar::policy
