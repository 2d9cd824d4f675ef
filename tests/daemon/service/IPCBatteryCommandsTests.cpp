/*
 * Sends battery, charge limit and sleep commands through the command rig and compares three
 * results: the reply, the limits handed to the battery tool and the settings file. A change is
 * answered at once with the new policy; the tool sees it only when a test calls runEngineWork(),
 * which adds to chargeLimitsApplied. Tests steer what the hardware side reports through rig fields
 * such as lastChargeApply, sleepOK and capabilities. The first test differs: it runs a real socket
 * server on its own request queue and holds the settings write to show that reads still get
 * through.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/SerialQueue.h"
#include "platform/security/SocketConnector.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"
#include "tests/daemon/service/IPCCommandTestRig.h"
#include "tests/support/FullDisk.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

// Inheriting from the rig lets the tests use its members directly, and each TEST_F gets a fresh
// one. The write-lane test is a plain TEST because it needs rigs built with a socket path and a
// queue.
struct BatteryCommands : ::testing::Test, IPCCommandRig {};

// While a change waits for the settings file to be written (a disk that stalls on its flush),
// the request queue keeps answering the app's polls; the change answers as usual once its
// write is done.
TEST(SettingsWriteLane, ReadsAreAnsweredWhileAChangeWaitsForItsWrite) {
    // Covers battery and fan commands, since each of them must wait for its settings write without
    // holding up the request queue.
    const json changes[] = {
        {{"cmd", "set_charge_limit"}, {"limit", 70}},
        {{"cmd", "set_battery_config"}, {"enabled", true}, {"limit", 65}, {"heat_protection", true}},
        {{"cmd", "set_fan_curve"},
         {"preset_name", "Held"},
         {"points", json::array({{{"temp", 40}, {"fan", 20}}, {{"temp", 90}, {"fan", 100}}})}},
        {{"cmd", "set_fan_config"}, {"mode", "auto"}, {"unified", true}},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.dump());
        // Each change gets its own folder, queue and rig, so no stored policy carries over. The
        // rig is declared last and therefore destroyed first, while the queue it points to still
        // exists.
        TempDir sockets;
        platform::SerialQueue requests("test.requests");
        IPCCommandRig rig({.socketPath = sockets / "daemon.sock", .requestQueue = &requests});
        ASSERT_TRUE(rig.server->start());
        // As the app speaks: through a connector.
        const auto connector = platform::SocketConnector::start(rig.server->socketPath(), nullptr);
        ASSERT_TRUE(connector);
        // The server runs inside this process, so the only listener uid to accept is the process's
        // own. The endpoint holds a plain pointer to the connector, which must outlive every
        // exchange.
        const shared::DaemonSocketExchange::Endpoint endpoint{
            .socketPath = rig.server->socketPath(), .listenerUids = {::geteuid()}, .connector = connector.get()};
        const auto ask = [&](const json& request) {
            // Generous: a request queue held by the write would only answer after the release.
            const auto result =
                shared::DaemonSocketExchange::exchange(endpoint, request.dump(), std::chrono::seconds(20));
            return result.answered() ? result.reply : "<unanswered>";
        };

        // The hold must be in place before the change is sent; otherwise the write could finish
        // first and there would be nothing to wait for.
        rig.settingsWrites.hold();
        std::string changed;
        std::atomic<bool> answered{false};
        // The exchange blocks until the reply arrives, so the change needs a thread of its own.
        // The reply text is read only after join(), while the flag is atomic because it is read
        // with the thread still running.
        std::thread changer([&] {
            changed = ask(change);
            answered = true;
        });
        // The result is kept and asserted only after release and join. A fatal assertion here
        // would leave the function with the thread still joinable, which terminates the whole test
        // program.
        const bool held = rig.settingsWrites.waitUntilWaiting();
        std::string status, power;
        if (held) {
            status = ask({{"cmd", "get_status"}});
            power = ask({{"cmd", "get_power_policy_state"}});
        }
        // Must be checked before the release, since the change may be answered at any moment after
        // it.
        EXPECT_FALSE(answered.load()) << "answered before its write was done";
        rig.settingsWrites.release();
        changer.join();
        ASSERT_TRUE(held) << "the change never wrote the settings file";
        EXPECT_EQ(json::parse(status, nullptr, false).value("status", status), "ok");
        EXPECT_EQ(json::parse(power, nullptr, false).value("status", power), "ok");
        // Its usual reply: the same change sent again answers the same, but for the battery
        // policy's epoch, which a new store of it raises.
        auto first = json::parse(changed, nullptr, false);
        // The write lane is open again, so this second send completes without a helper thread.
        auto again = json::parse(rig.sendRaw(change.dump(), rig.productionApp), nullptr, false);
        // Epochs differ by design, so they are checked for growth and then removed. Everything
        // else in the two replies must be equal.
        if (first.contains("battery_policy_epoch")) {
            EXPECT_GT(again.value("battery_policy_epoch", 0), first.value("battery_policy_epoch", 0));
            first.erase("battery_policy_epoch");
            again.erase("battery_policy_epoch");
        }
        EXPECT_EQ(first, again);
        rig.server->stop();
    }
}

TEST_F(BatteryCommands, SetChargeLimitBelowAHundredEnablesItAndAHundredTurnsLimitAndDrainOff) {
    // The drain is switched on first so that both outcomes can be seen: kept at a limit of 75,
    // cleared at 100.
    ASSERT_TRUE(engine->updateConfiguration([](auto& config) { config.safetyDrainEnabled = true; }));

    const json reply = send({{"cmd", "set_charge_limit"}, {"limit", 75}});
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["schema_version"], "quillmar_power_policy_state.v1");
    EXPECT_EQ(reply["charge_limit_enabled"], true);
    EXPECT_EQ(reply["target_charge_limit"], 75);
    EXPECT_EQ(reply["safety_drain_enabled"], true) << "a limit below 100 leaves the drain as it was";
    // The policy in the reply is already the new one although no pass has run; runEngineWork()
    // below then carries it to the tool.
    EXPECT_TRUE(chargeLimitsApplied.empty()) << "the reply does not wait for the battery tool";
    runEngineWork();
    ASSERT_FALSE(chargeLimitsApplied.empty()) << "the change never reached the battery policy";
    EXPECT_EQ(chargeLimitsApplied.back(), 75);

    // Sent as 100.0 because a whole number in floating-point form is accepted as an integer.
    const json off = send({{"cmd", "set_charge_limit"}, {"limit", 100.0}});
    EXPECT_EQ(off["charge_limit_enabled"], false);
    EXPECT_EQ(off["safety_drain_enabled"], false);
    EXPECT_EQ(off["target_charge_limit"], 100);
}

// A missing or mistyped limit gets the fixed text, while a readable value outside its range gets
// an error code of its own. Neither may touch the policy.
TEST_F(BatteryCommands, OutOfRangeAndMistypedValuesChangeNothing) {
    struct Case {
        json request;
        std::string code;  // empty: the literal "missing limit"
    };
    // The large numbers would look valid if cut to 32 bits: 4294967376 is 2^32 + 80 and would
    // become 80, and -4294967226 is 70 - 2^32 and would become 70, a drain target accepted
    // elsewhere. The range has to be checked on the full value.
    const Case cases[] = {
        {{{"cmd", "set_charge_limit"}, {"limit", "80"}}, ""},
        {{{"cmd", "set_charge_limit"}, {"limit", 80.5}}, ""},
        {{{"cmd", "set_charge_limit"}}, ""},
        {{{"cmd", "set_charge_limit"}, {"limit", 0}}, "ERR_INVALID_CHARGE_LIMIT"},
        {{{"cmd", "set_charge_limit"}, {"limit", -20}}, "ERR_INVALID_CHARGE_LIMIT"},
        {{{"cmd", "set_charge_limit"}, {"limit", 101}}, "ERR_INVALID_CHARGE_LIMIT"},
        // Below the lowest limit the settings file keeps: it would come back changed after a restart.
        {{{"cmd", "set_charge_limit"}, {"limit", 20}}, "ERR_INVALID_CHARGE_LIMIT"},
        {{{"cmd", "set_charge_limit"}, {"limit", 49}}, "ERR_INVALID_CHARGE_LIMIT"},
        // Must not wrap around to 80 on the way into the engine.
        {{{"cmd", "set_charge_limit"}, {"limit", 4294967376LL}}, "ERR_INVALID_CHARGE_LIMIT"},
        {{{"cmd", "set_battery_config"}, {"enabled", true}, {"limit", 4294967376LL}}, "ERR_INVALID_CHARGE_LIMIT"},
        {{{"cmd", "set_battery_config"}, {"enabled", true}, {"limit", 0}}, "ERR_INVALID_CHARGE_LIMIT"},
        {{{"cmd", "set_battery_config"}, {"enabled", true}, {"limit", 30}}, "ERR_INVALID_CHARGE_LIMIT"},
        {{{"cmd", "set_battery_config"}, {"heat_prot", true}, {"max_temp", 80}}, "ERR_INVALID_MAX_BATTERY_TEMP"},
        {{{"cmd", "set_battery_config"}, {"heat_prot", true}, {"max_temp", -1e308}}, "ERR_INVALID_MAX_BATTERY_TEMP"},
        {{{"cmd", "set_battery_config"}, {"safety_drain_target_percent", 95}}, "ERR_INVALID_SAFETY_DRAIN_TARGET"},
        {{{"cmd", "set_battery_config"}, {"safety_drain_target_percent", -4294967226LL}},
         "ERR_INVALID_SAFETY_DRAIN_TARGET"},
        {{{"cmd", "request_one_time_full_charge"}, {"restore_limit", 0}}, "ERR_INVALID_RESTORE_LIMIT"},
        {{{"cmd", "request_one_time_full_charge"}, {"restore_limit", 4294967376LL}}, "ERR_INVALID_RESTORE_LIMIT"},
    };
    // The full reply is kept, so the comparison after the loop also notices a changed field that
    // no case names.
    const auto before = send({{"cmd", "get_power_policy_state"}});
    for (const auto& c : cases) {
        const std::string reply = sendRaw(c.request.dump(), productionApp);
        if (c.code.empty()) {
            EXPECT_EQ(reply, R"({"status":"error","message":"missing limit"})") << c.request;
        } else {
            const json parsed = json::parse(reply);
            EXPECT_EQ(parsed["status"], "error") << c.request;
            EXPECT_EQ(parsed["code"], c.code) << c.request;
            EXPECT_TRUE(parsed["message"].is_string()) << c.request;
        }
    }
    EXPECT_EQ(send({{"cmd", "get_power_policy_state"}}), before);
    // No pass is run here, so this only shows that the refusals did not call the tool directly;
    // the unchanged policy above covers the rest.
    EXPECT_TRUE(chargeLimitsApplied.empty());
}

// Changes that come faster than the battery tool answers cost one pass for the latest of them:
// the reply never waits for the tool, and no queue of stale passes builds up behind it.
TEST_F(BatteryCommands, ChargeLimitChangesInARowCostOnePassForTheLatest) {
    // Each reply already shows its own limit though no pass has run in between. Of 60, 75, 65 and
    // the 70 that follows, only 70 may reach the tool.
    for (int limit : {60, 75, 65}) {
        EXPECT_EQ(send({{"cmd", "set_charge_limit"}, {"limit", limit}})["target_charge_limit"], limit);
    }
    EXPECT_EQ(send({{"cmd", "set_battery_config"}, {"enabled", true}, {"limit", 70}})["target_charge_limit"], 70);
    runEngineWork();
    EXPECT_EQ(chargeLimitsApplied, std::vector<int>{70});
    runEngineWork();
    EXPECT_EQ(chargeLimitsApplied, std::vector<int>{70}) << "a pass with nothing new to carry ran";
    // A new change after the quiet pass must schedule work again, so the finished pass may not
    // leave the engine believing that one is still pending.
    send({{"cmd", "set_charge_limit"}, {"limit", 80}});
    runEngineWork();
    EXPECT_EQ(chargeLimitsApplied, (std::vector<int>{70, 80}));
}

// A reply to a change names the policy it stored; the apply record names the policy whose pass
// left it in force, so a reader can tell the answer to its own change from the one before.
TEST_F(BatteryCommands, TheApplyRecordNamesThePolicyItAnswers) {
    // This is the record the battery side will report. It carries no epoch of its own; the test
    // checks that one is added once a pass has run.
    lastChargeApply = {{"status", "success"}, {"operation", "maintain"}, {"target_limit", 80}};
    const json first = send({{"cmd", "set_charge_limit"}, {"limit", 80}});
    ASSERT_TRUE(first["battery_policy_epoch"].is_number_integer()) << first;
    // The default is null, so a record without an epoch also counts as not yet answering this
    // change.
    EXPECT_NE(first["last_charge_apply"].value("battery_policy_epoch", json()), first["battery_policy_epoch"])
        << "answered before its pass";
    runEngineWork();
    EXPECT_EQ(send({{"cmd", "get_power_policy_state"}})["last_charge_apply"]["battery_policy_epoch"],
              first["battery_policy_epoch"]);

    // The same limit again: until its own pass the record still answers the first.
    const json second = send({{"cmd", "set_battery_config"}, {"enabled", true}, {"limit", 80}});
    // Storing the same limit again still raises the epoch. Without that, a reader could not tell
    // the second request's result from the first one's.
    ASSERT_GT(second["battery_policy_epoch"].get<std::int64_t>(), first["battery_policy_epoch"].get<std::int64_t>());
    EXPECT_EQ(second["last_charge_apply"]["battery_policy_epoch"], first["battery_policy_epoch"]);
    runEngineWork();
    EXPECT_EQ(send({{"cmd", "get_power_policy_state"}})["last_charge_apply"]["battery_policy_epoch"],
              second["battery_policy_epoch"]);
}

// The limit in the reply is the one in force and the one the settings file keeps.
TEST_F(BatteryCommands, AnAcceptedChargeLimitIsStoredAsAppliedAndReported) {
    // 50 is the lowest limit accepted, as 49 is refused above, and 99 is the highest that still
    // leaves limiting on. Both ends must survive unchanged in the reply, at the tool and in the
    // file.
    for (int limit : {50, 64, 99}) {
        const json reply = send({{"cmd", "set_charge_limit"}, {"limit", limit}});
        ASSERT_EQ(reply["status"], "ok") << reply;
        EXPECT_EQ(reply["target_charge_limit"], limit);
        runEngineWork();
        ASSERT_FALSE(chargeLimitsApplied.empty());
        EXPECT_EQ(chargeLimitsApplied.back(), limit);
        EXPECT_EQ(settings.load()->battery.targetLimit, limit);
    }
}

// With the disk full the battery change is applied, and the reply says it was not saved beside
// the state now in force.
TEST_F(BatteryCommands, ABatteryChangeThatCouldNotBeSavedIsAnsweredAsSuch) {
    // Puts a good settings file on disk first, so the final comparison has known content to check
    // against.
    ASSERT_EQ(send({{"cmd", "set_charge_limit"}, {"limit", 80}})["status"], "ok");
    const std::string before = folder.read("settings.json");
    struct Case {
        json request;
        int limit;
    };
    for (const auto& c : {Case{{{"cmd", "set_charge_limit"}, {"limit", 70}}, 70},
                          Case{{{"cmd", "set_battery_config"}, {"enabled", true}, {"limit", 60}}, 60}}) {
        json reply;
        {
            // The disk is full only while the request is handled. The scope ends before the
            // checks, so reading files and running engine work are not affected.
            FullDisk full;
            reply = send(c.request);
        }
        EXPECT_EQ(reply["status"], "error") << c.request;
        EXPECT_EQ(reply["code"], "ERR_USER_SETTINGS_PERSISTENCE") << c.request;
        EXPECT_EQ(reply["message"], "user settings persistence failed") << c.request;
        EXPECT_TRUE(reply["detail"].is_string()) << c.request;
        // The error reply still carries the full policy with the new limit, so a client can show
        // what is in force although it was not saved.
        EXPECT_EQ(reply["target_charge_limit"], c.limit) << c.request;
        EXPECT_EQ(reply["schema_version"], "quillmar_power_policy_state.v1") << c.request;
        runEngineWork();
        ASSERT_FALSE(chargeLimitsApplied.empty()) << c.request;
        // A failed save does not roll the change back: the next pass hands the new limit to the
        // tool.
        EXPECT_EQ(chargeLimitsApplied.back(), c.limit) << c.request;
    }
    json sleep;
    {
        FullDisk full;
        sleep = send({{"cmd", "set_system_sleep_disabled"}, {"enabled", true}});
    }
    EXPECT_EQ(sleep["status"], "error");
    EXPECT_EQ(sleep["code"], "ERR_USER_SETTINGS_PERSISTENCE");
    EXPECT_TRUE(sleep["detail"].is_string());
    // The sleep change follows the same rule, reporting the failed save beside the state that took
    // effect.
    EXPECT_EQ(sleep["effective_enabled"], true);
    // Compared as raw text: after three failed saves the earlier file must still be there whole,
    // neither truncated nor partly rewritten.
    EXPECT_EQ(folder.read("settings.json"), before);
    EXPECT_TRUE(console.contains("PolicyEngine: User settings persist failed: update_battery_config"));
    EXPECT_TRUE(console.contains("PolicyEngine: User settings persist failed: update_sleep_config"));
}

// The cases run against one engine and build on each other, so their order matters. The last one
// expects the charge limit to be on only because the case before it switched it on and its own
// "yes" is ignored.
TEST_F(BatteryCommands, SetBatteryConfigReadsFlatKeysAndTheirAliases) {
    struct Case {
        json keys;
        json expected;  // power-policy keys after the update
    };
    // When a key and its alias both come, the key wins: charge_protector false beats sailing true.
    // A mistyped key counts as absent, so with charge_protector "on" the alias sailing decides,
    // turning the protector back on after the case before. A drop of 20 is not refused but brought
    // down to 5.
    const Case cases[] = {
        {{{"sailing", true}}, {{"charge_protector_enabled", true}}},
        {{{"charge_protector", false}, {"sailing", true}}, {{"charge_protector_enabled", false}}},
        {{{"charge_protector", "on"}, {"sailing", 1}}, {{"charge_protector_enabled", true}}},
        {{{"force_discharge", true}, {"safety_drain_target_percent", 70}},
         {{"safety_drain_enabled", true}, {"safety_drain_target_mode", "fixed"}, {"safety_drain_target_percent", 70}}},
        {{{"safety_drain", false}, {"force_discharge", true}}, {{"safety_drain_enabled", false}}},
        {{{"heat_prot", true}, {"max_temp", 42.5}, {"drop", 20}},
         {{"heat_protection_enabled", true}, {"max_battery_temp", 42.5}, {"charge_protector_drop_percent", 5}}},
        {{{"enabled", 1}, {"limit", 85}}, {{"charge_limit_enabled", true}, {"target_charge_limit", 85}}},
        // Mistyped optional keys are simply absent.
        {{{"enabled", "yes"}, {"limit", "60"}, {"max_temp", "40"}}, {{"charge_limit_enabled", true}}},
    };
    for (const auto& c : cases) {
        json request = c.keys;
        request["cmd"] = "set_battery_config";
        const json reply = send(request);
        EXPECT_EQ(reply["status"], "ok") << request;
        // Only the keys a case lists are compared, since the rest of the state comes from the
        // cases before it.
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(reply[key], value) << request << " " << key;
    }
    // No keys: nothing changes and the current state comes back.
    const json state = send({{"cmd", "get_power_policy_state"}});
    EXPECT_EQ(send({{"cmd", "set_battery_config"}})["target_charge_limit"], state["target_charge_limit"]);
}

TEST_F(BatteryCommands, PowerPolicyReplyTakesItsStatusFromTheLastApply) {
    // A read by the unsigned owner is admitted, and the helper's summary becomes the reply's
    // message.
    lastChargeApply = {{"status", "partial"}, {"helper_failure_summary", "battery tool did not confirm the limit"}};
    const json partial = send({{"cmd", "get_power_policy_state"}}, unsignedOwner);
    EXPECT_EQ(partial["status"], "partial");
    EXPECT_EQ(partial["message"], "battery tool did not confirm the limit");
    EXPECT_EQ(partial["last_charge_apply"], lastChargeApply);

    lastChargeApply = {{"status", "error"}};
    // The top-level status describes the last apply, not whether this request was accepted, so an
    // accepted limit can still be answered with error.
    EXPECT_EQ(send({{"cmd", "set_charge_limit"}, {"limit", 80}})["status"], "error");

    // Neither partial nor error, so the reply is ok. A summary that is not text is left out
    // instead of being passed on as the message.
    lastChargeApply = {{"status", "verified"}, {"helper_failure_summary", 3}};
    const json ok = send({{"cmd", "get_power_policy_state"}});
    EXPECT_EQ(ok["status"], "ok");
    EXPECT_FALSE(ok.contains("message"));
}

// While a read hangs the battery figures stay as they were: the reply dates them by the
// hardware's last answer, as the hardware profile does, and a change's reply carries it too.
TEST_F(BatteryCommands, PowerPolicyRepliesSayWhenTheHardwareLastAnswered) {
    const json before = send({{"cmd", "get_power_policy_state"}});
    ASSERT_TRUE(before.contains("hardware_answered_at"));
    // Before any answer the key is present but null, so a reader can tell "not yet" from a reply
    // without the field.
    EXPECT_TRUE(before["hardware_answered_at"].is_null());
    EXPECT_EQ(before["status"], "ok");

    // The half is exactly representable in a double, so the equality below also shows that the
    // fraction is not rounded away.
    hardwareAnsweredAt = 1'797'000'000.5;
    EXPECT_EQ(send({{"cmd", "get_power_policy_state"}})["hardware_answered_at"], 1'797'000'000.5);
    EXPECT_EQ(send({{"cmd", "set_charge_limit"}, {"limit", 80}})["hardware_answered_at"], 1'797'000'000.5);
}

TEST_F(BatteryCommands, OneTimeFullChargeRepliesWithoutTheApplyStatus) {
    // Set to error to show that this command, unlike the policy replies above, does not take its
    // status from the last apply.
    lastChargeApply = {{"status", "error"}};
    const json reply = send({{"cmd", "request_one_time_full_charge"}, {"restore_limit", 99}});
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["message"], "one-time full charge requested");
    EXPECT_EQ(reply["one_time_full_charge_active"], true);
    // 99 is accepted but capped at 95, whereas 0 is refused with ERR_INVALID_RESTORE_LIMIT in the
    // range test.
    EXPECT_EQ(reply["one_time_full_charge_restore_limit"], 95);

    // A mistyped restore limit does not fail the request, because the value is optional.
    EXPECT_EQ(send({{"cmd", "request_one_time_full_charge"}, {"restore_limit", "x"}})["status"], "ok");
}

TEST_F(BatteryCommands, SystemSleepReportsTheOutcome) {
    // The text "true" is not a boolean, and enabled is required here, so the request is refused
    // before anything is applied.
    EXPECT_EQ(sendRaw(R"({"cmd":"set_system_sleep_disabled","enabled":"true"})", productionApp),
              R"({"status":"error","message":"missing enabled"})");

    EXPECT_EQ(send({{"cmd", "set_system_sleep_disabled"}, {"enabled", true}, {"battery_cutoff_percent", 1e18}}),
              (json{{"status", "ok"},
                    {"requested_enabled", true},
                    {"effective_enabled", true},
                    {"low_battery_vanilla_active", false}}));
    // Without persist_user_intent in the request the choice is stored, which the second half of
    // the test relies on.
    auto config = policy();
    EXPECT_TRUE(config.systemSleepUserIntent) << "persist_user_intent defaults to true";
    EXPECT_EQ(config.sleepBatteryCutoffPercent, 80) << "a huge cut-off snaps to the highest step";

    // Makes the sleep change fail, so the reply keeps the same fields and adds a code and a
    // message.
    sleepOK = false;
    sleepReadback = false;
    EXPECT_EQ(send({{"cmd", "set_system_sleep_disabled"}, {"enabled", false}, {"persist_user_intent", false}}),
              (json{{"status", "error"},
                    {"requested_enabled", false},
                    {"effective_enabled", false},
                    {"low_battery_vanilla_active", false},
                    {"code", "ERR_SYSTEM_SLEEP_APPLY_FAILED"},
                    {"message", "pmset sleep state did not match the requested effective state"}}));
    // The failed request asked for false without persisting it, so the true stored by the first
    // request must remain.
    EXPECT_TRUE(policy().systemSleepUserIntent) << "the intent was not to be persisted";
}

TEST_F(BatteryCommands, HardwareWithoutBatteryControlRefusesOnlyTheBatteryClass) {
    // All capabilities are off, yet the sleep and policy commands below still work because they
    // belong to no hardware class.
    capabilities = {false, false, false};
    for (const char* command : {"set_charge_limit", "set_battery_config", "request_one_time_full_charge"}) {
        const json reply = send({{"cmd", command}, {"limit", 80}});
        EXPECT_EQ(reply["code"], "ERR_HARDWARE_UNSUPPORTED") << command;
        EXPECT_EQ(reply["message"], "Battery control is not supported on this Mac.") << command;
        EXPECT_EQ(reply["scram_allowed"], true) << command;
    }
    EXPECT_EQ(send({{"cmd", "set_system_sleep_disabled"}, {"enabled", true}})["status"], "ok");
    EXPECT_EQ(send({{"cmd", "get_power_policy_state"}})["status"], "ok");
    // The debug app is confined to its own command subset.
    ASSERT_EQ(send({{"cmd", "acquire_debug_runtime"}}, debugApp)["acquired"], true);
    // The debug app owns the runtime by now, so this refusal comes from its command subset and not
    // from an ownership conflict.
    EXPECT_EQ(send({{"cmd", "set_cloud_alert_settings"}}, debugApp)["code"], "ERR_DEBUG_COMMAND_UNSUPPORTED");
    EXPECT_EQ(send({{"cmd", "set_system_sleep_disabled"}, {"enabled", false}}, debugApp)["status"], "ok");
}

}  // namespace
}  // namespace quillmar::testing
