/*
 * Checks how the daemon's commands behave at two extremes, using the rig's in-process server. The
 * first test begins the engine's shutdown, sends a list of mutating requests, and compares the
 * replies, the policy snapshot and the fakes' records with what held before. The second sends
 * every pairing of a command with an odd value and looks only at the shape and error code of the
 * reply. Shutdown passes each get their own rig, while the odd values share one, so state left by
 * one request is there for the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/service/IPCCommandTestRig.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

// A new mutating command has to be added here by hand to be covered. The list leaves out
// reset_to_vanilla, so the shutdown test says nothing about it.
const json kMutations[] = {
    {{"cmd", "app_heartbeat"}},
    {{"cmd", "set_fan_mode"}, {"mode", "manual"}, {"index", 0}},
    {{"cmd", "set_fan_rpm"}, {"rpm", 3000}, {"index", 0}},
    {{"cmd", "set_fan_curve"}, {"points", json::array()}},
    {{"cmd", "set_fan_config"}, {"mode", "manual"}},
    {{"cmd", "set_smart_target_config"}, {"targets", {{"TC0P", 70}}}},
    {{"cmd", "set_survival_throttling"}, {"enabled", true}},
    {{"cmd", "set_charge_limit"}, {"limit", 60}},
    {{"cmd", "set_battery_config"}, {"enabled", true}},
    {{"cmd", "request_one_time_full_charge"}},
    {{"cmd", "set_system_sleep_disabled"}, {"enabled", true}},
};

// Once shutdown has begun the final return to defaults must stay the last word: admission
// refuses, and so does each handler when shutdown begins after admission let a request by.
TEST(IPCCommandShutdown, MutatingCommandsRefuseOnceShutdownHasBegun) {
    // With true, the admission callback reports the engine's shutdown. With false it reports none,
    // so the same refusal has to come from the handler. The rig is built inside the loop because
    // the second pass must start with an engine that is not yet shutting down.
    for (const bool admissionKnows : {true, false}) {
        IPCCommandRig rig;
        // Setting this after construction works because the callback reads the field on each
        // request.
        rig.wireShutdownIntoAdmission = admissionKnows;
        // Taken before beginShutdown, so the comparison below also covers changes made by the
        // shutdown call itself.
        const auto before = rig.policy();
        rig.engine->beginShutdown();
        for (const auto& request : kMutations) {
            // Compares the whole object: both refusal paths must give the same code and message,
            // and an extra field fails too.
            EXPECT_EQ(rig.send(request), (json{{"status", "error"},
                                               {"code", "ERR_DAEMON_SHUTTING_DOWN"},
                                               {"message", "the daemon is shutting down"}}))
                << request << (admissionKnows ? " (admission)" : " (handler)");
        }
        EXPECT_TRUE(rig.smc.writes.empty());
        // Ports::enableLimit records each limit it is asked for, even when it reports failure, so
        // an empty list means no attempt was made.
        EXPECT_TRUE(rig.chargeLimitsApplied.empty());
        const auto after = rig.policy();
        EXPECT_EQ(after.batteryPolicyEpoch, before.batteryPolicyEpoch);
        EXPECT_EQ(after.fanPolicyEnabled, before.fanPolicyEnabled);
        EXPECT_EQ(after.survivalThrottlingConfig.enabled, before.survivalThrottlingConfig.enabled);
        // The list includes app_heartbeat, and a refused heartbeat must leave no lease behind.
        EXPECT_FALSE(rig.engine->hasValidAppLease());
        // Reading stays possible.
        EXPECT_EQ(rig.send({{"cmd", "get_power_policy_state"}})["status"], "ok");
    }
}

// Whatever a client puts in the values, every command answers with a JSON reply.
TEST(IPCCommandShutdown, MalformedValuesNeverCrashAndAlwaysGetAReply) {
    IPCCommandRig rig;
    // Mixes wrong types with numbers at the edges: the largest double, the largest unsigned 64-bit
    // integer and the smallest signed one. The last is written as a subtraction because
    // 9223372036854775808 does not fit a long long literal.
    const json oddValues[] = {nullptr,
                              json::array({1, "a"}),
                              json::object({{"x", {1}}}),
                              "",
                              "1e999",
                              -1e308,
                              1.7976931348623157e308,
                              18446744073709551615ULL,
                              -9223372036854775807LL - 1,
                              true,
                              0.5};
    const char* commands[] = {"app_heartbeat",
                              "reset_to_vanilla",
                              "get_status",
                              "set_fan_mode",
                              "set_fan_rpm",
                              "set_fan_curve",
                              "set_fan_config",
                              "set_smart_target_config",
                              "set_survival_throttling",
                              "set_charge_limit",
                              "set_battery_config",
                              "request_one_time_full_charge",
                              "get_power_policy_state",
                              "set_system_sleep_disabled"};
    // Every command gets all of these keys, including ones it may not read, so one request tests
    // all its fields at once.
    const char* keys[] = {"mode",
                          "index",
                          "rpm",
                          "points",
                          "preset_name",
                          "unified",
                          "left_points",
                          "right_points",
                          "targets",
                          "enabled",
                          "threshold",
                          "cooldown_target",
                          "limit",
                          "max_temp",
                          "safety_drain_target_mode",
                          "safety_drain_target_percent",
                          "restore_limit",
                          "battery_cutoff_percent",
                          "persist_user_intent"};
    for (const char* command : commands) {
        for (const auto& value : oddValues) {
            json request = {{"cmd", command}};
            // This also sets "points", which the next assignment replaces with a one-element list.
            // The bare odd value therefore reaches a points list only through "left_points" and
            // "right_points".
            for (const char* key : keys) request[key] = value;
            // Points lists whose elements are the odd value.
            request["points"] = json::array({json{{"temp", value}, {"fan", value}}});
            const std::string reply = rig.sendRaw(request.dump(), rig.productionApp);
            // With false as the last argument a bad reply gives a discarded value instead of an
            // exception, so the assertion below can print the request that caused it.
            const json parsed = json::parse(reply, nullptr, false);
            // Has to stop the test, since value() further down throws on anything but an object.
            ASSERT_TRUE(parsed.is_object()) << request << " -> " << reply;
            EXPECT_TRUE(parsed.contains("status")) << request;
            // A reply without a code yields "" and passes, as does a refusal with any other code.
            EXPECT_NE(parsed.value("code", ""), "ERR_COMMAND_FAILED") << request << " -> " << reply;
        }
    }
}

}  // namespace
}  // namespace quillmar::testing
