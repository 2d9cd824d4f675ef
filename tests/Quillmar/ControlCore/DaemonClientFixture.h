/*
 * Joins a DaemonClient to a scripted fake daemon through a socket in a temporary folder. A test
 * starts the server with a handler, or leaves it out to play an absent daemon, then makes a client
 * and calls it. Failure notifications are counted only when the test runs mainQueue by hand.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "platform/core/Clock.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/ControlCore/FakeDaemonServer.h"
#include "tests/Quillmar/ControlCore/SerialLaneDaemonClient.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// A client talking to a fake daemon in a private folder, with a hand-run main queue.
class DaemonClientFixture : public ::testing::Test {
protected:
    using Response = FakeDaemonServer::Response;

    void SetUp() override {
        failureObserver = notifications.addObserver(std::string(controlcore::DaemonClient::daemonConnectionDidFail),
                                                    [this] { ++failureNotifications; });
    }

    void TearDown() override {
        // Stalled requests are let go first, because destroying the client waits for the work on
        // its lanes.
        if (server) server->releaseStalled();
        client.reset();
        server.reset();
    }

    controlcore::DaemonClient::Configuration configuration() const {
        controlcore::DaemonClient::Configuration c;
        c.socketPath = dir / "tmp/quillmar_daemon.sock";
        c.updateStatusPath = dir / "Library/Application Support/Quillmar/UpdateStatus/status.json";
        // The fake daemon runs as the user of this test, so that is the user the client must
        // expect.
        c.daemonUid = ::getuid();
        c.updateStatusGroups = {::getgid()};
        return c;
    }

    void startServer(FakeDaemonServer::Handler handler) {
        server = std::make_unique<FakeDaemonServer>(configuration().socketPath, std::move(handler));
    }

    // Answers every request with the same reply.
    void startServerReplying(const nlohmann::json& reply) {
        startServer([reply](const nlohmann::json&) { return Response::json(reply); });
    }

    // Replaces any earlier client, so a reference from a previous call must not be used
    // afterwards.
    controlcore::DaemonClient& makeClient(controlcore::DaemonClient::Configuration c) {
        client = std::make_unique<SerialLaneDaemonClient>(std::move(c), mainQueue, notifications, console.console());
        return *client;
    }
    controlcore::DaemonClient& makeClient() { return makeClient(configuration()); }

    // Needs a started server; gives a null value when no request has arrived.
    nlohmann::json lastRequest() const {
        auto all = server->requests();
        return all.empty() ? nlohmann::json() : all.back();
    }

    TempDir dir;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    controlcore::AppNotificationCenter notifications;
    controlcore::AppNotificationCenter::Token failureObserver = 0;
    int failureNotifications = 0;
    controlcore::CapturedConsole console;
    std::unique_ptr<FakeDaemonServer> server;
    std::unique_ptr<SerialLaneDaemonClient> client;
};

}  // namespace quillmar::testing
