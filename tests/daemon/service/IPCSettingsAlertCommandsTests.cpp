/*
 * Sends the daemon's settings, fleet, disk-eject, webhook-alert and local-queue commands through
 * the fixture and checks the JSON reply together with what is left behind. Requests go in by send
 * or sendRaw under a chosen caller identity, and the fixture's folder, stores, console and reload
 * list show the side effects. Tests steer the daemon by setting fixture state before a request,
 * such as the runtime owner, the canned reload reply or the shutdown flags. Refusals are matched
 * by error code, and many tests also confirm that the refused command wrote nothing.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/service/IPCManagerSettingsCommands.h"
#include "tests/daemon/service/IPCCommandBFixture.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

// ---- Settings, fleet and disk-eject commands

TEST_F(IPCCommandBFixture, UserSettingsStateReportsAMissingFileAsOk) {
    const auto reply = send({{"cmd", "get_user_settings_state"}});
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["load_status"], "missing");
    EXPECT_EQ(reply["exists"], false);
    // Even with no file the reply carries a settings object, so a client can read fields from it
    // without first handling null.
    EXPECT_TRUE(reply["settings"].is_object());
}

TEST_F(IPCCommandBFixture, UserSettingsStateOfAnUndecodableFileIsAnErrorThatKeepsTheLoadResult) {
    folder.write("settings.json", "{not json");
    const auto reply = send({{"cmd", "get_user_settings_state"}});
    EXPECT_EQ(reply["status"], "error");
    EXPECT_EQ(reply["code"], "ERR_USER_SETTINGS_DECODE");
    EXPECT_EQ(reply["message"], "user settings file could not be loaded");
    // The error keeps load_status and path beside the code: a missing file gives "missing" with
    // status ok, while a broken one gives "decode_failed" and names the file to repair.
    EXPECT_EQ(reply["load_status"], "decode_failed");
    EXPECT_EQ(reply["path"], productionStore.fileURL().string());
}

TEST_F(IPCCommandBFixture, EachCallerReadsTheSettingsOfItsChannel) {
    struct Case {
        const char* name;
        const service::IPCCaller* caller;
        const store::QuillmarUserSettingsStore* store;
    };
    // The two apps are tied to their own stores. The unsigned owner has no store of its own and is
    // answered from that of the channel holding the runtime, production at this point.
    for (const auto& c :
         {Case{"production app", &productionApp, &productionStore}, Case{"debug app", &debugApp, &debugStore},
          Case{"unsigned owner (production owns)", &unsignedOwner, &productionStore}}) {
        EXPECT_EQ(send({{"cmd", "get_user_settings_state"}}, *c.caller)["path"], c.store->fileURL().string()) << c.name;
    }
    // Changing only the runtime owner moves the same unsigned caller from the production path to
    // the debug path, so the store has to be chosen per request and not once at startup.
    owner = policy::QuillmarRuntimeChannel::debug;
    EXPECT_EQ(send({{"cmd", "get_user_settings_state"}}, unsignedOwner)["path"], debugStore.fileURL().string());
}

TEST_F(IPCCommandBFixture, ReloadPassesTheEngineReplyOnUnchanged) {
    // The canned reply is compared as a whole object, so a handler that added, dropped or renamed
    // a key would fail here.
    reloadReply = {{"status", "ok"}, {"load_status", "loaded"}, {"runtime_applied", true}};
    EXPECT_EQ(send({{"cmd", "reload_user_settings"}}), reloadReply);
    ASSERT_EQ(reloads.size(), 1u);
    // The engine is handed a reason made of "ipc " and the command name. The size assertion before
    // it also guards the index and shows that one request causes one reload.
    EXPECT_EQ(reloads[0], "ipc reload_user_settings");
}

TEST_F(IPCCommandBFixture, FleetDevicesMustBeAnArrayOfObjects) {
    // The rows are an absent key, an object, a string that merely looks like an array, an array
    // holding a number, and an array whose first element is fine and second is not. The last shows
    // that one bad element refuses the whole list.
    for (const json& devices :
         {json(nullptr), json::object(), json("[]"), json::array({1}), json::array({json::object(), "x"})}) {
        json request = {{"cmd", "set_fleet_devices"}};
        // The null row stands for a request without the key; an explicit null is not sent.
        if (!devices.is_null()) request["devices"] = devices;
        const auto reply = send(request);
        EXPECT_EQ(reply["code"], "ERR_MISSING_FLEET_DEVICES") << devices;
        EXPECT_EQ(reply["message"], "missing devices");
    }
    // No settings file may appear, since the list has to be checked before anything is saved.
    EXPECT_FALSE(std::filesystem::exists(productionStore.fileURL()));
}

TEST_F(IPCCommandBFixture, FleetDevicesAreStoredInTheChannelStore) {
    // An empty array is a valid value that clears the list, unlike a missing one, which is
    // refused.
    auto reply = send({{"cmd", "set_fleet_devices"}, {"devices", json::array()}});
    ASSERT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["settings"]["fleet"]["devices"], json::array());

    owner = policy::QuillmarRuntimeChannel::debug;  // the debug app holds the runtime
    // The second device is an empty object: elements must be objects, but no field in them is
    // required, so the reply lists 2 devices. The inner braces become a JSON array because the
    // elements are not pairs that start with a string.
    reply = send({{"cmd", "set_fleet_devices"},
                  {"devices", {{{"id", "mini"}, {"display_name", "Studio"}, {"address", "10.0.0.4"}}, json::object()}}},
                 debugApp);
    ASSERT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["settings"]["fleet"]["devices"].size(), 2u);
    // Loading from the stores checks what was saved and not just what was echoed. The production
    // list is still the empty one from the first request, so the debug save did not reach it.
    EXPECT_EQ(debugStore.load()->fleet.devices.at(0).address, "10.0.0.4");
    EXPECT_TRUE(productionStore.load()->fleet.devices.empty());
}

TEST_F(IPCCommandBFixture, FleetDevicesAreNotSavedOverAnUnreadableSettingsFile) {
    // A save that began from defaults when loading failed would wipe out whatever the user had in
    // this file, so the final check compares its exact content.
    folder.write("settings.json", "{broken");
    const auto reply = send({{"cmd", "set_fleet_devices"}, {"devices", json::array()}});
    EXPECT_EQ(reply["code"], "ERR_USER_SETTINGS_PERSISTENCE");
    EXPECT_EQ(reply["message"], "user settings persistence failed");
    EXPECT_TRUE(reply["detail"].is_string());
    EXPECT_EQ(folder.read("settings.json"), "{broken");
}

TEST_F(IPCCommandBFixture, DiskEjectWarningPreferenceFollowsTheSocketTypingRules) {
    // No preference file exists yet, which reads as not suppressed and not as an error.
    // restart_required is true even though nothing has been changed.
    auto reply = send({{"cmd", "get_disk_eject_warning_state"}});
    EXPECT_EQ(reply, (json{{"status", "ok"}, {"suppressed", false}, {"restart_required", true}}));

    struct Case {
        json value;
        const char* code;  // null: accepted
        bool suppressed;
    };
    // A string is refused, as is the null row, which is sent as a missing key, while the number 1
    // is taken as true. The accepted rows run true, false, true, so the preference is switched in
    // both directions.
    for (const auto& c : {Case{"yes", "ERR_DISK_WARNING_PREFERENCE_INPUT", false},
                          Case{nullptr, "ERR_DISK_WARNING_PREFERENCE_INPUT", false}, Case{1, nullptr, true},
                          Case{false, nullptr, false}, Case{true, nullptr, true}}) {
        json request = {{"cmd", "set_disk_eject_warning_suppressed"}};
        if (!c.value.is_null()) request["suppressed"] = c.value;
        reply = send(request);
        // The suppressed column is compared for accepted rows only; its value in the two refused
        // rows has no effect.
        if (c.code) {
            EXPECT_EQ(reply["code"], c.code) << c.value;
            EXPECT_EQ(reply["message"], "suppressed must be a boolean");
        } else {
            EXPECT_EQ(reply["status"], "ok") << c.value;
            EXPECT_EQ(reply["suppressed"], c.suppressed) << c.value;
        }
    }
}

TEST_F(IPCCommandBFixture, AnUnreadableDiskArbitrationFileIsReportedNotReplaced) {
    folder.write("diskarbitration.plist", "\x01\x02 not a property list");
    EXPECT_EQ(send({{"cmd", "get_disk_eject_warning_state"}})["code"], "ERR_DISK_WARNING_PREFERENCE_READ");
    // Setting the preference fails with a write code of its own, distinct from the read code
    // above, and the bytes on disk must stay as they were.
    const auto reply = send({{"cmd", "set_disk_eject_warning_suppressed"}, {"suppressed", true}});
    EXPECT_EQ(reply["code"], "ERR_DISK_WARNING_PREFERENCE_WRITE");
    EXPECT_EQ(reply["message"], "disk eject warning preference could not be updated");
    EXPECT_EQ(folder.read("diskarbitration.plist"), "\x01\x02 not a property list");
}

// A system without the eject warning (a Linux machine's root): both commands say so in a code of
// their own, and nothing is written anywhere.
TEST_F(IPCCommandBFixture, ASystemWithoutTheEjectWarningSaysSoAndWritesNothing) {
    hardware::DiskEjectWarningPreferenceStore none({}, true);
    // Registering again on the same command table has to replace the fixture's handlers, otherwise
    // the requests below would reach its working preference store. The local store lives until the
    // end of the test, after the last request.
    service::registerSettingsCommands(server->commands(), {ports, ports, none});
    for (const auto& request : {json{{"cmd", "get_disk_eject_warning_state"}},
                                json{{"cmd", "set_disk_eject_warning_suppressed"}, {"suppressed", true}}}) {
        const auto reply = send(request);
        EXPECT_EQ(reply["status"], "error") << request;
        EXPECT_EQ(reply["code"], "ERR_DISK_WARNING_PREFERENCE_UNSUPPORTED") << request;
        EXPECT_EQ(reply["message"], "this system has no disk-eject warning to quiet");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "diskarbitration.plist"));
}

// ---- Webhook alert settings and the local alert queue

TEST_F(IPCCommandBFixture, CloudAlertSettingsTakeTheirDefaults) {
    // Just enabled is given, so the rest falls back: an empty user id, 300 seconds and no webhook.
    // The empty user id is accepted here with alerts switched off.
    const auto reply = send({{"cmd", "set_cloud_alert_settings"}, {"enabled", false}});
    ASSERT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["enabled"], false);
    EXPECT_EQ(reply["user_id"], "");
    EXPECT_EQ(reply["interval_seconds"], 300);
    EXPECT_EQ(reply["webhook_configured"], false);
}

TEST_F(IPCCommandBFixture, CloudAlertSettingsNeedABooleanEnabled) {
    // The number 2 is refused, whereas the disk-eject test above takes 1 as true, so not every
    // number passes for a boolean. The null row again means the key is left out.
    for (const json& enabled : {json(nullptr), json("true"), json(2)}) {
        json request = {{"cmd", "set_cloud_alert_settings"}};
        if (!enabled.is_null()) request["enabled"] = enabled;
        EXPECT_EQ(send(request),
                  (json{{"status", "error"}, {"code", "ERR_MISSING_ENABLED"}, {"message", "missing enabled"}}))
            << enabled;
    }
}

TEST_F(IPCCommandBFixture, TheWebhookUrlNeverLeavesTheDaemon) {
    // Only the middle of the token is searched for later, so a reply that shortened the URL but
    // kept that part would still be caught.
    const std::string secret = "https://hooks.example.com/hooks/quillmar/zq81tokenvalue4477";
    // sendRaw returns the reply as text, which lets the search below cover each key and nested
    // value, including ones this test does not know about.
    const auto saved = sendRaw(json{{"cmd", "set_cloud_alert_settings"},
                                    {"enabled", true},
                                    {"user_id", "owner"},
                                    {"webhook_url", secret},
                                    {"interval_seconds", 600}}
                                   .dump(),
                               productionApp);
    const auto reply = json::parse(saved);
    ASSERT_EQ(reply["status"], "ok") << saved;
    EXPECT_EQ(reply["webhook_configured"], true);
    EXPECT_EQ(reply["interval_seconds"], 600);
    // A client learns that a webhook is set from webhook_configured alone; the URL must not come
    // back even to the caller that just sent it.
    EXPECT_FALSE(reply.contains("webhook_url"));
    const auto read = sendRaw(R"({"cmd":"get_cloud_alert_settings"})", productionApp);
    for (const auto& text : {saved, read}) EXPECT_EQ(text.find("zq81tokenvalue"), std::string::npos) << text;
    EXPECT_FALSE(console.contains("zq81tokenvalue"));
    // Clearing does more than forget the URL: it also switches enabled off, which was true until
    // now.
    const auto cleared = send({{"cmd", "clear_cloud_alert_settings"}});
    EXPECT_EQ(cleared["status"], "ok");
    EXPECT_EQ(cleared["webhook_configured"], false);
    EXPECT_EQ(cleared["enabled"], false);
}

TEST_F(IPCCommandBFixture, CloudAlertSettingsErrorsUseTheirReplies) {
    // The scheme is what differs in kind from the accepted URL in the test above: https passed
    // there, plain http is refused here. A user id is supplied so that its absence cannot be the
    // cause.
    EXPECT_EQ(send({{"cmd", "set_cloud_alert_settings"},
                    {"enabled", true},
                    {"user_id", "owner"},
                    {"webhook_url", "http://plain.example.com/x"}})["code"],
              "ERR_INVALID_WEBHOOK_URL");
    // An interval of 5 seconds is refused while 600 was accepted. The request also lacks a webhook
    // URL, yet the interval is the error reported.
    EXPECT_EQ(send({{"cmd", "set_cloud_alert_settings"},
                    {"enabled", true},
                    {"user_id", "owner"},
                    {"interval_seconds", 5}})["code"],
              "ERR_INVALID_HEARTBEAT_INTERVAL");
}

TEST_F(IPCCommandBFixture, LocalAlertQueueRoundTrip) {
    // An alert without a message is refused and must not be queued; the later count of 2 items
    // would otherwise be 3.
    auto reply = send({{"cmd", "enqueue_local_alert"}});
    EXPECT_EQ(reply["code"], "ERR_INVALID_LOCAL_ALERT");

    // Message is the one field supplied, so kind, severity and title in the reply are the
    // defaults.
    reply = send({{"cmd", "enqueue_local_alert"}, {"message", "fan held at 90 %"}});
    ASSERT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["queue_item"]["kind"], "manual_test");
    EXPECT_EQ(reply["queue_item"]["severity"], "info");
    EXPECT_EQ(reply["queue_item"]["title"], "Quillmar local alert");
    EXPECT_EQ(reply["queue_item"]["message"], "fan held at 90 %");
    send({{"cmd", "enqueue_local_alert"}, {"message", "second"}, {"severity", "warning"}});

    // Reading the queue is open to the unsigned owner too. Items come back in the order they were
    // queued, which the flush below relies on.
    reply = send({{"cmd", "get_local_alert_queue"}}, unsignedOwner);
    EXPECT_EQ(reply["retention_days"], 30);
    EXPECT_EQ(reply["max_items"], 500);
    ASSERT_EQ(reply["items"].size(), 2u);
    EXPECT_EQ(reply["items"][0]["message"], "fan held at 90 %");

    // With two items queued and a limit of 1, the flush delivers one and leaves the other queued.
    reply = send({{"cmd", "flush_local_alert_queue"}, {"limit", 1}});
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["mode"], "local_test");
    EXPECT_EQ(reply["delivered_count"], 1);
    EXPECT_EQ(reply["delivered"][0]["status"], "delivered_local");

    // The status filter hides the delivered item, and finding "second" here proves that the flush
    // took the older alert first.
    reply = send({{"cmd", "get_local_alert_queue"}, {"queue_status", "queued"}});
    ASSERT_EQ(reply["items"].size(), 1u);
    EXPECT_EQ(reply["items"][0]["message"], "second");
}

// ---- Admission and shutdown around this family

// A command whose reply waits on one of the daemon's files never runs on the request queue,
// where a stalled disk would keep every other caller from its reply.
TEST_F(IPCCommandBFixture, CommandsThatReadOrWriteAFileRunOnTheSettingsWriteLane) {
    for (const char* command :
         {"get_user_settings_state", "set_fleet_devices", "get_disk_eject_warning_state",
          "set_disk_eject_warning_suppressed", "get_cloud_alert_settings", "set_cloud_alert_settings",
          "clear_cloud_alert_settings", "enqueue_local_alert", "get_local_alert_queue", "flush_local_alert_queue"}) {
        // The lane is looked up by name without running the command, so a new file-bound command
        // has to be added to this list to be covered.
        EXPECT_EQ(server->commands().lane(command), service::IPCCommandLane::settingsWrite) << command;
    }
}

TEST_F(IPCCommandBFixture, AdmissionRefusalsOfThisFamily) {
    struct Case {
        const char* cmd;
        const service::IPCCaller* caller;
        const char* code;
    };
    // The debug app is turned away because these commands are not offered to it, the other two
    // callers because of who they are: the unsigned owner may read but not change, and the
    // stranger may not even read.
    for (const auto& c : {Case{"set_cloud_alert_settings", &debugApp, "ERR_DEBUG_COMMAND_UNSUPPORTED"},
                          Case{"enqueue_local_alert", &debugApp, "ERR_DEBUG_COMMAND_UNSUPPORTED"},
                          Case{"flush_local_alert_queue", &debugApp, "ERR_DEBUG_COMMAND_UNSUPPORTED"},
                          Case{"set_fleet_devices", &unsignedOwner, "ERR_RUNTIME_CALLER_UNAUTHORIZED"},
                          Case{"get_local_alert_queue", &stranger, "ERR_RUNTIME_CALLER_UNAUTHORIZED"}}) {
        // The enabled field makes the cloud settings request valid, so its refusal cannot come
        // from input checks. set_fleet_devices lacks its devices and still gets the caller error,
        // which shows that admission runs before the handler looks at the request.
        EXPECT_EQ(send({{"cmd", c.cmd}, {"enabled", false}}, *c.caller)["code"], c.code) << c.cmd;
    }
    // The debug app is refused per command and not for the whole family: it may still read the
    // alert settings that it cannot set.
    EXPECT_EQ(send({{"cmd", "get_cloud_alert_settings"}}, debugApp)["status"], "ok");
}

TEST_F(IPCCommandBFixture, MutationsRefuseOnceShutdownHasBegun) {
    // Shutdown begins after admission let the request through: the handler still refuses.
    shutdownSeenByAdmission = false;
    shuttingDown = true;
    for (const json& request :
         {json{{"cmd", "reload_user_settings"}}, json{{"cmd", "set_fleet_devices"}, {"devices", json::array()}},
          json{{"cmd", "set_disk_eject_warning_suppressed"}, {"suppressed", true}},
          json{{"cmd", "set_cloud_alert_settings"}, {"enabled", false}}, json{{"cmd", "clear_cloud_alert_settings"}},
          json{{"cmd", "enqueue_local_alert"}, {"message", "m"}}, json{{"cmd", "flush_local_alert_queue"}}}) {
        EXPECT_EQ(send(request)["code"], "ERR_DAEMON_SHUTTING_DOWN") << request;
    }
    // The error code alone would not prove that nothing happened, so the reload list and both
    // files are checked as well.
    EXPECT_TRUE(reloads.empty());
    EXPECT_FALSE(std::filesystem::exists(productionStore.fileURL()));
    EXPECT_FALSE(std::filesystem::exists(folder / "cloud_alert_settings.json"));
    // Reading stays available during shutdown; the refusal covers commands that change something.
    EXPECT_EQ(send({{"cmd", "get_user_settings_state"}})["status"], "ok");
}

TEST_F(IPCCommandBFixture, MalformedValuesNeverCrash) {
    // The rows mix wrong types, numbers far beyond integer range such as 1e300, and commands of
    // other families. The last one lacks its closing brace, so even a request that is not valid
    // JSON must be answered with an object that has a status.
    for (const char* raw : {R"({"cmd":"set_fleet_devices","devices":[{"id":7,"enabled":"x","role":[]}]})",
                            R"({"cmd":"get_local_alert_queue","limit":1e300,"queue_status":{}})",
                            R"({"cmd":"set_cloud_alert_settings","enabled":true,"user_id":5,"interval_seconds":-1e30})",
                            R"({"cmd":"enqueue_local_alert","title":null,"message":["x"]})",
                            R"({"cmd":"get_evidence_events","limit":"abc","policy_prefix":7})",
                            R"({"cmd":"export_diagnostic_bundle","user_confirmed":true,"output_dir":["a"]})",
                            R"({"cmd":"run_interlock_smoke","full":"yes"})", R"({"cmd":"set_fleet_devices")"}) {
        // With exceptions turned off, a reply that is not JSON parses to a discarded value, which
        // fails the is_object assertion with the request printed instead of throwing out of the
        // loop.
        const auto reply = json::parse(sendRaw(raw, productionApp), nullptr, false);
        ASSERT_TRUE(reply.is_object()) << raw;
        EXPECT_TRUE(reply.contains("status")) << raw;
    }
}

}  // namespace
}  // namespace quillmar::testing
