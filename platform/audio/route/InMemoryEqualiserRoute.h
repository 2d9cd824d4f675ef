#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/route/EqualiserRoute.h"

namespace quillmar::platform::audio {

// The route without a sound server: a simulated default output, and audio that the caller
// plays into it (a generated signal or a WAV file) comes back as the buffer the physical output
// would have received. The tests' fake and the demo's backend. Every step can be made to fail.
class InMemoryEqualiserRoute final : public EqualiserRoute {
public:
    enum class Step {
        defaultOutput,
        nominalRate,
        outputStreams,
        createCapture,
        createPlayback,
        routeRate,
        routeStreams,
        bufferFrames,
        attachRenderer,
        watch,
        start,
        unwatch,
        stopRendering,
        destroyPlayback,
        destroyCapture,
    };

    struct Device {
        RouteOutput output;
        double rate = 48000;
        std::vector<StreamFormat> streams;  // empty = one float stereo stream at `rate`
    };

    InMemoryEqualiserRoute();

    // The simulated system.
    void setDefaultDevice(Device device);
    void setUnsupportedReason(std::optional<std::string> reason);
    // Makes a step fail with `status` (0 lets it succeed again).
    void failStep(Step step, RouteStatus status);
    void setRouteRate(double rate);
    void setBufferFrames(std::uint32_t frames) { bufferFrames_ = frames; }
    // A watched property changes: told to the watcher, if any, on the calling thread.
    void changeSomethingWatched();

    // Plays interleaved stereo through the route, `framesPerCycle` frames per render call, on the
    // calling thread as the platform's real-time thread would; returns what reached the output.
    // Nothing reaches it while the route is not running (silence then).
    std::vector<float> play(const std::vector<float>& interleaved, std::uint32_t framesPerCycle = 512);
    // One render call with buffers as given, for malformed-cycle cases.
    void renderCycle(const RouteBufferList& input, RouteBufferList& output);

    bool running() const { return running_.load(); }
    // How often each side has been created, to show that a refused start built nothing.
    int capturesCreated() const { return capturesCreated_; }

    std::optional<std::string> unsupportedReason() override;
    RouteStatus defaultOutput(RouteOutput* output) override;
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
    bool hasCapture() const override { return capture_; }
    bool hasPlayback() const override { return playback_; }
    bool watching() const override { return events_ != nullptr; }
    const std::string& routeUID() const { return routeUID_; }

private:
    RouteStatus failure(Step step) const;
    // Under the lock: the failure planned for `step`, else `apply`'s change and success.
    template <class Apply>
    RouteStatus unlessPlannedToFail(Step step, Apply apply);

    mutable std::mutex mutex_;  // guards the simulated system against a test's other threads
    Device device_;
    std::optional<std::string> unsupported_;
    std::map<Step, RouteStatus> failures_;
    std::optional<double> routeRate_;
    std::uint32_t bufferFrames_ = 512;
    bool capture_ = false;
    bool playback_ = false;
    std::string routeUID_;
    double rate_ = 0;
    EqualiserRouteEvents* events_ = nullptr;
    EqualiserRouteRenderer* renderer_ = nullptr;
    std::atomic<bool> running_{false};
    int capturesCreated_ = 0;
};

// Reads a WAV file (16-bit integer or 32-bit float PCM, mono or stereo) as interleaved stereo
// floats, with its rate; absent with `error` set when it is not such a file.
struct WavAudio {
    double sampleRate = 0;
    std::vector<float> interleaved;
};
std::optional<WavAudio> readWav(const std::filesystem::path& path, std::string* error);

}  // namespace quillmar::platform::audio

namespace quillmar::platform::audio {

// A generated test signal: a sine of `frequency` on both channels, interleaved.
std::vector<float> stereoSine(double frequency, double amplitude, double rate, std::size_t frames);

}  // namespace quillmar::platform::audio
