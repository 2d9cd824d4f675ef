// The engine and the arbitrator on the real SMC client, over an in-memory key table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/hardware/NativeSMCFixture.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/FakePolicyHardware.h"

namespace quillmar::policy {
namespace {

struct PolicyOnNativeSMC : testing::NativeSMCFixture {
    testing::RecordingPolicyEventLog events;
    platform::CapturedLog engineConsole;
    double cpuTemp = 60.0;
    bool cpuVerified = true;
    std::unique_ptr<CollisionArbitrator> arbitrator;
    std::unique_ptr<DeadManSwitch> deadManSwitch;

    // The fan ranges from the SMC client under test; everything else from the fake.
    struct Hardware final : testing::FakePolicyHardware {
        explicit Hardware(PolicyOnNativeSMC& fixture) : fixture(fixture) {
            fanControlAllowed = true;
            sleepWriteOK = true;
        }
        PolicyOnNativeSMC& fixture;

        hardware::CPUSensorSnapshot cpuSnapshot(platform::Clock::Duration at) override {
            if (!fixture.cpuVerified) return {};
            return hardware::CPUSensorSnapshot{fixture.cpuTemp, "TC0P", at, true};
        }
        platform::SMCFanRange readFanRange(int fanIndex) override { return fixture.client().readFanRange(fanIndex); }
    } hw{*this};
    std::unique_ptr<PolicyEngine> engine;

    void build() {
        arbitrator = std::make_unique<CollisionArbitrator>(
            std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, clock),
            CollisionArbitrator::Collaborators{client(), hw, events, &clock});
        deadManSwitch = std::make_unique<DeadManSwitch>(
            std::make_unique<platform::ManualQueue>(DeadManSwitch::kQueueLabel, clock), *arbitrator, events);
        engine = std::make_unique<PolicyEngine>(
            std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, clock),
            std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, clock),
            hw.collaborators(*arbitrator, *deadManSwitch, events, clock, engineConsole.log()));
    }

    // Ticks at rest, a second apart.
    void restFor(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            engine->tick();
            clock.advance(std::chrono::seconds(1));
        }
    }
    // Everything the daemon has said: events, log lines and console lines.
    std::size_t said() const {
        return events.decisions.size() + events.restores.size() + events.lines.size() + engineConsole.lines().size() +
               console.lines().size();
    }
    bool recorded(const std::string& policyId) const {
        return std::any_of(events.decisions.begin(), events.decisions.end(),
                           [&](const auto& decision) { return decision.policyId == policyId; });
    }
    std::string newestDecision() const {
        return events.decisions.empty() ? std::string() : events.decisions.back().policyId;
    }
    // Without a verified temperature, once settled, thirty more ticks say nothing and drive no
    // fan blind.
    void expectNothingMoreAtRestWithoutATemperature() {
        cpuVerified = false;
        build();
        restFor(3);
        const auto settled = said();
        restFor(30);
        EXPECT_EQ(said(), settled) << newestDecision();
        EXPECT_FALSE(recorded("interlock.IL-08"));
    }

    float targetOf(const char* key) {
        auto bytes = smc.bytes(key);
        std::uint32_t raw = 0;
        for (int i = 0; i < 4; ++i) raw |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
        return std::bit_cast<float>(raw);
    }
};

TEST_F(PolicyOnNativeSMC, CurveDrivesTheFansAndALapsedLeaseHandsThemBack) {
    build();
    engine->updateConfiguration([](auto& config) { config.fanPolicyEnabled = true; });
    engine->setLastAppHeartbeat(clock.now());
    engine->tick();
    EXPECT_EQ(smc.bytes("F0md"), testing::FakeSMC::Bytes{1});
    EXPECT_GT(targetOf("F0Tg"), 1200.0f);
    EXPECT_LE(targetOf("F0Tg"), 5779.0f);
    ASSERT_FALSE(events.decisions.empty());
    EXPECT_EQ(events.decisions.back().resultState, "success") << events.decisions.back().snapshot.dump();

    clock.advance(std::chrono::seconds(20));  // no heartbeat: the lease lapses
    engine->tick();
    EXPECT_EQ(smc.bytes("F0md"), testing::FakeSMC::Bytes{0});
    EXPECT_EQ(smc.bytes("F1md"), testing::FakeSMC::Bytes{0});
    EXPECT_TRUE(arbitrator->fansAreAutomatic());
}

// At rest, with no app and nothing asked, a machine without a single fan or temperature (no
// SMC at all, or one that counts no fans: a kernel machine with a battery only) says so once
// and then nothing more: the tick runs every second for as long as the daemon does, and each
// thing it records grows the event log's database. A machine that has fans but no verified
// temperature still drives them blind.
TEST_F(PolicyOnNativeSMC, AMachineWithoutAnSMCRecordsNothingMoreAtRest) {
    service.failingOpens = 1'000'000;
    expectNothingMoreAtRestWithoutATemperature();
}

TEST_F(PolicyOnNativeSMC, AnSMCThatCountsNoFansRecordsNothingMoreAtRest) {
    smc.setKey("FNum", "ui8 ", {0});
    expectNothingMoreAtRestWithoutATemperature();
}

TEST_F(PolicyOnNativeSMC, FansWithoutAVerifiedTemperatureAreStillDrivenBlind) {
    cpuVerified = false;
    build();
    restFor(3);
    EXPECT_TRUE(recorded("interlock.IL-08"));
}

}  // namespace
}  // namespace quillmar::policy
