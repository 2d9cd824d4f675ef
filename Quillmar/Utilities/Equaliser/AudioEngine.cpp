/*
 * Builds, watches and dismantles a stereo audio route through the equaliser and offers it as plain
 * C functions. start() runs begin() on the serial control queue, which creates capture, playback,
 * renderer and watch in that order; a step that fails undoes the earlier ones through teardown().
 * While the route runs, render() filters blocks on the real-time thread and reports through
 * atomics alone. Two things stop it from inside: a route notice, queued to listener(), and a
 * render fault, picked up by watchdogTick(). The C functions reach one engine through an atomic
 * pointer.
 */
#include "Quillmar/Utilities/Equaliser/AudioEngine.h"

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace quillmar_eq {

using quillmar::platform::audio::isPrivateRouteName;
using quillmar::platform::audio::kPrivateRoutePrefix;
using quillmar::platform::audio::RouteOutput;
using quillmar::platform::audio::RouteStatus;

namespace {

constexpr auto kWatchdogInterval = std::chrono::milliseconds(100);

// Both bounds are included, so 32000 and 384000 pass; NaN and infinity fail the first test.
bool usableRate(double rate) {
    return std::isfinite(rate) && rate >= 32000 && rate <= 384000;
}

// Cuts text that does not fit and still ends it with NUL: "Audio" into a buffer of 4 becomes
// "Aud". A null buffer or a length below 1 writes nothing, so callers may pass either.
void copyOut(const std::string& text, char* buffer, int length) {
    if (!buffer || length < 1) return;
    const std::size_t size = std::min(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, text.data(), size);
    buffer[size] = '\0';
}

// Appends the status even when it is 0, so "No default output device" with status 0 reads "No
// default output device (OSStatus 0)". Text beyond 511 characters is cut, and the status is lost
// first.
std::string withStatus(const std::string& text, int status) {
    char formatted[512];
    std::snprintf(formatted, sizeof formatted, "%s (OSStatus %d)", text.c_str(), status);
    return formatted;
}

}  // namespace

AudioEngine::AudioEngine(EqualiserRoute& route, quillmar::platform::DispatchQueue& controlQueue, std::string routeUID)
    : route_(route),
      queue_(controlQueue),
      routeUID_(std::move(routeUID)),
      self_(std::make_shared<AudioEngine*>(this)) {}

// The user id keeps the name apart from that of another user: uid 1000 gives the prefix followed
// by "user-1000".
std::string AudioEngine::stableRouteUID() {
    return std::string(kPrivateRoutePrefix) + "user-" + std::to_string(::getuid());
}

AudioEngine::~AudioEngine() {
    // Teardown runs on the control queue like every other route change, so it waits for a start or
    // notice already running there. The queue and the route must therefore outlive the engine.
    queue_.sync([&] {
        teardown();
        // Notices still queued find the engine gone and do nothing.
        self_.reset();
    });
}

bool AudioEngine::start(const char* expectedOutputUID, char* error, int length) {
    // Emptied first, so a successful start never leaves an older message in the caller's buffer.
    copyOut("", error, length);
    std::string failure;
    const bool started = queue_.sync([&] { return begin(expectedOutputUID, &failure); });
    if (!started) copyOut(failure, error, length);
    return started;
}

void AudioEngine::stop() {
    queue_.sync([&] {
        // Cleared before the teardown and not after, because teardown() may store
        // kCleanupIncomplete, which has to stay readable.
        lastError_.clear();
        teardown();
    });
}

double AudioEngine::sampleRate() {
    return queue_.sync([&] { return sampleRate_; });
}

std::uint32_t AudioEngine::bufferFrames() {
    return queue_.sync([&] { return bufferFrames_; });
}

bool AudioEngine::cleanupPending() {
    return queue_.sync([&] {
        // A running route holds the same pieces by design, so they count as leftovers only while
        // running_ is false.
        return !running_.load(std::memory_order_acquire) &&
               (route_.hasCapture() || route_.hasPlayback() || route_.watching());
    });
}

std::string AudioEngine::lastError() {
    return queue_.sync([&] { return lastError_; });
}

std::string AudioEngine::outputName() {
    return queue_.sync([&] { return outputName_; });
}

std::string AudioEngine::outputUID() {
    return queue_.sync([&] { return outputUID_; });
}

std::optional<std::string> AudioEngine::unsupportedReason() {
    return queue_.sync([&] { return route_.unsupportedReason(); });
}

RouteOutput AudioEngine::defaultOutput() {
    return queue_.sync([&]() -> RouteOutput {
        if (running_.load(std::memory_order_acquire)) return {output_, outputUID_, outputName_};
        // The route connects to the sound server on its capability check. Asked every quarter
        // second while the card is shown, it answers from what the server last said.
        if (route_.unsupportedReason()) return {};
        RouteOutput output;
        // An id of 0 means no output here, as it does in begin(), even when the status reports
        // success.
        if (route_.knownDefaultOutput(&output) != 0 || output.id == 0) return {};
        return output;
    });
}

// Runs on the control queue. Starting again while running succeeds without rebuilding anything,
// unless the caller expects another output; that call fails and leaves the running route alone. A
// null or empty expectation accepts whichever output is the default.
bool AudioEngine::begin(const char* expected, std::string* error) {
    const bool hasExpectation = expected && expected[0] != '\0';
    if (running_.load(std::memory_order_acquire)) {
        if (hasExpectation && outputUID_ != expected) {
            lastError_ = kAlreadyRunningElsewhere;
            *error = lastError_;
            return false;
        }
        return true;
    }
    // Retries the removal of pieces an earlier stop could not destroy. If some still remain,
    // building a second route over them is refused, and lastError_ already holds the text
    // teardown() stored.
    teardown();
    if (route_.hasCapture() || route_.hasPlayback() || route_.watching()) {
        *error = lastError_;
        return false;
    }

    lastError_.clear();
    outputUID_.clear();
    // Flags and counters belong to one run. A render fault left from the last run would make the
    // first watchdog tick stop the new route.
    deviceChanged_.store(false, std::memory_order_release);
    renderFault_.store(false, std::memory_order_release);
    processedFrames_.store(0, std::memory_order_release);
    clippedFrames_.store(0, std::memory_order_release);
    overloadBands_.store(0, std::memory_order_release);

    // The common exit of the steps below. The detail is read before teardown() touches the route,
    // and the message is copied to the caller before teardown() can overwrite lastError_.
    auto fail = [&](const std::string& text, int status) {
        // A step that ran out of time says what it was waiting for.
        const std::string detail = status != 0 ? route_.failureDetail() : std::string();
        lastError_ = withStatus(detail.empty() ? text : text + ": " + detail, status);
        *error = lastError_;
        // The caller learns why the start failed; lastError_ may yet say the teardown left
        // something behind.
        teardown();
        return false;
    };

    if (auto reason = route_.unsupportedReason()) return fail(*reason, 0);

    RouteOutput output;
    if (RouteStatus status = route_.defaultOutput(&output); status != 0 || output.id == 0)
        return fail("No default output device", status);
    output_ = output.id;
    if (output.uid.empty()) return fail("Output device UID unavailable", 0);
    // Choosing an equaliser route as the physical output would make the equaliser play into a
    // route of its own kind.
    if (isPrivateRouteName(output.uid)) return fail("An EQ private route cannot be selected as the physical output", 0);
    if (hasExpectation && output.uid != expected) return fail("Default output changed before EQ startup", 0);
    outputUID_ = output.uid;
    outputName_ = output.name.empty() ? "Audio output" : output.name;

    double physicalRate = 0;
    if (RouteStatus status = route_.nominalRate(output_, &physicalRate); status != 0 || !usableRate(physicalRate)) {
        // A finite rate that was rejected stays readable through sampleRate(), while NaN or
        // infinity leaves the previous value in place.
        sampleRate_ = std::isfinite(physicalRate) ? physicalRate : sampleRate_;
        return fail("Unsupported output sample rate", status);
    }
    sampleRate_ = physicalRate;

    std::vector<StreamFormat> physicalStreams;
    if (RouteStatus status = route_.outputStreams(output_, &physicalStreams);
        status != 0 || physicalStreams.size() != 1)
        return fail("The current output must expose exactly one stereo stream", status);
    std::string formatError;
    if (!checkFormat(false, physicalStreams, physicalRate, &formatError)) return fail(formatError, 0);

    StreamFormat captureFormat;
    if (RouteStatus status = route_.createCapture(output, routeUID_, &captureFormat); status != 0)
        return fail("System audio capture could not start. Check capture permission", status);
    if (captureFormat.channels != 2 || captureFormat.formatID != StreamFormat::kLinearPCM)
        return fail("Unsupported system audio tap format", 0);
    if (!(captureFormat.formatFlags & StreamFormat::kFloat) || captureFormat.bitsPerChannel != 32)
        return fail("Unsupported system audio tap format", 0);
    // The capture rate need only be finite and positive, and may differ from the physical rate.
    // The exact match is asked later of the streams of the finished route.
    if (!(std::isfinite(captureFormat.sampleRate) && captureFormat.sampleRate > 0))
        return fail("Invalid system audio tap sample rate", 0);

    if (RouteStatus status = route_.createPlayback(output, physicalRate); status != 0)
        return fail("Private output route could not be created", status);

    // Building the route can take long enough for the device to change rate, so the rate is read
    // again and must equal the first reading exactly.
    double rereadRate = 0;
    if (RouteStatus status = route_.nominalRate(output_, &rereadRate); status != 0 || rereadRate != physicalRate)
        return fail("Physical output sample rate changed during route creation", status);

    double routeRate = 0;
    if (RouteStatus status = route_.routeRate(&routeRate); status != 0 || !usableRate(routeRate))
        return fail("Unsupported aggregate sample rate", status);
    // From here on the route's own rate counts, since the stream checks and the DSP below use it
    // and not the physical one.
    sampleRate_ = routeRate;

    // Both directions must pass. A failed read and a rejected format each leave their reason in
    // text and fall through to the failure below; only a direction that passed continues the loop.
    for (bool input : {true, false}) {
        std::vector<StreamFormat> streams;
        RouteStatus status = route_.routeStreams(input, &streams);
        std::string text;
        if (status != 0) {
            text = std::string("Cannot read aggregate ") + (input ? "input" : "output") + " streams";
        } else if (!checkFormat(input, streams, sampleRate_, &text)) {
        } else {
            continue;
        }
        char rates[128];
        std::snprintf(rates, sizeof rates, " [tap %.0f / aggregate %.0f / physical %.0f Hz]", captureFormat.sampleRate,
                      sampleRate_, rereadRate);
        return fail(text + rates, 0);
    }

    std::uint32_t frames = 0;
    if (RouteStatus status = route_.bufferFrames(&frames); status != 0 || frames == 0)
        return fail("Output buffer size unavailable", status);
    bufferFrames_ = frames;

    // The DSP gets its rate before the renderer is attached, so no block can be processed with the
    // filters of an earlier rate.
    dsp_.reset(sampleRate_);

    if (RouteStatus status = route_.attachRenderer(this); status != 0)
        return fail("Audio callback could not be created", status);
    if (RouteStatus status = route_.watch(this); status != 0) return fail("Cannot monitor output route safely", status);

    // The default output is read again after the watch is in place, because a change before that
    // point raised no notice. A notice that arrives during startup waits on this serial queue
    // until begin() returns; listener() then stops the route if it started.
    RouteOutput again;
    if (route_.defaultOutput(&again) != 0 || again.id != output_)
        return fail("Output device changed during startup", 0);
    if (again.uid.empty() || again.uid != outputUID_) return fail("Output identity changed during startup", 0);

    if (RouteStatus status = route_.start(); status != 0) return fail("Private audio route could not start", status);

    // Set only after the route has started, so listener() ignores notices from attempts that
    // failed. The watchdog follows, and a render fault raised in between is kept in its flag until
    // the first tick.
    running_.store(true, std::memory_order_release);
    watchdog_ =
        std::make_unique<quillmar::platform::RepeatingTimer>(queue_, kWatchdogInterval, [this] { watchdogTick(); });
    watchdog_->start();
    return true;
}

// Accepts packed 32-bit little-endian float PCM at exactly the given rate, with two channels in
// total over all streams. One stereo stream passes, and so do two mono ones. On failure the reason
// goes into error, which must not be null.
bool AudioEngine::checkFormat(bool inputScope, const std::vector<StreamFormat>& streams, double rate,
                              std::string* error) {
    const char* word = inputScope ? "input" : "output";
    if (streams.empty()) {
        *error = std::string("No aggregate ") + word + " streams";
        return false;
    }
    std::uint32_t channels = 0;
    for (const StreamFormat& format : streams) {
        const bool interleaved = !(format.formatFlags & StreamFormat::kNonInterleaved);
        const bool ok = format.formatID == StreamFormat::kLinearPCM && (format.formatFlags & StreamFormat::kFloat) &&
                        !(format.formatFlags & StreamFormat::kBigEndian) && format.bitsPerChannel == 32 &&
                        format.sampleRate == rate && format.framesPerPacket == 1 &&
                        format.bytesPerFrame == (interleaved ? 4 * format.channels : 4);
        if (!ok) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "Unsupported aggregate %s stream: %.0f Hz (need %.0f), %u channels, %u bits, format 0x%x, "
                          "flags 0x%x, OSStatus %d",
                          word, format.sampleRate, rate, format.channels, format.bitsPerChannel, format.formatID,
                          format.formatFlags, 0);
            *error = text;
            return false;
        }
        channels += format.channels;
    }
    if (channels != 2) {
        *error =
            std::string("Aggregate ") + word + " must have exactly two channels; found " + std::to_string(channels);
        return false;
    }
    return true;
}

// Can be called in any state, also after a partial start, since it asks the route what exists
// before removing it. Playback goes before capture, the reverse of their creation. The output's
// name and UID, the rate and the buffer size keep their last values.
void AudioEngine::teardown() {
    running_.store(false, std::memory_order_release);
    watchdog_.reset();
    // Notices first, so the teardown itself is not taken for an outside change.
    if (route_.watching()) route_.unwatch();
    route_.stopRendering();
    if (route_.hasPlayback()) route_.destroyPlayback();
    if (route_.hasCapture()) route_.destroyCapture();
    // Whatever refused to go replaces the earlier error text, even the reason for the stop, and
    // makes cleanupPending() true until a later teardown succeeds.
    if (route_.hasCapture() || route_.hasPlayback() || route_.watching()) lastError_ = kCleanupIncomplete;
    output_ = 0;
}

// Only queues the work, so the notifying thread neither waits nor touches route state. The weak
// pointer lets a notice that outlasts the engine do nothing.
void AudioEngine::routeChanged() {
    std::weak_ptr<AudioEngine*> alive = self_;
    queue_.async([alive] {
        if (auto engine = alive.lock()) (*engine)->listener();
    });
}

void AudioEngine::listener() {
    // One change can raise several notices. The first clears running_ through teardown(), and the
    // rest return here.
    if (!running_.load(std::memory_order_acquire)) return;
    lastError_ = kRouteChanged;
    deviceChanged_.store(true, std::memory_order_release);
    teardown();
}

// The real-time thread must not tear down the route itself, so it only sets renderFault_, and this
// tick acts on it, normally within about 100 ms.
void AudioEngine::watchdogTick() {
    if (!renderFault_.load(std::memory_order_acquire)) return;
    lastError_ = kRenderFault;
    deviceChanged_.store(true, std::memory_order_release);
    teardown();
}

namespace {

// Where frame `i` of channel `c` lives in a validated stereo list.
struct StereoView {
    float* channel[2] = {nullptr, nullptr};
    std::uint32_t stride = 1;
    std::uint32_t frames = 0;
};

// Accepts two mono buffers of equal size or one interleaved stereo buffer. Two of 2048 bytes give
// 2048 / 4 = 512 frames with stride 1; one of 4096 bytes gives 4096 / 8 = 512 frames with stride
// 2, the right channel starting one float after the left. On false the view is left untouched.
bool stereoBuffers(const RouteBufferList& list, StereoView* view) {
    if (list.count == 2) {
        const auto& a = list.buffers[0];
        const auto& b = list.buffers[1];
        if (a.channels != 1 || b.channels != 1 || !a.data || !b.data || a.bytes != b.bytes || a.bytes % 4 != 0)
            return false;
        *view = {{a.data, b.data}, 1, a.bytes / 4};
        return true;
    }
    if (list.count == 1) {
        const auto& a = list.buffers[0];
        if (a.channels != 2 || !a.data || a.bytes % 8 != 0) return false;
        *view = {{a.data, a.data + 1}, 2, a.bytes / 8};
        return true;
    }
    return false;
}

}  // namespace

// Runs on the real-time thread, so it takes no lock and leaves error text to the control queue.
// Input and output may differ in layout, for example interleaved in and separate out, but must
// hold the same number of frames.
void AudioEngine::render(const RouteBufferList& input, RouteBufferList& output) noexcept {
    StereoView in, out;
    if (!stereoBuffers(input, &in) || !stereoBuffers(output, &out) || in.frames != out.frames) {
        // Silence replaces whatever the output buffers held. The list was just rejected, so its
        // count is not relied on beyond kMaxBuffers.
        for (std::uint32_t i = 0; i < output.count && i < RouteBufferList::kMaxBuffers; ++i)
            if (output.buffers[i].data) std::memset(output.buffers[i].data, 0, output.buffers[i].bytes);
        renderFault_.store(true, std::memory_order_relaxed);
        return;
    }
    // An empty block is no fault and reaches neither the DSP nor the counters.
    if (in.frames == 0) return;
    EqualizerDSP::BlockResult result;
    if (!dsp_.processBlock(in.channel[0], in.channel[1], in.stride, out.channel[0], out.channel[1], out.stride,
                           in.frames, &result))
        renderFault_.store(true, std::memory_order_relaxed);
    processedFrames_.fetch_add(in.frames, std::memory_order_relaxed);
    if (result.clippedFrames) clippedFrames_.fetch_add(result.clippedFrames, std::memory_order_relaxed);
    // Bits gather over blocks until takeOverloadBands() clears them: 0b001 followed by 0b100 reads
    // as 0b101.
    if (result.overloadBands) overloadBands_.fetch_or(result.overloadBands, std::memory_order_relaxed);
}

namespace {

std::atomic<AudioEngine*> boundEngine{nullptr};

}  // namespace

// The pointer is not owned. Bind null before destroying the engine, and let calls already under
// way finish, since they use the pointer they loaded.
void bindEngine(AudioEngine* engine) {
    boundEngine.store(engine, std::memory_order_release);
}

}  // namespace quillmar_eq

namespace {

using quillmar_eq::AudioEngine;

AudioEngine* engine() {
    return quillmar_eq::boundEngine.load(std::memory_order_acquire);
}

// What the bound engine answers, or the empty value of `T` while none is bound.
template <class T, class Query>
T askEngine(Query query) {
    // Loaded once, so the null test and the call see the same engine even if bindEngine() runs in
    // between.
    auto* e = engine();
    return e ? T(std::invoke(query, *e)) : T{};
}

constexpr const char* kNoRoute = "No audio route is available (OSStatus 0)";

// Each C function passes its own thread-local slot, so the text from qmeq_last_error() survives a
// call to qmeq_output_name() on the same thread.
const char* threadCopy(std::string& slot, std::string text) {
    slot = std::move(text);
    return slot.c_str();
}

}  // namespace

extern "C" {

bool qmeq_start(const char* expectedOutputUID, char* error, int length) {
    if (auto* e = engine()) return e->start(expectedOutputUID, error, length);
    quillmar_eq::copyOut(kNoRoute, error, length);
    return false;
}
void qmeq_stop(void) {
    if (auto* e = engine()) e->stop();
}
void qmeq_set_output_gain(float gainDB) {
    if (auto* e = engine()) e->setOutputGain(gainDB);
}
void qmeq_set_auto_clipping(bool on) {
    if (auto* e = engine()) e->setAutoClipping(on);
}
float qmeq_effective_output_gain_db(void) {
    return askEngine<float>(&AudioEngine::effectiveOutputGainDB);
}
void qmeq_set_band(int index, float gainDB) {
    if (auto* e = engine()) e->setBand(index, gainDB);
}
void qmeq_set_bypass(bool on) {
    if (auto* e = engine()) e->setBypass(on);
}
bool qmeq_bypassed(void) {
    return askEngine<bool>(&AudioEngine::bypassed);
}
bool qmeq_running(void) {
    return askEngine<bool>(&AudioEngine::running);
}
double qmeq_sample_rate(void) {
    return askEngine<double>(&AudioEngine::sampleRate);
}
std::uint32_t qmeq_buffer_frames(void) {
    return askEngine<std::uint32_t>(&AudioEngine::bufferFrames);
}
std::uint64_t qmeq_processed_frames(void) {
    return askEngine<std::uint64_t>(&AudioEngine::processedFrames);
}
std::uint64_t qmeq_clipped_frames(void) {
    return askEngine<std::uint64_t>(&AudioEngine::clippedFrames);
}
std::uint32_t qmeq_take_overload_bands(void) {
    return askEngine<std::uint32_t>(&AudioEngine::takeOverloadBands);
}
bool qmeq_device_changed(void) {
    // Reading clears the flag, so one change is reported to one caller only.
    return askEngine<bool>(&AudioEngine::takeDeviceChanged);
}
bool qmeq_cleanup_pending(void) {
    return askEngine<bool>(&AudioEngine::cleanupPending);
}
const char* qmeq_last_error(void) {
    thread_local std::string copy;
    return threadCopy(copy, askEngine<std::string>(&AudioEngine::lastError));
}
const char* qmeq_output_name(void) {
    thread_local std::string copy;
    return threadCopy(copy, askEngine<std::string>(&AudioEngine::outputName));
}
bool qmeq_supported(char* reason, int length) {
    quillmar_eq::copyOut("", reason, length);
    auto* e = engine();
    if (!e) {
        quillmar_eq::copyOut(kNoRoute, reason, length);
        return false;
    }
    const auto why = e->unsupportedReason();
    if (why) quillmar_eq::copyOut(*why, reason, length);
    return !why;
}
bool qmeq_default_output(char* uid, int uidLength, char* name, int nameLength) {
    quillmar_eq::copyOut("", uid, uidLength);
    quillmar_eq::copyOut("", name, nameLength);
    auto* e = engine();
    if (!e) return false;
    const auto output = e->defaultOutput();
    // The UID is refused rather than cut, because start() compares it as a whole. The NUL needs a
    // byte too: with a length of 64, 63 bytes fit and 64 do not. The name is only shortened.
    if (output.uid.empty() || uidLength < 1 || output.uid.size() >= static_cast<std::size_t>(uidLength)) return false;
    quillmar_eq::copyOut(output.uid, uid, uidLength);
    quillmar_eq::copyOut(output.name, name, nameLength);
    return true;
}
const char* qmeq_output_uid(void) {
    thread_local std::string copy;
    return threadCopy(copy, askEngine<std::string>(&AudioEngine::outputUID));
}
}
