#include <gtest/gtest.h>

#include "platform/simlink/HwsimSMCService.h"
#include "platform/smc/SMCKeyClient.h"
#include "platform/smc/SMCValueCodec.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::platform {
namespace {

using testing::HwsimTestServer;

HwsimSMCService serviceFor(const std::filesystem::path& socket, const Clock* clock = &SystemClock::shared()) {
    HwsimSMCService::Options options;
    options.socket = socket;
    options.clock = clock;
    options.callTimeout = std::chrono::seconds(10);  // generous: sanitizer builds on a busy machine are slow
    return HwsimSMCService(options);
}

// The calls a client of the user client makes: key information (9), then bytes (5), or a
// write (6) with the size and type from the information.
struct RawKey {
    IOReturn infoResult;
    SMCKeyData_t info;
    IOReturn readResult;
    SMCKeyData_t read;
};

RawKey rawRead(SMCConnection& connection, const std::string& key) {
    RawKey raw{};
    SMCKeyData_t input;
    input.key = *fourCharCode(key);
    input.data8 = kSMCCommandReadKeyInfo;
    raw.infoResult = connection.callStructMethod(kSMCUserClientSelector, input, raw.info);
    input.keyInfo.dataSize = raw.info.keyInfo.dataSize;
    input.data8 = kSMCCommandReadBytes;
    raw.readResult = connection.callStructMethod(kSMCUserClientSelector, input, raw.read);
    return raw;
}

std::uint8_t rawWrite(SMCConnection& connection, const std::string& key, const std::vector<std::uint8_t>& bytes) {
    RawKey info = rawRead(connection, key);
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = *fourCharCode(key);
    input.data8 = kSMCCommandWriteBytes;
    input.keyInfo.dataSize = info.info.keyInfo.dataSize;
    input.keyInfo.dataType = info.info.keyInfo.dataType;
    std::copy(bytes.begin(), bytes.end(), input.bytes.begin());
    EXPECT_EQ(connection.callStructMethod(kSMCUserClientSelector, input, output), kIOReturnSuccess);
    return output.result;
}

TEST(HwsimSMCTransport, EveryKeyTypeRoundTripsThroughTheRecord) {
    struct Case {
        SMCKeyStyle style;
        const char* key;
        const char* type;
        std::vector<std::uint8_t> written;  // empty: a read-only key, compared with `expected`
        std::optional<double> expected;
    };
    const Case cases[] = {
        {SMCKeyStyle::modern, "FNum", "ui8 ", {}, 2},
        {SMCKeyStyle::modern, "BCLM", "ui8 ", {80}, 80},
        {SMCKeyStyle::modern, "ACLC", "ui8 ", {3}, 3},
        {SMCKeyStyle::modern, "CHIE", "ui8 ", {0x08}, 8},
        {SMCKeyStyle::modern, "F1md", "ui8 ", {1}, 1},
        {SMCKeyStyle::modern, "Ftst", "ui8 ", {1}, 1},
        {SMCKeyStyle::modern, "B0CT", "ui16", {}, 123},
        {SMCKeyStyle::modern, "CHTE", "ui32", {1, 0, 0, 0}, 0x01000000},
        {SMCKeyStyle::modern, "F0Tg", "flt ", {0x00, 0x80, 0x3B, 0x45}, 3000},
        {SMCKeyStyle::modern, "F0Mx", "flt ", {}, 5779.5},
        {SMCKeyStyle::legacy, "F0Tg", "fpe2", {0x17, 0x70}, 1500},
        {SMCKeyStyle::legacy, "F1Mn", "fpe2", {}, 1200},
        {SMCKeyStyle::legacy, "F0Md", "ui8 ", {1}, 1},
        {SMCKeyStyle::legacy, "FS! ", "ui16", {}, 1},  // fan 0 is manual by now
        {SMCKeyStyle::legacy, "CH0B", "ui8 ", {0x02}, 2},
        {SMCKeyStyle::legacy, "CH0I", "ui8 ", {0x01}, 1},
    };
    for (auto style : {SMCKeyStyle::modern, SMCKeyStyle::legacy}) {
        MachineProfile profile = MachineProfile::laptop();
        profile.keyStyle = style;
        HwsimTestServer server(profile);
        auto opened = serviceFor(server.socket()).open();
        ASSERT_EQ(opened.status, SMCService::OpenStatus::opened) << opened.error;
        auto& connection = *opened.connection;
        for (const auto& c : cases) {
            if (c.style != style) continue;
            SCOPED_TRACE(c.key);
            if (!c.written.empty()) {
                // Writing the fan target first needs manual mode, as on the hardware.
                if (std::string(c.key).ends_with("Tg")) {
                    ASSERT_EQ(rawWrite(connection, style == SMCKeyStyle::modern ? "F0md" : "F0Md", {1}), 0);
                }
                EXPECT_EQ(rawWrite(connection, c.key, c.written), kSMCResultSuccess);
            }
            RawKey raw = rawRead(connection, c.key);
            ASSERT_EQ(raw.infoResult, kIOReturnSuccess);
            ASSERT_EQ(raw.readResult, kIOReturnSuccess);
            EXPECT_EQ(raw.info.result, kSMCResultSuccess);
            EXPECT_EQ(fourCharString(raw.info.keyInfo.dataType), c.type);
            EXPECT_EQ(raw.info.keyInfo.dataSize, SMCValueCodec::sizeOf(c.type));
            EXPECT_EQ(raw.read.result, kSMCResultSuccess);
            EXPECT_EQ(SMCValueCodec::decode(c.type, raw.read.bytes.data(), raw.info.keyInfo.dataSize), c.expected);
            for (std::size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(raw.read.bytes[i], c.written[i]) << i;
        }
        // Sensors: "flt " on the current firmware, "sp78" (1/256 °C steps) on the older one.
        RawKey sensor = rawRead(connection, "TPMP");
        ASSERT_EQ(sensor.readResult, kIOReturnSuccess);
        ASSERT_EQ(sensor.read.result, kSMCResultSuccess);
        const double truth = server.withMachine([](SimulatedMachine& m) { return m.thermal().temperature("TPMP"); });
        const std::string type = fourCharString(sensor.info.keyInfo.dataType);
        EXPECT_EQ(type, style == SMCKeyStyle::modern ? "flt " : "sp78");
        auto decoded = SMCValueCodec::decode(type, sensor.read.bytes.data(), sensor.info.keyInfo.dataSize);
        ASSERT_TRUE(decoded);
        EXPECT_NEAR(*decoded, truth, 1.0 / 256);
    }
}

TEST(HwsimSMCTransport, UnknownKeyAnswersKeyNotFound) {
    HwsimTestServer server;
    auto opened = serviceFor(server.socket()).open();
    ASSERT_TRUE(opened.connection);
    RawKey raw = rawRead(*opened.connection, "XY9Z");
    EXPECT_EQ(raw.infoResult, kIOReturnSuccess);
    EXPECT_EQ(raw.info.result, kSMCResultKeyNotFound);
    EXPECT_EQ(raw.info.keyInfo.dataSize, 0u);
    EXPECT_EQ(raw.read.result, kSMCResultKeyNotFound);
    EXPECT_EQ(rawWrite(*opened.connection, "XY9Z", {1}), kSMCResultKeyNotFound);
}

TEST(HwsimSMCTransport, OpenFailsLikeAMachineWithoutAnSMC) {
    testing::TempDir folder;
    auto opened = serviceFor(folder.path() / "nobody.sock").open();
    EXPECT_EQ(opened.status, SMCService::OpenStatus::serviceNotFound);
    EXPECT_FALSE(opened.connection);
    EXPECT_FALSE(opened.error.empty());
}

TEST(HwsimSMCTransport, StoppedSimulatorGivesErrorsThenIsPickedUpAgain) {
    HwsimTestServer server;
    ManualClock clock;
    auto opened = serviceFor(server.socket(), &clock).open();
    ASSERT_TRUE(opened.connection);
    SMCKeyClient smc(*opened.connection);
    ASSERT_TRUE(smc.read("TPMP").ok());

    server.stop();
    EXPECT_EQ(smc.read("TPMP").kernelResult, kIOReturnNotResponding);
    EXPECT_EQ(smc.read("TPMP").kernelResult, kIOReturnNotResponding);

    server.start();
    EXPECT_EQ(smc.read("TPMP").kernelResult, kIOReturnNotResponding) << "no new attempt within the interval";
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(smc.read("TPMP").ok());
}

}  // namespace
}  // namespace quillmar::platform
