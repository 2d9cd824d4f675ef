/*
 * Runs the audio engine against an in-memory route, first by itself and then assembled as in the
 * program. In the fixture the control queue and its clock are manual, so a route notice or a
 * watchdog tick takes effect when the test runs the queue, and the state before and after can both
 * be checked. The assembly tests use real queues and reach the engine through the qmeq_ functions
 * after bindEngine, so they wait for conditions and unbind before the engine is destroyed. One
 * further test feeds the WAV reader files built byte by byte.
 */
#include "Quillmar/Utilities/Equaliser/AudioEngine.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"
#include "platform/audio/devices/SimulatedAudioDevices.h"
#include "platform/audio/route/InMemoryEqualiserRoute.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/power/SystemSleepNotices.h"
#include "tests/Quillmar/Utilities/Equaliser/EqualizerControllerFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar_eq {
namespace {

using quillmar::platform::ManualClock;
using quillmar::platform::ManualQueue;
using quillmar::platform::audio::InMemoryEqualiserRoute;
using quillmar::platform::audio::RouteBuffer;
using quillmar::platform::audio::stereoSine;
using Step = InMemoryEqualiserRoute::Step;

// The engine is declared last because it holds references to the route and the queue: members are
// destroyed in reverse order, so it goes while both still exist.
struct EngineFixture : ::testing::Test {
    ManualClock clock;
    ManualQueue queue{"com.quillmar.eq.audio-control", clock};
    InMemoryEqualiserRoute route;
    AudioEngine engine{route, queue};

    // Returns the error text, so an empty string means the start succeeded. The buffer begins as
    // "junk" to show that a successful start clears it, and the expectation ties the result to the
    // text: true exactly when the buffer is empty.
    std::string start(const char* expected = nullptr) {
        char error[512] = "junk";
        const bool ok = engine.start(expected, error, sizeof error);
        EXPECT_EQ(ok, error[0] == '\0') << error;
        return error;
    }
    // True if a capture, a playback side or a watch on the route still exists. Tests call it after
    // a stop or a refused start, when all three must be gone.
    bool routeLeftBehind() const { return route.hasCapture() || route.hasPlayback() || route.watching(); }
};

TEST_F(EngineFixture, StartsStopsAndRestartsLeavingNothingBehind) {
    ASSERT_EQ(start(), "");
    EXPECT_TRUE(engine.running());
    EXPECT_TRUE(route.running());
    EXPECT_EQ(engine.outputUID(), "BuiltInSpeakerDevice");
    // The same output, by the same name, as the simulated device set lists it.
    EXPECT_EQ(engine.outputName(), "Built-in Speakers");
    EXPECT_EQ(engine.outputUID(), quillmar::platform::audio::SimulatedAudioDevice::builtInSpeakers().uid);
    EXPECT_EQ(engine.outputName(), quillmar::platform::audio::SimulatedAudioDevice::builtInSpeakers().name);
    EXPECT_EQ(engine.sampleRate(), 48000);
    EXPECT_EQ(engine.bufferFrames(), 512u);
    EXPECT_EQ(route.routeUID(), AudioEngine::stableRouteUID());
    // rfind with position 0 can match only at the start of the string, so this checks the prefix.
    // The same prefix is what makes the engine refuse such a device as a physical output in
    // RefusesUnsuitableOutputs.
    EXPECT_EQ(route.routeUID().rfind("com.quillmar.eq.", 0), 0u);

    engine.stop();
    EXPECT_FALSE(engine.running());
    EXPECT_FALSE(routeLeftBehind());
    EXPECT_FALSE(engine.cleanupPending());
    // Name, identity, rate and buffer size of the last route stay readable.
    EXPECT_EQ(engine.outputUID(), "BuiltInSpeakerDevice");
    EXPECT_EQ(engine.sampleRate(), 48000);
    EXPECT_EQ(start(), "");
    // The second stop finds nothing to tear down and must leave the engine as it was.
    engine.stop();
    engine.stop();
    EXPECT_FALSE(routeLeftBehind());
    // No watchdog left either: a tick already queued finds its timer gone and queues no other.
    queue.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(queue.pendingCount(), 0u);
}

// A null or empty expected UID accepts whatever output is in use, while a UID must match it. The
// capture count staying at 1 shows that a repeated start keeps the existing route instead of
// rebuilding it, and that a refused one leaves it running.
TEST_F(EngineFixture, StartWhileRunningKeepsTheRouteOrRefusesAnotherOutput) {
    ASSERT_EQ(start("BuiltInSpeakerDevice"), "");
    EXPECT_EQ(start("BuiltInSpeakerDevice"), "");
    EXPECT_EQ(start(nullptr), "");
    EXPECT_EQ(start(""), "");
    EXPECT_EQ(route.capturesCreated(), 1);
    EXPECT_EQ(start("other.device"), AudioEngine::kAlreadyRunningElsewhere);
    EXPECT_TRUE(engine.running());
    EXPECT_EQ(route.capturesCreated(), 1);
}

// Every step of the route's construction that fails gives its own text with the platform's
// status, and leaves nothing built.
TEST_F(EngineFixture, EachFailingStepIsReportedAndTornDown) {
    struct Case {
        Step step;
        std::string text;
    };
    // The status -5 is injected by the test and has to come back unchanged in each text. Where a
    // check and a platform call share a text, as with the sample rate, the status tells them
    // apart: RefusesUnsuitableOutputs expects 0 there.
    const std::vector<Case> cases{
        {Step::defaultOutput, "No default output device (OSStatus -5)"},
        {Step::nominalRate, "Unsupported output sample rate (OSStatus -5)"},
        {Step::outputStreams, "The current output must expose exactly one stereo stream (OSStatus -5)"},
        {Step::createCapture, "System audio capture could not start. Check capture permission (OSStatus -5)"},
        {Step::createPlayback, "Private output route could not be created (OSStatus -5)"},
        {Step::routeRate, "Unsupported aggregate sample rate (OSStatus -5)"},
        {Step::bufferFrames, "Output buffer size unavailable (OSStatus -5)"},
        {Step::attachRenderer, "Audio callback could not be created (OSStatus -5)"},
        {Step::watch, "Cannot monitor output route safely (OSStatus -5)"},
        {Step::start, "Private audio route could not start (OSStatus -5)"},
    };
    for (const auto& c : cases) {
        route.failStep(c.step, -5);
        EXPECT_EQ(start(), c.text);
        EXPECT_EQ(engine.lastError(), c.text);
        EXPECT_FALSE(engine.running());
        EXPECT_FALSE(routeLeftBehind()) << c.text;
        EXPECT_FALSE(engine.cleanupPending());
        // Clears the injected failure, so that the next case fails at its own step and not at this
        // one.
        route.failStep(c.step, 0);
    }
    route.setUnsupportedReason("PipeWire has no session manager");
    EXPECT_EQ(start(), "PipeWire has no session manager (OSStatus 0)");
    EXPECT_EQ(route.capturesCreated(), 6);  // only the steps after it created one
}

// Here no platform call fails: the engine itself rejects what the route reports, hence status 0 in
// every text. Each device is given as id, UID and name, then its rate and its streams.
TEST_F(EngineFixture, RefusesUnsuitableOutputs) {
    using Device = InMemoryEqualiserRoute::Device;
    using quillmar::platform::audio::StreamFormat;
    auto mono = StreamFormat::float32(48000, 1);
    // Starts as an accepted stereo float format and changes only the flags and the bit depth, so
    // the refusal can come from the sample format alone. Both changed values show up in the
    // expected text.
    auto int24 = StreamFormat::float32(48000, 2);
    int24.formatFlags = 0;
    int24.bitsPerChannel = 24;
    struct Case {
        Device device;
        std::string text;
    };
    // The rates 31999 and 384001 lie one step outside the accepted range, whose two ends are
    // started successfully further down. NaN needs a case of its own because every ordered
    // comparison with it is false, so a check written as "below the minimum or above the maximum"
    // would let it through.
    const std::vector<Case> cases{
        {{{0, "x", "X"}, 48000, {}}, "No default output device (OSStatus 0)"},
        {{{3, "", "X"}, 48000, {}}, "Output device UID unavailable (OSStatus 0)"},
        {{{3, "com.quillmar.eq.1234", "EQ"}, 48000, {}},
         "An EQ private route cannot be selected as the physical output (OSStatus 0)"},
        {{{3, "com.quillmar.eqlab.1", "Lab"}, 48000, {}},
         "An EQ private route cannot be selected as the physical output (OSStatus 0)"},
        {{{3, "usb", "USB"}, 31999, {}}, "Unsupported output sample rate (OSStatus 0)"},
        {{{3, "usb", "USB"}, 384001, {}}, "Unsupported output sample rate (OSStatus 0)"},
        {{{3, "usb", "USB"}, NAN, {}}, "Unsupported output sample rate (OSStatus 0)"},
        {{{3, "usb", "USB"}, 48000, {StreamFormat::float32(48000, 2), StreamFormat::float32(48000, 2)}},
         "The current output must expose exactly one stereo stream (OSStatus 0)"},
        {{{3, "usb", "USB"}, 48000, {mono}}, "Aggregate output must have exactly two channels; found 1 (OSStatus 0)"},
        {{{3, "usb", "USB"}, 48000, {int24}},
         "Unsupported aggregate output stream: 48000 Hz (need 48000), 2 channels, 24 bits, format 0x6c70636d, flags "
         "0x0, OSStatus 0 (OSStatus 0)"},
    };
    for (const auto& c : cases) {
        route.setDefaultDevice(c.device);
        EXPECT_EQ(start(), c.text);
        EXPECT_FALSE(routeLeftBehind());
    }
    EXPECT_EQ(route.capturesCreated(), 0);  // refused before anything was created
    // Both limits belong to the range. The empty stream list is no obstacle either, which shows
    // that the refusals above come from the values under test.
    for (double rate : {32000.0, 384000.0}) {
        route.setDefaultDevice({{3, "usb", "USB"}, rate, {}});
        EXPECT_EQ(start(), "");
        EXPECT_EQ(engine.sampleRate(), rate);
        engine.stop();
    }
    // An empty name is replaced by a general one, unlike an empty UID, which is refused above.
    route.setDefaultDevice({{3, "usb", ""}, 48000, {}});
    EXPECT_EQ(start("usb"), "");
    EXPECT_EQ(engine.outputName(), "Audio output");
    engine.stop();
    // With the engine stopped, an expected UID that differs from the default output gives this
    // text. While it runs, the same mismatch gives kAlreadyRunningElsewhere.
    EXPECT_EQ(start("another"), "Default output changed before EQ startup (OSStatus 0)");
}

// The route is set to 44100 Hz while the capture and the physical output stay at 48000, so the
// input stream no longer fits the route. The text gives all three rates, since the stream's own
// rate would not show which side differs.
TEST_F(EngineFixture, RouteRateMismatchNamesAllThreeRates) {
    route.setRouteRate(44100);
    EXPECT_EQ(start(),
              "Unsupported aggregate input stream: 48000 Hz (need 44100), 2 channels, 32 bits, format 0x6c70636d, "
              "flags 0x1, OSStatus 0 [tap 48000 / aggregate 44100 / physical 48000 Hz] (OSStatus 0)");
    EXPECT_FALSE(route.hasCapture() || route.hasPlayback());
}

// The size counts the terminator: one byte holds only the terminator, and eight bytes hold the
// seven characters "No defa" and the terminator. With a null buffer of size 0 the start must still
// fail by its return value and write nothing.
TEST_F(EngineFixture, ErrorBufferIsAlwaysTerminated) {
    route.failStep(Step::defaultOutput, -5);
    char one[1] = {'x'};
    EXPECT_FALSE(engine.start(nullptr, one, 1));
    EXPECT_EQ(one[0], '\0');
    char shortBuffer[8];
    std::memset(shortBuffer, 'x', sizeof shortBuffer);
    EXPECT_FALSE(engine.start(nullptr, shortBuffer, sizeof shortBuffer));
    EXPECT_STREQ(shortBuffer, "No defa");
    EXPECT_FALSE(engine.start(nullptr, nullptr, 0));
}

// The change only queues a notice, so the engine still runs until the queue does. The
// device-changed flag is cleared by reading it: the first take answers true and the second false.
TEST_F(EngineFixture, AWatchedChangeStopsTheRoute) {
    ASSERT_EQ(start(), "");
    route.changeSomethingWatched();
    EXPECT_TRUE(engine.running());  // the notice is handled on the control queue
    queue.runUntilIdle();
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(engine.lastError(), AudioEngine::kRouteChanged);
    EXPECT_FALSE(engine.cleanupPending());
    EXPECT_FALSE(routeLeftBehind());
    EXPECT_TRUE(engine.takeDeviceChanged());
    EXPECT_FALSE(engine.takeDeviceChanged());
}

TEST_F(EngineFixture, MalformedCyclesGiveSilenceAndTheWatchdogStopsTheRoute) {
    struct Case {
        std::string name;
        std::function<void(RouteBufferList&, RouteBufferList&, std::vector<float>&, std::vector<float>&)> shape;
    };
    // A buffer is given as data, channels and size in bytes. In the first case 64 bytes of mono
    // and 128 bytes of stereo are both 16 frames, so only the number of buffers is wrong. In the
    // second, 64 bytes of stereo are 8 frames against 16 in the output.
    const std::vector<Case> cases{
        {"three buffers",
         [](RouteBufferList& in, RouteBufferList& out, std::vector<float>& a, std::vector<float>& b) {
             in.count = 3;
             for (auto& buffer : in.buffers) buffer = {a.data(), 1, 64};
             out.count = 1;
             out.buffers[0] = {b.data(), 2, 128};
         }},
        {"different frame counts",
         [](RouteBufferList& in, RouteBufferList& out, std::vector<float>& a, std::vector<float>& b) {
             in.count = out.count = 1;
             in.buffers[0] = {a.data(), 2, 64};
             out.buffers[0] = {b.data(), 2, 128};
         }},
        {"a non-finite sample",
         [](RouteBufferList& in, RouteBufferList& out, std::vector<float>& a, std::vector<float>& b) {
             a[6] = NAN;
             in.count = out.count = 1;
             in.buffers[0] = {a.data(), 2, 128};
             out.buffers[0] = {b.data(), 2, 128};
         }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(start(), "");
        // The output starts at 0.7 and not at 0, so silence counts only if the engine really wrote
        // it.
        std::vector<float> input(32, 0.5f), output(32, 0.7f);
        RouteBufferList in, out;
        c.shape(in, out, input, output);
        route.renderCycle(in, out);
        // Sample 6 is the left channel of frame 3 (6 / 2). That frame is silenced in both
        // channels, samples 6 and 7, while frame 4, from sample 8 on, is still rendered.
        if (c.name == "a non-finite sample") {
            EXPECT_EQ(output[6], 0.0f);
            EXPECT_EQ(output[7], 0.0f);
            EXPECT_NE(output[8], 0.0f);
        } else {
            for (float sample : output) EXPECT_EQ(sample, 0.0f) << c.name;
        }
        // The faulty cycle does not stop the route itself. The stop comes from the watchdog on the
        // control queue, within the 100 ms advanced here, and the next case then starts the same
        // engine again.
        EXPECT_TRUE(engine.running());
        queue.advance(std::chrono::milliseconds(100));
        EXPECT_FALSE(engine.running()) << c.name;
        EXPECT_EQ(engine.lastError(), AudioEngine::kRenderFault);
        EXPECT_FALSE(routeLeftBehind());
    }
}

// While part of the old route could not be destroyed, a start must not build a second one beside
// it. Another stop retries the teardown, and once that succeeds the pending flag and the error are
// both cleared.
TEST_F(EngineFixture, AFailedTeardownBlocksStartsUntilAStopSucceeds) {
    ASSERT_EQ(start(), "");
    route.failStep(Step::destroyCapture, -16);
    engine.stop();
    EXPECT_TRUE(engine.cleanupPending());
    EXPECT_EQ(engine.lastError(), AudioEngine::kCleanupIncomplete);
    const int created = route.capturesCreated();
    EXPECT_EQ(start(), AudioEngine::kCleanupIncomplete);
    EXPECT_EQ(route.capturesCreated(), created);  // nothing new was built
    route.failStep(Step::destroyCapture, 0);
    engine.stop();
    EXPECT_FALSE(engine.cleanupPending());
    EXPECT_EQ(engine.lastError(), "");
    EXPECT_EQ(start(), "");
}

TEST_F(EngineFixture, RendersThroughTheEqualiserAndCounts) {
    engine.setBand(5, 12);
    engine.setOutputGain(-12);
    ASSERT_EQ(start(), "");
    const auto tone = stereoSine(1000, 0.1, 48000, 48000);
    const auto out = route.play(tone, 480);
    EXPECT_EQ(engine.processedFrames(), 48000u);
    EXPECT_EQ(engine.clippedFrames(), 0u);
    // Settled: +12 dB of the band and -12 dB of output gain leave the tone as it was.
    double peak = 0;
    // The samples are interleaved, so index 2 * 24000 is frame 24000, half a second in. The first
    // half is skipped because the filter needs time to settle. The peak is then compared with the
    // input's 0.1 in decibels.
    for (std::size_t i = 2 * 24000; i < out.size(); ++i) peak = std::max(peak, static_cast<double>(std::abs(out[i])));
    EXPECT_NEAR(20 * std::log10(peak / 0.1), 0, 0.05);

    // Band and output gain now add up to +24 dB, about 15.8 times, on a tone that is already at
    // full scale, so it must clip. Band 5 is reported as bit 5 of the mask, which is 32, and
    // taking the mask clears it.
    engine.setOutputGain(12);
    route.play(stereoSine(1000, 1.0, 48000, 48000), 480);
    EXPECT_GT(engine.clippedFrames(), 0u);
    EXPECT_EQ(engine.takeOverloadBands(), 1u << 5);
    EXPECT_EQ(engine.takeOverloadBands(), 0u);

    // A stopped engine gives silence, and the frame counters start again from 0 with the next
    // start.
    engine.stop();
    const auto silent = route.play(tone, 480);
    for (float sample : silent) ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(start(), "");
    EXPECT_EQ(engine.processedFrames(), 0u);
    EXPECT_EQ(engine.clippedFrames(), 0u);
}

TEST(EqualiserWavTest, ReadsSixteenBitAndFloatFiles) {
    quillmar::testing::TempDir dir;
    // Builds a minimal WAV file: a 16-byte format chunk, then the samples. For 16-bit mono the
    // byte rate is 48000 * 1 * 16 / 8 = 96000 and a frame takes 2 bytes. The integers are copied
    // as they lie in memory, which fits the format on a little-endian machine.
    auto wav = [](std::uint16_t format, std::uint16_t channels, std::uint16_t bits, const std::string& samples) {
        auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
        std::string fmt = u16(format) + u16(channels) + u32(48000) + u32(48000 * channels * bits / 8) +
                          u16(channels * bits / 8) + u16(bits);
        std::string body = "WAVEfmt " + u32(16) + fmt + "data" + u32(samples.size()) + samples;
        return "RIFF" + u32(body.size()) + body;
    };
    // Sixteen-bit samples are divided by 32768, so 16384 becomes 0.5 and -32768 becomes -1. Each
    // mono sample is then written to both channels, which turns two samples into four.
    const std::int16_t pcm[2] = {16384, -32768};
    const auto mono = dir.write("mono.wav", wav(1, 1, 16, std::string(reinterpret_cast<const char*>(pcm), 4)));
    std::string error;
    auto audio = quillmar::platform::audio::readWav(mono, &error);
    ASSERT_TRUE(audio) << error;
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->interleaved, (std::vector<float>{0.5f, 0.5f, -1.0f, -1.0f}));
    const float floats[2] = {0.25f, -0.75f};
    const auto stereo = dir.write("stereo.wav", wav(3, 2, 32, std::string(reinterpret_cast<const char*>(floats), 8)));
    audio = quillmar::platform::audio::readWav(stereo, &error);
    ASSERT_TRUE(audio) << error;
    EXPECT_EQ(audio->interleaved, (std::vector<float>{0.25f, -0.75f}));
    EXPECT_FALSE(quillmar::platform::audio::readWav(dir.write("bad.wav", "RIFFxxxx"), &error));
    // Six bytes are exactly one stereo frame of 24-bit samples, so it is the unsupported depth
    // that is refused and not a short file.
    EXPECT_FALSE(quillmar::platform::audio::readWav(dir.write("24.wav", wav(1, 2, 24, "abcdef")), &error));
}

// Linux lists each thread of the process as an entry of this directory; the names that start with
// a dot are the directory itself and its parent.
std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (auto* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

// A joined thread can stay listed for a moment: the kernel wakes the joiner before it reaps the
// task. So the count is read again until it comes down, and only a thread still running after
// that is a leak.
std::size_t threadCountOnceReaped(std::size_t expected) {
    std::size_t count = 0;
    // The condition stores each reading in count, so the last one is returned even when the time
    // runs out, and the caller's expectation can print it.
    quillmar::testing::eventually([&] { return (count = threadCount()) <= expected; }, std::chrono::seconds(10));
    return count;
}

// The assembled engine on its real control queue: whatever was running when the parts go,
// nothing of the route and no thread outlives them, and the qmeq_ interface reaches it while
// it is bound.
TEST(EqualiserAssemblyTest, TeardownInAnyStateLeavesNoThreadOrRoute) {
    const std::size_t threadsBefore = threadCount();
    // Ending 0 destroys the parts while the route runs, 1 after a clean stop, 2 right after a
    // change whose notice may still be queued, and 3 after a teardown that failed, where
    // destruction has to finish the job.
    for (int ending = 0; ending < 4; ++ending) {
        auto route = std::make_shared<InMemoryEqualiserRoute>();
        {
            auto parts = assembleEqualiser(route, quillmar::platform::SystemClock::shared());
            bindEngine(parts.engine.get());
            char error[256];
            ASSERT_TRUE(qmeq_start(nullptr, error, sizeof error)) << error;
            EXPECT_TRUE(qmeq_running());
            EXPECT_STREQ(qmeq_output_uid(), "BuiltInSpeakerDevice");
            qmeq_set_band(5, 6);
            qmeq_set_band(10, 6);
            route->play(stereoSine(1000, 0.1, 48000, 4800));
            EXPECT_EQ(qmeq_processed_frames(), 4800u);
            if (ending == 1) qmeq_stop();
            if (ending == 2) route->changeSomethingWatched();
            if (ending == 3) {
                route->failStep(Step::destroyPlayback, -16);
                qmeq_stop();
                EXPECT_TRUE(qmeq_cleanup_pending());
                route->failStep(Step::destroyPlayback, 0);
            }
            // The binding is a plain pointer to the engine, so it is cleared before the parts go
            // at the end of this block. The route is shared with the test and outlives them, which
            // lets the checks below look at it.
            bindEngine(nullptr);
        }
        EXPECT_FALSE(route->hasCapture() || route->hasPlayback() || route->watching() || route->running())
            << "ending " << ending;
        EXPECT_LE(threadCountOnceReaped(threadsBefore), threadsBefore) << "ending " << ending;
    }
    // With no engine bound, the interface still answers with a failure and a text of its own.
    char error[256];
    EXPECT_FALSE(qmeq_start(nullptr, error, sizeof error));
    EXPECT_STREQ(error, "No audio route is available (OSStatus 0)");
}

// The controller as the program assembles it, over the engine bound to the qmeq_ interface on
// its real control and audio queues: it reads the output, starts the route, follows the user to
// another output, and leaves nothing running once shut down.
TEST(EqualiserAssemblyTest, TheAssembledControllerDrivesTheBoundEngine) {
    using quillmar::utilities::equaliser::EqualizerController;
    auto route = std::make_shared<InMemoryEqualiserRoute>();
    auto equaliser = assembleEqualiser(route, quillmar::platform::SystemClock::shared());
    bindEngine(equaliser.engine.get());
    // Unbinds on every way out, including the early return of a failed ASSERT. Declared after the
    // equaliser, it is destroyed first, so the interface never points at a destroyed engine.
    struct Unbind {
        ~Unbind() { bindEngine(nullptr); }
    } unbind;
    ManualClock clock;
    ManualQueue mainQueue("main", clock);
    quillmar::platform::InMemoryDefaultsStore defaults;
    quillmar::base::Published<std::string> language("en");
    quillmar::platform::SleepNoticeFanOut sleep;
    {
        auto parts = assembleEqualizerController(
            {mainQueue, defaults, clock, quillmar::testing::shippedEqualizerTexts(), language, &sleep, true});
        auto& controller = *parts.controller;
        const auto& state = controller.state();
        // The audio queue is a thread of its own: run the main queue (and the polls) until the
        // controller has what the test waits for.
        const auto until = [&](const std::function<bool()>& condition) {
            // Between two checks the main queue moves on by 5 ms of manual time, which delivers
            // results from the audio queue and lets polls fall due. The yield gives the audio
            // thread a chance to run.
            return quillmar::testing::eventually(condition, [&] {
                mainQueue.advance(std::chrono::milliseconds(5));
                std::this_thread::yield();
            });
        };
        ASSERT_TRUE(until([&] { return state.value().currentDeviceUID == "BuiltInSpeakerDevice"; }));
        EXPECT_EQ(state.value().currentDeviceName, "Built-in Speakers");
        EXPECT_TRUE(state.value().supported);

        controller.setEnabled(true);
        ASSERT_TRUE(until([&] { return state.value().running && !state.value().busy; }));
        EXPECT_TRUE(route->running());
        controller.setBypass(true);
        ASSERT_TRUE(until([] { return qmeq_bypassed(); }));
        // While the route runs, the system's default is the route itself; the controller still
        // sees the speakers, so a poll does not take it for another output.
        mainQueue.advance(std::chrono::seconds(1));
        EXPECT_TRUE(state.value().running);
        EXPECT_EQ(state.value().currentDeviceUID, "BuiltInSpeakerDevice");

        // The user picks the headphones: the route stops and starts again there.
        route->setDefaultDevice({{2, "sim.output.headphones", "Headphones"}, 48000, {}});
        route->changeSomethingWatched();
        // Running and not busy also describes the state before the switch; the new UID is what
        // shows that the restart has happened.
        ASSERT_TRUE(until([&] {
            return state.value().currentDeviceUID == "sim.output.headphones" && state.value().running &&
                   !state.value().busy;
        }));
        EXPECT_STREQ(qmeq_output_uid(), "sim.output.headphones");
        EXPECT_TRUE(qmeq_bypassed()) << "handed over again at the restart";

        // The checks follow without any waiting, so the route must be fully torn down by the time
        // this call returns.
        controller.shutdownSynchronously();
        EXPECT_FALSE(route->running());
        EXPECT_FALSE(route->hasCapture() || route->hasPlayback() || route->watching());
    }
}

}  // namespace
}  // namespace quillmar_eq
