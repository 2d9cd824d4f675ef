#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"

namespace quillmar::testing {

// An audio session of the test's own: pipewire, its session manager and the PulseAudio-protocol
// server, all in a private runtime folder below `folder`, with a private D-Bus bus for the
// session manager and a private home so nothing of the machine's own audio set-up is read or
// changed. The session has no devices (the card, Bluetooth and camera monitors are switched
// off; until a sink is loaded the server shows only its placeholder "auto_null"); a test that
// needs an output loads a null sink. Everything stops when the object goes.
class PipeWireSession {
public:
    // Empty when the programs are installed, else why a test cannot have a session here.
    static std::optional<std::string> unavailableReason();

    explicit PipeWireSession(const std::filesystem::path& folder);
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Stops the servers (a sound server going away under its clients) and starts them again
    // with nothing loaded; start says whether they came up, failure() why not.
    void stopServers();
    bool startServers();
    // The graph goes first, under every client (the sound server crashing): a client sees its
    // connection break before any of the graph's clients (the session manager, the
    // PulseAudio-protocol server and the sinks it holds) is seen to go. startServers brings it
    // all back.
    void crashServers();

    // Why the session did not come up (with what the servers said); empty once it is ready.
    const std::string& failure() const { return failure_; }
    bool ready() const { return failure_.empty(); }

    // The folder a libpipewire client connects in (its socket is runtimeDir()/"pipewire-0").
    const std::filesystem::path& runtimeDir() const { return runtimeDir_; }
    std::filesystem::path pipewireSocket() const { return runtimeDir_ / "pipewire-0"; }
    // The PulseAudio-protocol socket and its server string ("unix:" + path) for libpulse.
    std::filesystem::path pulseSocket() const { return runtimeDir_ / "pulse" / "native"; }
    std::string pulseServer() const { return "unix:" + pulseSocket().string(); }
    // The environment a client program of this session runs with: the runtime folder, the
    // private home and bus, PULSE_SERVER and a plain PATH.
    const std::map<std::string, std::string>& environment() const { return environment_; }

    // Loads a null sink named `name` (its monitor source is `name` + ".monitor") and waits until
    // the session manager has made it the default sink when it is the only one. Returns its
    // module index, or absent with failure() saying why.
    std::optional<unsigned> loadNullSink(const std::string& name);

    // Runs a client program (pactl, pw-metadata …) against this session; its standard output, or
    // absent when it failed (the reason then lands in `error`).
    std::optional<std::string> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                   std::string* error = nullptr) const;
    std::optional<std::string> pactl(const std::vector<std::string>& arguments, std::string* error = nullptr) const {
        return run("/usr/bin/pactl", arguments, error);
    }
    // The value the session manager keeps for `key` in the "default" metadata (as JSON text),
    // e.g. "default.configured.audio.sink"; empty when unset.
    std::string defaultMetadata(const std::string& key) const;
    // The sink the server names as default now (what a PulseAudio client plays to).
    std::string defaultSink() const;
    // The state the graph reports for the node named `name` ("running", "idle", "suspended" …),
    // as pw-dump shows it; empty when there is no such node. Reading it wakes nothing.
    std::string nodeState(const std::string& name) const;

    // What the servers wrote, for a failure's report.
    std::string log() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path runtimeDir_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> sessionManager_;
    std::unique_ptr<ChildProcess> pulse_;
    std::string failure_;
    mutable unsigned runs_ = 0;
};

}  // namespace quillmar::testing
