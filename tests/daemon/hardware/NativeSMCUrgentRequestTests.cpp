// A fan unlock waits on the hardware for as long as its sequence says (3 s for the thermal
// daemon to let go, then up to 300 mode writes 100 ms apart), unless a safety request is
// waiting for the fans meanwhile: then it gives up at its next wait.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/daemon/hardware/NativeSMCFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

using NativeSMCUrgentRequests = NativeSMCFixture;

TEST_F(NativeSMCUrgentRequests, AnUnlockRefusedByTheHardwareWaitsItsFullLengthWhenNothingElseWaits) {
    smc.onWrite("F0md", [](FakeSMC::Bytes& value) { return value[0] != 1; });
    EXPECT_FALSE(client().setFanMode(0, true));
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 3s), sleeps.end());
    EXPECT_EQ(smc.writes("F0md"), 1 + 300);
}

TEST_F(NativeSMCUrgentRequests, TheUnlockGivesWayWhileASafetyRequestWaits) {
    struct Case {
        const char* name;
        int refusedModeWritesBeforeTheRequest;  // -1: the request comes while the test lock settles
        const char* logged;
        std::chrono::microseconds slept;  // of the 32.9 s the whole sequence would wait
    };
    const Case cases[] = {
        {"during the wait for the thermal daemon", -1, "NativeSMC: Fan 0 unlock given up", 0s},
        {"during the mode write retries", 5, "NativeSMC: [F0md] retries given up", 3s + 4 * 100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sleeps.clear();
        smc.setBytes("F0md", {0});
        smc.setBytes("Ftst", {0});
        int refused = 0;
        bool requested = false;
        const auto request = [&] {
            if (requested) return;
            requested = true;
            client().beginUrgentFanRequest();
        };
        smc.onWrite("Ftst", [&](FakeSMC::Bytes& value) {
            if (value[0] == 1 && c.refusedModeWritesBeforeTheRequest < 0) request();
            return true;
        });
        smc.onWrite("F0md", [&](FakeSMC::Bytes& value) {
            if (value[0] != 1) return true;
            if (++refused == c.refusedModeWritesBeforeTheRequest + 1) request();
            return false;
        });

        EXPECT_FALSE(client().setFanMode(0, true));
        EXPECT_TRUE(console.contains(c.logged));
        EXPECT_EQ(totalSleep(), c.slept);
        EXPECT_LE(refused, std::max(1, c.refusedModeWritesBeforeTheRequest + 1));

        // Once the request has its turn, the next unlock runs its sequence again, and the
        // return to automatic control itself is not held back.
        client().endUrgentFanRequest();
        EXPECT_TRUE(client().setFanMode(0, false));
    }
}

TEST_F(NativeSMCUrgentRequests, OtherRetriedWritesKeepTheirWaits) {
    client().beginUrgentFanRequest();
    smc.failWrites("BCLM", 3);
    auto limit = platform::SMCVal_t::fresh("BCLM");
    ASSERT_EQ(client().read(limit), platform::kIOReturnSuccess);
    limit.bytes[0] = 80;
    EXPECT_TRUE(client().writeWithRetry(limit, 10, 50'000));
    EXPECT_EQ(smc.writes("BCLM"), 4);
    EXPECT_EQ(sleeps.size(), 3u);
    client().endUrgentFanRequest();
}

}  // namespace
}  // namespace quillmar::testing
