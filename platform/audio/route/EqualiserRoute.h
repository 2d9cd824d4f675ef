#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform::audio {

// A platform call's outcome: 0 for success, else the facility's error number (PipeWire's
// negative errno), shown to the user beside the step that failed.
using RouteStatus = int;

// The device-name prefixes of the equaliser's own private routes: never a physical output,
// never listed, remembered or chosen by the audio device layer.
inline constexpr const char* kPrivateRoutePrefix = "com.quillmar.eq.";
inline constexpr const char* kPrivateLabRoutePrefix = "com.quillmar.eqlab.";
bool isPrivateRouteName(const std::string& name);
// The route's playback side, the stream that takes the equalised sound to the physical output,
// is named after the route's device with this suffix.
inline constexpr const char* kRoutePlaybackSuffix = ".output";

// One stream's sample layout, in the terms the engine checks.
struct StreamFormat {
    static constexpr std::uint32_t kLinearPCM = 0x6C70636D;  // 'lpcm'
    static constexpr std::uint32_t kFloat = 0x1;
    static constexpr std::uint32_t kBigEndian = 0x2;
    static constexpr std::uint32_t kNonInterleaved = 0x20;

    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerChannel = 0;

    // 32-bit float stereo (or `channels` channels), interleaved unless told otherwise.
    static StreamFormat float32(double rate, std::uint32_t channels, bool interleaved = true);
};

// What the route knows of the physical output it would play to.
struct RouteOutput {
    std::uint32_t id = 0;  // 0 = none
    std::string uid;       // empty = unavailable
    std::string name;      // empty = the device has none
};

// The buffers of one render call, as the platform hands them over: one interleaved buffer or
// one buffer per channel. Fixed size, so building one allocates nothing.
struct RouteBuffer {
    float* data = nullptr;
    std::uint32_t channels = 0;
    std::uint32_t bytes = 0;
};
struct RouteBufferList {
    static constexpr std::uint32_t kMaxBuffers = 8;
    std::uint32_t count = 0;
    RouteBuffer buffers[kMaxBuffers];
};

// Called on the platform's real-time thread for every cycle while the route runs: takes what
// the applications played to the route and fills what goes to the physical output.
class EqualiserRouteRenderer {
public:
    virtual ~EqualiserRouteRenderer() = default;
    virtual void render(const RouteBufferList& input, RouteBufferList& output) noexcept = 0;
};

// Told, on any thread, that something the route depends on changed: the default output, the
// physical output's presence, rate or streams, or the route's own formats.
class EqualiserRouteEvents {
public:
    virtual ~EqualiserRouteEvents() = default;
    virtual void routeChanged() = 0;
};

// The platform side of the equaliser's audio route: a private virtual output that the system's
// audio is sent to (the capture side, the equaliser's input) and a playback stream to the
// physical output, with the renderer between them. The engine drives it step by step from its
// control queue and checks every step; each step's failure is reported with its status.
class EqualiserRoute {
public:
    virtual ~EqualiserRoute() = default;

    // Absent when the platform offers what the route needs, else why not.
    virtual std::optional<std::string> unsupportedReason() = 0;
    // The system's default output; `output.id` stays 0 when there is none.
    virtual RouteStatus defaultOutput(RouteOutput* output) = 0;
    // The same as last heard from the platform, without asking it again: cheap enough to call
    // many times a second. Fails when the platform is not reachable.
    virtual RouteStatus knownDefaultOutput(RouteOutput* output) { return defaultOutput(output); }
    // The nominal rate and the output streams of a physical device.
    virtual RouteStatus nominalRate(std::uint32_t device, double* rate) = 0;
    virtual RouteStatus outputStreams(std::uint32_t device, std::vector<StreamFormat>* streams) = 0;

    // Creates the private capture side for `output` under the name `routeUID` (not yet the
    // default output) and reads its format.
    virtual RouteStatus createCapture(const RouteOutput& output, const std::string& routeUID, StreamFormat* format) = 0;
    // Creates the playback side to `output` at `rate`.
    virtual RouteStatus createPlayback(const RouteOutput& output, double rate) = 0;
    // The route's rate, its streams on either side and its buffer size in frames.
    virtual RouteStatus routeRate(double* rate) = 0;
    virtual RouteStatus routeStreams(bool input, std::vector<StreamFormat>* streams) = 0;
    virtual RouteStatus bufferFrames(std::uint32_t* frames) = 0;
    virtual RouteStatus attachRenderer(EqualiserRouteRenderer* renderer) = 0;
    // Starts reporting changes (and the formats of the route's streams) to `events`.
    virtual RouteStatus watch(EqualiserRouteEvents* events) = 0;
    // Runs the renderer and sends the system's audio through the route.
    virtual RouteStatus start() = 0;

    // Teardown, each step on its own so a failure leaves the rest to a later attempt; the
    // renderer is never called once stopRendering() has returned.
    virtual RouteStatus unwatch() = 0;
    virtual RouteStatus stopRendering() = 0;
    virtual RouteStatus destroyPlayback() = 0;
    virtual RouteStatus destroyCapture() = 0;
    virtual bool hasCapture() const = 0;
    virtual bool hasPlayback() const = 0;
    virtual bool watching() const = 0;
    // What the step that last failed was waiting for when it gave up, in words a user can act
    // on beside its status; empty when the status says it all.
    virtual std::string failureDetail() const { return {}; }
};

}  // namespace quillmar::platform::audio
