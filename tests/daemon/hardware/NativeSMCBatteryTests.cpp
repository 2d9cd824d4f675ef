/*
 * Checks the battery side of the SMC client: charging, adapter discharge, charge limit and
 * indicator light. Calls go through client() to a fake SMC whose keys can be removed, made to fail
 * or made to change what is written. Tests then compare the stored bytes, the write counts and the
 * console lines. The recurring distinction is between a key the machine lacks, which can count as
 * success with nothing to do, and a key that is there but cannot be reached, which has to be a
 * failure.
 */
#include <gtest/gtest.h>

#include "tests/daemon/hardware/NativeSMCFixture.h"

namespace quillmar::testing {
namespace {

using NativeSMCBattery = NativeSMCFixture;

TEST_F(NativeSMCBattery, ChargingRoundTripsThroughCHTEAndSkipsAnEqualValue) {
    EXPECT_TRUE(client().setChargingEnabled(false));
    // CHTE works the other way round from the argument: a first byte of 1 stops charging and 0
    // allows it.
    EXPECT_EQ(smc.bytes("CHTE"), (FakeSMC::Bytes{1, 0, 0, 0}));
    EXPECT_EQ(client().readChargingEnabled(), false);
    EXPECT_TRUE(console.contains("NativeSMC: Setting charging disabled via CHTE..."));

    EXPECT_TRUE(client().setChargingEnabled(false));
    // The count stays at 1 because the key already holds the wanted bytes, so the second request
    // succeeds without a write.
    EXPECT_EQ(smc.writes("CHTE"), 1);

    EXPECT_TRUE(client().setChargingEnabled(true));
    EXPECT_EQ(smc.bytes("CHTE"), (FakeSMC::Bytes{0, 0, 0, 0}));
    EXPECT_EQ(client().readChargingEnabled(), true);
}

TEST_F(NativeSMCBattery, LegacyChargingKeysAreUsedWithoutCHTE) {
    smc.removeKey("CHTE");
    smc.setKey("CH0B", "ui8 ", {0});
    EXPECT_TRUE(client().setChargingEnabled(false));
    // The legacy key uses 2 for charging off, not the 1 of CHTE; 0 again means on.
    EXPECT_EQ(smc.bytes("CH0B"), FakeSMC::Bytes{2});
    EXPECT_TRUE(console.contains("NativeSMC: Setting charging disabled via legacy CH0B/CH0C..."));
    EXPECT_EQ(client().readChargingEnabled(), false);

    smc.setKey("CH0C", "ui8 ", {0});
    // With both legacy keys present both have to accept the value. CH0B has already been set to 0
    // when CH0C refuses, and it stays so although the call reports failure.
    smc.failWrites("CH0C", 10);
    EXPECT_FALSE(client().setChargingEnabled(true));
    EXPECT_EQ(smc.bytes("CH0B"), FakeSMC::Bytes{0});

    smc.removeKey("CH0B");
    smc.removeKey("CH0C");
    // With no charging key at all the state is unknown, which must not be confused with disabled.
    EXPECT_EQ(client().readChargingEnabled(), std::nullopt);
}

TEST_F(NativeSMCBattery, AdapterDischargeUsesTheFirstKeyTheMachineHas) {
    EXPECT_TRUE(client().setAdapterDischargeEnabled(true));
    // The value for "on" depends on the key: 0x08 for CHIE but 0x01 for CH0J.
    EXPECT_EQ(smc.bytes("CHIE"), FakeSMC::Bytes{0x08});
    EXPECT_EQ(client().readAdapterDischargeEnabled(), true);

    smc.removeKey("CHIE");
    smc.setKey("CH0J", "ui8 ", {0});
    EXPECT_TRUE(client().setAdapterDischargeEnabled(true));
    EXPECT_EQ(smc.bytes("CH0J"), FakeSMC::Bytes{0x01});
    EXPECT_TRUE(console.contains("NativeSMC: Setting adapter discharge enabled via CH0J..."));

    smc.removeKey("CH0J");
    // Turning discharge off without a key succeeds because it cannot be on. Turning it on fails
    // because nothing could carry it out.
    EXPECT_TRUE(client().setAdapterDischargeEnabled(false));
    EXPECT_FALSE(client().setAdapterDischargeEnabled(true));
    EXPECT_TRUE(console.contains("NativeSMC: Adapter discharge key is not available"));
    // Without the key the adapter always powers the machine, so the default reads back.
    EXPECT_EQ(client().readAdapterDischargeEnabled(), false);
}

TEST_F(NativeSMCBattery, ChargeLimitIsWrittenWhereTheMachineHasOne) {
    EXPECT_TRUE(client().setBatteryChargeLimit(80));
    EXPECT_EQ(smc.bytes("BCLM"), FakeSMC::Bytes{80});
    EXPECT_TRUE(console.contains("NativeSMC: Setting Battery Charge Limit (BCLM) to 80%..."));
    // 300 is no percentage and does not fit the single byte of BCLM either.
    EXPECT_FALSE(client().setBatteryChargeLimit(300));

    smc.removeKey("BCLM");
    // A missing limit key is a success, since the limit is then kept in software through the
    // charging keys.
    EXPECT_TRUE(client().setBatteryChargeLimit(80));
    EXPECT_TRUE(
        console.contains("NativeSMC: BCLM is unavailable on this Mac; using software threshold with CHTE/CHIE."));
}

TEST_F(NativeSMCBattery, ChargeIndicatorIsVerifiedByReadback) {
    EXPECT_TRUE(client().setChargeIndicator(3));
    EXPECT_EQ(smc.bytes("ACLC"), FakeSMC::Bytes{3});
    EXPECT_TRUE(console.contains("NativeSMC: Setting charge indicator green via ACLC..."));
    EXPECT_TRUE(client().setChargeIndicator(3));
    EXPECT_EQ(smc.writes("ACLC"), 1);

    // The light settles on another colour than asked for.
    smc.onWrite("ACLC", [](FakeSMC::Bytes& value) {
        value[0] = 4;
        return true;
    });
    EXPECT_FALSE(client().setChargeIndicator(0x21));
    // Codes are printed in hexadecimal without a prefix, so 0x21 appears as 21.
    EXPECT_TRUE(console.contains("NativeSMC: Setting charge indicator code 21 via ACLC..."));
    EXPECT_TRUE(console.contains("NativeSMC: ACLC readback mismatch; expected 21, got 04"));

    smc.removeKey("ACLC");
    EXPECT_TRUE(client().setChargeIndicator(1));
}

// A key the machine lacks leaves nothing to do; a key that could not be reached is a failed
// write, whether the firmware or the kernel call refused.
TEST_F(NativeSMCBattery, WritesThatCannotReachTheSMCFail) {
    const char* const keys[] = {"BCLM", "ACLC", "CHIE"};
    // The light starts at 3 so that the request for 1 below is a real change and cannot be passed
    // over as equal.
    smc.setBytes("ACLC", {3});
    // The large count outlasts any repeated attempts within the calls below; setting it to 0 lifts
    // the failure again.
    for (const char* key : keys) smc.failReads(key, 1000);
    EXPECT_FALSE(client().setBatteryChargeLimit(80));
    EXPECT_FALSE(client().setChargeIndicator(1));
    // Compare this with a missing key, where turning discharge off succeeds: a failed read must
    // not be taken for absence.
    EXPECT_FALSE(client().setAdapterDischargeEnabled(false));
    EXPECT_FALSE(client().setAdapterDischargeEnabled(true));
    for (const char* key : keys) smc.failReads(key, 0);

    smc.setKernelFailure(platform::kIOReturnNotResponding);
    EXPECT_FALSE(client().setBatteryChargeLimit(80));
    EXPECT_FALSE(client().setChargeIndicator(1));
    EXPECT_FALSE(client().setAdapterDischargeEnabled(false));
    smc.setKernelFailure(std::nullopt);

    // The old values show that no write slipped through during either kind of failure.
    EXPECT_EQ(smc.bytes("BCLM"), FakeSMC::Bytes{100});
    EXPECT_EQ(smc.bytes("ACLC"), FakeSMC::Bytes{3});
    EXPECT_TRUE(client().setAdapterDischargeEnabled(false));  // reachable again
}

}  // namespace
}  // namespace quillmar::testing
