#include <gtest/gtest.h>

#include <algorithm>

#include "tests/daemon/hardware/NativeSMCFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using hardware::SMCFirmwareReadOutcome;
using platform::SMCVal_t;

using NativeSMCCore = NativeSMCFixture;

TEST_F(NativeSMCCore, DecodesEachTypeOfTheTable) {
    struct Case {
        const char* type;
        FakeSMC::Bytes bytes;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"ui8 ", {0xC8}, 200},
        {"ui16", {0x01, 0x02}, 258},
        {"ui32", {0x00, 0x01, 0x00, 0x02}, 65538},
        {"flt ", floatBytes(31.5f), 31.5},
        {"fpe2", {0x5D, 0xC0}, 6000},
        {"fpe2", {0x17, 0x70}, 1500},
        {"sp78", {0x2D, 0x80}, 45.5},
        // Below freezing: the value is signed.
        {"sp78", {0xFB, 0x80}, -4.5},
        {"sp78", {0xFF, 0x00}, -1.0},
        {"ch8*", {0x41, 0x42}, std::nullopt},
        // All 32 bytes zero means "no reading" for a sensor.
        {"flt ", {0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        smc.setKey("TEST", c.type, c.bytes);
        EXPECT_EQ(client().getValue("TEST"), c.expected) << c.type;
    }
    EXPECT_EQ(client().getValue("NONE"), std::nullopt);
    // A fan mode byte of zero is automatic, a real value.
    smc.setKey("F0Md", "ui8 ", {0});
    EXPECT_EQ(client().getValue("F0Md"), 0);
}

TEST_F(NativeSMCCore, RawReadTakesAMissingKeyAsEmptySuccess) {
    auto value = SMCVal_t::fresh("NONE");
    EXPECT_EQ(client().read(value), platform::kIOReturnSuccess);
    EXPECT_EQ(value.dataSize, 0u);
    EXPECT_EQ(client().readFirmwareCheckedValue("NONE").kind, SMCFirmwareReadOutcome::Kind::keyNotFound);
    // A key of other than four characters never reaches the SMC.
    const int before = smc.calls();
    auto wrong = SMCVal_t::fresh("F0Tgx");
    EXPECT_NE(client().read(wrong), platform::kIOReturnSuccess);
    EXPECT_EQ(smc.calls(), before);
}

// At rest the daemon asks a machine without an SMC for its fans several times a second: that
// there is none is said once, never again for each read.
TEST_F(NativeSMCCore, ReadsOfAMachineWithoutAnSMCAddNothingToTheLog) {
    service.failingOpens = 1000;
    EXPECT_TRUE(client().hardwareAbsent());
    const auto said = console.lines().size();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(client().readFanCount(), std::nullopt);
        EXPECT_EQ(client().readFanManual(0), std::nullopt);
        clock.advance(250ms);
    }
    EXPECT_EQ(console.lines().size(), said) << console.lines().back();
}

TEST_F(NativeSMCCore, FirmwareCheckedReadReportsEachFailureWithItsLine) {
    smc.setKey("BIG!", "ui8 ", FakeSMC::Bytes(40, 1));
    smc.setKey("NULL", "ui8 ", {});
    auto outcome = client().readFirmwareCheckedValue("BIG!");
    EXPECT_EQ(outcome.kind, SMCFirmwareReadOutcome::Kind::failure);
    EXPECT_EQ(client().readFirmwareCheckedValue("NULL").kind, SMCFirmwareReadOutcome::Kind::failure);
    EXPECT_TRUE(console.contains("NativeSMC: [NULL] read key info firmware failed: 0x0"));

    smc.failReads("BCLM", 1);
    EXPECT_EQ(client().readFirmwareCheckedValue("BCLM").kind, SMCFirmwareReadOutcome::Kind::failure);
    EXPECT_TRUE(console.contains("NativeSMC: [BCLM] read key info firmware failed: 0x1"));

    smc.failReads("BCLM", 1, true);
    EXPECT_EQ(client().readFirmwareCheckedValue("BCLM").kind, SMCFirmwareReadOutcome::Kind::failure);
    // 0xE00002BC as a signed number.
    EXPECT_TRUE(console.contains("NativeSMC: [BCLM] read key info transport failed: 0x-1FFFFD44"));

    outcome = client().readFirmwareCheckedValue("BCLM");
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_EQ(outcome.value.dataType, "ui8 ");
    EXPECT_EQ(outcome.value.dataSize, 1u);
    EXPECT_EQ(outcome.value.bytes[0], 100);
}

TEST_F(NativeSMCCore, WriteThatKeepsFailingIsTriedTenTimesWithNinePauses) {
    smc.failWrites("BCLM", 100);
    auto value = SMCVal_t::fresh("BCLM");
    ASSERT_EQ(client().read(value), platform::kIOReturnSuccess);
    value.bytes[0] = 80;
    EXPECT_FALSE(client().writeWithRetry(value, 10, 50'000));
    EXPECT_EQ(smc.writes("BCLM"), 10);
    EXPECT_EQ(sleeps, std::vector<std::chrono::microseconds>(9, 50ms));
    EXPECT_TRUE(console.contains("NativeSMC: [BCLM] write failed: "));
    EXPECT_TRUE(console.contains("(0x-1FFFFD44)"));
}

TEST_F(NativeSMCCore, WriteBytesReplacesOnlyTheKeysOwnBytes) {
    EXPECT_TRUE(client().writeBytes("ACLC", {3, 9, 9}));
    EXPECT_EQ(smc.bytes("ACLC"), FakeSMC::Bytes{3});
    smc.setKey("CHTE", "ui32", {7, 7, 7, 7});
    EXPECT_TRUE(client().writeBytes("CHTE", {1, 0}));
    EXPECT_EQ(smc.bytes("CHTE"), (FakeSMC::Bytes{1, 0, 7, 7}));

    EXPECT_FALSE(client().writeBytes("CH0B", {2}));
    EXPECT_TRUE(console.contains("NativeSMC: CH0B is not available for battery control"));
    EXPECT_TRUE(client().keyBytesEqual("CHTE", {1, 0, 7}));
    EXPECT_FALSE(client().keyBytesEqual("CHTE", {1, 1}));
    EXPECT_FALSE(client().keyBytesEqual("CH0B", {0}));
}

TEST_F(NativeSMCCore, FailedOpenIsRetriedWithGrowingPauses) {
    service.failingOpens = 2;
    client();
    EXPECT_TRUE(console.contains("NativeSMC: AppleSMC service not found"));
    EXPECT_EQ(service.opens, 1);

    // Within the first pause calls fail at once without asking again.
    EXPECT_EQ(client().readFanCount(), std::nullopt);
    EXPECT_EQ(service.opens, 1);
    clock.advance(1s);
    EXPECT_EQ(client().readFanCount(), std::nullopt);
    EXPECT_EQ(service.opens, 2);
    // The second failure doubles the pause.
    clock.advance(1s);
    EXPECT_EQ(client().readFanCount(), std::nullopt);
    EXPECT_EQ(service.opens, 2);
    clock.advance(1s);
    EXPECT_EQ(client().readFanCount(), 2);
    EXPECT_EQ(service.opens, 3);
    EXPECT_TRUE(client().isConnected());
    EXPECT_TRUE(console.contains("NativeSMC: Successfully connected to AppleSMC."));
}

// A machine with no SMC says so once, however often it is tried, and counts as absent (no fans
// to hand back) until an open succeeds; a connection that fails otherwise is not absence.
TEST_F(NativeSMCCore, AMachineWithoutAnSMCIsAbsentAndSaysItOnce) {
    service.failingOpens = 5;  // the first and the four below
    EXPECT_TRUE(client().hardwareAbsent());
    for (int attempt = 0; attempt < 4; ++attempt) {
        clock.advance(60s);
        EXPECT_EQ(client().readFanCount(), std::nullopt);
        EXPECT_TRUE(client().hardwareAbsent());
    }
    const auto lines = console.lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("AppleSMC service not found") != std::string::npos; }),
              1);
    clock.advance(60s);
    EXPECT_EQ(client().readFanCount(), 2);
    EXPECT_FALSE(client().hardwareAbsent());

    service.failingOpens = 1;
    service.failure = platform::SMCService::OpenStatus::openFailed;
    hardware::NativeSMC other(service, eventLog(), {.clock = &clock, .sleep = {}, .console = &console.log()});
    EXPECT_FALSE(other.isConnected());
    EXPECT_FALSE(other.hardwareAbsent());
}

TEST_F(NativeSMCCore, SMCErrorTextNamesKeyOperationAndResult) {
    EXPECT_EQ(hardware::NativeSMC::smcError("read", "F0Tg", platform::kIOReturnNotPermitted),
              "[F0Tg] read failed: " + platform::machErrorString(platform::kIOReturnNotPermitted) + " (0x-1FFFFD1E)");
}

}  // namespace
}  // namespace quillmar::testing
