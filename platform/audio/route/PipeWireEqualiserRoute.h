#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/route/EqualiserRoute.h"
#include "platform/core/Clock.h"
#include "platform/core/HostRoot.h"

namespace quillmar::platform::audio {

// The route on PipeWire: the capture side is a private virtual sink named after the route, which
// becomes the default output while the route runs, so that what the applications play reaches
// it; the playback side is a stream linked to the user's own sink, never moved elsewhere. Both
// are scheduled together and the renderer runs in the playback side's real-time cycle.
//
// The user's previous default is written to `stateFile` before the default moves, restored on
// stop, and restored at the next start when a route of ours died without stopping (its sink
// vanished with it, but the configured default still names it).
class PipeWireEqualiserRoute final : public EqualiserRoute {
public:
    struct Config {
        // The PipeWire socket to connect to; empty means the user's own (XDG_RUNTIME_DIR).
        std::filesystem::path socket;
        std::filesystem::path stateFile;
        // How long a step may wait for the server.
        int timeoutSeconds = 5;
        // What paces the tries to reach a server that did not answer, and the second looks the
        // route takes at the user's choice of output.
        const Clock* clock = &SystemClock::shared();
    };

    // The name the route's short-lived connections that read the session manager's choices go
    // by, as the server lists them among its clients.
    static constexpr const char* kReaderName = "Quillmar Equalizer (default output check)";
    // The least time between two looks that clients leaving prompt (see the route's source).
    static constexpr std::chrono::milliseconds kLookSpacing{1000};

    explicit PipeWireEqualiserRoute(Config config);
    ~PipeWireEqualiserRoute() override;
    PipeWireEqualiserRoute(const PipeWireEqualiserRoute&) = delete;
    PipeWireEqualiserRoute& operator=(const PipeWireEqualiserRoute&) = delete;

    std::optional<std::string> unsupportedReason() override;
    RouteStatus defaultOutput(RouteOutput* output) override;
    RouteStatus knownDefaultOutput(RouteOutput* output) override;
    RouteStatus nominalRate(std::uint32_t device, double* rate) override;
    RouteStatus outputStreams(std::uint32_t device, std::vector<StreamFormat>* streams) override;
    RouteStatus createCapture(const RouteOutput& output, const std::string& routeUID, StreamFormat* format) override;
    RouteStatus createPlayback(const RouteOutput& output, double rate) override;
    RouteStatus routeRate(double* rate) override;
    RouteStatus routeStreams(bool input, std::vector<StreamFormat>* streams) override;
    RouteStatus bufferFrames(std::uint32_t* frames) override;
    RouteStatus attachRenderer(EqualiserRouteRenderer* renderer) override;
    RouteStatus watch(EqualiserRouteEvents* events) override;
    RouteStatus start() override;
    RouteStatus unwatch() override;
    RouteStatus stopRendering() override;
    RouteStatus destroyPlayback() override;
    RouteStatus destroyCapture() override;
    bool hasCapture() const override;
    bool hasPlayback() const override;
    bool watching() const override;
    std::string failureDetail() const override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The route a program at `root` uses: below a private root (the demo) the in-memory route; at
// "/" the PipeWire route on the user's own server, keeping its state in `stateFile`. That one
// connects at each start, so a sound server that is not running (or has no session manager)
// fails that start with the reason, never a pretend success, and a server started later is
// found at the next start.
std::unique_ptr<EqualiserRoute> makeEqualiserRoute(const HostRoot& root, const std::filesystem::path& stateFile);

}  // namespace quillmar::platform::audio
