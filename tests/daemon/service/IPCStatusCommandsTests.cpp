/*
 * Checks the daemon's status, heartbeat and reset commands through a rig whose sensors, clock,
 * lease gate and hardware results are set by the test. Each test changes that state, sends a
 * request as a chosen caller, then compares the reply and often the engine or fan state behind it.
 * Heartbeats depend on order: the debug app must acquire the runtime before its heartbeats count,
 * and doing so shuts out the production app.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tests/daemon/service/IPCCommandTestRig.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

// GoogleTest builds a new object of this type for each test, so changes to the rig's sensors,
// clock or leases do not carry over to the next one.
struct StatusCommands : ::testing::Test, IPCCommandRig {};

TEST_F(StatusCommands, ReadOnlyRepliesCarryTheirSourcesKeys) {
    // Comparing the whole object also catches an extra key. Fans appear as one key per index, fan0
    // and fan1, and not as an array.
    EXPECT_EQ(send({{"cmd", "get_status"}}), (json{{"status", "ok"},
                                                   {"cpu_temp", 50.0},
                                                   {"cpu_sensor_verified", true},
                                                   {"cpu_sensor_source", "TC0P"},
                                                   {"fan0", 1800},
                                                   {"fan1", 2100},
                                                   {"battery_percent", 80}}));

    const json power = send({{"cmd", "get_power_source_info"}});
    EXPECT_EQ(power["status"], "ok");
    // The level is 64 here and 80 in get_status, so a handler reading the wrong source would be
    // noticed.
    EXPECT_EQ(power["battery_percent"], 64);
    // The profile and the catalog below are passed on without a status key, unlike the other
    // replies; adding one would break the comparison.
    EXPECT_EQ(send({{"cmd", "get_hardware_profile"}}),
              (json{{"schema_version", "quillmar_hardware_profile.v2"}, {"fan_count", 2}}));
    EXPECT_EQ(send({{"cmd", "get_backend_feature_catalog"}}),
              (json{{"schema_version", "quillmar_backend_feature_catalog.v2"}}));
    EXPECT_EQ(send({{"cmd", "get_system_snapshot"}})["status"], "ok");
}

TEST_F(StatusCommands, UnreadableSensorsShowAsNullInAnOKReply) {
    // Emptying the temperature also nulls the sensor source and turns verified to false, so no
    // source is claimed for a value that was not read.
    cpuTemp.reset();
    batteryLevel.reset();
    const json reply = send({{"cmd", "get_status"}}, unsignedOwner);
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["cpu_temp"], nullptr);
    EXPECT_EQ(reply["cpu_sensor_source"], nullptr);
    EXPECT_EQ(reply["cpu_sensor_verified"], false);
    // An unknown level is not reported as a made-up percentage.
    EXPECT_EQ(reply["battery_percent"], nullptr);
}

TEST_F(StatusCommands, HeartbeatRenewsTheLeaseAndCarriesAnOpenHelperIncident) {
    EXPECT_FALSE(engine->hasValidAppLease());
    // The exact text shows that a heartbeat without an incident carries nothing but the status.
    EXPECT_EQ(sendRaw(R"({"cmd":"app_heartbeat"})", productionApp), R"({"status":"ok"})");
    EXPECT_TRUE(engine->hasValidAppLease());

    // The incident is merged over the normal reply: its new key is added and its "incident"
    // replaces "ok" under status.
    helperIncident = json{{"battery_helper_error_code", "helper_exit"}, {"status", "incident"}};
    const json reply = send({{"cmd", "app_heartbeat"}});
    EXPECT_EQ(reply["battery_helper_error_code"], "helper_exit");
    EXPECT_EQ(reply["status"], "incident") << "the incident's value wins on a shared key";
}

TEST_F(StatusCommands, DebugHeartbeatNeedsALiveDebugLease) {
    // A heartbeat does not claim the runtime by itself; without a prior acquire_debug_runtime it
    // is an ownership conflict.
    EXPECT_EQ(send({{"cmd", "app_heartbeat"}}, debugApp),
              (json{{"status", "error"},
                    {"code", "ERR_RUNTIME_OWNERSHIP_CONFLICT"},
                    {"message", "the other Quillmar runtime currently owns hardware control"}}));

    ASSERT_EQ(send({{"cmd", "acquire_debug_runtime"}}, debugApp)["acquired"], true);
    EXPECT_EQ(send({{"cmd", "app_heartbeat"}}, debugApp)["status"], "ok");
    // The production app no longer owns the runtime.
    EXPECT_EQ(send({{"cmd", "app_heartbeat"}})["code"], "ERR_RUNTIME_OWNERSHIP_CONFLICT");

    // Each heartbeat renews the 15 s debug lease.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(send({{"cmd", "app_heartbeat"}}, debugApp)["status"], "ok");
    // This reaches 20 s after the lease was acquired, past its 15 s, but just 10 s after the last
    // heartbeat, so it succeeds only if that one renewed the lease.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(send({{"cmd", "app_heartbeat"}}, debugApp)["status"], "ok");
}

TEST_F(StatusCommands, DebugHeartbeatTheGateRefusesIsAnExpiredLease) {
    ASSERT_EQ(send({{"cmd", "acquire_debug_runtime"}}, debugApp)["acquired"], true);
    // The clock has not moved, so the refusal comes from the gate alone. The engine's app lease
    // must then stay unset, which means the gate has to be asked before that lease is renewed.
    debugHeartbeatRenews = false;
    EXPECT_EQ(
        send({{"cmd", "app_heartbeat"}}, debugApp),
        (json{{"status", "error"}, {"code", "ERR_DEBUG_RUNTIME_EXPIRED"}, {"message", "debug runtime lease expired"}}));
    EXPECT_FALSE(engine->hasValidAppLease());
}

TEST_F(StatusCommands, ResetToVanillaAnswersWhetherTheDefaultsVerified) {
    // One fan starts in manual mode so that the later check for all automatic proves the reset did
    // something.
    smc.manual[0] = true;
    // Any process that can open the socket may ask; the first open request is served.
    EXPECT_EQ(sendRaw(R"({"cmd":"reset_to_vanilla"})", stranger), R"({"status":"ok"})");
    EXPECT_TRUE(smc.allAutomatic());

    // One failing part is enough to fail the whole reset. The message names fan, battery and sleep
    // together, so it does not tell which of them failed.
    chargeOK = false;
    EXPECT_EQ(send({{"cmd", "reset_to_vanilla"}}),
              (json{{"status", "error"},
                    {"code", "ERR_VANILLA_RESET_FAILED"},
                    {"message", "fan, battery, or sleep control did not verify macOS defaults"}}));
}

TEST_F(StatusCommands, ResetToVanillaIsServedWhileShuttingDown) {
    engine->beginShutdown();
    EXPECT_EQ(sendRaw(R"({"cmd":"reset_to_vanilla"})", productionApp), R"({"status":"ok"})");
    // The refused heartbeat confirms that shutdown really is in force, so the reset above was let
    // through as an exception.
    EXPECT_EQ(send({{"cmd", "app_heartbeat"}})["code"], "ERR_DAEMON_SHUTTING_DOWN");
}

TEST_F(StatusCommands, CallersAreAdmittedByIdentity) {
    // The two messages mark two levels of access: reading accepts a signed app or the daemon
    // owner, changing needs a signed app. The owner's refused heartbeat must also leave no lease
    // behind.
    EXPECT_EQ(send({{"cmd", "get_status"}}, stranger)["message"],
              "runtime state requires a signed Quillmar app or the daemon owner");
    EXPECT_EQ(send({{"cmd", "app_heartbeat"}}, unsignedOwner)["message"],
              "runtime mutations require a signed Quillmar app");
    EXPECT_FALSE(engine->hasValidAppLease());
}

}  // namespace
}  // namespace quillmar::testing
