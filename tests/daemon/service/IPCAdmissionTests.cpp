/*
 * Sends requests straight into an in-process IPCManager and checks which admission check answers
 * them. The Admission fixture gives the manager an environment built from plain switches and
 * registers recording handlers, so a test sets the switches, sends a command, then reads the
 * reply, the handled list and the counters. Time comes from a manual clock, which lets the reset
 * limit and the request rate be tested without waiting. The plain tests at the end cover the
 * helpers beside the manager: the feature gate, the capability parsing, the peer lookup, the
 * request value readers and the UTF-8 check.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "daemon/service/FeatureGateEnforcer.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCRequestValues.h"
#include "platform/core/ConsoleLog.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::service {
namespace {

using nlohmann::json;
using policy::QuillmarRuntimeChannel;
using Peer = AuthorizedQuillmarRuntimePeer;

// The environment reports this as the daemon's own user and unsignedOwner() carries it, which is
// what makes that caller the daemon owner. The other callers use 501 or 502.
constexpr uid_t kDaemonUID = 0;

// The neighbours admission asks, as plain switches.
struct World {
    // The defaults let a signed production app through every check, so a test changes only the
    // switch it is about.
    bool fence = false;
    bool ownerAllows = true;
    bool shuttingDown = false;
    // The first flag is fan control and the second battery control: in the gate test below {true,
    // false, false} allows set_fan_mode and refuses set_battery_config.
    BackendHardwareCapabilities capabilities{true, true, false};
    QuillmarRuntimeChannel owner = QuillmarRuntimeChannel::production;
    // The counters live in World with the switches, so assigning a new World also sets them back
    // to zero.
    int expiries = 0;
    int capabilityQueries = 0;
    std::optional<QuillmarRuntimeChannel> storeAskedFor;
};

// Member order matters here. The constructor calls environment() while building the server, and
// that takes the addresses of the clock and the log, so both must be declared before the server.
// Reverse destruction then also removes the server before the clock it points to.
class Admission : public ::testing::Test {
protected:
    Admission() : server(IPCManager::Options{}, environment()) {
        // Commands the tests expect to reach a handler must be listed here. get_evidence_events
        // has to stay out, because the malformed-request test uses it as a known command without a
        // handler.
        for (const char* name :
             {"get_status", "get_runtime_ownership", "acquire_debug_runtime", "reset_to_vanilla", "set_fan_rpm",
              "set_fan_mode", "set_charge_limit", "set_system_sleep_disabled", "verify_update_package",
              "install_update_package", "set_cloud_alert_settings", "app_heartbeat", "get_user_settings_state"}) {
            server.commands().add(name, [this](const IPCCommandContext& context) {
                // Recording the call lets a test tell a refusal from a handler that ran,
                // independently of the reply text.
                handled.push_back(context.command);
                lastChannel = context.channel;
                return jsonResponse({{"status", "ok"}, {"handled", context.command}});
            });
        }
    }

    IPCManager::Environment environment() {
        IPCManager::Environment env;
        env.clock = &clock;
        env.console = &captured.log();
        env.effectiveUserID = [] { return kDaemonUID; };
        env.expireDebugLeaseIfNeeded = [this](auto) { ++world.expiries; };
        env.currentRuntimeOwner = [this] { return world.owner; };
        env.allowsMutation = [this](auto, const IPCCaller&, auto) { return world.ownerAllows; };
        env.mutationFenceIsActive = [this] { return world.fence; };
        env.isShuttingDown = [this] { return world.shuttingDown; };
        env.hardwareCapabilities = [this] {
            ++world.capabilityQueries;
            return world.capabilities;
        };
        // Noting the channel is enough for these tests. The null store is harmless to the handlers
        // above, since they read only the command and the channel from their context.
        env.settingsStore = [this](QuillmarRuntimeChannel channel) -> store::QuillmarUserSettingsStore* {
            world.storeAskedFor = channel;
            return nullptr;
        };
        return env;
    }

    // The parse throws on a reply that is not JSON, which fails the calling test. Tests about
    // malformed input call processRequest directly, because this helper can only build well-formed
    // requests.
    json send(const std::string& command, const IPCCaller& caller) {
        return json::parse(server.processRequest(json{{"cmd", command}}.dump(), caller));
    }

    // The fields used here are the pid, the uid and the signed peer. A missing peer means an
    // unsigned caller, so production() and otherUser() share uid 501 and differ in signature, not
    // in user.
    static IPCCaller production() { return {100, 501, Peer::production, nullptr}; }
    static IPCCaller debugApp() { return {200, 501, Peer::debug, nullptr}; }
    static IPCCaller unsignedOwner() { return {300, kDaemonUID, std::nullopt, nullptr}; }
    static IPCCaller otherUser() { return {400, 501, std::nullopt, nullptr}; }

    platform::ManualClock clock;
    platform::CapturedLog captured;
    World world;
    IPCManager server;
    std::vector<std::string> handled;
    std::optional<QuillmarRuntimeChannel> lastChannel;
};

// The first text answers an unsigned caller who is not the daemon owner, even for reads. The
// second answers a caller who may read but tries to change something, such as the unsigned owner.
constexpr const char* kOwnerRefused = "runtime state requires a signed Quillmar app or the daemon owner";
constexpr const char* kMutationRefused = "runtime mutations require a signed Quillmar app";

// Many rows break several checks at once, so the code that comes back shows which check runs
// first. Together they pin this order: caller, debug subset, runtime owner, update fence, feature
// gate. For example, production sending set_fan_rpm in fencedNoHardware fails the last three and
// must get the ownership conflict.
TEST_F(Admission, TheFirstFailingCheckAnswers) {
    struct Case {
        const char* name;
        IPCCaller caller;
        std::string command;
        World world;       // the neighbours' state for this request
        std::string code;  // empty: the handler ran
        std::string message;
        bool scram = false;
    };
    // Fails ownership, fence and capabilities together. A row using it proves either that an
    // earlier check answered or, where the handler ran, that the command is exempt from all three.
    World fencedNoHardware;
    fencedNoHardware.fence = true;
    fencedNoHardware.ownerAllows = false;
    fencedNoHardware.capabilities = {};
    World fenced;
    fenced.fence = true;
    World foreignOwner;
    foreignOwner.ownerAllows = false;
    World noHardware;
    noHardware.capabilities = {};
    World stopping;
    stopping.shuttingDown = true;

    // All rows share one server and a clock that stands still, so state kept by the server carries
    // over from row to row. otherUser() may therefore reset only once in this table: a second such
    // row would get ERR_RESET_RATE_LIMITED.
    const Case cases[] = {
        {"other user, read", otherUser(), "get_status", {}, "ERR_RUNTIME_CALLER_UNAUTHORIZED", kOwnerRefused},
        {"other user, fails every check", otherUser(), "set_fan_rpm", fencedNoHardware,
         "ERR_RUNTIME_CALLER_UNAUTHORIZED", kOwnerRefused},
        {"other user, ownership",
         otherUser(),
         "get_runtime_ownership",
         {},
         "ERR_RUNTIME_CALLER_UNAUTHORIZED",
         kOwnerRefused},
        {"other user, reset", otherUser(), "reset_to_vanilla", fencedNoHardware, "", ""},
        {"unsigned owner, read", unsignedOwner(), "get_status", {}, "", ""},
        {"unsigned owner, ownership", unsignedOwner(), "get_runtime_ownership", fencedNoHardware, "", ""},
        {"unsigned owner, fan", unsignedOwner(), "set_fan_mode", fencedNoHardware, "ERR_RUNTIME_CALLER_UNAUTHORIZED",
         kMutationRefused},
        {"unsigned owner, update",
         unsignedOwner(),
         "verify_update_package",
         {},
         "ERR_RUNTIME_CALLER_UNAUTHORIZED",
         kMutationRefused},
        {"unsigned owner, heartbeat",
         unsignedOwner(),
         "app_heartbeat",
         {},
         "ERR_RUNTIME_CALLER_UNAUTHORIZED",
         kMutationRefused},
        {"signed app without pid",
         {std::nullopt, 501, Peer::production, nullptr},
         "set_fan_rpm",
         {},
         "ERR_RUNTIME_CALLER_UNAUTHORIZED",
         kMutationRefused},
        {"debug, outside its subset", debugApp(), "set_cloud_alert_settings", fencedNoHardware,
         "ERR_DEBUG_COMMAND_UNSUPPORTED", "this command is unavailable in the isolated debug runtime"},
        {"debug, update",
         debugApp(),
         "install_update_package",
         {},
         "ERR_DEBUG_COMMAND_UNSUPPORTED",
         "this command is unavailable in the isolated debug runtime"},
        {"debug, inside its subset", debugApp(), "set_fan_rpm", {}, "", ""},
        {"debug, ownership", debugApp(), "acquire_debug_runtime", fencedNoHardware, "", ""},
        {"production, other runtime owns", production(), "set_fan_rpm", fencedNoHardware,
         "ERR_RUNTIME_OWNERSHIP_CONFLICT", "the other Quillmar runtime currently owns hardware control"},
        {"production, other runtime owns, read", production(), "get_status", foreignOwner, "", ""},
        {"fence, read", production(), "get_status", fenced, "", ""},
        {"fence, reset", production(), "reset_to_vanilla", fenced, "", ""},
        {"fence, update", production(), "verify_update_package", fenced, "", ""},
        {"fence, fan", production(), "set_fan_mode", fenced, "ERR_UPDATE_SAFETY_FENCE",
         "hardware mutations remain fenced until the update reaches a verified terminal state"},
        {"fence before the gate", production(), "frobnicate", fenced, "ERR_UPDATE_SAFETY_FENCE",
         "hardware mutations remain fenced until the update reaches a verified terminal state"},
        {"unknown", production(), "frobnicate", {}, "ERR_UNKNOWN_COMMAND", "Unknown IPC command.", true},
        {"no fan control", production(), "set_fan_rpm", noHardware, "ERR_HARDWARE_UNSUPPORTED",
         "Fan control is not supported on this Mac.", true},
        {"no battery control", production(), "set_charge_limit", noHardware, "ERR_HARDWARE_UNSUPPORTED",
         "Battery control is not supported on this Mac.", true},
        {"no hardware, no class", production(), "set_system_sleep_disabled", noHardware, "", ""},
        {"shutting down, mutation", production(), "set_system_sleep_disabled", stopping, "ERR_DAEMON_SHUTTING_DOWN",
         "the daemon is shutting down"},
        {"shutting down, read", production(), "get_status", stopping, "", ""},
        {"shutting down, hand-over", debugApp(), "acquire_debug_runtime", stopping, "ERR_DAEMON_SHUTTING_DOWN",
         "the daemon is shutting down"},
        {"shutting down, ownership read", debugApp(), "get_runtime_ownership", stopping, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the switches and zeroes the counters, so the expiry count checked below belongs
        // to this row alone.
        world = c.world;
        handled.clear();
        const json reply = send(c.command, c.caller);
        if (c.code.empty()) {
            EXPECT_EQ(reply, (json{{"status", "ok"}, {"handled", c.command}}));
            EXPECT_EQ(handled, std::vector<std::string>{c.command});
            continue;
        }
        // The whole object is compared, so scram_allowed must be absent from the other refusals.
        // In this table only the feature gate's replies carry it: the unknown command and the two
        // missing hardware classes.
        json expected{{"status", "error"}, {"code", c.code}, {"message", c.message}};
        if (c.scram) expected["scram_allowed"] = true;
        EXPECT_EQ(reply, expected);
        EXPECT_TRUE(handled.empty());
        // This holds for callers refused on identity too, so the lease is checked ahead of these
        // refusals. An expired debug lease thus cannot decide the ownership answer.
        EXPECT_EQ(world.expiries, 1) << "the lease check runs for every admitted command";
    }
}

// Capabilities are fetched lazily. The four commands in the loop need no fan or battery control,
// or are unknown, and leave the count at 0; one fan command then raises it to 1.
TEST_F(Admission, CapabilitiesAreAskedOnlyForHardwareCommands) {
    for (const char* command : {"get_status", "reset_to_vanilla", "set_system_sleep_disabled", "frobnicate"})
        send(command, production());
    EXPECT_EQ(world.capabilityQueries, 0);
    send("set_fan_rpm", production());
    EXPECT_EQ(world.capabilityQueries, 1);
}

// An unsigned caller has no channel of its own, so it is given the one that owns the runtime, and
// the store is asked for the same channel. A signed app keeps its own: production still gets
// production while debug is the owner.
TEST_F(Admission, ACallerWithoutAnAppReadsTheOwningChannel) {
    world.owner = QuillmarRuntimeChannel::debug;
    send("get_user_settings_state", unsignedOwner());
    EXPECT_EQ(lastChannel, QuillmarRuntimeChannel::debug);
    EXPECT_EQ(world.storeAskedFor, QuillmarRuntimeChannel::debug);

    send("get_user_settings_state", production());
    EXPECT_EQ(lastChannel, QuillmarRuntimeChannel::production);
    send("set_fan_rpm", debugApp());
    EXPECT_EQ(lastChannel, QuillmarRuntimeChannel::debug);
}

// Replies are compared as text, so key order counts. A dumped nlohmann::json sorts its keys and
// would put message before status, so building this reply as a json object would break the
// comparison.
TEST_F(Admission, MalformedRequestsGetTheFormatReplyAndAreCounted) {
    const std::string invalid = R"({"status":"error","message":"invalid request format"})";
    // Covers empty input, valid JSON that is not an object, a cmd that is missing or not a string,
    // a cut-off object and text after a complete object. Each must get the same reply.
    for (const std::string request : {"", "not json", "[1,2]", R"({"cmd":5})", R"({"cmd":null})", "{}",
                                      R"({"cmd":"get_status")", R"("get_status")", "{\"cmd\":\"get_status\"} x"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(server.processRequest(request, production()), invalid);
    }
    // Parsing fails before the lease check and before any handler, so a malformed request has no
    // effect on the runtime.
    EXPECT_EQ(world.expiries, 0);
    EXPECT_TRUE(handled.empty());

    // This command passes the feature gate and then finds no handler, so it gets this plain reply.
    // An unlisted name such as frobnicate is stopped earlier with ERR_UNKNOWN_COMMAND.
    EXPECT_EQ(server.processRequest(R"({"cmd":"get_evidence_events"})", production()),
              R"({"status":"error","message":"unknown command"})")
        << "a known command without a handler";
}

TEST_F(Admission, AThrowingHandlerCostsOneReply) {
    // Adding a name that is already registered replaces the fixture's handler; otherwise the reply
    // would still be ok.
    server.commands().add("get_status",
                          [](const IPCCommandContext&) -> std::string { throw std::runtime_error("sensor exploded"); });
    EXPECT_EQ(json::parse(server.processRequest(R"({"cmd":"get_status"})", production()))["code"],
              "ERR_COMMAND_FAILED");
    // The exception ends inside processRequest, and the next command on the same server is
    // answered normally.
    EXPECT_EQ(send("reset_to_vanilla", production())["status"], "ok");
}

// The limit is kept per uid and applies to unsigned callers: 501 is refused its second reset,
// while 502 still gets its first.
TEST_F(Admission, AnyoneMayResetButNotOverAndOver) {
    EXPECT_EQ(send("reset_to_vanilla", otherUser())["status"], "ok");
    // An unsigned reset leaves the caller's uid in the log, so it can be traced to a user.
    EXPECT_TRUE(captured.contains("uid 501"));
    const json again = send("reset_to_vanilla", otherUser());
    EXPECT_EQ(again["code"], "ERR_RESET_RATE_LIMITED");
    EXPECT_EQ(send("reset_to_vanilla", {401, 502, std::nullopt, nullptr})["status"], "ok") << "limited per user";

    // The signed app is never throttled.
    EXPECT_EQ(send("reset_to_vanilla", production())["status"], "ok");
    // production() has the same uid 501 that was just limited, so passing twice shows that the
    // signature exempts it, not the user.
    EXPECT_EQ(send("reset_to_vanilla", production())["status"], "ok");

    // The clock stands still until here, so the refusal above does not depend on how fast the test
    // runs. Five seconds later the same user may reset again.
    clock.setNow(clock.now() + std::chrono::seconds(5));
    EXPECT_EQ(send("reset_to_vanilla", otherUser())["status"], "ok");
}

// A rate is published only when a later request closes the window. Ten requests at one instant
// leave it at 0; the request 1.5 seconds later closes the window and gives 10 / 1.5, about 6.67,
// without counting itself.
TEST_F(Admission, RequestRateIsMeasuredPerWindow) {
    for (int i = 0; i < 10; ++i) server.processRequest(R"({"cmd":"get_status"})", production());
    EXPECT_EQ(server.currentRequestsPerSecond(), 0);
    clock.setNow(clock.now() + std::chrono::milliseconds(1500));
    server.processRequest("malformed", production());
    EXPECT_NEAR(server.currentRequestsPerSecond(), 10 / 1.5, 1e-9);

    // A clock set back opens a new window instead of freezing the measurement.
    clock.setNow(clock.now() - std::chrono::hours(1));
    // This request opens the new window and is its only one, so closing it two seconds later gives
    // 1 / 2 = 0.5. Requests from before the clock change must not be carried over.
    server.processRequest("x", production());
    clock.setNow(clock.now() + std::chrono::seconds(2));
    server.processRequest("x", production());
    EXPECT_NEAR(server.currentRequestsPerSecond(), 0.5, 1e-9);
}

// The sizes are pinned so that adding or removing a command in one of these sets fails here until
// the count is updated on purpose.
TEST(FeatureGateEnforcer, SetsAndClasses) {
    EXPECT_EQ(FeatureGateEnforcer::readOnlyCommands().size(), 17u);
    EXPECT_EQ(FeatureGateEnforcer::alwaysAllowedCommands().size(), 7u);
    EXPECT_EQ(IPCManager::debugAllowedMutationCommands().size(), 14u);
    EXPECT_EQ(FeatureGateEnforcer::requirement("set_survival_throttling", json::object()),
              CommandHardwareRequirement::fanControl);
    EXPECT_EQ(FeatureGateEnforcer::requirement("request_one_time_full_charge", json::object()),
              CommandHardwareRequirement::batteryControl);
    EXPECT_EQ(FeatureGateEnforcer::requirement("enqueue_local_alert", json::object()),
              CommandHardwareRequirement::none);
    // Command names match by exact case, so a differently written name counts as unknown and does
    // not slip through as one without requirements.
    EXPECT_EQ(FeatureGateEnforcer::requirement("SET_FAN_RPM", json::object()),
              CommandHardwareRequirement::unknownCommand);
    int calls = 0;
    const auto provider = [&] {
        ++calls;
        return BackendHardwareCapabilities{true, false, false};
    };
    // With no capabilities given, each evaluation asks the provider once, hence two calls for two
    // commands.
    EXPECT_TRUE(FeatureGateEnforcer::evaluate("set_fan_mode", json::object(), std::nullopt, provider).allowed);
    EXPECT_FALSE(FeatureGateEnforcer::evaluate("set_battery_config", json::object(), std::nullopt, provider).allowed);
    EXPECT_EQ(calls, 2);
    // The given capabilities allow battery control while the provider's do not, so being allowed
    // shows which of the two was used.
    EXPECT_TRUE(FeatureGateEnforcer::evaluate("set_battery_config", json::object(),
                                              BackendHardwareCapabilities{false, true, false}, provider)
                    .allowed);
    EXPECT_EQ(calls, 2) << "given capabilities are used as they are";
}

// The number 1 and the text "true" do not count as support, and a profile that is not an object
// grants nothing instead of throwing. An unclear profile thus leaves hardware control off.
TEST(BackendHardwareCapabilities, OnlyTrueBooleansGrant) {
    EXPECT_EQ(
        BackendHardwareCapabilities::fromProfile(
            {{"supports_smc_fan_control", true}, {"supports_battery_smc_control", 1}, {"supports_clamshell", "true"}}),
        (BackendHardwareCapabilities{true, false, false}));
    EXPECT_EQ(BackendHardwareCapabilities::fromProfile(json::array()), BackendHardwareCapabilities{});
}

// The predicate is told whether the debug identity is meant. It is first called with false, and a
// yes ends the search, so a process that satisfies both is production and the debug question is
// never put.
TEST(AuthorizedQuillmarRuntimePeer, ProductionIsAskedFirstAndAPidIsNeeded) {
    std::vector<bool> asked;
    const auto both = [&](bool debug) {
        asked.push_back(debug);
        return true;
    };
    EXPECT_EQ(identifyAuthorizedPeer(7, both), AuthorizedQuillmarRuntimePeer::production);
    EXPECT_EQ(asked, std::vector<bool>{false});
    EXPECT_EQ(identifyAuthorizedPeer(7, [](bool debug) { return debug; }), AuthorizedQuillmarRuntimePeer::debug);
    EXPECT_EQ(identifyAuthorizedPeer(7, [](bool) { return false; }), std::nullopt);
    // Cleared so that the last check covers only the call without a pid, which must return nothing
    // without asking the predicate.
    asked.clear();
    EXPECT_EQ(identifyAuthorizedPeer(std::nullopt, both), std::nullopt);
    EXPECT_TRUE(asked.empty());
}

// The readers do not convert text: "80" is neither an integer nor a number. An integer may arrive
// as 3.0 but not as 2.5, and 1e300 is refused because it does not fit. A boolean may be 0/1 style,
// so 1 is true, but 2 is refused.
TEST(IPCRequestValues, SocketTypingRules) {
    const json request = {{"whole", 3.0}, {"fraction", 2.5}, {"int", 42},     {"text", "80"},    {"yes", true},
                          {"one", 1},     {"two", 2},        {"huge", 1e300}, {"null", nullptr}, {"list", {1}}};
    EXPECT_EQ(integerValue(request, "whole"), 3);
    EXPECT_EQ(integerValue(request, "int"), 42);
    EXPECT_EQ(integerValue(request, "fraction"), std::nullopt);
    EXPECT_EQ(integerValue(request, "text"), std::nullopt);
    EXPECT_EQ(integerValue(request, "huge"), std::nullopt);
    EXPECT_EQ(numberValue(request, "fraction"), 2.5);
    EXPECT_EQ(numberValue(request, "text"), std::nullopt);
    EXPECT_EQ(booleanValue(request, "yes"), true);
    EXPECT_EQ(booleanValue(request, "one"), true);
    EXPECT_EQ(booleanValue(request, "two"), std::nullopt);
    EXPECT_EQ(booleanValue(request, "text"), std::nullopt);
    EXPECT_EQ(textValue(request, "text"), "80");
    EXPECT_EQ(textValue(request, "int"), std::nullopt);
    EXPECT_EQ(textValue(request, "null"), std::nullopt);
    EXPECT_EQ(textValue(request, "missing"), std::nullopt);
    // A request that is not an object reads as having no value, so callers need no check of their
    // own first.
    EXPECT_EQ(textValue(json::array(), "text"), std::nullopt);
}

TEST(IPCRequestValues, Utf8) {
    EXPECT_TRUE(shared::Utf8Text::isValid("plain {} \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    // The refused inputs are a sequence cut short, an overlong form, a surrogate, a value above
    // the Unicode range, a byte UTF-8 never uses and a stray continuation byte.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"})
        EXPECT_FALSE(shared::Utf8Text::isValid(bad)) << bad;
}

}  // namespace
}  // namespace quillmar::service
