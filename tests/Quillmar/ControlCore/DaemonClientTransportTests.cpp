/*
 * Checks how requests reach the daemon and how its bytes become a reply, and how a missing,
 * stalled or garbled daemon turns into an empty result, a console line and a notification. The
 * first tests call the client directly and then run the main queue by hand, because notifications
 * are delivered there. The last ones submit work to the client's lanes: they destroy the client to
 * drain it, then run the queue to receive the results. The DaemonClientSettings tests need no
 * daemon and check the rules for time-outs, paths and logging.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shared/DaemonLink/ReplyFields.h"
#include "tests/Quillmar/ControlCore/DaemonClientFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::DaemonClient;
using std::chrono::milliseconds;

class DaemonClientTransport : public DaemonClientFixture {};

TEST_F(DaemonClientTransport, SendsTheRequestAsIsAndReturnsTheReplyObject) {
    startServerReplying({{"status", "ok"}, {"fan0", 1800}});
    auto reply = makeClient().sendCommand({{"cmd", "set_fan_mode"}, {"index", 0}, {"mode", "manual"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["fan0"], 1800);
    // Compared as parsed values, so the order of the keys on the wire does not matter.
    EXPECT_EQ(lastRequest(), (nlohmann::json{{"cmd", "set_fan_mode"}, {"index", 0}, {"mode", "manual"}}));
    EXPECT_EQ(failureNotifications, 0);
}

TEST_F(DaemonClientTransport, NoListenerPostsOneFailureNotificationOnTheMainQueue) {
    // No server is started, so there is nothing at the socket path to connect to.
    auto& client = makeClient();
    EXPECT_FALSE(client.sendCommand({{"cmd", "get_status"}}));
    EXPECT_TRUE(
        console.contains("🚨 [DaemonClient] Error: Connection to daemon failed! Is quillmar-node running as root?"));
    // Posted asynchronously: nothing until the main queue runs.
    EXPECT_EQ(failureNotifications, 0);
    mainQueue.runUntilIdle();
    EXPECT_EQ(failureNotifications, 1);
}

TEST_F(DaemonClientTransport, ListenerOfAnotherUserIsRefusedBeforeAnythingIsSent) {
    startServerReplying({{"status", "ok"}});
    auto configuration = this->configuration();
    // The fake daemon runs under the test's own user id; expecting the next higher one makes it a
    // stranger to the client.
    configuration.daemonUid = ::getuid() + 1;
    auto& client = makeClient(configuration);
    EXPECT_FALSE(client.setChargeLimit(80));
    mainQueue.runUntilIdle();
    EXPECT_EQ(failureNotifications, 1);
    EXPECT_TRUE(console.contains("is not quillmar-node"));
    // The impostor saw a connection but not a byte of the request.
    ASSERT_TRUE(server->waitForRequests(1));
    // A connection that closed without sending a request is recorded as a null value.
    for (const auto& request : server->requests()) EXPECT_TRUE(request.is_null());
}

// A daemon that accepts the connection and lets the whole time-out pass without a byte (hung,
// or stopped) is not answering: the app hears of it as of one that is gone, so the outage
// notice covers it too, and it is not dated as an answer.
TEST_F(DaemonClientTransport, StalledDaemonEndsAtTheTimeOutAndCountsAsNotAnswering) {
    startServer([](const nlohmann::json&) { return Response::stall(); });
    auto configuration = this->configuration();
    // Cuts the wait for get_status from its usual three seconds to a tenth of one.
    configuration.timeoutOverride = [](std::string_view) { return milliseconds(100); };
    auto& client = makeClient(configuration);
    EXPECT_FALSE(client.getStatus());
    EXPECT_TRUE(console.contains("🚨 [DaemonClient] Error: The daemon did not answer get_status in time."));
    // Still empty: a connection that was accepted but brought no reply leaves no time of answer.
    EXPECT_FALSE(client.lastAnsweredAt());
    mainQueue.runUntilIdle();
    EXPECT_EQ(failureNotifications, 1);

    // Answered again: the time of the answer is kept for "the figures date from".
    server->releaseStalled();
    server->setHandler([](const nlohmann::json&) { return Response::json({{"status", "ok"}}); });
    // The manual clock moves only when told to, so the time of the answer can be compared exactly
    // with now, thirty seconds after the failed attempt.
    clock.advance(std::chrono::seconds(30));
    EXPECT_TRUE(client.getStatus());
    EXPECT_EQ(client.lastAnsweredAt(), clock.now());
}

TEST_F(DaemonClientTransport, DaemonClosingWithoutReplyGivesAnEmptyResponse) {
    startServer([](const nlohmann::json&) { return Response::closeWithoutReply(); });
    EXPECT_FALSE(makeClient().sendCommand({{"cmd", "reset_to_vanilla"}}));
    EXPECT_TRUE(console.contains("Empty response from daemon."));
}

TEST_F(DaemonClientTransport, ReplyIsReadUntilTheDaemonClosesItWhateverItsSegments) {
    const std::string padding(20000, 'x');
    const std::string whole = nlohmann::json{{"status", "ok"}, {"events", {padding}}}.dump();
    // The JSON around an empty p, {"p":"","status":"ok"}, takes 22 bytes, so 8192 - 22 = 8170
    // letters bring the reply to exactly 8192 bytes.
    const auto overhead = nlohmann::json{{"status", "ok"}, {"p", ""}}.dump().size();
    const std::string exact = nlohmann::json{{"status", "ok"}, {"p", std::string(8192 - overhead, 'y')}}.dump();
    ASSERT_EQ(exact.size(), 8192u);
    struct Case {
        const char* name;
        Response response;
    };
    // The end of a reply is the closing of the connection, not a short read or a full buffer. A
    // reader that stopped at the first 100 bytes would be left with half an object and fail to
    // parse it.
    const Case cases[] = {
        {"one write larger than the read buffer", Response::raw(whole)},
        {"a short first segment, the rest after it was read",
         Response::segments(whole.substr(0, 100), whole.substr(100))},
        {"exactly 8192 bytes", Response::raw(exact)},
    };
    auto& client = makeClient();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old server must be gone before the next one takes the same socket path. startServer
        // builds the new one before it lets go of the old, so without this line both would exist
        // at once.
        server.reset();
        startServer([response = c.response](const nlohmann::json&) { return response; });
        auto reply = client.sendCommand({{"cmd", "get_evidence_events"}});
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["status"], "ok");
    }
}

TEST_F(DaemonClientTransport, ReplyBeyondTheCapIsRefused) {
    startServerReplying({{"status", "ok"}, {"blob", std::string(5000, 'z')}});
    auto configuration = this->configuration();
    // The blob alone is 5000 bytes, well past this limit. The reply is then refused as a whole,
    // not cut to size and parsed.
    configuration.replyLimit = 1000;
    EXPECT_FALSE(makeClient(configuration).sendCommand({{"cmd", "get_diagnostic_events"}}));
    EXPECT_TRUE(console.contains("Response from daemon exceeds 1000 bytes."));
}

TEST_F(DaemonClientTransport, UnusableReplyBytesAreReportedWithTheCommandName) {
    struct Case {
        std::string bytes;
        std::string line;
    };
    // The first two are not valid JSON; the third parses, but is an array and gets a message of
    // its own. The console keeps the lines of earlier cases, so the general prefix is looked for
    // first and the more particular texts after it: "not json" is 8 bytes long, hence bytes=8.
    const Case cases[] = {
        {"{\"status\":", "🚨 [DaemonClient] JSON parse failed for set_charge_limit: "},
        {"not json", ". bytes=8"},
        {"[1,2]", "🚨 [DaemonClient] JSON parse failed for set_charge_limit: response root is not an object."},
    };
    auto& client = makeClient();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        server.reset();
        startServer([bytes = c.bytes](const nlohmann::json&) { return Response::raw(bytes); });
        EXPECT_FALSE(client.sendCommand({{"cmd", "set_charge_limit"}, {"limit", 80}}));
        EXPECT_TRUE(console.contains(c.line));
    }
}

TEST_F(DaemonClientTransport, RequestsAndRepliesAreLoggedOnlyInVerboseMode) {
    startServerReplying({{"status", "ok"}});
    {
        auto& client = makeClient();
        client.sendCommand({{"cmd", "get_status"}});
        client.sendCommand({{"cmd", "get_evidence_events"}, {"limit", 20}});
        client.sendCommand({{"cmd", "app_heartbeat"}});
        client.sendCommand({{"cmd", "set_fan_mode"}, {"index", 0}, {"mode", "auto"}});
        // A request without a cmd has no name to log by, and must stay just as silent.
        client.sendCommand({{"index", 1}});
        EXPECT_TRUE(console.lines().empty());
    }
    auto verbose = configuration();
    verbose.verboseIPC = true;
    makeClient(verbose).sendCommand({{"cmd", "get_hardware_profile"}});
    // One line for each direction. The silent client before this one wrote none, so both counts
    // start from zero.
    EXPECT_EQ(console.count("Quillmar UI -> daemon: {\"cmd\":\"get_hardware_profile\"}"), 1u);
    EXPECT_EQ(console.count("Quillmar daemon -> UI: "), 1u);
}

TEST_F(DaemonClientTransport, ALostDaemonIsSaidOnceUntilItAnswersAgain) {
    auto& client = makeClient();
    // The first failure is written to the console and the four after it are not, since the daemon
    // has not answered in between.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(client.sendCommand({{"cmd", "app_heartbeat"}}));
    EXPECT_EQ(console.count("Connection to daemon failed"), 1u);
    startServerReplying({{"status", "ok"}});
    // This answer ends the outage, so the next failure counts as a new one and is written again.
    EXPECT_TRUE(client.sendCommand({{"cmd", "app_heartbeat"}}));
    server.reset();
    EXPECT_FALSE(client.sendCommand({{"cmd", "app_heartbeat"}}));
    EXPECT_EQ(console.count("Connection to daemon failed"), 2u) << "lost again after it answered";
    mainQueue.runUntilIdle();
    // Five failures before the server was started and one after it was stopped make six
    // notifications, against two console lines.
    EXPECT_EQ(failureNotifications, 6) << "every failure still tells the app";
}

// Requests sent together come back each to its own place, whatever order the daemon answers
// in; an unusable one costs only itself, and a daemon that is gone is told once for them all.
TEST_F(DaemonClientTransport, RequestsSentTogetherGetTheirOwnRepliesAndALostDaemonIsToldOnce) {
    auto& client = makeClient();
    const std::vector<nlohmann::json> requests{
        {{"cmd", "get_status"}}, {{"cmd", "get_hardware_profile"}}, {{"cmd", "get_system_snapshot"}}};
    const auto lost = client.sendCommands(requests);
    // The result has one place for each request even when all of them fail. The failures of one
    // batch share a single notification, whereas separate calls post one each.
    EXPECT_EQ(lost, std::vector<DaemonClient::OptionalReply>(3));
    mainQueue.runUntilIdle();
    EXPECT_EQ(failureNotifications, 1);
    EXPECT_EQ(console.count("Connection to daemon failed"), 1u);

    // The delay makes get_status the last to be answered, so replies placed in order of arrival
    // would end up in the wrong slots. Naming the command in the reply shows which request it
    // belongs to.
    startServer([](const nlohmann::json& request) {
        const std::string command = request.value("cmd", "");
        // The first asked is answered last.
        if (command == "get_status") std::this_thread::sleep_for(milliseconds(50));
        if (command == "get_hardware_profile") return Response::raw("not json");
        return Response::json({{"status", "ok"}, {"answering", command}});
    });
    const auto replies = client.sendCommands(requests);
    ASSERT_EQ(replies.size(), 3u);
    ASSERT_TRUE(replies[0]);
    EXPECT_EQ((*replies[0])["answering"], "get_status");
    EXPECT_FALSE(replies[1]);
    EXPECT_TRUE(console.contains("JSON parse failed for get_hardware_profile"));
    ASSERT_TRUE(replies[2]);
    EXPECT_EQ((*replies[2])["answering"], "get_system_snapshot");
    // Three requests, three connections: the unusable reply is not asked for again. The count
    // starts at zero, because this server was started after the lost batch.
    EXPECT_EQ(server->requests().size(), 3u);
}

TEST_F(DaemonClientTransport, LogLinesAreRedactedButTheWireIsNot) {
    startServerReplying({{"status", "error"}, {"code", "ERR_PACKAGE"}, {"message", "bad /private/path"}});
    auto verbose = configuration();
    verbose.verboseIPC = true;
    // Puts a path and a checksum into the request and another path into the error reply, so the
    // log lines of both directions have something to hide.
    makeClient(verbose).verifyUpdatePackage("/Users/me/pkg.pkg", "abc123", "1.2", "42");
    EXPECT_EQ(lastRequest()["pkg_path"], "/Users/me/pkg.pkg");
    EXPECT_EQ(lastRequest()["expected_sha256"], "abc123");
    for (const auto& line : console.lines()) {
        EXPECT_EQ(line.find("/Users/me"), std::string::npos) << line;
        EXPECT_EQ(line.find("abc123"), std::string::npos) << line;
        EXPECT_EQ(line.find("/private/path"), std::string::npos) << line;
    }
    // The error code is not private and has to survive the redaction, or the log would not say
    // what went wrong.
    EXPECT_TRUE(console.contains("\"code\":\"ERR_PACKAGE\""));
}

TEST(DaemonClientSettings, VerboseLoggingNeedsExactlyTheTextOne) {
    struct Case {
        std::optional<std::string> value;
        bool verbose;
    };
    const Case cases[] = {{"1", true}, {"true", false}, {"yes", false},
                          {"", false}, {"11", false},   {std::nullopt, false}};
    for (const auto& c : cases) {
        // The environment is passed in as a lookup function, so the cases leave the variables of
        // the test process alone. Any other name is answered as unset.
        auto environment = [&](const std::string& name) -> std::optional<std::string> {
            return name == "QUILLMAR_VERBOSE_IPC" ? c.value : std::nullopt;
        };
        EXPECT_EQ(DaemonClient::verboseIPCFromEnvironment(environment), c.verbose) << c.value.value_or("<unset>");
    }
}

TEST(DaemonClientSettings, ReadTimeOutsFollowTheCommandName) {
    // In seconds. No package is named here, so the two package commands show the 30 they start
    // from; what its size adds is checked in the next test.
    const std::pair<const char*, int> cases[] = {
        {"get_runtime_ownership", 10},
        {"reset_to_vanilla", 10},
        {"release_debug_runtime", 10},
        {"get_status", 3},
        {"get_hardware_profile", 3},
        {"get_diagnostic_events", 3},
        {"install_update_package", 30},
        {"verify_update_package", 30},
        {"set_charge_limit", 5},
        {"app_heartbeat", 5},
        {"", 5},
    };
    for (const auto& [command, seconds] : cases)
        EXPECT_EQ(DaemonClient::timeoutForCommand(command).count(), seconds) << command;
}

// The daemon makes several passes over a package: the wait for its verdict grows with the
// package, so a large one that is good is not given up on (and thrown away) half-way.
TEST(DaemonClientSettings, ThePackageCommandsWaitLongerForALargerPackage) {
    TempDir folder;
    const auto package = folder / "Quillmar-2.4.1.87.pkg";
    std::ofstream(package).close();
    std::filesystem::resize_file(package, 400ull * 1'048'576);  // sparse: nothing is written
    // 400 MiB give 30 + 100 = 130 seconds, one more for each 4 MiB. A package that is not there
    // adds nothing and leaves the 30.
    for (const char* command : {"verify_update_package", "install_update_package"}) {
        EXPECT_EQ(DaemonClient::timeoutForRequest({{"cmd", command}, {"pkg_path", package.string()}}).count(), 130)
            << command;
        EXPECT_EQ(DaemonClient::timeoutForRequest({{"cmd", command}, {"pkg_path", "/missing.pkg"}}).count(), 30);
    }
    // Only the package commands look at the file: the same path in another command leaves its five
    // seconds as they are.
    EXPECT_EQ(DaemonClient::timeoutForRequest({{"cmd", "set_charge_limit"}, {"pkg_path", package.string()}}).count(),
              5);
    // The size can also be given directly: 500 MiB add 500 / 4 = 125 seconds.
    EXPECT_EQ(DaemonClient::timeoutForCommand("verify_update_package", 500ull * 1'048'576).count(), 30 + 125);
}

TEST(DaemonClientSettings, PathsAndDaemonUserFollowTheHostRoot) {
    auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // At the real root the daemon must belong to root, user 0. Under a private root it is expected
    // to run as the current user, and both paths move below that root.
    auto real = DaemonClient::productionConfiguration(platform::HostRoot("/"), none);
    EXPECT_EQ(real.socketPath, "/tmp/quillmar_daemon.sock");
    EXPECT_EQ(real.daemonUid, 0u);
    auto privateRoot = DaemonClient::productionConfiguration(platform::HostRoot("/srv/qm"), none);
    EXPECT_EQ(privateRoot.socketPath, "/srv/qm/tmp/quillmar_daemon.sock");
    EXPECT_EQ(privateRoot.updateStatusPath, "/srv/qm/Library/Application Support/Quillmar/UpdateStatus/status.json");
    EXPECT_EQ(privateRoot.daemonUid, ::getuid());
    EXPECT_FALSE(privateRoot.verboseIPC);
}

// The heartbeat must keep the daemon's lease alive while another command hangs.
TEST_F(DaemonClientTransport, HeartbeatIsAnsweredWhileAnotherCommandStalls) {
    startServer([](const nlohmann::json& request) {
        if (request.value("cmd", "") == "app_heartbeat") return Response::json({{"status", "ok"}});
        return Response::stall();
    });
    auto& client = makeClient();
    // Written on a lane of the client and read on this thread, hence atomic.
    std::atomic<bool> stalledCommandReturned{false};
    // The second argument is the work, done on a lane; the third receives its result on the main
    // queue.
    client.submit<bool>(
        "status-poll",
        [&](DaemonClient& c) {
            c.getStatus();
            stalledCommandReturned = true;
            return true;
        },
        [](const bool&) {});
    // Without this wait the heartbeat could be answered before the other command is under way, and
    // the test would show nothing.
    ASSERT_TRUE(server->waitForCommand("get_status"));

    auto heartbeat = client.sendAppHeartbeatResponse();
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ((*heartbeat)["status"], "ok");
    // The heartbeat has come back while get_status is still held by the server, so the one did not
    // wait for the other.
    EXPECT_FALSE(stalledCommandReturned);

    std::optional<DaemonClient::OptionalReply> delivered;
    client.submitAppHeartbeat([&](const DaemonClient::OptionalReply& reply) { delivered = reply; });
    // The second heartbeat: the direct call above was the first.
    ASSERT_TRUE(server->waitForCommand("app_heartbeat", 2));
    // Comes before the client is destroyed, which would otherwise wait for get_status to time out.
    server->releaseStalled();
    this->client.reset();  // drains both lanes
    // The reply was posted to the queue before the client went, and is delivered now although the
    // client no longer exists.
    mainQueue.runUntilIdle();
    ASSERT_TRUE(delivered.has_value());
    EXPECT_TRUE(shared::ReplyFields::isOk(*delivered));
}

TEST_F(DaemonClientTransport, PollStillInFlightIsNotQueuedAgain) {
    startServer([](const nlohmann::json&) { return Response::stall(); });
    auto& client = makeClient();
    std::vector<int> delivered;
    // Each call uses the same key, which is how the client recognises a poll that is still
    // running. The tag shows whose callback was called.
    auto poll = [&](int tag) {
        client.submit<std::optional<controlcore::DaemonStatus>>(
            "dashboard-status", [](DaemonClient& c) { return c.getStatus(); },
            [&, tag](const std::optional<controlcore::DaemonStatus>& status) {
                EXPECT_FALSE(status);
                delivered.push_back(tag);
            });
    };
    poll(1);
    // The first poll must have reached the server before the others are submitted, so that they
    // meet one in flight.
    ASSERT_TRUE(server->waitForCommand("get_status"));
    poll(2);
    poll(3);
    server->releaseStalled();
    this->client.reset();
    mainQueue.runUntilIdle();
    // The second and third polls sent nothing of their own, yet each caller still gets the shared
    // result, in the order of asking.
    EXPECT_EQ(server->countOf("get_status"), 1u);
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
}

TEST_F(DaemonClientTransport, ResultsReachTheMainQueueNotTheCaller) {
    startServerReplying({{"status", "ok"}, {"fan0", 1200}});
    auto& client = makeClient();
    std::optional<std::int64_t> fan;
    client.submit<std::optional<controlcore::DaemonStatus>>(
        "", [](DaemonClient& c) { return c.getStatus(); },
        [&](const std::optional<controlcore::DaemonStatus>& status) { fan = status ? status->fan0 : std::nullopt; });
    ASSERT_TRUE(server->waitForCommand("get_status"));
    // Waits for the work to finish, so the result is already on the queue. That fan is still empty
    // shows the callback was not run by the lane.
    this->client.reset();
    EXPECT_FALSE(fan);
    mainQueue.runUntilIdle();
    EXPECT_EQ(fan, 1200);
}

}  // namespace
}  // namespace quillmar::testing
