/*
 * Simulates the equaliser's audio route in memory and supplies signals to push through it, decoded
 * from a WAV file or generated as a sine. Route steps take one mutex and can be told to return a
 * planned status; apart from stopRendering(), a step that fails so changes nothing. play() cuts a
 * signal into cycles and renderCycle() hands each to the attached renderer. Both a renderer and
 * start() are needed first, or silence comes back.
 */
#include "platform/audio/route/InMemoryEqualiserRoute.h"

#include "platform/audio/devices/SimulatedAudioDevices.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quillmar::platform::audio {

InMemoryEqualiserRoute::InMemoryEqualiserRoute() {
    // The simulated Mac's default output, as its simulated device set names it: the equaliser's
    // card and the device lists speak of one output by one name.
    const auto speakers = SimulatedAudioDevice::builtInSpeakers();
    // The id must be non-zero, since 0 stands for no output; nominalRate() and outputStreams()
    // answer only for the current device's id.
    device_.output = {7, speakers.uid, speakers.name};
}

void InMemoryEqualiserRoute::setDefaultDevice(Device device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

void InMemoryEqualiserRoute::setUnsupportedReason(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unsupported_ = std::move(reason);
}

void InMemoryEqualiserRoute::failStep(Step step, RouteStatus status) {
    std::lock_guard lock(mutex_);
    // The status stays planned for later calls of the step until it is overwritten; 0 counts as no
    // failure.
    failures_[step] = status;
}

void InMemoryEqualiserRoute::setRouteRate(double rate) {
    std::lock_guard lock(mutex_);
    routeRate_ = rate;
}

// Takes no lock itself: callers already hold mutex_, which is not recursive.
RouteStatus InMemoryEqualiserRoute::failure(Step step) const {
    const auto found = failures_.find(step);
    return found == failures_.end() ? 0 : found->second;
}

void InMemoryEqualiserRoute::changeSomethingWatched() {
    EqualiserRouteEvents* events;
    {
        std::lock_guard lock(mutex_);
        events = events_;
    }
    // Called after the lock is released, because a watcher that calls back into the route would
    // otherwise deadlock on mutex_.
    if (events) events->routeChanged();
}

std::vector<float> InMemoryEqualiserRoute::play(const std::vector<float>& interleaved, std::uint32_t framesPerCycle) {
    std::vector<float> out(interleaved.size(), 0.0f);
    std::vector<float> in(interleaved);
    const std::size_t frames = interleaved.size() / 2;
    for (std::size_t first = 0; first < frames; first += framesPerCycle) {
        // The last cycle may be short: 1000 frames at 512 per cycle give cycles of 512 and 488
        // frames.
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(framesPerCycle, frames - first));
        RouteBufferList input, output;
        input.count = output.count = 1;
        // A stereo float frame is 2 samples or 8 bytes, so the cycle at frame 512 starts at sample
        // 1024.
        input.buffers[0] = {in.data() + 2 * first, 2, count * 8};
        output.buffers[0] = {out.data() + 2 * first, 2, count * 8};
        renderCycle(input, output);
    }
    return out;
}

void InMemoryEqualiserRoute::renderCycle(const RouteBufferList& input, RouteBufferList& output) {
    // Acquire pairs with the release store in start(). While stopped, the output buffers are left
    // as the caller passed them.
    if (!running_.load(std::memory_order_acquire)) return;
    EqualiserRouteRenderer* renderer;
    {
        std::lock_guard lock(mutex_);
        renderer = renderer_;
    }
    // Only the pointer is read under the lock; a renderer that calls a locking route method would
    // deadlock if it were still held.
    if (renderer) renderer->render(input, output);
}

std::optional<std::string> InMemoryEqualiserRoute::unsupportedReason() {
    std::lock_guard lock(mutex_);
    return unsupported_;
}

// Since `apply` is skipped on a planned failure, out-parameters and state keep their old values.
// It runs with mutex_ held, so it must not call a method that locks it.
template <class Apply>
RouteStatus InMemoryEqualiserRoute::unlessPlannedToFail(Step step, Apply apply) {
    std::lock_guard lock(mutex_);
    if (auto status = failure(step)) return status;
    apply();
    return 0;
}

RouteStatus InMemoryEqualiserRoute::defaultOutput(RouteOutput* output) {
    return unlessPlannedToFail(Step::defaultOutput, [&] { *output = device_.output; });
}

RouteStatus InMemoryEqualiserRoute::nominalRate(std::uint32_t device, double* rate) {
    std::lock_guard lock(mutex_);
    if (auto status = failure(Step::nominalRate)) return status;
    // An id other than the current default's fails, such as one kept from before
    // setDefaultDevice() swapped the device. A planned failure takes precedence.
    if (device != device_.output.id) return -2;
    *rate = device_.rate;
    return 0;
}

RouteStatus InMemoryEqualiserRoute::outputStreams(std::uint32_t device, std::vector<StreamFormat>* streams) {
    std::lock_guard lock(mutex_);
    if (auto status = failure(Step::outputStreams)) return status;
    if (device != device_.output.id) return -2;
    *streams = device_.streams.empty() ? std::vector{StreamFormat::float32(device_.rate, 2)} : device_.streams;
    return 0;
}

RouteStatus InMemoryEqualiserRoute::createCapture(const RouteOutput&, const std::string& routeUID,
                                                  StreamFormat* format) {
    return unlessPlannedToFail(Step::createCapture, [&] {
        capture_ = true;
        ++capturesCreated_;
        routeUID_ = routeUID;
        *format = StreamFormat::float32(device_.rate, 2);
    });
}

RouteStatus InMemoryEqualiserRoute::createPlayback(const RouteOutput&, double rate) {
    return unlessPlannedToFail(Step::createPlayback, [&] {
        playback_ = true;
        // setRouteRate() takes effect here, not at once: with 44100 set, asking for 48000 still
        // gives a route at 44100.
        rate_ = routeRate_.value_or(rate);
    });
}

RouteStatus InMemoryEqualiserRoute::routeRate(double* rate) {
    return unlessPlannedToFail(Step::routeRate, [&] { *rate = rate_; });
}

RouteStatus InMemoryEqualiserRoute::routeStreams(bool input, std::vector<StreamFormat>* streams) {
    return unlessPlannedToFail(Step::routeStreams, [&] {
        // The captured side runs at the device's rate; the route may have been given another.
        *streams = {StreamFormat::float32(input ? device_.rate : rate_, 2)};
    });
}

RouteStatus InMemoryEqualiserRoute::bufferFrames(std::uint32_t* frames) {
    return unlessPlannedToFail(Step::bufferFrames, [&] { *frames = bufferFrames_; });
}

RouteStatus InMemoryEqualiserRoute::attachRenderer(EqualiserRouteRenderer* renderer) {
    return unlessPlannedToFail(Step::attachRenderer, [&] { renderer_ = renderer; });
}

RouteStatus InMemoryEqualiserRoute::watch(EqualiserRouteEvents* events) {
    return unlessPlannedToFail(Step::watch, [&] { events_ = events; });
}

RouteStatus InMemoryEqualiserRoute::start() {
    return unlessPlannedToFail(Step::start, [&] { running_.store(true, std::memory_order_release); });
}

RouteStatus InMemoryEqualiserRoute::unwatch() {
    return unlessPlannedToFail(Step::unwatch, [&] { events_ = nullptr; });
}

RouteStatus InMemoryEqualiserRoute::stopRendering() {
    std::lock_guard lock(mutex_);
    // Cleared before the planned failure is looked up, so even a failed stop clears the running
    // flag; the renderer then stays attached until a later attempt succeeds.
    running_.store(false, std::memory_order_release);
    if (auto status = failure(Step::stopRendering)) return status;
    renderer_ = nullptr;
    return 0;
}

RouteStatus InMemoryEqualiserRoute::destroyPlayback() {
    return unlessPlannedToFail(Step::destroyPlayback, [&] { playback_ = false; });
}

RouteStatus InMemoryEqualiserRoute::destroyCapture() {
    return unlessPlannedToFail(Step::destroyCapture, [&] { capture_ = false; });
}

namespace {

template <class T>
T little(const char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

std::optional<WavAudio> readWav(const std::filesystem::path& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<WavAudio> {
        if (error) *error = path.string() + ": " + why;
        return std::nullopt;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot be opened");
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return fail("not a WAV file");
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const char* data = nullptr;
    std::size_t dataSize = 0;
    // The condition leaves room for a chunk's tag and length, which also keeps the subtraction in
    // the size check from wrapping.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const auto size = little<std::uint32_t>(bytes.data() + at + 4);
        const char* body = bytes.data() + at + 8;
        if (size > bytes.size() - at - 8) return fail("truncated");
        if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16) {
            format = little<std::uint16_t>(body);
            channels = little<std::uint16_t>(body + 2);
            rate = little<std::uint32_t>(body + 4);
            bits = little<std::uint16_t>(body + 14);
            // 0xFFFE marks the extensible header, where the actual format code opens the
            // sub-format field at offset 24; reading it takes 26 bytes.
            if (format == 0xFFFE && size >= 26) format = little<std::uint16_t>(body + 24);
        } else if (bytes.compare(at, 4, "data") == 0) {
            data = body;
            dataSize = size;
        }
        at += 8 + size + (size & 1);  // chunks are padded to an even length
    }
    // Checked after the walk, so the format and data chunks may come in either order.
    const bool pcm16 = format == 1 && bits == 16, float32 = format == 3 && bits == 32;
    if (!(pcm16 || float32) || (channels != 1 && channels != 2) || rate == 0 || !data)
        return fail("only 16-bit or float mono or stereo PCM is read");
    // The division drops an incomplete last frame: 10 bytes of 16-bit stereo, at 4 bytes a frame,
    // give 2 frames.
    const std::size_t width = bits / 8, frames = dataSize / (width * channels);
    WavAudio audio;
    audio.sampleRate = rate;
    audio.interleaved.resize(frames * 2);
    if (float32 && channels == 2) {
        std::memcpy(audio.interleaved.data(), data, frames * 8);
        return audio;
    }
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (std::size_t channel = 0; channel < 2; ++channel) {
            // Mono has one sample per frame, read for both output channels.
            const char* at = data + (frame * channels + (channels == 2 ? channel : 0)) * width;
            // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
            audio.interleaved[frame * 2 + channel] = pcm16 ? little<std::int16_t>(at) / 32768.0f : little<float>(at);
        }
    return audio;
}

std::vector<float> stereoSine(double frequency, double amplitude, double rate, std::size_t frames) {
    std::vector<float> out(frames * 2);
    // Phase step per frame in radians: 1000 Hz at a rate of 48000 repeats every 48 frames and
    // first peaks at frame 12.
    const double w = 2 * 3.14159265358979323846 * frequency / rate;
    for (std::size_t n = 0; n < frames; ++n)
        out[2 * n] = out[2 * n + 1] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(n)));
    return out;
}

}  // namespace quillmar::platform::audio
