#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/simlink/HwsimSMCService.h"
#include "platform/smc/SMCKeyClient.h"
#include "platform/smc/SMCValueCodec.h"
#include "tests/platform/hwsim/HwsimTestServer.h"
#include "tests/support/FakeSMC.h"

namespace quillmar::platform {
namespace {

using testing::HwsimTestServer;

// The clock travels as a pointer, so a caller that passes its own must keep it alive while the
// connection may consult it.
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
    // The IOReturn says whether the call was carried out; what the SMC made of the key is in the
    // result byte of the record beside it. An unknown key gives kIOReturnSuccess here and
    // kSMCResultKeyNotFound in info.result.
    IOReturn infoResult;
    SMCKeyData_t info;
    IOReturn readResult;
    SMCKeyData_t read;
};

// Makes both calls whatever the first one answers, so a test can examine the byte read of a key
// whose information was refused. One input record serves both calls: the key stays, while the
// command and size are replaced.
RawKey rawRead(SMCConnection& connection, const std::string& key) {
    RawKey raw{};
    SMCKeyData_t input;
    // The result is dereferenced unchecked, so the key must be one fourCharCode can encode;
    // callers here pass four-character literals, trailing space included, as in "FS! ".
    input.key = *fourCharCode(key);
    input.data8 = kSMCCommandReadKeyInfo;
    raw.infoResult = connection.callStructMethod(kSMCUserClientSelector, input, raw.info);
    input.keyInfo.dataSize = raw.info.keyInfo.dataSize;
    input.data8 = kSMCCommandReadBytes;
    raw.readResult = connection.callStructMethod(kSMCUserClientSelector, input, raw.read);
    return raw;
}

// Returns the firmware's result byte and checks the IOReturn itself, so callers compare against
// kSMCResult values. The size sent is the one the key reports, not bytes.size(): for an unknown
// key it is 0, whatever bytes were passed.
std::uint8_t rawWrite(SMCConnection& connection, const std::string& key, const std::vector<std::uint8_t>& bytes) {
    RawKey info = rawRead(connection, key);
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.key = *fourCharCode(key);
    input.data8 = kSMCCommandWriteBytes;
    input.keyInfo.dataSize = info.info.keyInfo.dataSize;
    input.keyInfo.dataType = info.info.keyInfo.dataType;
    // The copy does no bounds check, so bytes must fit in the record's fixed array.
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
        // Optional so it compares directly with what decode returns: an empty result then fails
        // the comparison.
        std::optional<double> expected;
    };
    // Byte order depends on the type. The "flt " bytes 00 80 3B 45 are little-endian, 0x453B8000,
    // which is 3000. Integers are big-endian, so 1, 0, 0, 0 reads as 0x01000000. "fpe2" is
    // big-endian with two fraction bits: 0x1770 is 6000, and 6000 / 4 is 1500. Rows of one style
    // share a machine, so a write stays visible to later rows and their order matters.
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
    // Each style gets a fresh server, so nothing written in the modern pass reaches the legacy
    // one.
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
                    // The mode key differs in case between the styles. Fan 0 is fixed because both
                    // target rows are F0Tg; a row for another fan would need that fan's mode key
                    // here.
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
            // The decoded value shows the bytes mean the right number; this shows they came back
            // unaltered. For read-only rows the loop does not run.
            for (std::size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(raw.read.bytes[i], c.written[i]) << i;
        }
        // Sensors: "flt " on the current firmware, "sp78" (1/256 °C steps) on the older one.
        RawKey sensor = rawRead(connection, "TPMP");
        ASSERT_EQ(sensor.readResult, kIOReturnSuccess);
        ASSERT_EQ(sensor.read.result, kSMCResultSuccess);
        // Taken from the machine after the key was read, so the comparison relies on the
        // temperature holding within the tolerance between the two.
        const double truth = server.withMachine([](SimulatedMachine& m) { return m.thermal().temperature("TPMP"); });
        const std::string type = fourCharString(sensor.info.keyInfo.dataType);
        EXPECT_EQ(type, style == SMCKeyStyle::modern ? "flt " : "sp78");
        auto decoded = SMCValueCodec::decode(type, sensor.read.bytes.data(), sensor.info.keyInfo.dataSize);
        ASSERT_TRUE(decoded);
        // One sp78 step is the allowance, enough whether the encoder rounds or truncates. For
        // example 45.3 × 256 is 11596.8; cut to 11596 it decodes to 45.296875, about 0.0031 off,
        // under the 0.0039 allowed.
        EXPECT_NEAR(*decoded, truth, 1.0 / 256);
    }
}

// A missing key is an answer from the firmware, not a failed call: the information call succeeds
// with size 0, and information, bytes and write each carry the not-found result byte.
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
    // Nothing listens at this path in a fresh folder. The failure has to arrive through status, a
    // null connection and a message.
    auto opened = serviceFor(folder.path() / "nobody.sock").open();
    EXPECT_EQ(opened.status, SMCService::OpenStatus::serviceNotFound);
    EXPECT_FALSE(opened.connection);
    EXPECT_FALSE(opened.error.empty());
}

// A key client over a connection to a simulator the test stops and starts, on a clock it moves.
class HwsimSMCSession : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests may use smc
    // unchecked. The client is built here and not as a plain member because it needs a connection
    // that is known to exist.
    void SetUp() override {
        ASSERT_TRUE(opened.connection);
        smc.emplace(*opened.connection);
    }

    // Declaration order matters: the server and clock must exist before opened is initialised from
    // them, and destruction runs in reverse, so the client goes before its connection and the
    // connection before the clock and server.
    HwsimTestServer server;
    ManualClock clock;
    // The service is a temporary that is gone after this line; the connection has to work without
    // it.
    SMCService::OpenResult opened = serviceFor(server.socket(), &clock).open();
    std::optional<SMCKeyClient> smc;
};

// The test never reopens anything: the same client and connection must recover. Time moves only
// through clock, so the read straight after the restart falls inside the retry interval and still
// fails, while one second later a new attempt is due.
TEST_F(HwsimSMCSession, StoppedSimulatorGivesErrorsThenIsPickedUpAgain) {
    ASSERT_TRUE(smc->read("TPMP").ok());

    server.stop();
    EXPECT_EQ(smc->read("TPMP").kernelResult, kIOReturnNotResponding);
    EXPECT_EQ(smc->read("TPMP").kernelResult, kIOReturnNotResponding);

    server.start();
    EXPECT_EQ(smc->read("TPMP").kernelResult, kIOReturnNotResponding) << "no new attempt within the interval";
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(smc->read("TPMP").ok());
}

// Compares field by field so a failure names the field that differs. A field added to Value needs
// a line here, or the batch tests will not notice it differing.
void expectSameValue(const SMCKeyClient::Value& got, const SMCKeyClient::Value& expected) {
    EXPECT_EQ(got.kernelResult, expected.kernelResult);
    EXPECT_EQ(got.firmwareResult, expected.firmwareResult);
    EXPECT_EQ(got.failedStep, expected.failedStep);
    EXPECT_EQ(got.dataSize, expected.dataSize);
    EXPECT_EQ(got.dataType, expected.dataType);
    EXPECT_EQ(got.bytes, expected.bytes);
}

// The keys read together answer as each read alone does, whatever fails among them; for every
// arrangement, one SMC is read key by key and a twin of it in one go.
TEST(SMCKeyClientBatch, EachKeyAnswersAsItsOwnReadWould) {
    using testing::FakeSMC;
    struct Case {
        const char* name;
        // Applied to both twins after their first setup, so they stay equal to each other.
        std::function<void(FakeSMC&)> arrange;
    };
    const Case cases[] = {
        {"all answer", [](FakeSMC&) {}},
        {"a key missing mid-batch", [](FakeSMC& smc) { smc.removeKey("BBBB"); }},
        {"a firmware error mid-batch", [](FakeSMC& smc) { smc.failReads("BBBB", 1); }},
        {"a kernel error mid-batch", [](FakeSMC& smc) { smc.failReads("CCCC", 1, true); }},
        {"a key of another size now",
         [](FakeSMC& smc) {
             // DDDD was one byte of "ui8 ". With sizes known, both ways of reading go in with that
             // outdated information, and the test asks that they agree, without fixing what the
             // answer is.
             smc.setKey("DDDD", "ui16", {4, 5});
         }},
    };
    // TOOLONG is not a four-character key. It sits between good ones, so its failure must keep its
    // own place in the answers without shifting or stopping the rest.
    const std::vector<std::string> names = {"AAAA", "BBBB", "TOOLONG", "CCCC", "DDDD", "EEEE"};
    for (const auto& c : cases) {
        for (const bool known : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (known ? ", sizes known" : ", sizes asked"));
            // Two SMCs instead of one read twice, so the calls of one way of reading cannot affect
            // what the other sees.
            FakeSMC alone;
            FakeSMC together;
            for (FakeSMC* smc : {&alone, &together}) {
                smc->setKey("AAAA", "ui8 ", {7});
                smc->setKey("BBBB", "ui16", {1, 2});
                smc->setKey("CCCC", "flt ", {0, 0, 0x80, 0x3F});
                smc->setKey("DDDD", "ui8 ", {4});
                smc->setKey("EEEE", "ui8 ", {0});
            }
            testing::FakeSMCService aloneService(alone);
            testing::FakeSMCService togetherService(together);
            auto aloneConnection = aloneService.open().connection;
            auto togetherConnection = togetherService.open().connection;
            SMCKeyClient aloneClient(*aloneConnection);
            SMCKeyClient togetherClient(*togetherConnection);
            // The sizes and types an earlier read gave, before the arrangement changed anything.
            std::vector<SMCKeyClient::Value> infos;
            for (const auto& name : names) infos.push_back(aloneClient.read(name));
            // Must follow the reads above: an arranged failure would otherwise strike those, and
            // the key would go into the second pass without its information.
            c.arrange(alone);
            c.arrange(together);

            // Each entry may point into infos, which therefore must not grow or go away until the
            // reads are done.
            std::vector<SMCKeyClient::KeyRead> reads;
            for (std::size_t i = 0; i < names.size(); ++i)
                reads.push_back({names[i], known && infos[i].ok() ? &infos[i] : nullptr});
            const auto answers = togetherClient.readMany(reads);
            // Fatal, because the loop below indexes answers by the position in names.
            ASSERT_EQ(answers.size(), names.size());
            for (std::size_t i = 0; i < names.size(); ++i) {
                SCOPED_TRACE(names[i]);
                // The single read takes the same route as its batch entry: bytes alone where
                // information was supplied, information and then bytes where it was not.
                expectSameValue(answers[i], reads[i].info ? aloneClient.readBytes(names[i], *reads[i].info)
                                                          : aloneClient.read(names[i]));
            }
        }
    }
}

// An SMC that falls silent ends the reads at the first call left unanswered: the keys read
// before it keep their answers, and no call is made after it.
TEST(SMCKeyClientBatch, SilenceEndsTheReadsAtTheFirstUnansweredCall) {
    struct Case {
        const char* name;
        int answers;             // calls answered before the silence
        std::size_t readBefore;  // keys read in full before it
        int calls;               // calls made in all
    };
    // AAAA and CCCC have their sizes known: two information calls (BBBB, DDDD), then four byte reads.
    const Case cases[] = {
        {"silent at once", 0, 0, 1},
        {"silent at the second key's information", 1, 0, 2},
        {"silent at the second key's bytes", 3, 1, 4},
        {"silent at the last key's bytes", 5, 3, 6},
        {"all answer", 6, 4, 6},
    };
    // For example, with 3 answers the information for BBBB and DDDD and the bytes of AAAA arrive,
    // and the fourth call, for the bytes of BBBB, stays unanswered: one key read, four calls made.
    // The count is answers + 1 until all six are answered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeSMC smc;
        for (const char* name : {"AAAA", "BBBB", "CCCC", "DDDD"}) smc.setKey(name, "ui8 ", {9});
        testing::FakeSMCService service(smc);
        auto connection = service.open().connection;
        SMCKeyClient client(*connection);
        // Serves CCCC as well, since both keys are set up with the same type and size.
        const auto info = client.read("AAAA");
        // Taken after the information read, so its calls stay out of the count.
        const int before = smc.calls();
        smc.fallSilentAfter(c.answers);
        const std::vector<SMCKeyClient::KeyRead> reads = {{"AAAA", &info}, {"BBBB"}, {"CCCC", &info}, {"DDDD"}};
        const auto answers = client.readMany(reads);
        EXPECT_EQ(smc.calls() - before, c.calls);
        for (std::size_t i = 0; i < reads.size(); ++i) {
            SCOPED_TRACE(i);
            if (i < c.readBefore) {
                EXPECT_EQ(answers[i].number(), 9);
            } else {
                EXPECT_FALSE(answers[i].ok());
                // This holds for keys that were never asked for too: when the SMC is silent at
                // once, a single call is made and all four answers say not responding.
                EXPECT_EQ(answers[i].kernelResult, kIOReturnNotResponding);
            }
        }
    }
}

// Over the simulator's socket, keys read together read what each read alone reads.
TEST(HwsimSMCTransport, KeysReadTogetherReadWhatEachReadAloneReads) {
    HwsimTestServer server;
    auto opened = serviceFor(server.socket()).open();
    ASSERT_TRUE(opened.connection);
    SMCKeyClient smc(*opened.connection);
    const std::vector<std::string> names = {"TPMP", "TB0T", "XY9Z", "F0Ac", "F1Ac", "FNum", "PSTR", "F0Mx", "BCLM"};
    std::vector<SMCKeyClient::KeyRead> reads;
    for (const auto& name : names) reads.push_back({name});
    const auto asked = smc.readMany(reads);  // sizes and types asked in the same go
    // These pointers refer to asked, which has to outlive the second batch. XY9Z has no usable
    // information and is asked for again.
    for (std::size_t i = 0; i < names.size(); ++i) reads[i].info = asked[i].ok() ? &asked[i] : nullptr;
    const auto known = smc.readMany(reads);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // A third reading of the same key, expected to match byte for byte, so the simulated
        // values have to stay still across the passes.
        const auto alone = smc.read(names[i]);
        expectSameValue(asked[i], alone);
        expectSameValue(known[i], alone);
    }
    // Matching failures would also satisfy the comparisons above, so one good key and the unknown
    // one are pinned by their positions in names.
    EXPECT_TRUE(asked[0].ok());
    EXPECT_TRUE(asked[2].keyNotFound());
}

// A simulator that stops mid-session costs the reads one failure, and is picked up again.
TEST_F(HwsimSMCSession, KeysReadTogetherFailOnceWhenTheSimulatorStops) {
    const std::vector<SMCKeyClient::KeyRead> reads = {{"TPMP"}, {"FNum"}};
    server.stop();
    // No read comes before the stop, so this batch is the first to meet the dead connection, and
    // both keys must report it.
    for (const auto& answer : smc->readMany(reads)) EXPECT_EQ(answer.kernelResult, kIOReturnNotResponding);
    server.start();
    // Without this step the next batch would still fall within the retry interval and fail.
    clock.advance(std::chrono::seconds(1));
    for (const auto& answer : smc->readMany(reads)) EXPECT_TRUE(answer.ok());
}

}  // namespace
}  // namespace quillmar::platform
