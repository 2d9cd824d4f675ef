// Feeds arbitrary bytes through the socket server's request path: parsing, the admission
// order, the command gate and a handler per command that reads its keys the way the real
// handlers do. The first byte picks the caller and the state of the neighbours admission
// asks; the rest is the request text. Every input must produce one JSON object reply with a
// text "status", and nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/service/FeatureGateEnforcer.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCRequestValues.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "shared/Text/Utf8Text.h"

namespace {

using namespace quillmar;
using namespace quillmar::service;
using nlohmann::json;
using service::IPCManager;

// What the server's environment callbacks answer; the selector byte rewrites all of it before each
// request, so no neighbour state leaks from one input into the next.
struct Neighbours {
    bool fence = false;
    bool ownerAllows = true;
    bool shuttingDown = false;
    service::BackendHardwareCapabilities capabilities;
    policy::QuillmarRuntimeChannel owner = policy::QuillmarRuntimeChannel::production;
};

// One instance for the whole process. The server is built once and outlives each input, so its
// callbacks come here at call time instead of capturing values.
Neighbours& neighbours() {
    static Neighbours state;
    return state;
}

// What a command handler typically does with its request: read typed keys, decode lists.
std::string fakeHandler(const service::IPCCommandContext& context) {
    const auto& request = context.request;
    json reply = {{"status", "ok"}, {"cmd", context.command}};
    for (const auto& [key, value] : request.items()) {
        if (key == "cmd") continue;
        // Each key goes through every typed reader whatever its type, and the prefixes keep the
        // results apart: one key "a" can fill both "int_a" and "num_a" without one overwriting the
        // other.
        if (auto number = integerValue(request, key)) reply["int_" + key] = *number;
        if (auto number = numberValue(request, key)) reply["num_" + key] = *number;
        if (auto flag = booleanValue(request, key)) reply["bool_" + key] = *flag;
        if (auto text = textValue(request, key)) reply["text_" + key] = text->size();
        if (auto parsed = numeric(value)) reply["numeric_" + key] = *parsed;
    }
    if (auto devices = request.find("devices"); devices != request.end() && devices->is_array()) {
        std::size_t decoded = 0;
        // Elements are passed on unchecked, so the decoder also meets numbers, strings and nulls;
        // only devices that come out with an id are counted.
        for (const auto& device : *devices) decoded += decodeFleetDevice(device).id.empty() ? 0 : 1;
        reply["devices"] = decoded;
    }
    if (auto points = request.find("points"); points != request.end() && points->is_array()) {
        std::vector<fancurve::CurvePoint> curve;
        for (const auto& point : *points) {
            if (!point.is_object()) continue;
            // Indexing a const JSON object with a key it lacks is undefined, hence the contains()
            // test; a missing coordinate goes to numeric() as JSON null. A point joins the curve
            // only when both coordinates give a number.
            const auto temp = numeric(point.contains("temp") ? point["temp"] : json());
            const auto fan = numeric(point.contains("fan") ? point["fan"] : json());
            if (temp && fan) curve.push_back(fancurve::CurvePoint::make(*temp, *fan));
        }
        reply["points"] = normalizeCurvePoints(curve).size();
    }
    return jsonResponse(reply);
}

// Builds the server on the first call and reuses it, so whatever it keeps between requests carries
// over from input to input. The clock and the log are static because the environment holds their
// addresses. The server is never deleted, and the static pointer keeps it reachable for a leak
// checker.
IPCManager& server() {
    static platform::ManualClock clock;
    static platform::ConsoleLog quiet([](const std::string&) {});
    static IPCManager* instance = [] {
        IPCManager::Environment env;
        env.clock = &clock;
        env.console = &quiet;
        env.effectiveUserID = [] { return uid_t{0}; };
        // The manual clock stands still unless advanced, and this callback moves it by 300 ms per
        // call: ten calls make 3 seconds, with no real waiting.
        env.expireDebugLeaseIfNeeded = [](auto) { clock.advance(std::chrono::milliseconds(300)); };
        env.currentRuntimeOwner = [] { return neighbours().owner; };
        env.allowsMutation = [](auto, const service::IPCCaller&, auto) { return neighbours().ownerAllows; };
        env.mutationFenceIsActive = [] { return neighbours().fence; };
        env.isShuttingDown = [] { return neighbours().shuttingDown; };
        env.hardwareCapabilities = [] { return neighbours().capabilities; };
        auto* created = new IPCManager(IPCManager::Options{}, env);
        // Collecting the names in a set first means a command found in several lists is registered
        // once.
        std::set<std::string, std::less<>> names(service::FeatureGateEnforcer::readOnlyCommands());
        names.insert(service::FeatureGateEnforcer::alwaysAllowedCommands().begin(),
                     service::FeatureGateEnforcer::alwaysAllowedCommands().end());
        names.insert(IPCManager::debugAllowedMutationCommands().begin(),
                     IPCManager::debugAllowedMutationCommands().end());
        for (const char* extra : {"set_cloud_alert_settings", "enqueue_local_alert", "flush_local_alert_queue"})
            names.insert(extra);
        for (const auto& name : names) created->commands().add(name, fakeHandler);
        return created;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The bits are independent unless noted. For example 0x75 raises the fence (0x04), lets the
    // owner allow (0x08 clear), sets both capability flags and shutdown (0x70), keeps the
    // production owner (0x80 clear) and picks caller 1.
    const std::uint8_t selector = data[0];
    auto& state = neighbours();
    state.fence = selector & 0x04;
    state.ownerAllows = !(selector & 0x08);
    // Shutdown needs all three bits, so it shares two with the capability flags: 0x30 sets both
    // flags without shutdown, and shutdown always comes with both set.
    state.shuttingDown = (selector & 0x70) == 0x70;
    state.capabilities = {bool(selector & 0x10), bool(selector & 0x20), false};
    state.owner =
        (selector & 0x80) ? policy::QuillmarRuntimeChannel::debug : policy::QuillmarRuntimeChannel::production;

    service::IPCCaller caller;
    // Callers 0 and 1 carry an authorized peer, production or debug. Callers 2 and 3 carry none
    // and differ from each other in their first two fields.
    switch (selector & 0x03) {
        case 0:
            caller = {100, 501, service::AuthorizedQuillmarRuntimePeer::production, nullptr};
            break;
        case 1:
            caller = {200, 501, service::AuthorizedQuillmarRuntimePeer::debug, nullptr};
            break;
        case 2:
            caller = {300, 0, std::nullopt, nullptr};
            break;
        default:
            caller = {400, 501, std::nullopt, nullptr};
            break;
    }
    // An input of one byte leaves an empty request, which is still processed.
    const std::string_view request(reinterpret_cast<const char*>(data + 1), size - 1);
    if (request.size() > IPCManager::kMaximumRequestBytes) return 0;  // the socket never hands over more
    if (!shared::Utf8Text::isValid(request)) return 0;                // nor bytes that are not text

    const std::string reply = server().processRequest(request, caller);
    // With exceptions off, a reply that does not parse becomes a discarded value, which is not an
    // object, so it ends in the abort below like any other malformed reply.
    const json parsed = json::parse(reply, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("status") || !parsed["status"].is_string()) std::abort();
    return 0;
}
