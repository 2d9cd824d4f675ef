/*
 * Tests the recovery app's daemon probe at two levels: the request and reply text as plain
 * strings, then whole exchanges over a real Unix socket in a temporary folder. In the socket cases
 * a listener on its own thread plays the daemon and keeps what it received. The order in those
 * tests matters: the listener must be bound before the probe runs, and its request is read last,
 * because reading it stops and joins the listener's thread.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "recovery/RecoveryDaemonProbe.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using recovery::RecoveryDaemonProbe;
using namespace std::chrono_literals;

// Listens on a Unix socket, takes one connection, reads the request to its end and answers.
class OneShotListener {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns: it waits in the backlog until serve() accepts it.
    OneShotListener(const std::filesystem::path& path, std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the array holds keeps the last zero of the cleared address,
        // so the path stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    // The join comes before the close because serve() still polls the descriptor. After request()
    // the thread is already joined and only the close is left.
    ~OneShotListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // What the client sent before it closed its side (empty when it never wrote).
    std::string request() {
        // Stopping does not cut off a client already accepted: serve() looks at the flag only
        // between waits for a connection, so the join returns after that client has been read and
        // answered.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            // The short wait lets the loop see stop_ within about 50 ms when no client ever comes.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            char buffer[1024];
            while (true) {
                pollfd readable{client, POLLIN, 0};
                // A client that sends nothing more but keeps its side open is answered after two
                // seconds of silence, so the listener cannot hang on it.
                if (::poll(&readable, 1, 2000) <= 0) break;
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request_.append(buffer, static_cast<std::size_t>(got));
            }
            // An empty reply means closing without a word. MSG_NOSIGNAL keeps a client that has
            // already left from ending the test process with SIGPIPE.
            if (!reply_.empty()) (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(client);
            return;
        }
    }

    std::string reply_;
    int fd_ = -1;
    bool bound_ = false;
    // Atomic because the test's thread sets it while serve() reads it. The request text needs no
    // lock: it is read only after the join.
    std::atomic<bool> stop_{false};
    std::string request_;
    std::thread thread_;
};

TEST(RecoveryDaemonProbe, RequestIsOneJsonObjectFromTheSerialiser) {
    EXPECT_EQ(RecoveryDaemonProbe::request("get_runtime_ownership"), "{\"cmd\":\"get_runtime_ownership\"}\n");
    // A command with JSON syntax in it stays one string value.
    const auto odd = RecoveryDaemonProbe::request("x\",\"cmd\":\"set_fan");
    const auto parsed = nlohmann::json::parse(odd);
    // The size alone would not show a command pasted in unescaped: its two "cmd" keys would
    // collapse into one on parsing. The value check below would, as it would then not be the whole
    // odd string.
    EXPECT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed["cmd"], "x\",\"cmd\":\"set_fan");
}

TEST(RecoveryDaemonProbe, WhatEachReplySaysOfTheDaemon) {
    using Answer = RecoveryDaemonProbe::Answer;
    // The status is judged before the code: "ok" is alive even beside a busy code, while "error"
    // needs one of two known codes. A missing status, a value of another type, an array or a
    // cut-off object counts as silent.
    const struct {
        const char* reply;
        Answer answer;
    } cases[] = {
        {R"({"status":"ok","channel":"production","debug_owner_pid":null})", Answer::alive},
        {R"({"status":"error","code":"ERR_RUNTIME_CALLER_UNAUTHORIZED","message":"x"})", Answer::alive},
        {R"({"status":"error","code":"ERR_DAEMON_BUSY","message":"busy: too many connections; try again shortly"})",
         Answer::busy},
        {R"({"status":"ok","code":"ERR_DAEMON_BUSY"})", Answer::alive},
        {R"({"code":"ERR_DAEMON_BUSY"})", Answer::silent},
        {R"({"status":"error","code":"ERR_USER_SETTINGS_READ"})", Answer::silent},
        {R"({"status":"error"})", Answer::silent},
        {R"({"status":"error","code":7})", Answer::silent},
        {R"({"status":"OK"})", Answer::silent},
        {R"({"status":true})", Answer::silent},
        {R"({"code":"ERR_RUNTIME_CALLER_UNAUTHORIZED"})", Answer::silent},
        {R"(["status","ok"])", Answer::silent},
        {"", Answer::silent},
        {"not json", Answer::silent},
        {R"({"status":"ok")", Answer::silent},
    };
    for (const auto& c : cases) EXPECT_EQ(RecoveryDaemonProbe::answerIn(c.reply), c.answer) << c.reply;
}

class RecoveryDaemonProbeSocket : public ::testing::Test {
protected:
    RecoveryDaemonProbe probe(uid_t daemonUid, std::chrono::milliseconds timeout = 5s) {
        return RecoveryDaemonProbe({.socketPath = socket, .daemonUid = daemonUid, .timeout = timeout});
    }
    TempDir temp;
    // Declared after the folder because its initialiser uses it.
    std::filesystem::path socket = temp.path() / "quillmar_daemon.sock";
};

TEST_F(RecoveryDaemonProbeSocket, TheDaemonsListenerIsAsked) {
    OneShotListener listener(socket, R"({"status":"ok","channel":"production"})");
    ASSERT_TRUE(listener.bound());
    EXPECT_TRUE(probe(::getuid()).sendIPC("get_runtime_ownership"));
    EXPECT_EQ(listener.request(), "{\"cmd\":\"get_runtime_ownership\"}\n");
}

TEST_F(RecoveryDaemonProbeSocket, AnotherUsersSocketFileIsNeverContacted) {
    OneShotListener listener(socket, R"({"status":"ok"})");
    ASSERT_TRUE(listener.bound());
    // The path holds a socket, but not one of the daemon's user.
    EXPECT_FALSE(probe(::getuid() + 4242).sendIPC("get_runtime_ownership"));
    // Empty means that nothing was written, whether or not a connection was made.
    EXPECT_EQ(listener.request(), "");
}

TEST_F(RecoveryDaemonProbeSocket, AForeignListenerBehindTheDaemonsSocketFileIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "giving the socket file to another user needs root";
    OneShotListener listener(socket, R"({"status":"ok"})");
    ASSERT_TRUE(listener.bound());
    // The file looks like the daemon's, but the kernel says who listens: this test, not it.
    constexpr uid_t daemonUid = 4242;
    // Only the file changes hands (a group of -1 leaves the group as it is); the listening process
    // still runs as root, so the two owners differ.
    ASSERT_EQ(::lchown(socket.c_str(), daemonUid, static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(probe(daemonUid).sendIPC("get_runtime_ownership"));
    EXPECT_EQ(listener.request(), "") << "nothing is sent to a foreign listener";
}

TEST_F(RecoveryDaemonProbeSocket, NoSocketNoAnswerOrARegularFileCountAsNotAlive) {
    EXPECT_FALSE(probe(::getuid()).sendIPC("get_runtime_ownership")) << "missing";

    // The file holds a good reply, so a probe that merely read the path would wrongly report a
    // running daemon.
    temp.write("quillmar_daemon.sock", R"({"status":"ok"})");
    EXPECT_FALSE(probe(::getuid()).sendIPC("get_runtime_ownership")) << "a regular file";
    // Binding fails on a path that exists, so the file must go before the listener takes its
    // place.
    std::filesystem::remove(socket);

    OneShotListener silent(socket, "");
    ASSERT_TRUE(silent.bound());
    EXPECT_FALSE(probe(::getuid(), 300ms).sendIPC("get_runtime_ownership")) << "closes without a reply";
}

// A daemon with no room for our user says "busy" before it has read anything and closes: the
// probe takes that word, and a busy daemon still counts as running.
TEST_F(RecoveryDaemonProbeSocket, ADaemonWithNoRoomAnswersBusy) {
    OneShotListener listener(socket, R"({"status":"error","code":"ERR_DAEMON_BUSY","message":"busy"})");
    ASSERT_TRUE(listener.bound());
    auto busy = probe(::getuid());
    // ask() tells busy from alive, which the yes or no of sendIPC() cannot.
    EXPECT_EQ(busy.ask("get_runtime_ownership"), RecoveryDaemonProbe::Answer::busy);
    EXPECT_EQ(listener.request(), "{\"cmd\":\"get_runtime_ownership\"}\n");
}

// The status is the same as in a refusal that counts as alive; the code alone makes the
// difference.
TEST_F(RecoveryDaemonProbeSocket, ADaemonThatRefusesWithAnotherCodeIsNotAlive) {
    OneShotListener listener(socket, R"({"status":"error","code":"ERR_USER_SETTINGS_READ"})");
    ASSERT_TRUE(listener.bound());
    EXPECT_FALSE(probe(::getuid()).sendIPC("get_runtime_ownership"));
}

}  // namespace
}  // namespace quillmar::testing
