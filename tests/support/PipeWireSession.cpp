/*
 * Runs a private PipeWire stack for a test and queries it through command-line clients. The
 * constructor prepares the folders, the session manager's settings and a D-Bus bus, builds
 * environment_ from them, and then startServers launches the three servers in dependency order.
 * The servers and the clients started by run() share environment_, which is how they find one
 * another's sockets. failure_ holds the latest reason for trouble, and ready() is simply its being
 * empty.
 */
#include "tests/support/PipeWireSession.h"
#include "tests/support/Eventually.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace quillmar::testing {
namespace {

constexpr const char* kPipeWire = "/usr/bin/pipewire";
constexpr const char* kPulse = "/usr/bin/pipewire-pulse";
constexpr const char* kPactl = "/usr/bin/pactl";
constexpr const char* kWirePlumber = "/usr/bin/wireplumber";
constexpr const char* kMediaSession = "/usr/bin/pipewire-media-session";

bool isExecutable(const char* path) {
    return ::access(path, X_OK) == 0;
}

// Prefers WirePlumber and falls back to the older media session; nullptr when neither can be
// executed, which unavailableReason reports.
const char* sessionManager() {
    if (isExecutable(kWirePlumber)) return kWirePlumber;
    if (isExecutable(kMediaSession)) return kMediaSession;
    return nullptr;
}

// A file that can't be opened reads as empty, so log() also works before every server has written
// one.
std::string readSessionFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An ofstream doesn't create missing folders, so the parents are made first.
void writeSessionFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Command output ends in a newline; without this trim, "sink_a\n" would never equal the name
// loadNullSink waits for.
std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> PipeWireSession::unavailableReason() {
    for (const char* program : {kPipeWire, kPulse, kPactl})
        if (!isExecutable(program)) return std::string(program) + " is not installed";
    if (!sessionManager()) return std::string("no PipeWire session manager (wireplumber) is installed");
    if (!PrivateBus::installed()) return std::string(PrivateBus::kProgram) + " is not installed";
    return std::nullopt;
}

PipeWireSession::PipeWireSession(const std::filesystem::path& folder) : folder_(folder), runtimeDir_(folder / "run") {
    if (auto reason = unavailableReason()) {
        failure_ = *reason;
        return;
    }
    const auto home = folder / "home";
    std::filesystem::create_directories(runtimeDir_);
    std::filesystem::create_directories(home);
    ::chmod(runtimeDir_.c_str(), 0700);
    // No card, Bluetooth or camera of the machine may enter the session: the tests see only the
    // sinks they load themselves. The session manager runs its folder's scripts in name order:
    // the switches go after the distribution's 50-*-config (which turns each monitor on) and
    // before its 90-enable-all (which starts what is on then), or the monitors load anyway.
    writeSessionFile(home / ".config/wireplumber/main.lua.d/51-quillmar-test.lua",
                     "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
    writeSessionFile(home / ".config/wireplumber/bluetooth.lua.d/51-quillmar-test.lua",
                     "bluez_monitor.enabled = false\n");

    // The bus has to be up before environment_ is built, because its address is copied in there.
    bus_ = std::make_unique<PrivateBus>(folder / "bus", folder / "bus.log");
    if (bus_->address().empty()) {
        failure_ = "the private D-Bus bus did not start: " + bus_->log();
        return;
    }
    environment_ = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", home.string()},
        {"XDG_RUNTIME_DIR", runtimeDir_.string()},
        {"PIPEWIRE_RUNTIME_DIR", runtimeDir_.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_STATE_HOME", (home / ".local/state").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
        {"PULSE_SERVER", pulseServer()},
        {"DISABLE_RTKIT", "1"},
    };

    // The result can be dropped here: a failed start leaves its reason in failure_, which callers
    // read through ready() and failure().
    startServers();
}

void PipeWireSession::stopServers() {
    // Clients first, the graph last, so no server logs a lost peer as a fault.
    pulse_.reset();
    sessionManager_.reset();
    pipewire_.reset();
}

// The reverse of the order in stopServers. Neither method touches the bus, environment_ or
// failure_, so ready() keeps its earlier answer while the servers are down.
void PipeWireSession::crashServers() {
    pipewire_.reset();
    sessionManager_.reset();
    pulse_.reset();
}

bool PipeWireSession::startServers() {
    const std::filesystem::path& folder = folder_;
    std::error_code ignored;
    // The socket's existence is the sign that pipewire is up. A file left over from an earlier run
    // would satisfy the wait below at once, before the new server listens.
    std::filesystem::remove(pipewireSocket(), ignored);
    pipewire_ =
        std::make_unique<ChildProcess>(kPipeWire, std::vector<std::string>{}, environment_, folder / "pipewire.log");
    if (!eventually([&] { return std::filesystem::exists(pipewireSocket()); })) {
        failure_ = "pipewire did not start: " + log();
        return false;
    }
    // Started after the wait above because both remaining servers connect to pipewire's socket as
    // clients.
    sessionManager_ = std::make_unique<ChildProcess>(sessionManager(), std::vector<std::string>{}, environment_,
                                                     folder / "session-manager.log");
    pulse_ = std::make_unique<ChildProcess>(kPulse, std::vector<std::string>{}, environment_, folder / "pulse.log");
    // The server answers only once pipewire-pulse is connected; the session manager is up once
    // it has published the default-device metadata, which `pactl info` shows as a server field.
    if (!eventually([&] { return pactl({"info"}).has_value(); })) {
        failure_ = "pipewire-pulse did not answer: " + log();
        return false;
    }
    // Clears reasons left by an earlier start or by loadNullSink, so a restarted session counts as
    // ready again.
    failure_.clear();
    return true;
}

PipeWireSession::~PipeWireSession() {
    // The servers go before the bus, since the session manager uses it.
    stopServers();
    bus_.reset();
}

std::optional<std::string> PipeWireSession::run(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, std::string* error) const {
    // The counter gives every call its own file (client-0.out, client-1.out and so on), so one
    // client's output isn't mixed with another's. It is mutable because the const queries come
    // through here too.
    const auto output = folder_ / ("client-" + std::to_string(runs_++) + ".out");
    ChildProcess client(program, arguments, environment_, output);
    const auto status = client.waitForExit(std::chrono::seconds(30));
    std::string text = readSessionFile(output);
    std::filesystem::remove(output);
    // An empty status means the client was still running after 30 seconds; it differs from 0 as
    // well, so it takes the failure path and is reported as "hung".
    if (status != 0) {
        if (error)
            *error = program.filename().string() + " failed (" +
                     (status ? std::to_string(*status) : std::string("hung")) + "): " + text;
        return std::nullopt;
    }
    return text;
}

std::optional<unsigned> PipeWireSession::loadNullSink(const std::string& name) {
    std::string error;
    // pactl prints the new module's index, which is what the caller needs to unload it later.
    const auto index = pactl(
        {"load-module", "module-null-sink", "sink_name=" + name, "sink_properties=device.description=" + name}, &error);
    if (!index) {
        // Besides returning nothing, a failed load makes ready() false until startServers succeeds
        // again.
        failure_ = error;
        return std::nullopt;
    }
    // The session manager picks a default only once it has seen the sink.
    if (!eventually([&] { return defaultSink() == name; })) {
        failure_ = "the session manager never chose " + name + " as default: " + log();
        return std::nullopt;
    }
    // stoul stops at the first character that isn't a digit, so the newline in "42\n" does no
    // harm.
    return static_cast<unsigned>(std::stoul(*index));
}

std::string PipeWireSession::defaultSink() const {
    const auto text = pactl({"get-default-sink"});
    // A failed query gives an empty name, which lets the polling in loadNullSink simply try again.
    return text ? withoutTrailingBlanks(*text) : std::string();
}

std::string PipeWireSession::nodeState(const std::string& name) const {
    const auto text = run("/usr/bin/pw-dump", {});
    if (!text) return {};
    // With exceptions switched off, malformed JSON yields a discarded value; that isn't an array,
    // so the next check returns an empty state.
    const auto objects = nlohmann::json::parse(*text, nullptr, false);
    if (!objects.is_array()) return {};
    for (const auto& object : objects) {
        // The dump mixes nodes with other kinds of objects, so each level is checked before it is
        // indexed; whatever lacks a matching node.name is passed over.
        if (!object.is_object() || !object.contains("info")) continue;
        const auto& info = object["info"];
        if (!info.is_object() || !info.contains("props") || !info["props"].is_object()) continue;
        const auto& node = info["props"];
        if (!node.contains("node.name") || node["node.name"] != name) continue;
        return info.contains("state") && info["state"].is_string() ? info["state"].get<std::string>() : std::string();
    }
    return {};
}

std::string PipeWireSession::defaultMetadata(const std::string& key) const {
    // pw-metadata prints "update: id:0 key:'…' value:'…' type:'…'" for the key when it is set.
    const auto text = run("/usr/bin/pw-metadata", {"-n", "default", "0", key});
    if (!text) return {};
    // For the key "default.audio.sink" the marker is key:'default.audio.sink' value:' and the
    // value starts right behind it.
    const std::string marker = "key:'" + key + "' value:'";
    const auto at = text->find(marker);
    if (at == std::string::npos) return {};
    const auto start = at + marker.size();
    // Searching for the quote together with " type:" rather than for a quote alone keeps a value
    // that itself contains a single quote whole.
    const auto end = text->find("' type:", start);
    return end == std::string::npos ? std::string() : text->substr(start, end - start);
}

std::string PipeWireSession::log() const {
    std::string text;
    for (const char* name : {"pipewire.log", "session-manager.log", "pulse.log"})
        text += std::string("\n--- ") + name + "\n" + readSessionFile(folder_ / name);
    return text;
}

}  // namespace quillmar::testing
