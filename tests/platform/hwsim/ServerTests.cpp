/*
 * Exercises the simulator from the outside: its socket server, hosted tools, batched SMC calls,
 * simulated clock and JSON commands. Server tests start a HwsimTestServer and talk to it through
 * an HwsimClient or a raw socket. A frame on the wire is a four-byte little-endian length and a
 * payload whose first byte gives its kind, such as S for SMC calls and J for JSON. Tests of client
 * failures put a silent listener or a ScriptedPeer in the simulator's place, so that the fault and
 * its moment are fixed. A client that has broken stays broken, which these tests check by calling
 * it again after the fault.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "platform/hwsim/HwsimCommands.h"
#include "platform/hwsim/HwsimToolHost.h"
#include "platform/simlink/HwsimClient.h"
#include "platform/smc/SMCKeyClient.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::platform {
namespace {

using testing::HwsimTestServer;

// An SMC connection over one HwsimClient, for reading keys through the real socket.
class ClientConnection final : public SMCConnection {
public:
    // The connection only borrows the client, so the client must outlive it; the tests declare the
    // client first, which destroys it last.
    explicit ClientConnection(HwsimClient& client) : client_(client) {}
    IOReturn callStructMethod(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) override {
        return client_.smcCall(selector, input, output);
    }
    // Hands the batch on whole, so that callStructMethods goes through the client's own batching
    // in smcCalls and not through the base class's version.
    void callStructMethods(std::span<SMCCall> calls) override { client_.smcCalls(calls); }

private:
    HwsimClient& client_;
};

// Within this namespace a plain connect means this helper, which is why the tests write ::connect
// for the system call. Ten seconds leave room for a loaded machine, and a failed connection is
// reported with the client's own error text.
std::unique_ptr<HwsimClient> connect(const HwsimTestServer& server) {
    auto result = HwsimClient::connect(server.socket(), std::chrono::seconds(10));
    EXPECT_EQ(result.status, HwsimClient::ConnectStatus::connected) << result.error;
    return std::move(result.client);
}

// Each thread opens its own client, so the server has up to sixteen connections at a time. A round
// counts only if both of its reads give the expected value, and 16 clients with 200 rounds each
// must reach 3200. A thread that cannot connect returns without counting, which leaves the total
// 200 short.
TEST(HwsimServer, ServesManyClientsAtOnce) {
    HwsimTestServer server;
    constexpr int kClients = 16;
    constexpr int kReads = 200;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&] {
            auto client = HwsimClient::connect(server.socket(), std::chrono::seconds(10)).client;
            if (!client) return;
            ClientConnection connection(*client);
            SMCKeyClient smc(connection);
            for (int i = 0; i < kReads; ++i) {
                // Exact comparison works here: 2 comes from a one-byte integer, and a 32-bit float
                // holds 5779.5 without rounding. A failed read gives an empty number, which equals
                // neither value.
                if (smc.read("FNum").number() == 2.0 && smc.read("F1Mx").number() == 5779.5) ++good;
            }
        });
    }
    // The threads use this test's locals by reference, so they must all end before the total is
    // read and the locals go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good, kClients * kReads);
}

TEST(HwsimServer, AnswersJsonRequestsAndRejectsGarbageWithoutDroppingOthers) {
    HwsimTestServer server;
    auto client = connect(server);
    auto machine = client->request({{"cmd", "machine"}});
    ASSERT_TRUE(machine);
    EXPECT_EQ((*machine)["model_identifier"], "Mac14,9");
    EXPECT_EQ((*machine)["chip_name"], "Apple M2 Pro");

    // An unknown command gets an error object as its answer and does not cost the client its
    // connection, which the last request of this test still uses.
    auto unknown = client->request({{"cmd", "make_coffee"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["status"], "error");

    // A peer that speaks something else loses its connection; the simulator carries on.
    int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server.socket().c_str());
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The junk is correctly framed, with a length of 5 and then exactly five bytes. Only its kind
    // byte X is foreign, so the server has a whole frame to judge and is not left waiting for
    // more. The literal's closing NUL is not sent, which makes 9 bytes.
    const char junk[] = "\x05\x00\x00\x00XXXXX";
    ASSERT_EQ(::send(raw, junk, sizeof junk - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof junk - 1));
    char byte;
    // A result of 0 is the orderly end of the stream, so the server closed without sending
    // anything. An answer would give 1 and a socket error -1.
    EXPECT_EQ(::recv(raw, &byte, 1, 0), 0);
    ::close(raw);

    EXPECT_TRUE(client->request({{"cmd", "status"}}));
}

// Frames sent back to back, of any kind and however the stream cuts them, are each answered
// once and in order.
TEST(HwsimServer, AnswersFramesSentBackToBackInOrder) {
    HwsimTestServer server;
    int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server.socket().c_str());
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Asks for a key's size and type, not its value, so the expected answer does not depend on the
    // state of the machine. The name must be a proper four-character code, since the result of
    // fourCharCode is dereferenced directly.
    auto infoOf = [](const char* key) {
        SMCKeyData_t input;
        input.key = *fourCharCode(key);
        input.data8 = kSMCCommandReadKeyInfo;
        return HwsimProtocol::encodeSMCRequest(kSMCUserClientSelector, input);
    };
    // Three frames share one buffer in the order SMC, JSON, SMC. Mixing the kinds shows that the
    // order also holds between them, not just among SMC calls.
    std::string frames;
    HwsimProtocol::appendFrame(frames, infoOf("FNum"));
    HwsimProtocol::appendFrame(frames, HwsimProtocol::encodeJson(R"({"cmd":"machine"})"));
    HwsimProtocol::appendFrame(frames, infoOf("F1Mx"));
    // The first write ends inside the second frame.
    ASSERT_EQ(HwsimProtocol::writeAll(raw, std::string_view(frames).substr(0, 100)), HwsimProtocol::IOStatus::ok);
    std::string reply;
    // This answer is read while the second frame is still cut off. The server must therefore
    // answer a frame as soon as it is whole, and keep the loose start of the next until the bytes
    // from 100 on arrive.
    ASSERT_EQ(HwsimProtocol::readFrame(raw, reply), HwsimProtocol::IOStatus::ok);
    IOReturn result = kIOReturnError;
    SMCKeyData_t output;
    ASSERT_TRUE(HwsimProtocol::decodeSMCReply(reply, result, output));
    EXPECT_EQ(fourCharString(output.key), "FNum");
    EXPECT_EQ(output.keyInfo.dataSize, 1u);
    ASSERT_EQ(HwsimProtocol::writeAll(raw, std::string_view(frames).substr(100)), HwsimProtocol::IOStatus::ok);
    ASSERT_EQ(HwsimProtocol::readFrame(raw, reply), HwsimProtocol::IOStatus::ok);
    // readFrame has already taken off the length, so the kind byte is at index 0. In a frame made
    // by appendFrame it is at index 4.
    ASSERT_EQ(reply[0], 'J');
    EXPECT_NE(reply.find("Mac14,9"), std::string::npos);
    ASSERT_EQ(HwsimProtocol::readFrame(raw, reply), HwsimProtocol::IOStatus::ok);
    ASSERT_TRUE(HwsimProtocol::decodeSMCReply(reply, result, output));
    EXPECT_EQ(fourCharString(output.key), "F1Mx");
    EXPECT_EQ(fourCharString(output.keyInfo.dataType), "flt ");
    ::close(raw);
}

struct HostedRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A tool frame as ToolClient sends it, and its reply taken apart.
std::optional<HostedRun> runHosted(HwsimTestServer& server, std::string_view words, bool privileged) {
    // The request is the kind byte T followed by the words, each closed by a NUL. It goes straight
    // to answer, without socket or length prefix. An empty result means that the bytes were no
    // tool request at all, unlike a tool that ran and failed, which has a reply with a status.
    const auto reply = HwsimToolHost::answer("T" + std::string(words), server.driver(), privileged);
    if (!reply) return std::nullopt;
    EXPECT_GE(reply->size(), 9u);
    EXPECT_EQ((*reply)[0], 'T');
    // Joins four bytes, lowest first, whatever the byte order of the host: 1D 00 00 00 gives 29.
    // The inner cast to an unsigned byte keeps a char of 0x80 or more from spreading its sign over
    // the higher bytes.
    auto read32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>((*reply)[at + i])) << (8 * i);
        return value;
    };
    // Byte 0 is the kind, bytes 1 to 4 the exit status and bytes 5 to 8 the length of the standard
    // output, which starts at 9; the error text is the rest. The FNum line expected below has 29
    // characters, so its error text starts at 38, the end of the reply, and is empty.
    const std::uint32_t outSize = read32(5);
    return HostedRun{static_cast<int>(read32(1)), reply->substr(9, outSize), reply->substr(9 + outSize)};
}

TEST(HwsimToolHost, RunsTheHostedToolsWithTheCallersPrivileges) {
    using namespace std::string_view_literals;
    HwsimTestServer server;
    // The sv suffix is needed because it keeps the NULs inside the literal. A conversion from a
    // plain char pointer would stop after smc.
    const auto fanCount = runHosted(server, "smc\0-k\0FNum\0-r\0"sv, false);
    ASSERT_TRUE(fanCount);
    EXPECT_EQ(fanCount->status, 0);
    EXPECT_EQ(fanCount->out, "  FNum  [ui8 ]  2 (bytes 02)\n");
    EXPECT_EQ(fanCount->err, "");

    // Two NULs in a row make an empty word, here the value of -k. The request is still well
    // formed, so it reaches the tool, which refuses it with its usage text and status 2.
    const auto usage = runHosted(server, "smc\0-k\0\0-r\0"sv, false);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->status, 2);
    EXPECT_NE(usage->err.find("usage: smc"), std::string::npos);

    // Changing the machine needs a privileged caller, as over the socket.
    EXPECT_EQ(runHosted(server, "pmset\0disablesleep\0001\0"sv, false)->status, 1);
    EXPECT_FALSE(server.withMachine([](SimulatedMachine& machine) { return machine.sleepDisabled(); }));
    // An octal escape takes up to three digits, so \0001 is a NUL followed by the character 1, and
    // the words are pmset, disablesleep and 1.
    EXPECT_EQ(runHosted(server, "pmset\0disablesleep\0001\0"sv, true)->status, 0);
    EXPECT_TRUE(server.withMachine([](SimulatedMachine& machine) { return machine.sleepDisabled(); }));

    // Privilege does not add tools. The unknown name is still a well-formed request, so it gets a
    // reply with an error line and not an empty result.
    const auto unknown = runHosted(server, "rm\0-rf\0"sv, true);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 1);
    EXPECT_EQ(unknown->err, "rm: not a tool the simulator runs\n");

    // A word without its end, or no name at all, is not a request.
    EXPECT_FALSE(runHosted(server, "smc\0-k"sv, false));
    EXPECT_FALSE(runHosted(server, ""sv, false));
    EXPECT_FALSE(HwsimToolHost::answer("Jsmc", server.driver(), false));
}

TEST(HwsimServer, ClientGetsCleanErrorsWhenTheSimulatorStopsMidSession) {
    HwsimTestServer server;
    auto client = connect(server);
    ClientConnection connection(*client);
    SMCKeyClient smc(connection);
    ASSERT_TRUE(smc.read("TPMP").ok());

    server.stop();
    // The call that discovers the loss reports kIOReturnNotResponding and marks the client as
    // broken; the next one reports kIOReturnNotOpen. A caller can thus tell the moment of the loss
    // from a connection already given up.
    EXPECT_EQ(smc.read("TPMP").kernelResult, kIOReturnNotResponding);
    EXPECT_TRUE(client->isBroken());
    EXPECT_EQ(smc.read("TPMP").kernelResult, kIOReturnNotOpen);
    EXPECT_FALSE(client->request({{"cmd", "status"}}));
    EXPECT_EQ(HwsimClient::connect(server.socket()).status, HwsimClient::ConnectStatus::absent);
}

TEST(HwsimServer, TimesOutOnASimulatorThatDoesNotAnswer) {
    testing::TempDir folder;
    const auto path = folder.path() / "mute.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever accepts on this listener. The kernel still completes the connection from the
    // backlog, so connect succeeds and the 50 ms run out in the wait for an answer.
    ASSERT_EQ(::listen(listener, 4), 0);
    auto client = HwsimClient::connect(path, std::chrono::milliseconds(50)).client;
    ASSERT_TRUE(client);
    SMCKeyData_t input;
    SMCKeyData_t output;
    EXPECT_EQ(client->smcCall(kSMCUserClientSelector, input, output), kIOReturnNotResponding);
    EXPECT_TRUE(client->isBroken()) << "a late answer must not be taken for the next one";
    ::close(listener);
}

// A peer on a private socket that answers a batch of SMC calls with the bytes it is given:
// after reading the requests, or at once (then they are there before the client reads, and a
// short time-out cannot cut them off). It then closes, or keeps the connection open and silent.
class ScriptedPeer {
public:
    // The socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns and waits in the backlog until accept. With replyAtOnce the number of
    // requests is ignored and none are read.
    ScriptedPeer(std::string reply, std::size_t requests, bool replyAtOnce, bool closeAfter)
        : path_(folder_.path() / "peer.sock") {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this, reply = std::move(reply), requests, replyAtOnce, closeAfter] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            std::string request;
            for (std::size_t i = 0; !replyAtOnce && i < requests; ++i) HwsimProtocol::readFrame(fd, request);
            HwsimProtocol::writeAll(fd, reply);
            // Set only after the whole reply is written, so whoever waits for it knows that the
            // bytes are ready for the client to read.
            replied_.set_value();
            // Keeping the descriptor open shows the client silence, which ends in a time-out.
            // Closing it would show the end of the stream, which is a different error.
            if (!closeAfter) stop_.get_future().wait();
            ::close(fd);
        });
    }
    // The order matters: without the stop signal a peer that stays open would never end and the
    // join would hang, and the listener may be closed only once the thread is done with it. The
    // join also waits for accept, so a client must have connected by then.
    ~ScriptedPeer() {
        stop_.set_value();
        thread_.join();
        ::close(listener_);
    }

    const std::filesystem::path& socket() const { return path_; }
    // Call this at most once per peer, because a promise gives out its future a single time. The
    // client must already be connected, as the peer writes only after accept.
    void waitForReply() { replied_.get_future().wait(); }

private:
    // Stays ahead of path_, which is built from it; members are initialised in the order of their
    // declaration.
    testing::TempDir folder_;
    std::filesystem::path path_;
    int listener_ = -1;
    std::promise<void> replied_;
    std::promise<void> stop_;
    std::thread thread_;
};

// Frames a successful answer to one call. Key and first byte differ between the answers, so one
// given to the wrong call is noticed.
std::string smcAnswer(std::uint32_t key, std::uint8_t value) {
    SMCKeyData_t output;
    output.key = key;
    output.bytes[0] = value;
    std::string frame;
    HwsimProtocol::appendFrame(frame, HwsimProtocol::encodeSMCReply(kIOReturnSuccess, output));
    return frame;
}

// The answers of a batch are taken in order, each for its call; one that does not come, comes
// short or is not an SMC answer breaks the connection at once, and no later call waits again.
TEST(HwsimClientBatch, AnswersInOrderAndBreaksOnAnyFaultyAnswer) {
    const std::string first = smcAnswer(1, 11);
    const std::string second = smcAnswer(2, 22);
    const std::string third = smcAnswer(3, 33);
    // The length 0x0A matches the ten bytes that follow, so the framing is right and only the SMC
    // reply inside is too short. The explicit size 4 keeps the zero bytes of the length.
    std::string shortFrame = std::string("\x0A\x00\x00\x00", 4) + "S123456789";
    std::string otherKind = second;
    // Index 4 is the first byte after the length, the kind. The rest remains a valid SMC answer,
    // so the kind alone must cause the refusal.
    otherKind[4] = 'J';
    struct Case {
        const char* name;
        std::string reply;
        bool replyAtOnce;
        bool closeAfter;
        std::size_t answered;  // calls answered before the fault
        const char* error;     // the connection's error after the fault, or none
    };
    // The case that closes cuts the second answer after 20 bytes, its length and 16 bytes of
    // payload. It reads the three requests first, since an early close could fail the client's
    // write instead of its read. In the last case a good third answer follows the bad one and must
    // still go unused.
    const Case cases[] = {
        {"all answer", first + second + third, false, false, 3, nullptr},
        {"silent after the first", first, true, false, 1, "hwsim did not answer in time"},
        {"closes in the second", first + second.substr(0, 20), false, true, 1, "hwsim closed the connection"},
        {"a short answer", first + shortFrame, true, false, 1, "hwsim sent a malformed SMC reply"},
        {"not an SMC answer", first + otherKind + third, false, false, 1, "hwsim sent a malformed SMC reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.reply, 3, c.replyAtOnce, c.closeAfter);
        // A short time-out only where the answers are there before the client reads.
        const auto timeout = c.replyAtOnce ? std::chrono::milliseconds(50) : std::chrono::milliseconds(10000);
        auto client = HwsimClient::connect(peer.socket(), timeout).client;
        ASSERT_TRUE(client);
        // Has to stand between connect and smcCalls: the peer writes only after accepting, and the
        // 50 ms should run against answers that have already arrived.
        if (c.replyAtOnce) peer.waitForReply();
        std::vector<SMCCall> calls(3);
        // Keys 1, 2 and 3 are those of the scripted answers, whose first bytes 11, 22 and 33 are
        // eleven times the key.
        for (std::uint32_t i = 0; i < 3; ++i) calls[i].input.key = i + 1;
        client->smcCalls(calls);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            if (i < c.answered) {
                EXPECT_EQ(calls[i].result, kIOReturnSuccess);
                EXPECT_EQ(calls[i].output.key, i + 1);
                EXPECT_EQ(calls[i].output.bytes[0], 11 * (i + 1));
            } else {
                EXPECT_EQ(calls[i].result, kIOReturnNotResponding);
            }
        }
        EXPECT_EQ(client->isBroken(), c.error != nullptr);
        if (!c.error) continue;
        EXPECT_EQ(client->lastError(), c.error);
        // The same calls go out again, so even the first, which had succeeded, must have its old
        // result replaced.
        client->smcCalls(calls);
        for (const auto& call : calls) EXPECT_EQ(call.result, kIOReturnNotOpen);
    }
}

// Many calls in one batch against the simulator: each answer is its own key's, as read alone.
TEST(HwsimClientBatch, ABatchLongerThanOneWriteAnswersEachCallAsAloneWould) {
    HwsimTestServer server;
    auto client = connect(server);
    ClientConnection connection(*client);
    const char* keys[] = {"FNum", "F0Mx", "F1Mx", "TPMP", "XY9Z", "F0Mn", "TB0T", "BCLM"};
    std::vector<SMCCall> calls;
    // Neighbouring calls ask for different keys, so answers shifted by one place would carry the
    // wrong key.
    for (int round = 0; round < 20; ++round) {
        for (const char* key : keys) {
            SMCCall call;
            call.input.key = *fourCharCode(key);
            call.input.data8 = kSMCCommandReadKeyInfo;
            calls.push_back(call);
        }
    }
    connection.callStructMethods(calls);  // 160 calls: more than one batch on the wire
    ASSERT_FALSE(client->isBroken()) << client->lastError();
    // The call's own result and the firmware's are compared separately, because a key the machine
    // does not have is still a call that succeeded. Size and type do not change with the readings,
    // so the two answers can be compared exactly.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SMCKeyData_t alone;
        ASSERT_EQ(client->smcCall(kSMCUserClientSelector, calls[i].input, alone), calls[i].result);
        EXPECT_EQ(fourCharString(calls[i].output.key), fourCharString(alone.key)) << i;
        EXPECT_EQ(calls[i].output.result, alone.result) << i;
        EXPECT_EQ(calls[i].output.keyInfo.dataSize, alone.keyInfo.dataSize) << i;
        EXPECT_EQ(calls[i].output.keyInfo.dataType, alone.keyInfo.dataType) << i;
    }
}

TEST(HwsimServer, ReplacesOnlyAStaleSocket) {
    HwsimTestServer running;
    SimulatedMachine machine(MachineProfile::laptop());
    ManualClock clock;
    SimulationDriver driver(machine, clock);
    CapturedLog log;
    std::string error;

    HwsimServer second(driver, {.socket = running.socket(), .maxClients = 4, .log = &log.log()});
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find("already listens"), std::string::npos) << error;

    // A plain file is no leftover socket, so start must fail and not remove it to make room.
    const auto file = running.folder().write("plain", "keep me");
    HwsimServer third(driver, {.socket = file, .maxClients = 4, .log = &log.log()});
    EXPECT_FALSE(third.start(&error));
    EXPECT_EQ(running.folder().read("plain"), "keep me");

    // A socket left behind by a crashed simulator is taken over.
    const auto stale = running.folder().path() / "stale.sock";
    // bind creates the socket file and close leaves it there, so the path exists but nobody
    // listens on it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    HwsimServer fourth(driver, {.socket = stale, .maxClients = 4, .log = &log.log()});
    EXPECT_TRUE(fourth.start(&error)) << error;
    EXPECT_TRUE(hwsimRequest({{"cmd", "machine"}}, stale));
    fourth.stop();
    EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(SimulationDriver, AdvancesWithTheClockUnlessPaused) {
    SimulatedMachine machine(MachineProfile::laptop());
    ManualClock clock;
    // The third argument is the speed: at 10, the 60 seconds on the clock below become 600
    // simulated seconds, as many as driver.advance(600) adds directly. With the adapter off the
    // battery drains, which makes the time passed visible.
    SimulationDriver driver(machine, clock, 10.0);
    machine.setBatteryPercent(50);
    machine.setAdapterConnected(false);
    auto percent = [&] { return driver.withMachine([](SimulatedMachine& m) { return m.battery()->percent(); }); };

    clock.advance(std::chrono::seconds(60));
    const double afterTenMinutes = percent();
    EXPECT_LT(afterTenMinutes, 50);

    driver.pause();
    // At this speed the hour would be ten simulated hours, so any leak through the pause would
    // show clearly.
    clock.advance(std::chrono::hours(1));
    EXPECT_DOUBLE_EQ(percent(), afterTenMinutes);
    driver.advance(600);
    const double stepped = percent();
    EXPECT_NEAR(50 - afterTenMinutes, afterTenMinutes - stepped, 1e-6) << "ten simulated minutes either way";
    driver.resume();
    EXPECT_DOUBLE_EQ(percent(), stepped) << "time spent paused is not caught up";
}

TEST(HwsimCommands, ValidatesRequestsAndKeepsChangesToPrivilegedPeers) {
    SimulatedMachine machine(MachineProfile::laptop());
    ManualClock clock;
    SimulationDriver driver(machine, clock);
    struct Case {
        // Braced pairs that start with a string become a JSON object, so the first request is
        // {"cmd":"status"}. The last case has to name the array type to get something that is not
        // an object.
        nlohmann::json request;
        bool privileged;
        bool ok;
    };
    // The cases run in order on one machine. Both loads refused for their value, 150 and "high",
    // come after the accepted 50. A number is not taken for a boolean, a failure count of 0 is
    // refused, and null is a valid battery temperature although 300 is not.
    const Case cases[] = {
        {{{"cmd", "status"}}, false, true},
        {{{"cmd", "power_sources"}}, false, true},
        {{{"cmd", "set_load"}, {"percent", 50}}, false, false},
        {{{"cmd", "set_load"}, {"percent", 50}}, true, true},
        {{{"cmd", "set_load"}, {"percent", 150}}, true, false},
        {{{"cmd", "set_load"}, {"percent", "high"}}, true, false},
        {{{"cmd", "set_adapter"}, {"connected", 1}}, true, false},
        {{{"cmd", "set_battery_percent"}, {"percent", -1}}, true, false},
        {{{"cmd", "set_battery_temperature"}, {"celsius", 300}}, true, false},
        {{{"cmd", "set_battery_temperature"}, {"celsius", nullptr}}, true, true},
        {{{"cmd", "fail_key"}, {"key", "CHTE"}, {"count", 0}}, true, false},
        {{{"cmd", "fail_key"}, {"key", "CHT"}}, true, false},
        {{{"cmd", "fail_key"}, {"key", "NOPE"}}, true, false},
        {{{"cmd", "fail_key"}, {"key", "CHTE"}, {"access", "writes"}, {"count", 3}}, true, true},
        {{{"cmd", "clock"}, {"action", "stop"}}, true, false},
        {{{"cmd", "clock_step"}, {"seconds", -5}}, true, false},
        {{{"cmd", 7}}, true, false},
        {nlohmann::json::array(), true, false},
    };
    for (const auto& c : cases) {
        auto reply = HwsimCommands::handle(driver, c.request, c.privileged);
        EXPECT_EQ(reply["status"] == "ok", c.ok) << c.request.dump() << " -> " << reply.dump();
        if (!c.ok) {
            EXPECT_TRUE(reply["message"].is_string());
        }
    }
    // The accepted 50 percent is stored as the fraction 0.5, and the bad loads after it have
    // changed nothing.
    EXPECT_DOUBLE_EQ(machine.cpuLoad(), 0.5);
}

}  // namespace
}  // namespace quillmar::platform
