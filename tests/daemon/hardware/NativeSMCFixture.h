/*
 * Puts a NativeSMC on top of a fake key store, an event database in a temporary folder and
 * captured logs. The constructor seeds the keys, and the client and the database are then built on
 * first use, the client pulling in the database. Sleeps the client asks for land in one list,
 * which tests sum or search, and restore events are read back from the same database the client
 * was given.
 */
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/hardware/NativeSMC.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "tests/support/FakeSMC.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// Lays the float out least significant byte first, whatever the host's order: 5779.5f has the bits
// 0x45B49C00 and becomes 00 9C B4 45.
inline FakeSMC::Bytes floatBytes(float value) {
    const auto raw = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw >> 16),
            static_cast<std::uint8_t>(raw >> 24)};
}

// A NativeSMC on an in-memory SMC shaped like a two-fan Apple-silicon laptop, with a manual
// clock that every sleep advances, so waits and retries run at once and can be measured.
class NativeSMCFixture : public ::testing::Test {
protected:
    NativeSMCFixture() {
        smc.setKey("FNum", "ui8 ", {2});
        for (const char* fan : {"0", "1"}) {
            const std::string prefix = std::string("F") + fan;
            smc.setKey(prefix + "md", "ui8 ", {0});
            smc.setKey(prefix + "Tg", "flt ", floatBytes(0));
            smc.setKey(prefix + "Mx", "flt ", floatBytes(5779.5f), false);
        }
        smc.setKey("Ftst", "ui8 ", {0});
        smc.setKey("CHTE", "ui32", {0, 0, 0, 0});
        smc.setKey("CHIE", "ui8 ", {0});
        smc.setKey("BCLM", "ui8 ", {100});
        smc.setKey("ACLC", "ui8 ", {0});
    }

    // Built on the first call, so a test can change keys or write hooks before the client exists.
    // Later calls return the same client.
    hardware::NativeSMC& client() {
        if (!client_) {
            hardware::NativeSMC::Options options;
            options.clock = &clock;
            options.sleep = [this](std::chrono::microseconds duration) {
                sleeps.push_back(duration);
                clock.advance(duration);
            };
            options.console = &console.log();
            client_ = std::make_unique<hardware::NativeSMC>(service, eventLog(), options);
        }
        return *client_;
    }

    store::LogDatabase& eventLog() {
        if (!eventLog_) {
            eventLog_ = std::make_unique<store::LogDatabase>(folder / "events.sqlite", nullptr,
                                                             platform::SystemClock::shared(), logConsole.log());
        }
        return *eventLog_;
    }

    // The fan restore events recorded so far, oldest first.
    std::vector<nlohmann::json> restoreEvents() {
        auto& log = eventLog();
        // Events may still be queued, so they are flushed before the query; otherwise the newest
        // ones could be absent.
        EXPECT_TRUE(log.flushPendingWrites(10));
        std::vector<nlohmann::json> events;
        for (const auto& event : log.fetchEvidenceEvents(100, std::string("fan.restore_auto"))) {
            auto payload = nlohmann::json::parse(event.payload);
            payload["trigger"] = event.trigger.value_or("");
            payload["result_state"] = event.resultState;
            payload["policy_id"] = event.policyId.value_or("");
            payload["action"] = event.action.value_or("");
            payload["summary"] = event.summary;
            // The query yields the newest event first, so inserting each at the front turns the
            // list oldest first.
            events.insert(events.begin(), payload);
        }
        return events;
    }

    std::chrono::microseconds totalSleep() const {
        std::chrono::microseconds total{0};
        for (auto duration : sleeps) total += duration;
        return total;
    }

    TempDir folder;
    FakeSMC smc;
    FakeSMCService service{smc};
    platform::ManualClock clock;
    platform::CapturedLog console;
    platform::CapturedLog logConsole;
    std::vector<std::chrono::microseconds> sleeps;

private:
    // Members are destroyed in reverse order: the client goes before the database, and both before
    // the clock, logs, service and folder above. Keep these two last.
    std::unique_ptr<store::LogDatabase> eventLog_;
    std::unique_ptr<hardware::NativeSMC> client_;
};

}  // namespace quillmar::testing
