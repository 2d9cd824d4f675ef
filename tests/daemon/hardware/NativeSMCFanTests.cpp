/*
 * Checks how the SMC client reads fans, takes them to manual, sets a target speed and hands them
 * back to automatic control. The steps build on each other: the spelling of the mode key is probed
 * on fan 0 and remembered, the mode is read and written through it, and a target needs the fan in
 * manual mode first. If the firmware refuses the mode write, the Ftst lock is set and later
 * released on the way back. A failed return to automatic is recorded as an event naming the stage,
 * which the parameterised tests check. Time and pauses are watched through the fixture's clock and
 * its list of sleeps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

#include "tests/daemon/hardware/NativeSMCFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

using NativeSMCFans = NativeSMCFixture;

TEST_F(NativeSMCFans, ProbesTheModeKeySpellingOnceOnFanZero) {
    for (const char* key : {"F0md", "F1md"}) smc.removeKey(key);
    smc.setKey("F0Md", "ui8 ", {0});
    smc.setKey("F1Md", "ui8 ", {1});

    // Fan 1 is asked first, yet the probe goes to fan 0: F0md is missing, F0Md is found, and fan 1
    // is then read as F1Md.
    EXPECT_EQ(client().readFanManual(1), true);
    EXPECT_EQ(client().readFanManual(1), true);
    EXPECT_EQ(client().readFanManual(0), false);
    // Three reads caused a single look at the wrong spelling, so the answer of the probe was kept.
    EXPECT_EQ(smc.infoReads("F0md"), 1);
    EXPECT_EQ(smc.infoReads("F0Md"), 2);  // the probe, then fan 0's own read
    EXPECT_EQ(client().fanModeKey(1), "F1Md");
}

TEST_F(NativeSMCFans, FailedProbeIsNotRemembered) {
    // One failed read does not say that the key is missing. Remembering such a probe would leave
    // the fans unreadable after a passing fault, so the next call probes again.
    smc.failReads("F0md", 1);
    EXPECT_EQ(client().readFanManual(0), std::nullopt);
    EXPECT_EQ(client().readFanManual(0), false);
    EXPECT_EQ(client().fanModeKey(7), "F7md");
    // SMC keys have four characters and leave one digit for the fan. Fan 7 gets a name even though
    // nothing confirms that it exists; fan 10 cannot have one.
    EXPECT_EQ(client().fanModeKey(10), std::nullopt);
}

TEST_F(NativeSMCFans, ModeByteDecodes) {
    // Automatic is 0 or 3 and manual is 1. The other bytes give no answer, so that an unfamiliar
    // mode is not mistaken for either.
    const std::pair<std::uint8_t, std::optional<bool>> cases[] = {
        {0, false}, {1, true}, {2, std::nullopt}, {3, false}, {4, std::nullopt}};
    for (const auto& [byte, expected] : cases) {
        smc.setBytes("F0md", {byte});
        EXPECT_EQ(client().readFanManual(0), expected) << int(byte);
    }
}

TEST_F(NativeSMCFans, TakesFanToManualAndShortcutsAConfirmedRequest) {
    EXPECT_TRUE(client().setFanMode(0, true));
    EXPECT_EQ(smc.bytes("F0md"), FakeSMC::Bytes{1});
    EXPECT_TRUE(console.contains("NativeSMC: Direct mode write succeeded for Fan 0"));
    EXPECT_EQ(smc.writes("F0md"), 1);

    EXPECT_TRUE(client().setFanMode(0, true));
    // The fan is already confirmed as manual, so the repeated request succeeds without another
    // write.
    EXPECT_EQ(smc.writes("F0md"), 1);
}

TEST_F(NativeSMCFans, UnlocksThroughTheFanTestLockWhenTheDirectWriteIsRefused) {
    bool testLockSet = false;
    // The test follows the lock by watching writes to Ftst; returning true lets the value be
    // stored.
    smc.onWrite("Ftst", [&](FakeSMC::Bytes& value) {
        testLockSet = value[0] == 1;
        return true;
    });
    // Manual mode is refused while the lock is not set, and other modes get through. That forces
    // the path of refused write, lock, pause and renewed write.
    smc.onWrite("F0md", [&](FakeSMC::Bytes& value) { return value[0] != 1 || testLockSet; });

    EXPECT_TRUE(client().setFanMode(0, true));
    EXPECT_TRUE(console.contains("NativeSMC: Direct write failed, trying Ftst unlock..."));
    EXPECT_TRUE(console.contains("NativeSMC: Ftst set, waiting 3s for thermalmonitord to yield..."));
    EXPECT_TRUE(console.contains("NativeSMC: Fan 0 mode set to Manual successfully"));
    // The pause is recorded by the fixture, so the test can look for it in the list. It gives the
    // system's own thermal control time to let go before the mode is written again.
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 3s), sleeps.end());

    // Giving the fan back releases the lock.
    EXPECT_TRUE(client().setFanMode(0, false));
    EXPECT_EQ(smc.bytes("F0md"), FakeSMC::Bytes{0});
    EXPECT_EQ(smc.bytes("Ftst"), FakeSMC::Bytes{0});
}

TEST_F(NativeSMCFans, ReturnToAutomaticWritesNoModeItAlreadyHasAndClearsTheTarget) {
    // The fan is automatic already, but a lock and a target speed are left over. Handing it back
    // has to clear both even though no mode write is needed.
    smc.setBytes("Ftst", {1});
    smc.setBytes("F1Tg", floatBytes(2000));
    EXPECT_TRUE(client().setFanMode(1, false));
    EXPECT_EQ(smc.writes("F1md"), 0);
    EXPECT_EQ(smc.bytes("Ftst"), FakeSMC::Bytes{0});
    EXPECT_EQ(smc.bytes("F1Tg"), floatBytes(0));

    // Now known automatic: the shortcut releases and verifies but leaves the target alone.
    smc.setBytes("Ftst", {1});
    smc.setBytes("F1Tg", floatBytes(1500));
    EXPECT_TRUE(client().setFanMode(1, false));
    EXPECT_EQ(smc.bytes("Ftst"), FakeSMC::Bytes{0});
    EXPECT_EQ(smc.bytes("F1Tg"), floatBytes(1500));
    EXPECT_TRUE(restoreEvents().empty());
}

// One way for the return to automatic to go wrong: how to bring it about and what the recorded
// event must then say.
struct RestoreFailure {
    const char* stage;
    std::function<void(FakeSMC&)> arrange;
    // When empty, the event must not contain an observed mode at all; a null or a guessed number
    // would not do.
    std::optional<int> observedMode;
};

class NativeSMCRestoreFailures : public NativeSMCFixture, public ::testing::WithParamInterface<RestoreFailure> {};

TEST_P(NativeSMCRestoreFailures, AreRecordedWithTheirStage) {
    const auto& c = GetParam();
    client().fanModeKey(0);  // a running daemon has learnt the spelling already
    // The fault is set up after the spelling is known. Otherwise the single failed read of F0md
    // would hit the probe and be recorded under another stage.
    c.arrange(smc);
    EXPECT_FALSE(client().setFanMode(0, false));
    const auto events = restoreEvents();
    // One failed call leaves one event, even where the step behind it was tried several times.
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events.front();
    EXPECT_EQ(event["policy_id"], "fan.restore_auto.detail");
    EXPECT_EQ(event["trigger"], c.stage);
    EXPECT_EQ(event["action"], "restore_auto");
    EXPECT_EQ(event["result_state"], "failed");
    EXPECT_EQ(event["summary"], "팬 자동 제어 복귀 단계가 실패했습니다.");
    const auto& snapshot = event["input_snapshot"];
    EXPECT_EQ(snapshot["fan_index"], 0);
    EXPECT_EQ(snapshot["expected_manual"], false);
    EXPECT_EQ(snapshot["stage"], c.stage);
    if (c.observedMode) {
        EXPECT_EQ(snapshot["observed_mode"], *c.observedMode);
    } else {
        EXPECT_FALSE(snapshot.contains("observed_mode"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, NativeSMCRestoreFailures,
    ::testing::Values(RestoreFailure{"unsupported_mode", [](FakeSMC& s) { s.setBytes("F0md", {2}); }, 2},
                      RestoreFailure{"read_mode", [](FakeSMC& s) { s.failReads("F0md", 1); }, std::nullopt},
                      RestoreFailure{"write_auto_mode",
                                     [](FakeSMC& s) {
                                         // The fan has to start in manual mode: if it were
                                         // automatic already, no mode would be written and this
                                         // stage would not be reached.
                                         s.setBytes("F0md", {1});
                                         s.failWrites("F0md", 10);
                                     },
                                     std::nullopt},
                      RestoreFailure{"release_fan_test_lock",
                                     [](FakeSMC& s) {
                                         s.setBytes("F0md", {1});
                                         // The lock is held and its writes are refused, while the
                                         // mode write goes through, so the failure comes at the
                                         // release.
                                         s.setBytes("Ftst", {1});
                                         s.failWrites("Ftst", 10);
                                     },
                                     std::nullopt},
                      RestoreFailure{"verify_auto_mode",
                                     [](FakeSMC& s) {
                                         s.setBytes("F0md", {1});
                                         // The firmware keeps the fan in manual mode.
                                         s.onWrite("F0md", [](FakeSMC::Bytes& value) {
                                             // The write is accepted but the value stays at 1, so
                                             // the fault shows up when the mode is read back.
                                             value[0] = 1;
                                             return true;
                                         });
                                     },
                                     std::nullopt}),
    [](const ::testing::TestParamInfo<RestoreFailure>& info) { return std::string(info.param.stage); });

TEST_F(NativeSMCFans, VerifyingAutomaticModeGivesUpAfterHalfASecond) {
    smc.setBytes("F0md", {1});
    smc.onWrite("F0md", [](FakeSMC::Bytes& value) {
        value[0] = 1;
        return true;
    });
    const auto start = clock.uptime();
    EXPECT_FALSE(client().setFanMode(0, false));
    // Verification has to keep looking for the full half second before it gives up.
    EXPECT_GE(clock.uptime() - start, 500ms);
    EXPECT_LT(clock.uptime() - start, 600ms);
    // Short steps keep the overrun small, which the upper limit of 600 ms above relies on.
    for (auto step : sleeps) EXPECT_LE(step, 20ms);
}

TEST_F(NativeSMCFans, MissingModeKeyCannotBeResolved) {
    for (const char* key : {"F0md", "F1md"}) smc.removeKey(key);
    // With neither spelling present the return fails before any mode is read, and the event names
    // that earliest stage.
    EXPECT_FALSE(client().setFanMode(0, false));
    ASSERT_EQ(restoreEvents().size(), 1u);
    EXPECT_EQ(restoreEvents().front()["trigger"], "resolve_mode_key");
    EXPECT_FALSE(client().setFanMode(0, true));
}

TEST_F(NativeSMCFans, NearlyEqualTargetWithinFiveSecondsIsNotWrittenAgain) {
    ASSERT_TRUE(client().setFanMode(0, true));
    EXPECT_TRUE(client().setFanRPM(0, 2950));
    EXPECT_EQ(smc.bytes("F0Tg"), floatBytes(2950));
    // The stored target is moved slightly, as if the firmware had adjusted it, to show that the
    // comparison allows for a small difference.
    smc.setBytes("F0Tg", floatBytes(2960));

    clock.advance(3s);
    // 3000 is asked 3 s after the write. It is 50 away from the last request and 40 from the
    // stored value, close enough to count as done.
    EXPECT_TRUE(client().setFanRPM(0, 3000));
    EXPECT_EQ(smc.writes("F0Tg"), 1);

    clock.advance(3s);
    // Now 6 s have passed since the write, so the same request is written even though the
    // difference is no larger.
    EXPECT_TRUE(client().setFanRPM(0, 3000));
    EXPECT_EQ(smc.writes("F0Tg"), 2);
    EXPECT_EQ(smc.bytes("F0Tg"), floatBytes(3000));
    EXPECT_TRUE(console.contains("NativeSMC: F0Tg dataType=flt , dataSize=4"));
}

TEST_F(NativeSMCFans, TargetAboveTheMaximumIsCapped) {
    // A request above the fan's maximum still succeeds, but 5779 is stored in place of 7000.
    EXPECT_TRUE(client().setFanRPM(1, 7000));
    EXPECT_EQ(smc.bytes("F1Tg"), floatBytes(5779));
    // The fan was taken to manual on the way.
    EXPECT_EQ(smc.bytes("F1md"), FakeSMC::Bytes{1});
}

TEST_F(NativeSMCFans, EncodesFixedPointTargetsAndRefusesWhatCannotBeHeld) {
    smc.setKey("F0Tg", "fpe2", {0, 0});
    smc.setBytes("F0md", {1});
    EXPECT_TRUE(client().setFanRPM(0, 1500));
    // fpe2 keeps two binary places, so 1500 is stored as 1500 * 4 = 6000, which is 0x1770 with the
    // high byte first.
    EXPECT_EQ(smc.bytes("F0Tg"), (FakeSMC::Bytes{0x17, 0x70}));
    EXPECT_EQ(client().readFanTargetRPM(0), 1500);

    const int written = smc.writes("F0Tg");
    EXPECT_FALSE(client().setFanRPM(0, -5));
    // A ui16 target can be read but not set, so the request fails without a write, just as the
    // negative speed does.
    smc.setKey("F0Tg", "ui16", {0, 0});
    EXPECT_FALSE(client().setFanRPM(0, 2000));
    EXPECT_EQ(smc.writes("F0Tg"), written);
}

TEST_F(NativeSMCFans, ReadsTargetsByType) {
    struct Case {
        const char* type;
        FakeSMC::Bytes bytes;
        std::optional<int> expected;
    };
    // Targets are rounded: 2950.5 becomes 2951. For fpe2, 0x5DC0 is 24000, and 24000 / 4 = 6000.
    // Negative and non-numeric floats give no target, and neither does sp78, although getValue()
    // can decode that type.
    const Case cases[] = {
        {"flt ", floatBytes(2950.5f), 2951},
        {"flt ", floatBytes(-1.0f), std::nullopt},
        {"flt ", floatBytes(std::numeric_limits<float>::quiet_NaN()), std::nullopt},
        {"fpe2", {0x5D, 0xC0}, 6000},
        {"ui16", {0x0B, 0xB8}, 3000},
        {"ui32", {0, 0, 0x0B, 0xB8}, 3000},
        {"ui8 ", {200}, 200},
        {"sp78", {0x10, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) {
        smc.setKey("F0Tg", c.type, c.bytes);
        EXPECT_EQ(client().readFanTargetRPM(0), c.expected) << c.type;
    }
    smc.removeKey("F0Tg");
    EXPECT_EQ(client().readFanTargetRPM(0), std::nullopt);
}

TEST_F(NativeSMCFans, ReadsTheSpeedRangeEndByEnd) {
    struct Case {
        const char* type;
        FakeSMC::Bytes maximum;
        std::optional<std::int64_t> expected;
    };
    // Unlike a target, a range end loses its fraction: 5779.5 becomes 5779. Infinity and values
    // too large to convert have to be caught before the conversion to an integer, which would be
    // undefined for them.
    const Case cases[] = {
        {"flt ", floatBytes(5779.5f), 5779},  // the fraction is dropped
        {"fpe2", {0x5D, 0xC0}, 6000},
        {"flt ", floatBytes(std::numeric_limits<float>::infinity()), std::nullopt},
        {"flt ", floatBytes(1e16f), std::nullopt},  // more than any speed an integer here carries
        {"flt ", {0, 0, 0, 0}, std::nullopt},       // all zero: no reading
        {"ch8*", {0x41}, std::nullopt},
    };
    // The minimum is 0x12C0 = 4800, and 4800 / 4 = 1200. It stays fixed to show that an unreadable
    // maximum does not take it down as well.
    smc.setKey("F1Mn", "fpe2", {0x12, 0xC0});
    for (const auto& c : cases) {
        smc.setKey("F1Mx", c.type, c.maximum, false);
        const auto range = client().readFanRange(1);
        EXPECT_EQ(range.minimumRPM, 1200) << c.type;
        EXPECT_EQ(range.maximumRPM, c.expected) << c.type;
    }
    smc.removeKey("F1Mn");
    smc.setKey("F1Mx", "fpe2", {0x5D, 0xC0}, false);
    EXPECT_EQ(client().readFanRange(1), (platform::SMCFanRange{std::nullopt, 6000}))
        << "a missing end is absent, the other is still read";
}

TEST_F(NativeSMCFans, ReadsTheFanCountByType) {
    // The integer types are read with the high byte first, so {0, 1} is 1 and not 256. A float is
    // refused even when it holds a whole number.
    const std::tuple<const char*, FakeSMC::Bytes, std::optional<int>> cases[] = {
        {"ui8 ", {2}, 2}, {"ui16", {0, 1}, 1}, {"ui32", {0, 0, 0, 3}, 3}, {"flt ", floatBytes(2), std::nullopt}};
    for (const auto& [type, bytes, expected] : cases) {
        smc.setKey("FNum", type, bytes);
        EXPECT_EQ(client().readFanCount(), expected) << type;
    }
    smc.removeKey("FNum");
    // A missing count is unknown, not zero, so callers can tell it from a machine that reports no
    // fans.
    EXPECT_EQ(client().readFanCount(), std::nullopt);
}

}  // namespace
}  // namespace quillmar::testing
