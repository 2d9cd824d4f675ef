#include "platform/audio/route/PipeWireEqualiserRoute.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"
#include "Quillmar/Utilities/Equaliser/EqualizerDSP.h"
#include "platform/audio/route/InMemoryEqualiserRoute.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Utilities/Equaliser/EqualiserCardOverRoute.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/PipeWireSession.h"
#include "tests/support/TempDir.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#pragma GCC diagnostic pop

namespace quillmar::testing {
namespace {

using platform::audio::PipeWireEqualiserRoute;

constexpr const char* kUserSink = "quillmar_test_out";
constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// A recorder of a sink's monitor of the test's own, keeping what it hears in memory. It is
// passive: it hears the sink only while something else keeps the sink running, so it never
// wakes the output whose waking a test checks.
class PassiveRecorder {
public:
    PassiveRecorder(const std::filesystem::path& socket, const char* sink) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("quillmar-test-recorder", nullptr);
        pw_thread_loop_lock(loop_);
        pw_thread_loop_start(loop_);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        core_ = pw_context_connect(context_, pw_properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_TARGET_OBJECT, sink,
                              PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_PASSIVE, "true", nullptr);
        recorded_.reserve(static_cast<std::size_t>(kRate) * 2 * 20);
        stream_ = pw_stream_new(core_, "test recorder", props);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = [](void* data) { static_cast<PassiveRecorder*>(data)->process(); };
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = static_cast<std::uint32_t>(kRate);
        info.channels = 2;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                       PW_STREAM_FLAG_RT_PROCESS),
                          params, 1);
        pw_thread_loop_unlock(loop_);
    }
    ~PassiveRecorder() {
        pw_thread_loop_stop(loop_);
        pw_stream_destroy(stream_);
        pw_core_disconnect(core_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }

    std::vector<float> recorded() const {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

private:
    void process() {
        pw_buffer* b = pw_stream_dequeue_buffer(stream_);
        if (!b) return;
        const spa_data& d = b->buffer->datas[0];
        {
            std::lock_guard lock(mutex_);
            const auto* samples = static_cast<const float*>(d.data);
            if (samples) recorded_.insert(recorded_.end(), samples, samples + d.chunk->size / 4);
        }
        pw_stream_queue_buffer(stream_, b);
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    mutable std::mutex mutex_;
    std::vector<float> recorded_;
};

// Interleaved stereo samples as a 16-bit PCM WAV file at the test's rate, for a player program.
void writeWave(const std::filesystem::path& path, const std::vector<float>& interleaved) {
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    out << "RIFF";
    put(36 + dataBytes, 4);
    out << "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(2, 2);
    put(static_cast<std::uint32_t>(kRate), 4);
    put(static_cast<std::uint32_t>(kRate) * 4, 4);
    put(4, 2);
    put(16, 2);
    out << "data";
    put(dataBytes, 4);
    for (float sample : interleaved)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767))),
            2);
}

// The level of a tone in interleaved stereo (left channel) over `frames` frames from `first`, in
// dB: fitted block by block (32 ms, a whole number of periods of both tones), so independent of
// the tone's phase and so of the route's latency, and the median of the blocks. A block that holds
// a cycle the graph dropped on a busy machine (a run of exact silence, which the tones never have)
// does not count; NaN when too few are left to tell.
double toneLevelDB(const std::vector<float>& interleaved, std::size_t first, std::size_t frames, double frequency) {
    const double w = 2 * kPi * frequency / kRate;
    constexpr std::size_t kBlock = 1536;
    constexpr std::size_t kDropout = 32;
    std::vector<double> levels;
    for (std::size_t block = first; block + kBlock <= first + frames; block += kBlock) {
        double s = 0, c = 0;
        std::size_t silent = 0, longestSilence = 0;
        for (std::size_t n = 0; n < kBlock; ++n) {
            const double x = interleaved[2 * (block + n)];
            silent = x == 0 && interleaved[2 * (block + n) + 1] == 0 ? silent + 1 : 0;
            longestSilence = std::max(longestSilence, silent);
            s += x * std::sin(w * static_cast<double>(n));
            c += x * std::cos(w * static_cast<double>(n));
        }
        if (longestSilence < kDropout) levels.push_back(20 * std::log10(2 * std::hypot(s, c) / kBlock + 1e-12));
    }
    if (levels.size() < 8) return std::nan("");
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

std::vector<float> twoTones(std::size_t frames) {
    auto low = platform::audio::stereoSine(125, 0.1, kRate, frames);
    const auto high = platform::audio::stereoSine(1000, 0.1, kRate, frames);
    for (std::size_t i = 0; i < low.size(); ++i) low[i] += high[i];
    return low;
}

void equalise(quillmar_eq::AudioEngine& engine) {
    engine.setBand(5, 12);
    engine.setBand(2, -12);
    engine.setOutputGain(-12);
}

// A client of the test's own on the sound server: its loop, its connection and its registry,
// whose events each kind of client listens to in its own way.
class TestServerClient {
protected:
    // Runs `work` holding the loop, so nothing of it is sent before all of it is.
    template <class Work>
    auto locked(Work work) const {
        pw_thread_loop_lock(loop_);
        auto result = work();
        pw_thread_loop_unlock(loop_);
        return result;
    }

public:
    TestServerClient(const TestServerClient&) = delete;
    TestServerClient& operator=(const TestServerClient&) = delete;

    // Once it returns, the server has answered everything the client sent before the call, and
    // every registry event it sent meanwhile has been heard.
    bool roundTrip() {
        if (!core_) return false;
        locked([&] {
            synced_ = false;
            return syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
        });
        return eventually([&] { return locked([&] { return synced_; }); });
    }

protected:
    TestServerClient(const std::filesystem::path& socket, const char* loopName) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new(loopName, nullptr);
        pw_thread_loop_lock(loop_);
        pw_thread_loop_start(loop_);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        core_ = pw_context_connect(context_, pw_properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
        if (core_) {
            static const pw_core_events coreEvents = [] {
                pw_core_events e{};
                e.version = PW_VERSION_CORE_EVENTS;
                e.done = [](void* data, uint32_t id, int seq) {
                    auto* self = static_cast<TestServerClient*>(data);
                    if (id == PW_ID_CORE && seq == self->syncSeq_) self->synced_ = true;
                };
                return e;
            }();
            pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        }
        pw_thread_loop_unlock(loop_);
    }
    ~TestServerClient() {
        stop();
        if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        if (core_) pw_core_disconnect(core_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }

    // Called by the kind's own constructor, so that no event reaches a client not yet made. The
    // registry is asked for here, in the same hold of the loop as its listener is added: the
    // server lists every global once, as soon as it is asked, to whoever listens by then.
    void listen(const pw_registry_events& events, void* kind) {
        locked([&] {
            if (core_) registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
            if (registry_) pw_registry_add_listener(registry_, &registryListener_, &events, kind);
            return 0;
        });
    }
    // Stops the loop, before a kind drops the proxies it bound.
    void stop() { pw_thread_loop_stop(loop_); }
    bool connected() const { return core_ != nullptr; }
    pw_registry* registry() const { return registry_; }

private:
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    int syncSeq_ = -1;
    bool synced_ = false;
};

// A sound panel of the test's own whose choice of the default output reaches the server together
// with a bind of the "default" metadata: the server has that bind under way when the session
// manager announces the choice, and passes the announcement to the proxy being bound alone.
// Every proxy bound before, the route's among them, never hears of it, as when a client starts
// at the moment the user chooses.
class PanelChoosingWhileBinding : public TestServerClient {
public:
    explicit PanelChoosingWhileBinding(const std::filesystem::path& socket)
        : TestServerClient(socket, "quillmar-test-panel") {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                auto* self = static_cast<PanelChoosingWhileBinding*>(data);
                const char* name = props ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
                if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && name && std::strcmp(name, "default") == 0)
                    self->metadataId_ = id;
            };
            return e;
        }();
        listen(events, this);
    }
    // The panel leaves once the server has answered all it sent, its bind among them, as a
    // client of one errand does when the errand is done.
    ~PanelChoosingWhileBinding() {
        if (connected()) {
            EXPECT_TRUE(roundTrip());
        }
        stop();
        for (pw_metadata* metadata : {chooser_, binding_})
            if (metadata) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
    }

    // Chooses `sink` as the user's default output; false when the session manager's metadata
    // never showed up. With `outright`, the panel also names it the default in use, as a panel may
    // that sets both: the session manager, choosing the same, then has nothing of its own to
    // announce, and a proxy that missed the choice hears of it in no other way.
    bool choose(const std::string& sink, bool outright = false) {
        if (!eventually([&] { return locked([&] { return metadataId_ != SPA_ID_INVALID; }); })) return false;
        locked([&] {
            if (!chooser_)
                chooser_ = static_cast<pw_metadata*>(
                    pw_registry_bind(registry(), metadataId_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            const std::string value = nlohmann::json{{"name", sink}}.dump();
            pw_metadata_set_property(chooser_, PW_ID_CORE, "default.configured.audio.sink", "Spa:String:JSON",
                                     value.c_str());
            if (outright)
                pw_metadata_set_property(chooser_, PW_ID_CORE, "default.audio.sink", "Spa:String:JSON", value.c_str());
            // Sent in the same message as the choice, while the loop cannot send either alone.
            if (binding_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(binding_));
            binding_ = static_cast<pw_metadata*>(
                pw_registry_bind(registry(), metadataId_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            return true;
        });
        return true;
    }

private:
    std::uint32_t metadataId_ = SPA_ID_INVALID;
    pw_metadata* chooser_ = nullptr;
    pw_metadata* binding_ = nullptr;
};

// The server's clients as a test of its own sees them come and go, counted by the name each
// connected with.
class ClientsOnServer : public TestServerClient {
public:
    explicit ClientsOnServer(const std::filesystem::path& socket) : TestServerClient(socket, "quillmar-test-clients") {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                auto* self = static_cast<ClientsOnServer*>(data);
                if (std::strcmp(type, PW_TYPE_INTERFACE_Client) != 0) return;
                const char* name = props ? spa_dict_lookup(props, PW_KEY_APP_NAME) : nullptr;
                self->names_[id] = name ? name : "";
                ++self->came_[self->names_[id]];
            };
            e.global_remove = [](void* data, uint32_t id) {
                auto* self = static_cast<ClientsOnServer*>(data);
                const auto found = self->names_.find(id);
                if (found == self->names_.end()) return;
                ++self->left_[found->second];
                self->names_.erase(found);
            };
            return e;
        }();
        listen(events, this);
    }
    // The loop stops before the counts go: the events it runs write to them.
    ~ClientsOnServer() { stop(); }

    // Once it returns, every client that came or left before the call is counted.
    bool settle() { return roundTrip(); }
    int came(const std::string& name) const {
        return locked([&] { return came_.count(name) ? came_.at(name) : 0; });
    }
    int left(const std::string& name) const {
        return locked([&] { return left_.count(name) ? left_.at(name) : 0; });
    }

private:
    std::map<std::uint32_t, std::string> names_;
    std::map<std::string, int> came_;
    std::map<std::string, int> left_;
};

class PipeWireEqualiserRouteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (PipeWireSession::unavailableReason()) return;
        dir_ = new TempDir;
        session_ = new PipeWireSession(dir_->path() / "session");
        if (session_->ready()) session_->loadNullSink(kUserSink);
    }
    static void TearDownTestSuite() {
        delete session_;
        delete dir_;
        session_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (auto reason = PipeWireSession::unavailableReason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(session_->ready()) << session_->failure();
        // Every test begins with the user's own sink chosen as default.
        ASSERT_TRUE(session_->pactl({"set-default-sink", kUserSink})) << session_->log();
        ASSERT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; }));
    }
    PipeWireEqualiserRoute::Config config(const std::string& state = "eq-state.json") const {
        return {session_->pipewireSocket(), dir_->path() / state};
    }
    static bool routeIsDefault() { return session_->defaultSink().rfind("com.quillmar.eq.", 0) == 0; }
    // Another output the user may pick: the sound server's module index, empty when it could not
    // be loaded (the failure is counted). The test unloads it.
    static std::string loadSink(const char* name) {
        std::string error;
        auto module = session_->pactl({"load-module", "module-null-sink", std::string("sink_name=") + name,
                                       std::string("sink_properties=device.description=") + name},
                                      &error);
        if (module) module->erase(module->find_last_not_of(" \n") + 1);
        EXPECT_TRUE(module) << error;
        return module.value_or("");
    }
    static bool defaultNames(const char* sink) {
        return session_->defaultMetadata("default.audio.sink").find(sink) != std::string::npos;
    }
    // Loads `other`, an output the user may pick (its module in `module`, for the test to unload),
    // then starts the equaliser on the user's own sink, keeping its state in `state`: the route's
    // sink is the default once it returns.
    void startBesideAnotherOutput(const char* other, const char* state, std::string* module,
                                  std::optional<quillmar_eq::EqualiserParts>* parts) const {
        *module = loadSink(other);
        ASSERT_FALSE(module->empty());
        parts->emplace(quillmar_eq::assembleEqualiser(std::make_shared<PipeWireEqualiserRoute>(config(state)),
                                                      platform::SystemClock::shared()));
        char failure[512];
        ASSERT_TRUE((*parts)->engine->start(nullptr, failure, sizeof failure)) << failure << session_->log();
        ASSERT_EQ((*parts)->engine->outputUID(), kUserSink);
        ASSERT_TRUE(eventually(routeIsDefault)) << session_->defaultSink();
    }
    // After the equaliser's stop, `choice` is still the user's configured and actual default.
    static void expectChoiceKept(const char* choice) {
        EXPECT_NE(session_->defaultMetadata("default.configured.audio.sink").find(choice), std::string::npos)
            << session_->defaultMetadata("default.configured.audio.sink");
        EXPECT_TRUE(eventually([&] { return defaultNames(choice); }));
    }

    static TempDir* dir_;
    static PipeWireSession* session_;
};
TempDir* PipeWireEqualiserRouteTest::dir_ = nullptr;
PipeWireSession* PipeWireEqualiserRouteTest::session_ = nullptr;

// Nothing but the player keeps the user's sink running: the route wakes it for what is played
// into the equaliser, the sound arrives there equalised, and once the player is done the sink is
// left to go idle again.
TEST_F(PipeWireEqualiserRouteTest, APlayerAloneWakesTheUserSinkAndIsHeardThereEqualised) {
    auto route = std::make_shared<PipeWireEqualiserRoute>(config());
    auto parts = quillmar_eq::assembleEqualiser(route, platform::SystemClock::shared());
    equalise(*parts.engine);
    char error[512];
    ASSERT_TRUE(parts.engine->start(nullptr, error, sizeof error)) << error << session_->log();
    EXPECT_EQ(parts.engine->outputUID(), kUserSink);
    EXPECT_EQ(parts.engine->sampleRate(), kRate);
    ASSERT_TRUE(eventually(routeIsDefault)) << session_->defaultSink();
    // The route alone, with nothing played into it, does not hold the user's sink awake.
    EXPECT_TRUE(eventually([] { return session_->nodeState(kUserSink) != "running"; }))
        << session_->nodeState(kUserSink);

    const std::size_t frames = static_cast<std::size_t>(kRate) * 3;
    const auto signal = twoTones(frames);
    const auto wave = dir_->path() / "two-tones.wav";
    writeWave(wave, signal);
    PassiveRecorder recorder(session_->pipewireSocket(), kUserSink);
    ChildProcess player("/usr/bin/paplay", {wave.string()}, session_->environment(), dir_->path() / "paplay.log");
    EXPECT_TRUE(eventually([] { return session_->nodeState(kUserSink) == "running"; }))
        << session_->nodeState(kUserSink);
    // The player drains what it played before it exits: it ends only if its sound was taken.
    ASSERT_EQ(player.waitForExit(std::chrono::seconds(60)), 0) << session_->nodeState(kUserSink) << session_->log();
    // Past the ramps, over a whole second of both tones. The recorder hears only while the sink
    // runs, so the signal's last few cycles may not reach it once the player has gone.
    const std::size_t from = static_cast<std::size_t>(kRate), window = static_cast<std::size_t>(kRate);
    std::size_t start = 0;
    const bool heard = eventually([&] {
        const auto recorded = recorder.recorded();
        for (start = 0; start < recorded.size() / 2; ++start)
            if (std::abs(recorded[2 * start]) > 1e-4f) break;
        return recorded.size() / 2 >= start + from + window;
    });
    ASSERT_TRUE(heard) << "recorded " << recorder.recorded().size() / 2 << " frames" << session_->log();
    const auto recorded = recorder.recorded();

    // The same signal, as the file holds it, through the equaliser offline.
    quillmar_eq::EqualizerDSP offline;
    offline.setBand(5, 12);
    offline.setBand(2, -12);
    offline.setOutputGainDB(-12);
    offline.reset(kRate);
    std::vector<float> rendered(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) rendered[i] = std::round(signal[i] * 32767) / 32767;
    for (std::size_t n = 0; n < frames; ++n) offline.process(rendered[2 * n], rendered[2 * n + 1], nullptr);

    for (double tone : {125.0, 1000.0}) {
        EXPECT_NEAR(toneLevelDB(recorded, start + from, window, tone), toneLevelDB(rendered, from, window, tone), 0.5)
            << tone << " Hz";
    }
    // And it was equalised: the cut tone lies far below the boosted one (alike as played).
    EXPECT_LT(toneLevelDB(recorded, start + from, window, 125), toneLevelDB(recorded, start + from, window, 1000) - 18);
    // With the player gone, nothing holds the user's sink running any more.
    EXPECT_TRUE(eventually([] { return session_->nodeState(kUserSink) != "running"; }))
        << session_->nodeState(kUserSink);

    parts.engine->stop();
    EXPECT_FALSE(parts.engine->cleanupPending());
    EXPECT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; })) << session_->defaultSink();
    EXPECT_EQ(session_->defaultMetadata("default.configured.audio.sink").find("com.quillmar.eq."), std::string::npos);
}

// The session manager keeps every default output it has seen: each start under the same name
// leaves it one entry for the equaliser, not one more per start.
TEST_F(PipeWireEqualiserRouteTest, EveryStartUsesTheSameSinkName) {
    std::vector<std::string> names;
    for (int start = 0; start < 3; ++start) {
        auto route = std::make_shared<PipeWireEqualiserRoute>(config());
        auto parts = quillmar_eq::assembleEqualiser(route, platform::SystemClock::shared());
        char error[512];
        ASSERT_TRUE(parts.engine->start(nullptr, error, sizeof error)) << error << session_->log();
        ASSERT_TRUE(eventually(routeIsDefault)) << session_->defaultSink();
        names.push_back(session_->defaultSink());
        parts.engine->stop();
        ASSERT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; })) << session_->defaultSink();
    }
    EXPECT_EQ(names[0], quillmar_eq::AudioEngine::stableRouteUID());
    EXPECT_EQ(names[1], names[0]);
    EXPECT_EQ(names[2], names[0]);
}

// The configured default already names the equaliser's sink, in the very words the route writes
// (a session manager that restored an earlier route's choice from its saved state, or another
// copy of the route): the session manager announces nothing when the route then asks for the
// same choice, and the start must not wait for that announcement. Nothing of the user's is lost
// either: the route's own sink is no choice to give back at the stop.
TEST_F(PipeWireEqualiserRouteTest, AStartWhoseSinkIsAlreadyTheChosenDefaultGoesAhead) {
    const std::string uid = quillmar_eq::AudioEngine::stableRouteUID();
    PipeWireEqualiserRoute route(config("already-chosen.json"));
    ASSERT_EQ(route.unsupportedReason(), std::nullopt);
    platform::audio::RouteOutput output;
    ASSERT_EQ(route.defaultOutput(&output), 0);
    ASSERT_EQ(output.uid, kUserSink);
    platform::audio::StreamFormat format;
    ASSERT_EQ(route.createCapture(output, uid, &format), 0) << route.failureDetail();

    std::string error;
    ASSERT_TRUE(session_->run("/usr/bin/pw-metadata",
                              {"-n", "default", "0", "default.configured.audio.sink",
                               nlohmann::json{{"name", uid}}.dump(), "Spa:String:JSON"},
                              &error))
        << error;
    ASSERT_TRUE(eventually([&] { return session_->defaultSink() == uid; })) << session_->defaultSink();
    // The server has sent the route the new choice before pipewire-pulse saw it; one round trip
    // and the route has read it.
    platform::audio::RouteOutput again;
    ASSERT_EQ(route.defaultOutput(&again), 0);

    ASSERT_EQ(route.createPlayback(output, format.sampleRate), 0) << route.failureDetail();
    EXPECT_EQ(route.start(), 0) << route.failureDetail();
    EXPECT_EQ(route.failureDetail(), "");

    route.stopRendering();
    route.destroyPlayback();
    EXPECT_EQ(route.destroyCapture(), 0) << route.failureDetail();
    EXPECT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; })) << session_->defaultSink();
    EXPECT_EQ(session_->defaultMetadata("default.configured.audio.sink").find("com.quillmar.eq."), std::string::npos);
}

TEST_F(PipeWireEqualiserRouteTest, AKilledRouteLeavesTheUserSinkAndItsChoiceIsRestoredAtNextStart) {
    const auto state = dir_->path() / "killed-state.json";
    ChildProcess holder(QUILLMAR_TEST_EQ_ROUTE_HOLDER, {session_->pipewireSocket().string(), state.string()},
                        session_->environment(), dir_->path() / "holder.log");
    auto holderLog = [&] {
        std::ifstream in(dir_->path() / "holder.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(eventually([&] { return holderLog().find("started") != std::string::npos; })) << holderLog();
    ASSERT_NE(holderLog().find("started quillmar_test_out"), std::string::npos) << holderLog();
    ASSERT_TRUE(eventually(routeIsDefault)) << session_->defaultSink();
    EXPECT_TRUE(std::filesystem::exists(state));

    holder.signal(SIGKILL);
    ASSERT_EQ(holder.waitForExit(std::chrono::seconds(30)), 128 + SIGKILL);
    // Its sink went with it: the system's audio plays on the user's sink again at once.
    EXPECT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; })) << session_->defaultSink();
    // The configured choice still names the dead route until the next start puts it back.
    EXPECT_NE(session_->defaultMetadata("default.configured.audio.sink").find("com.quillmar.eq."), std::string::npos);

    PipeWireEqualiserRoute next(config("killed-state.json"));
    EXPECT_EQ(next.unsupportedReason(), std::nullopt);
    const auto configured = session_->defaultMetadata("default.configured.audio.sink");
    EXPECT_NE(configured.find(kUserSink), std::string::npos) << configured;
    EXPECT_FALSE(std::filesystem::exists(state));
}

TEST_F(PipeWireEqualiserRouteTest, WithoutAServerEveryStartFailsWithTheReason) {
    auto route = std::make_shared<PipeWireEqualiserRoute>(
        PipeWireEqualiserRoute::Config{dir_->path() / "no-such-socket", dir_->path() / "unused.json"});
    auto parts = quillmar_eq::assembleEqualiser(route, platform::SystemClock::shared());
    char error[512];
    EXPECT_FALSE(parts.engine->start(nullptr, error, sizeof error));
    EXPECT_EQ(std::string(error).rfind("PipeWire is not reachable: ", 0), 0u) << error;
    EXPECT_FALSE(parts.engine->cleanupPending());
}

TEST_F(PipeWireEqualiserRouteTest, ChoosingAnotherOutputStopsTheRoute) {
    auto route = std::make_shared<PipeWireEqualiserRoute>(config());
    auto parts = quillmar_eq::assembleEqualiser(route, platform::SystemClock::shared());
    char error[512];
    ASSERT_TRUE(parts.engine->start(nullptr, error, sizeof error)) << error;
    ASSERT_TRUE(eventually(routeIsDefault));
    ASSERT_TRUE(session_->pactl({"set-default-sink", kUserSink}));
    EXPECT_TRUE(eventually([&] { return !parts.engine->running(); }));
    EXPECT_EQ(parts.engine->lastError(), quillmar_eq::AudioEngine::kRouteChanged);
    EXPECT_FALSE(parts.engine->cleanupPending());
    EXPECT_EQ(session_->defaultSink(), kUserSink);
}

// The user picks another output while the equaliser runs, from a client that binds the session
// manager's metadata as it chooses and then leaves, as a run of pactl does: the route is never
// told of the choice, and stops all the same, as for a choice it heard of, leaving the user's
// choice as it is.
TEST_F(PipeWireEqualiserRouteTest, AChoiceTheRunningRouteWasNotToldOfStopsIt) {
    constexpr const char* kHeadset = "quillmar_test_untold_headset";
    std::string module;
    std::optional<quillmar_eq::EqualiserParts> parts;
    ASSERT_NO_FATAL_FAILURE(startBesideAnotherOutput(kHeadset, "untold-running.json", &module, &parts));

    {
        // A client of one errand, as a run of pactl is: it chooses, and leaves.
        PanelChoosingWhileBinding panel(session_->pipewireSocket());
        ASSERT_TRUE(panel.choose(kHeadset, true));
    }
    EXPECT_TRUE(eventually([&] { return !parts->engine->running(); })) << session_->defaultSink();
    EXPECT_EQ(parts->engine->lastError(), quillmar_eq::AudioEngine::kRouteChanged);
    EXPECT_FALSE(parts->engine->cleanupPending());
    expectChoiceKept(kHeadset);
    parts->engine->stop();
    session_->pactl({"unload-module", module});
}

// The equaliser off, the card shows the output in use from the same announcements, and misses
// the same choices: one held back from the route while another client bound is shown all the
// same once a client leaves.
TEST_F(PipeWireEqualiserRouteTest, AChoiceTheIdleRouteWasNotToldOfIsShownOnceAClientLeaves) {
    constexpr const char* kHeadset = "quillmar_test_untold_idle_headset";
    const std::string module = loadSink(kHeadset);
    ASSERT_FALSE(module.empty());
    auto route = std::make_shared<PipeWireEqualiserRoute>(config("untold-idle.json"));
    ASSERT_EQ(route->unsupportedReason(), std::nullopt);
    platform::audio::RouteOutput output;
    ASSERT_EQ(route->defaultOutput(&output), 0);
    ASSERT_EQ(output.uid, kUserSink);

    {
        PanelChoosingWhileBinding panel(session_->pipewireSocket());
        ASSERT_TRUE(panel.choose(kHeadset, true));
    }
    // As the card asks, from what the route has heard.
    EXPECT_TRUE(eventually([&] { return route->knownDefaultOutput(&output) == 0 && output.uid == kHeadset; }))
        << output.uid;
    expectChoiceKept(kHeadset);
    session_->pactl({"unload-module", module});
}

// Clients leave while the equaliser runs, each a sign that a choice may have been held back from
// the route: it looks again at once after the first, and after all the others only once its
// spacing has passed, in a single look. None of them chose anything: it plays on as it was.
TEST_F(PipeWireEqualiserRouteTest, ClientsLeavingPromptOneLookPerSpacing) {
    platform::ManualClock clock;
    auto settings = config("looks.json");
    settings.clock = &clock;
    auto route = std::make_shared<PipeWireEqualiserRoute>(settings);
    auto parts = quillmar_eq::assembleEqualiser(route, platform::SystemClock::shared());
    ClientsOnServer clients(session_->pipewireSocket());
    // No client from before is still leaving: it would prompt a look of its own.
    ASSERT_TRUE(clients.settle());
    ASSERT_TRUE(eventually([&] { return clients.came("pactl") == clients.left("pactl"); }));
    char failure[512];
    ASSERT_TRUE(parts.engine->start(nullptr, failure, sizeof failure)) << failure << session_->log();
    ASSERT_TRUE(clients.settle());
    const int before = clients.came(PipeWireEqualiserRoute::kReaderName);

    ASSERT_TRUE(session_->pactl({"get-default-sink"})) << session_->log();
    EXPECT_TRUE(eventually([&] { return clients.came(PipeWireEqualiserRoute::kReaderName) == before + 1; }));
    for (int run = 0; run < 4; ++run) ASSERT_TRUE(session_->pactl({"get-default-sink"})) << session_->log();
    // Each run of pactl is a client of the sound server's own; the route has seen them all leave
    // once a round trip of its own is over, and the output it reports then is read afresh by a
    // reader of its own.
    ASSERT_TRUE(eventually([&] { return clients.left("pactl") >= 5; }));
    platform::audio::RouteOutput output;
    ASSERT_EQ(route->defaultOutput(&output), 0);
    ASSERT_TRUE(clients.settle());
    EXPECT_EQ(clients.came(PipeWireEqualiserRoute::kReaderName), before + 2);

    clock.advance(PipeWireEqualiserRoute::kLookSpacing);
    EXPECT_TRUE(eventually([&] { return clients.came(PipeWireEqualiserRoute::kReaderName) == before + 3; }));
    EXPECT_TRUE(parts.engine->running());
    EXPECT_EQ(parts.engine->lastError(), "");
    EXPECT_EQ(parts.engine->outputUID(), kUserSink);
    parts.engine->stop();
    EXPECT_FALSE(parts.engine->cleanupPending()) << parts.engine->lastError();
    EXPECT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; })) << session_->defaultSink();
}

// The user picks another output in a sound panel while another client binds the session
// manager's metadata, so the route never hears of the choice itself. Its stop leaves the user's
// choice as it is, where giving back the default from before the start would undo it.
TEST_F(PipeWireEqualiserRouteTest, AChoiceTheRouteDidNotHearOfIsNotUndoneAtTheStop) {
    constexpr const char* kHeadset = "quillmar_test_unheard_headset";
    std::string module;
    std::optional<quillmar_eq::EqualiserParts> parts;
    ASSERT_NO_FATAL_FAILURE(startBesideAnotherOutput(kHeadset, "unheard-stop.json", &module, &parts));

    PanelChoosingWhileBinding panel(session_->pipewireSocket());
    ASSERT_TRUE(panel.choose(kHeadset));
    ASSERT_TRUE(eventually([&] { return defaultNames(kHeadset); }));
    // The route may have stopped on its own, as the default moved; or not, if it did not hear
    // of that either.
    parts->engine->stop();
    EXPECT_FALSE(parts->engine->cleanupPending()) << parts->engine->lastError();
    expectChoiceKept(kHeadset);
    session_->pactl({"unload-module", module});
}

// The user picks another output while another client binds the session manager's metadata, and
// then starts the equaliser: its stop gives that choice back, not the one before it that the
// route last heard of.
TEST_F(PipeWireEqualiserRouteTest, AChoiceTheRouteDidNotHearOfIsTheOneGivenBack) {
    constexpr const char* kHeadset = "quillmar_test_unheard_headset";
    const std::string module = loadSink(kHeadset);
    ASSERT_FALSE(module.empty());
    auto route = std::make_shared<PipeWireEqualiserRoute>(config("unheard-start.json"));
    auto parts = quillmar_eq::assembleEqualiser(route, platform::SystemClock::shared());
    ASSERT_EQ(parts.engine->unsupportedReason(), std::nullopt);
    ASSERT_EQ(parts.engine->defaultOutput().uid, kUserSink);

    PanelChoosingWhileBinding panel(session_->pipewireSocket());
    ASSERT_TRUE(panel.choose(kHeadset));
    ASSERT_TRUE(eventually([&] { return defaultNames(kHeadset); }));
    char failure[512];
    ASSERT_TRUE(parts.engine->start(nullptr, failure, sizeof failure)) << failure << session_->log();
    parts.engine->stop();
    EXPECT_FALSE(parts.engine->cleanupPending()) << parts.engine->lastError();
    expectChoiceKept(kHeadset);
    session_->pactl({"unload-module", module});
}

// The output the equaliser plays to is unplugged while it runs, again and again: each time the
// route is gone whole (its sink with it), nothing is left to clean up, and the system's audio
// goes to a real output again, never into the equaliser's sink.
TEST_F(PipeWireEqualiserRouteTest, UnpluggingTheOutputTearsTheWholeRouteDown) {
    constexpr const char* kUnplugged = "quillmar_test_unplugged";
    auto route = std::make_shared<PipeWireEqualiserRoute>(config());
    auto parts = quillmar_eq::assembleEqualiser(route, platform::SystemClock::shared());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string module = loadSink(kUnplugged);
        ASSERT_FALSE(module.empty());
        ASSERT_TRUE(session_->pactl({"set-default-sink", kUnplugged}));
        ASSERT_TRUE(eventually([&] { return session_->defaultSink() == kUnplugged; })) << session_->defaultSink();
        char failure[512];
        ASSERT_TRUE(parts.engine->start(nullptr, failure, sizeof failure)) << failure << session_->log();
        ASSERT_EQ(parts.engine->outputUID(), kUnplugged);
        ASSERT_TRUE(eventually(routeIsDefault)) << session_->defaultSink();

        ASSERT_TRUE(session_->pactl({"unload-module", module})) << session_->log();
        ASSERT_TRUE(eventually([] { return session_->nodeState(kUnplugged).empty(); }));
        EXPECT_TRUE(eventually([&] { return !parts.engine->running(); }));
        EXPECT_EQ(parts.engine->lastError(), quillmar_eq::AudioEngine::kRouteChanged);
        EXPECT_FALSE(parts.engine->cleanupPending());
        EXPECT_TRUE(eventually([] { return session_->nodeState(quillmar_eq::AudioEngine::stableRouteUID()).empty(); }))
            << "the equaliser's sink is still there";
        EXPECT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; })) << session_->defaultSink();
    }
}

// While the route runs, the server's default output is the route's own sink; the engine still
// names the user's sink as the output, so the controller's polls do not take the route for a
// new output (which would restart it on itself and then refuse it).
TEST_F(PipeWireEqualiserRouteTest, TheControllerKeepsFollowingTheUsersSinkWhileTheRouteIsTheDefault) {
    EqualiserCardOverRoute card(std::make_shared<PipeWireEqualiserRoute>(config()));
    EXPECT_EQ(card.engine().defaultOutput().uid, kUserSink);
    ASSERT_TRUE(card.until([&] { return card.state().currentDeviceUID == kUserSink; }));
    card.controller().setEnabled(true);
    ASSERT_TRUE(card.until([&] { return card.state().running && !card.state().busy; })) << session_->log();
    ASSERT_TRUE(eventually(routeIsDefault)) << session_->defaultSink();
    EXPECT_EQ(card.engine().defaultOutput().uid, kUserSink);

    // Some seconds of polls later it still runs on the user's sink.
    for (int i = 0; i < 40; ++i) {
        card.mainQueue.advance(std::chrono::milliseconds(100));
        ASSERT_TRUE(card.until([&] { return !card.state().busy; }));
    }
    EXPECT_TRUE(card.state().running);
    EXPECT_TRUE(card.state().enabled);
    EXPECT_EQ(card.state().currentDeviceUID, kUserSink);
    EXPECT_EQ(card.state().error, std::nullopt);

    card.controller().shutdownSynchronously();
    EXPECT_FALSE(card.engine().running());
    EXPECT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; })) << session_->defaultSink();
}

// The output the equaliser plays to is unplugged and plugged in again, fifty times, with nothing
// playing or recording: each time the equaliser, left on, follows the sound to the output that
// is left and back to the headset once the user picks it again, and never switches itself off.
TEST_F(PipeWireEqualiserRouteTest, TheEqualiserStaysOnThroughFiftyUnplugsOfItsOutput) {
    constexpr const char* kHeadset = "quillmar_test_headset";
    const auto load = [&] { return loadSink(kHeadset); };
    std::string module = load();
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(session_->pactl({"set-default-sink", kHeadset}));
    ASSERT_TRUE(eventually([&] { return session_->defaultSink() == kHeadset; })) << session_->defaultSink();

    EqualiserCardOverRoute card(std::make_shared<PipeWireEqualiserRoute>(config("fifty-state.json")));
    const auto runsOn = [&](const char* sink) {
        return card.until([&] {
            const auto& state = card.state();
            return state.currentDeviceUID == sink && state.running && !state.busy;
        });
    };
    const auto describe = [&] {
        const auto& state = card.state();
        return state.currentDeviceUID + " running " + std::to_string(state.running) + " enabled " +
               std::to_string(state.enabled) + " " + state.status.value_or("") + " " + state.error.value_or("") +
               " default " + session_->defaultSink();
    };
    ASSERT_TRUE(card.until([&] { return card.state().currentDeviceUID == kHeadset; })) << describe();
    card.controller().setEnabled(true);
    ASSERT_TRUE(runsOn(kHeadset)) << describe() << session_->log();

    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(session_->pactl({"unload-module", module})) << session_->log();
        ASSERT_TRUE(runsOn(kUserSink)) << describe();
        ASSERT_TRUE(card.state().enabled);
        ASSERT_EQ(card.state().error, std::nullopt);

        module = load();
        ASSERT_FALSE(module.empty());
        ASSERT_TRUE(session_->pactl({"set-default-sink", kHeadset}));
        ASSERT_TRUE(runsOn(kHeadset)) << describe();
        ASSERT_TRUE(card.state().enabled);
        ASSERT_EQ(card.state().error, std::nullopt);
    }

    card.controller().shutdownSynchronously();
    session_->pactl({"unload-module", module});
    EXPECT_TRUE(eventually([] { return session_->defaultSink() == kUserSink; })) << session_->defaultSink();
}

// PipeWire that comes up after the app: the equaliser says it cannot run, asks again as its waits
// fall due, and once the server answers it follows the user's output without a restart.
TEST(EqualiserWithALateServer, APipeWireThatStartsAfterTheAppIsFound) {
    if (auto reason = PipeWireSession::unavailableReason()) GTEST_SKIP() << *reason;
    TempDir dir;
    PipeWireSession late(dir.path() / "session");
    ASSERT_TRUE(late.ready()) << late.failure();
    late.stopServers();

    EqualiserCardOverRoute card(std::make_shared<PipeWireEqualiserRoute>(
        PipeWireEqualiserRoute::Config{late.pipewireSocket(), dir.path() / "eq-state.json"}));
    ASSERT_TRUE(card.until([&] { return !card.state().busy; }));
    EXPECT_FALSE(card.state().supported);

    ASSERT_TRUE(late.startServers()) << late.failure();
    ASSERT_TRUE(late.loadNullSink(kUserSink)) << late.failure();
    EXPECT_TRUE(card.until([&] { return card.state().supported; })) << late.log();
    EXPECT_TRUE(card.until([&] { return card.state().currentDeviceUID == kUserSink; }));
    card.controller().setEnabled(true);
    EXPECT_TRUE(card.until([&] { return card.state().running && !card.state().busy; }))
        << card.state().status.value_or("") << " " << card.state().error.value_or("") << late.log();
    card.controller().shutdownSynchronously();
}

// The sound server goes away under a running route (it crashes: the route's connection breaks
// before anything else is seen to go) and comes back: the route stops, says it could not yet give
// the default back while the server is away, and once it is back a stop (the card's "Finish
// cleanup") completes on a new connection and the equaliser starts again.
TEST(EqualiserWithARestartingServer, ARouteCutOffByTheServerIsCleanedUpOnceItIsBack) {
    if (auto reason = PipeWireSession::unavailableReason()) GTEST_SKIP() << *reason;
    TempDir dir;
    PipeWireSession session(dir.path() / "session");
    ASSERT_TRUE(session.ready()) << session.failure();
    ASSERT_TRUE(session.loadNullSink(kUserSink)) << session.failure();
    auto route = std::make_shared<PipeWireEqualiserRoute>(
        PipeWireEqualiserRoute::Config{session.pipewireSocket(), dir.path() / "eq-state.json"});
    auto parts = quillmar_eq::assembleEqualiser(route, platform::SystemClock::shared());
    char error[512];
    ASSERT_TRUE(parts.engine->start(nullptr, error, sizeof error)) << error << session.log();
    ASSERT_TRUE(eventually([&] { return session.defaultSink() == quillmar_eq::AudioEngine::stableRouteUID(); }));

    session.crashServers();
    EXPECT_TRUE(eventually([&] { return !parts.engine->running(); }));
    // Nothing of the route is left on a server that is gone, but the user's default is not back.
    EXPECT_TRUE(parts.engine->cleanupPending());

    ASSERT_TRUE(session.startServers()) << session.failure();
    ASSERT_TRUE(session.loadNullSink(kUserSink)) << session.failure();
    parts.engine->stop();
    EXPECT_FALSE(parts.engine->cleanupPending()) << parts.engine->lastError();
    EXPECT_EQ(parts.engine->lastError(), "");
    EXPECT_EQ(session.defaultMetadata("default.configured.audio.sink").find("com.quillmar.eq."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "eq-state.json"));
    EXPECT_EQ(session.defaultSink(), kUserSink);

    ASSERT_TRUE(parts.engine->start(nullptr, error, sizeof error)) << error << session.log();
    EXPECT_EQ(parts.engine->outputUID(), kUserSink);
    parts.engine->stop();
    EXPECT_FALSE(parts.engine->cleanupPending());
    EXPECT_TRUE(eventually([&] { return session.defaultSink() == kUserSink; })) << session.defaultSink();
}

// The card over the real route: off, it shows the output the user picks; through a restart of the
// sound server it says it reconnects, and the equaliser, left on, runs again once the server is
// back.
TEST(EqualiserWithARestartingServer, TheCardFollowsTheOutputAndReconnects) {
    if (auto reason = PipeWireSession::unavailableReason()) GTEST_SKIP() << *reason;
    TempDir dir;
    PipeWireSession session(dir.path() / "session");
    ASSERT_TRUE(session.ready()) << session.failure();
    ASSERT_TRUE(session.loadNullSink(kUserSink)) << session.failure();
    const std::string second = "quillmar_test_second";
    ASSERT_TRUE(session.pactl(
        {"load-module", "module-null-sink", "sink_name=" + second, "sink_properties=device.description=" + second}));

    EqualiserCardOverRoute card(std::make_shared<PipeWireEqualiserRoute>(
        PipeWireEqualiserRoute::Config{session.pipewireSocket(), dir.path() / "eq-state.json"}));
    ASSERT_TRUE(card.until([&] { return card.state().currentDeviceUID == kUserSink; })) << session.log();
    ASSERT_TRUE(session.pactl({"set-default-sink", second}));
    EXPECT_TRUE(card.until([&] { return card.state().currentDeviceUID == second; }));
    EXPECT_TRUE(card.until([&] { return card.state().currentDeviceName == second; }));
    ASSERT_TRUE(session.pactl({"set-default-sink", kUserSink}));
    ASSERT_TRUE(card.until([&] { return card.state().currentDeviceUID == kUserSink; }));
    card.controller().setEnabled(true);
    ASSERT_TRUE(card.until([&] { return card.state().running && !card.state().busy; })) << session.log();

    session.stopServers();
    const std::string reconnecting = card.texts.tr("utility.ui.acdb1c56e2", "en");
    EXPECT_TRUE(card.until([&] { return card.state().status == reconnecting; })) << card.state().status.value_or("");
    EXPECT_FALSE(card.state().running);
    EXPECT_TRUE(card.state().enabled);
    EXPECT_EQ(card.state().error, std::nullopt);

    ASSERT_TRUE(session.startServers()) << session.failure();
    ASSERT_TRUE(session.loadNullSink(kUserSink)) << session.failure();
    EXPECT_TRUE(card.until([&] { return card.state().running && !card.state().busy; }))
        << card.state().status.value_or("") << card.state().error.value_or("") << session.log();
    EXPECT_EQ(card.state().currentDeviceUID, kUserSink);
    EXPECT_FALSE(card.state().cleanupPending);
    EXPECT_TRUE(eventually([&] { return session.defaultSink() == quillmar_eq::AudioEngine::stableRouteUID(); }));

    card.controller().shutdownSynchronously();
    EXPECT_TRUE(eventually([&] { return session.defaultSink() == kUserSink; })) << session.defaultSink();
}

TEST(EqualiserRouteFactoryTest, APrivateRootGetsTheInMemoryRouteAndTheHostRootPipeWire) {
    TempDir dir;
    auto demo = platform::audio::makeEqualiserRoute(platform::HostRoot(dir.path()), dir.path() / "state.json");
    EXPECT_NE(dynamic_cast<platform::audio::InMemoryEqualiserRoute*>(demo.get()), nullptr);
    auto real = platform::audio::makeEqualiserRoute(platform::HostRoot("/"), dir.path() / "state.json");
    EXPECT_NE(dynamic_cast<PipeWireEqualiserRoute*>(real.get()), nullptr);
}

}  // namespace
}  // namespace quillmar::testing
