#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "Quillmar/Utilities/Audio/UtilityAudioDeviceController.h"
#include "platform/audio/devices/AudioDeviceSystemFactory.h"
#include "platform/audio/devices/PipeWireGraphSettings.h"
#include "platform/audio/devices/PulseAudioDevices.h"
#include "platform/audio/devices/SimulatedAudioDevices.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/PipeWireSession.h"
#include "tests/support/TempDir.h"
#ifdef QUILLMAR_WITH_EQUALISER
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"
#include "platform/audio/route/PipeWireEqualiserRoute.h"
#include "tests/Quillmar/Utilities/Equaliser/EqualiserCardOverRoute.h"
#endif
#ifdef QUILLMAR_WITH_WORKBENCH
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#endif

namespace quillmar::platform::audio {
namespace {

using quillmar::testing::eventually;
using quillmar::testing::PipeWireSession;
using quillmar::testing::TempDir;
using utilities::UtilityActivityLog;
using utilities::audio::UtilityAudioDevice;
using utilities::audio::UtilityAudioDeviceController;
using utilities::audio::UtilityAudioDeviceControllerNeeds;
using utilities::audio::UtilityAudioDirection;
using utilities::audio::UtilityAudioError;
using Kind = UtilityAudioError::Kind;

constexpr const char* kSpeakers = "quillmar_speakers";
constexpr const char* kMicrophone = "quillmar_mic";
constexpr const char* kHeadphones = "quillmar_headphones";

Kind kindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const UtilityAudioError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error thrown";
    return Kind::propertyUnavailable;
}

// One audio session for the suite: a null sink for the speakers and a virtual source for the
// microphone; headphones are a null sink a test loads and unloads.
class PulseAudioDevicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (auto reason = PipeWireSession::unavailableReason()) {
            skipReason_ = new std::string(*reason);
            return;
        }
        folder_ = new TempDir();
        session_ = new PipeWireSession(folder_->path());
        if (session_->ready() && session_->loadNullSink(kSpeakers)) {
            std::string error;
            if (!session_->pactl({"load-module", "module-null-sink", std::string("sink_name=") + kMicrophone,
                                  "media.class=Audio/Source/Virtual",
                                  std::string("sink_properties=device.description=") + kMicrophone},
                                 &error))
                skipReason_ = new std::string("no virtual source: " + error);
            else if (!eventually(
                         [] { return session_->pactl({"get-default-source"}).value_or("").starts_with(kMicrophone); }))
                skipReason_ = new std::string("the session never chose the microphone: " + session_->log());
        }
        if (!session_->ready()) skipReason_ = new std::string(session_->failure());
    }

    static void TearDownTestSuite() {
        delete session_;
        delete folder_;
        delete skipReason_;
        session_ = nullptr;
        folder_ = nullptr;
        skipReason_ = nullptr;
    }

    void SetUp() override {
        if (skipReason_ != nullptr) GTEST_SKIP() << *skipReason_;
    }

    PipeWireSession& session() { return *session_; }

    // Runs pw-metadata against the session's "settings".
    bool setGraphSetting(const std::string& key, const std::string& value) {
        const auto output = folder_->path() / "pw-metadata.out";
        quillmar::testing::ChildProcess run("/usr/bin/pw-metadata", {"-n", "settings", "0", key, value},
                                            session_->environment(), output);
        return run.waitForExit(std::chrono::seconds(30)) == 0;
    }

    std::unique_ptr<PipeWireGraphSettings> graph() {
        return std::make_unique<PipeWireGraphSettings>(session_->pipewireSocket().string());
    }

    // The controller over the real server, on real queues as the app runs it.
    struct Controller {
        // `noticeWait`, when given, replaces how long a change waits for the server's notice.
        Controller(AudioDeviceSystem& system, const std::filesystem::path& folder,
                   std::optional<std::chrono::milliseconds> noticeWait = std::nullopt)
            : log(folder / "Logs", logQueue, clock, console.log()),
              controller(needs(system, noticeWait)),
              logFolder(folder / "Logs") {}

        UtilityAudioDeviceControllerNeeds needs(AudioDeviceSystem& system,
                                                std::optional<std::chrono::milliseconds> noticeWait) {
            UtilityAudioDeviceControllerNeeds result{
                .defaults = defaults,
                .system = system,
                .queue = queue,
                .listenerQueue = listenerQueue,
                .mainQueue = mainQueue,
                .activityLog = log,
            };
            if (noticeWait) result.noticeWait = *noticeWait;
            return result;
        }

        InMemoryDefaultsStore defaults;
        ManualClock clock;
        SerialQueue queue{"com.fernhollow.Quillmar.utility-audio"};
        SerialQueue listenerQueue{"com.fernhollow.Quillmar.utility-audio.events"};
        ManualQueue mainQueue{"main", clock};
        ManualQueue logQueue{"log", clock};
        CapturedLog console;
        UtilityActivityLog log;
        UtilityAudioDeviceController controller;

        // What the controller journalled so far, for a failure's message.
        std::string journal() {
            logQueue.runUntilIdle();
            std::ifstream in(logFolder / std::string(UtilityActivityLog::fileName));
            return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
        std::filesystem::path logFolder;
    };

    // Whether the controller lists `sink` among the outputs and has it as the default: what a
    // server that came back shows once its devices have arrived.
    static bool showsDefault(UtilityAudioDeviceController& controller, const std::string& sink) {
        const auto outputs = uids(controller.devices(UtilityAudioDirection::output));
        if (std::find(outputs.begin(), outputs.end(), sink) == outputs.end()) return false;
        try {
            return controller.currentDefaultUID(UtilityAudioDirection::output) == sink;
        } catch (const UtilityAudioError&) {
            return false;
        }
    }

#ifdef QUILLMAR_WITH_WORKBENCH
    // The workbench's rows over the real controller, its journal under `name`; with `late`, the
    // first choice becomes the server's default only after the controller stopped waiting.
    void workbenchRowsReadBackWhatTheServerHolds(const std::string& name, bool late);
#endif

    static std::vector<std::string> uids(const std::vector<UtilityAudioDevice>& devices) {
        std::vector<std::string> result;
        for (const auto& device : devices) result.push_back(device.uid);
        return result;
    }

    inline static TempDir* folder_ = nullptr;
    inline static PipeWireSession* session_ = nullptr;
    inline static std::string* skipReason_ = nullptr;
};

// A sound server of a test's own, which the test stops and starts again: a null sink, the
// graph's rate and the devices over it.
struct RestartingServer {
    // Loads `sink` and reaches the server; why not, when it could not.
    std::string start(const std::string& sink) {
        if (!session.ready() || !session.loadNullSink(sink)) return session.failure();
        rate = std::make_shared<PipeWireGraphSettings>(session.pipewireSocket().string());
        if (!rate->connected()) return rate->failure();
        devices = std::make_unique<PulseAudioDevices>(session.pulseServer(), rate);
        return devices->connected() ? std::string() : devices->failure();
    }
    TempDir folder;
    PipeWireSession session{folder.path() / "session"};
    std::shared_ptr<PipeWireGraphSettings> rate;
    std::unique_ptr<PulseAudioDevices> devices;
};

TEST_F(PulseAudioDevicesTest, ListsSinksAndSourcesButNoMonitors) {
    PulseAudioDevices devices(session().pulseServer());
    ASSERT_TRUE(devices.connected()) << devices.failure();
    Controller audio(devices, folder_->path() / "list");
    const auto outputs = uids(audio.controller.devices(UtilityAudioDirection::output));
    const auto inputs = uids(audio.controller.devices(UtilityAudioDirection::input));
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), kSpeakers), outputs.end());
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), kMicrophone), inputs.end());
    for (const auto& uid : inputs) EXPECT_FALSE(uid.ends_with(".monitor")) << uid;
    EXPECT_EQ(audio.controller.currentDefaultUID(UtilityAudioDirection::output), kSpeakers);
    EXPECT_EQ(audio.controller.currentDefaultUID(UtilityAudioDirection::input), kMicrophone);
}

TEST_F(PulseAudioDevicesTest, VolumeBalanceAndMuteAreWrittenAndReadBackByTheServer) {
    PulseAudioDevices devices(session().pulseServer());
    ASSERT_TRUE(devices.connected()) << devices.failure();
    Controller audio(devices, folder_->path() / "controls");

    audio.controller.setVolume(0.4f, kSpeakers, UtilityAudioDirection::output);
    EXPECT_NE(session().pactl({"get-sink-volume", kSpeakers}).value_or("").find("40%"), std::string::npos);

    audio.controller.setBalance(0.25f);
    EXPECT_NEAR(audio.controller.balance(), 0.25f, 0.03f);
    audio.controller.setBalance(0.5f);

    audio.controller.setMicrophoneMuted(true);
    EXPECT_TRUE(audio.controller.microphoneMuted());
    EXPECT_NE(session().pactl({"get-source-mute", kMicrophone}).value_or("").find("yes"), std::string::npos);
    audio.controller.setMicrophoneMuted(false);
    EXPECT_FALSE(audio.controller.microphoneMuted());

    // A change made by another program reaches the model.
    ASSERT_TRUE(session().pactl({"set-sink-volume", kSpeakers, "70%"}));
    EXPECT_TRUE(
        eventually([&] { return audio.controller.state().remembered[kSpeakers].outputVolume.value_or(0) > 0.69f; }));
}

#ifdef QUILLMAR_WITH_WORKBENCH
// A workbench model whose every area is a fake but the audio devices, which are real.
struct WorkbenchAround final : workbench::testing::WorkbenchModelFixture {
    void TestBody() override {}
    workbench::UtilityWorkbenchModel& build(utilities::audio::UtilityAudioController& real) {
        realAudio = &real;
        return makeModel();
    }
    void settle() {
        audioQueue.runUntilIdle();
        mainQueue.runUntilIdle();
    }
    using WorkbenchModelFixture::status;
};

// The server's devices, except that while `held` a default-device write is accepted and not
// passed on: what a session manager does that makes a choice the server's only later.
class DefaultTakenLater final : public AudioDeviceSystem {
public:
    explicit DefaultTakenLater(AudioDeviceSystem& server) : server_(server) {}
    std::atomic<bool> held{false};

    AudioStatus writeUInt32(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t value) override {
        const bool isDefault =
            address.selector == AudioSelector::defaultOutput || address.selector == AudioSelector::defaultInput;
        if (object == kAudioSystemObject && isDefault && held) return 0;
        return server_.writeUInt32(object, address, value);
    }
    bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) override {
        return server_.hasProperty(object, address);
    }
    AudioStatus isSettable(AudioObjectID object, const AudioPropertyAddress& address, bool& settable) override {
        return server_.isSettable(object, address, settable);
    }
    AudioStatus readDeviceList(std::vector<AudioObjectID>& devices) override { return server_.readDeviceList(devices); }
    AudioStatus translateUID(const std::string& uid, AudioObjectID& device) override {
        return server_.translateUID(uid, device);
    }
    AudioStatus streamCount(AudioObjectID device, AudioScope scope, std::uint32_t& count) override {
        return server_.streamCount(device, scope, count);
    }
    AudioStatus channelLayout(AudioObjectID device, AudioScope scope, std::vector<std::uint32_t>& channels) override {
        return server_.channelLayout(device, scope, channels);
    }
    AudioStatus readRateRanges(AudioObjectID device, std::vector<AudioRateRange>& ranges) override {
        return server_.readRateRanges(device, ranges);
    }
    AudioStatus readString(AudioObjectID object, const AudioPropertyAddress& address, std::string& value) override {
        return server_.readString(object, address, value);
    }
    AudioStatus readUInt32(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t& value) override {
        return server_.readUInt32(object, address, value);
    }
    AudioStatus readFloat32(AudioObjectID object, const AudioPropertyAddress& address, float& value) override {
        return server_.readFloat32(object, address, value);
    }
    AudioStatus writeFloat32(AudioObjectID object, const AudioPropertyAddress& address, float value) override {
        return server_.writeFloat32(object, address, value);
    }
    AudioStatus readFloat64(AudioObjectID object, const AudioPropertyAddress& address, double& value) override {
        return server_.readFloat64(object, address, value);
    }
    AudioStatus writeFloat64(AudioObjectID object, const AudioPropertyAddress& address, double value) override {
        return server_.writeFloat64(object, address, value);
    }
    AudioStatus addListener(AudioObjectID object, const AudioPropertyAddress& address, DispatchQueue& queue,
                            Listener listener, ListenerToken& token) override {
        return server_.addListener(object, address, queue, std::move(listener), token);
    }
    void removeListener(ListenerToken token) override { server_.removeListener(token); }

private:
    AudioDeviceSystem& server_;
};

// The workbench's audio rows over the session's own server: what they show after a change is
// what the server reports back, and a device chosen in the workbench becomes the server's default,
// also when the server takes it only after the controller stopped waiting for it.
void PulseAudioDevicesTest::workbenchRowsReadBackWhatTheServerHolds(const std::string& name, bool late) {
    using F = utilities::UtilityBackendFeatureID;
    PulseAudioDevices devices(session().pulseServer());
    ASSERT_TRUE(devices.connected()) << devices.failure();
    DefaultTakenLater server(devices);
    // Nothing comes while the controller waits: a short wait keeps the test quick.
    Controller audio(server, folder_->path() / name, late ? std::optional(std::chrono::milliseconds(1)) : std::nullopt);
    // A second output of this test's own, taken away again however the test ends.
    const std::string second = "quillmar_workbench_out";
    std::string error;
    auto loaded = session().pactl(
        {"load-module", "module-null-sink", "sink_name=" + second, "sink_properties=device.description=" + second},
        &error);
    ASSERT_TRUE(loaded) << error;
    while (!loaded->empty() && (loaded->back() == '\n' || loaded->back() == ' ')) loaded->pop_back();
    struct Unload {
        PipeWireSession& session;
        std::string module;
        ~Unload() {
            session.pactl({"unload-module", module});
            session.pactl({"set-default-sink", kSpeakers});
        }
    } unload{session(), *loaded};
    ASSERT_TRUE(eventually([&] {
        return session().pactl({"list", "short", "sinks"}).value_or("").find(second) != std::string::npos;
    }));

    WorkbenchAround around;
    auto& model = around.build(audio.controller);
    // Started as the app starts it: from then on the area hears the controller's change notices.
    model.activatePersistedFeatures();
    // Those notices reach the area through the controller's main queue (in the app the same queue
    // as the area's), then the area's read through its own queues.
    const auto settle = [&] {
        audio.mainQueue.runUntilIdle();
        around.settle();
        around.settle();
    };
    const auto row = [&](const std::string& uid) {
        for (const auto& device : model.audio().audioDevices().value().at(UtilityAudioDirection::output))
            if (device.uid == uid) return device;
        ADD_FAILURE() << "no row " << uid;
        return UtilityAudioDevice{};
    };

    model.audio().refreshAudioOnly();
    settle();
    EXPECT_TRUE(model.audio().microphoneMuteAvailable().value());
    model.audio().setAudioVolume(0.3f, row(kSpeakers), UtilityAudioDirection::output);
    settle();
    EXPECT_NEAR(row(kSpeakers).outputVolume.value_or(0), 0.3f, 0.01f) << "the row shows the server's value";
    EXPECT_NE(session().pactl({"get-sink-volume", kSpeakers}).value_or("").find("30%"), std::string::npos);

    // The session manager makes a chosen default the server's a moment after it was asked for;
    // the row follows the server's word when it comes.
    const auto shownDefault = [&](const std::string& uid) {
        return eventually([&] {
            settle();
            return model.audio().currentDefaultAudioUID(UtilityAudioDirection::output) == uid;
        });
    };
    server.held = late;
    model.audio().selectAudio(row(second), UtilityAudioDirection::output);
    if (late) {
        settle();
        EXPECT_EQ(model.audio().currentDefaultAudioUID(UtilityAudioDirection::output), kSpeakers);
        EXPECT_TRUE(model.statusErrors().value().contains(F::audioPriority)) << "not confirmed in time";
        server.held = false;
        ASSERT_TRUE(session().pactl({"set-default-sink", second}));
    }
    EXPECT_TRUE(shownDefault(second))
        << model.audio().currentDefaultAudioUID(UtilityAudioDirection::output).value_or("");
    EXPECT_EQ(session().defaultSink(), second);
    EXPECT_FALSE(model.statusErrors().value().contains(F::audioPriority))
        << "the server's word is shown, not a failure";
    EXPECT_EQ(around.status(F::audioPriority), second + " is the default");
    model.audio().selectAudio(row(kSpeakers), UtilityAudioDirection::output);
    EXPECT_TRUE(shownDefault(kSpeakers))
        << model.audio().currentDefaultAudioUID(UtilityAudioDirection::output).value_or("");
    EXPECT_FALSE(model.statusErrors().value().contains(F::audioPriority));
}

TEST_F(PulseAudioDevicesTest, TheWorkbenchsAudioRowsReadBackWhatTheServerHolds) {
    workbenchRowsReadBackWhatTheServerHolds("workbench", false);
}

TEST_F(PulseAudioDevicesTest, TheWorkbenchsAudioRowsFollowADefaultTheServerTakesAfterTheWait) {
    workbenchRowsReadBackWhatTheServerHolds("workbench-late", true);
}

// The workbench's audio rows through a restart of the sound server: while it is away they say
// they are reconnecting, never that a read failed, and once it is back they show its devices and
// rate again.
TEST_F(PulseAudioDevicesTest, TheWorkbenchsAudioRowsSayTheyReconnectWhileTheServerRestarts) {
    using F = utilities::UtilityBackendFeatureID;
    RestartingServer server;
    const std::string sink = "quillmar_restart_rows";
    ASSERT_EQ(server.start(sink), "");
    PipeWireSession& restarting = server.session;
    Controller audio(*server.devices, server.folder.path() / "controller");
    WorkbenchAround around;
    auto& model = around.build(audio.controller);
    // The controller's notices reach the area through the controller's main queue, then the
    // area's reads through its own queues.
    const auto settled = [&](const std::function<bool()>& condition) {
        return eventually([&] {
            audio.mainQueue.runUntilIdle();
            around.settle();
            around.settle();
            return condition();
        });
    };
    model.setToggle(true, F::audioPriority);
    model.audio().refreshAudioOnly();
    ASSERT_TRUE(settled([&] { return model.audio().outputSampleRate().value().has_value(); }))
        << model.audio().outputSampleRateMessage().value().value_or("");
    const std::string reconnecting = "en:utility.ui.acdb1c56e2";

    restarting.stopServers();
    ASSERT_TRUE(settled([&] { return model.audio().audioReconnecting().value(); }));
    EXPECT_EQ(model.audio().outputSampleRateMessage().value(), reconnecting);
    EXPECT_EQ(around.status(F::audioPriority), reconnecting);
    EXPECT_EQ(around.status(F::audioBalance), reconnecting);

    ASSERT_TRUE(restarting.startServers()) << restarting.failure();
    ASSERT_TRUE(restarting.loadNullSink(sink)) << restarting.failure();
    EXPECT_TRUE(settled([&] {
        return !model.audio().audioReconnecting().value() &&
               model.audio().currentDefaultAudioUID(UtilityAudioDirection::output) == sink &&
               model.audio().outputSampleRate().value().has_value() && around.status(F::audioPriority) != reconnecting;
    })) << model.audio().outputSampleRateMessage().value().value_or("")
        << around.status(F::audioPriority);
    EXPECT_FALSE(model.statusErrors().value().contains(F::audioPriority)) << around.status(F::audioPriority) << "\n"
                                                                          << audio.journal();
}
#endif

TEST_F(PulseAudioDevicesTest, PriorityFollowsHeadphonesThatComeAndGo) {
    PulseAudioDevices devices(session().pulseServer());
    ASSERT_TRUE(devices.connected()) << devices.failure();
    Controller audio(devices, folder_->path() / "priority");
    audio.controller.setOrder({kHeadphones, kSpeakers}, UtilityAudioDirection::output);
    audio.controller.setAutomation(true, true);
    ASSERT_EQ(audio.controller.currentDefaultUID(UtilityAudioDirection::output), kSpeakers);

    std::string error;
    const auto module = session().pactl({"load-module", "module-null-sink", std::string("sink_name=") + kHeadphones,
                                         std::string("sink_properties=device.description=") + kHeadphones},
                                        &error);
    ASSERT_TRUE(module) << error;
    EXPECT_TRUE(eventually([&] { return session().defaultSink() == kHeadphones; })) << session().defaultSink();

    std::string index = *module;
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    ASSERT_TRUE(session().pactl({"unload-module", index}, &error)) << error;
    EXPECT_TRUE(eventually([&] { return session().defaultSink() == kSpeakers; }))
        << session().defaultSink() << session().pactl({"list", "short", "sinks"}).value_or("");
    // The server has dropped the headphones; the controller hears of it through its own notices.
    EXPECT_TRUE(eventually([&] {
        const auto outputs = audio.controller.devices(UtilityAudioDirection::output);
        return !outputs.empty() && outputs.front().uid == kHeadphones && !outputs.front().isConnected;
    })) << uids(audio.controller.devices(UtilityAudioDirection::output)).size()
        << " outputs";
    EXPECT_TRUE(audio.controller.automationFailures().empty());
}

#ifdef QUILLMAR_WITH_EQUALISER
// The equaliser and audio priority on one server. While the equaliser runs, its own sink is the
// server's default; the device the sound leaves by is its route's target, and that is what the
// automation sees and chooses.
class EqualiserBesideAudioPriority : public PulseAudioDevicesTest {
protected:
    void SetUp() override {
        PulseAudioDevicesTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(session().pactl({"set-default-sink", kSpeakers}));
        ASSERT_TRUE(eventually([&] { return session().defaultSink() == kSpeakers; }));
    }
    void TearDown() override {
        if (equaliser_) equaliser_->engine->stop();
        for (const auto& module : modules_) session().pactl({"unload-module", module});
        if (session_ != nullptr) session().pactl({"set-default-sink", kSpeakers});
    }

    bool startEqualiser(const std::string& name) {
        auto route = std::make_shared<PipeWireEqualiserRoute>(
            PipeWireEqualiserRoute::Config{session().pipewireSocket(), folder_->path() / (name + "-eq.json")});
        equaliser_.emplace(quillmar_eq::assembleEqualiser(route, SystemClock::shared()));
        char error[512];
        if (!equaliser_->engine->start(nullptr, error, sizeof error)) {
            ADD_FAILURE() << error << session().log();
            return false;
        }
        return eventually([&] { return session().defaultSink() == quillmar_eq::AudioEngine::stableRouteUID(); });
    }
    // A null sink of the test's own, unloaded when the test ends.
    bool loadSink(const std::string& name) {
        std::string error;
        auto module = session().pactl(
            {"load-module", "module-null-sink", "sink_name=" + name, "sink_properties=device.description=" + name},
            &error);
        if (!module) {
            ADD_FAILURE() << error;
            return false;
        }
        while (!module->empty() && (module->back() == '\n' || module->back() == ' ')) module->pop_back();
        modules_.push_back(*module);
        return true;
    }
    std::optional<quillmar_eq::EqualiserParts> equaliser_;
    std::vector<std::string> modules_;
};

TEST_F(EqualiserBesideAudioPriority, TheAutomationLeavesTheEqualisersSinkTheDefault) {
    PulseAudioDevices devices(session().pulseServer());
    ASSERT_TRUE(devices.connected()) << devices.failure();
    Controller audio(devices, folder_->path() / "eq-priority");
    audio.controller.setOrder({kSpeakers}, UtilityAudioDirection::output);
    audio.controller.setAutomation(true, false);
    ASSERT_EQ(audio.controller.currentDefaultUID(UtilityAudioDirection::output), kSpeakers);

    ASSERT_TRUE(startEqualiser("priority"));
    // A device that comes after the route took the default: once the controller has it, it has
    // handled every notice before it, the default's move included.
    ASSERT_TRUE(loadSink("quillmar_eq_later"));
    ASSERT_TRUE(eventually([&] { return audio.controller.state().remembered.contains("quillmar_eq_later"); }));

    EXPECT_EQ(session().defaultSink(), quillmar_eq::AudioEngine::stableRouteUID());
    EXPECT_EQ(audio.controller.currentDefaultUID(UtilityAudioDirection::output), kSpeakers)
        << session().pactl({"list", "short", "sink-inputs"}).value_or("");
    EXPECT_EQ(equaliser_->engine->lastError(), "");
    EXPECT_TRUE(equaliser_->engine->running());
    EXPECT_TRUE(audio.controller.automationFailures().empty());
}

// Both switches on: a preferred device that arrives while the equaliser runs gets the sound,
// equalised. The automation chooses it; the equaliser follows the output to it.
TEST_F(EqualiserBesideAudioPriority, APreferredDeviceThatArrivesGetsTheEqualisedSound) {
    PulseAudioDevices devices(session().pulseServer());
    ASSERT_TRUE(devices.connected()) << devices.failure();
    Controller audio(devices, folder_->path() / "eq-arrives");
    audio.controller.setOrder({kHeadphones, kSpeakers}, UtilityAudioDirection::output);
    audio.controller.setAutomation(true, false);

    // The equaliser as the app runs it: the engine bound to its interface, the controller over it.
    quillmar::testing::EqualiserCardOverRoute card(std::make_shared<PipeWireEqualiserRoute>(
        PipeWireEqualiserRoute::Config{session().pipewireSocket(), folder_->path() / "arrives-eq.json"}));
    ASSERT_TRUE(card.until([&] { return card.state().currentDeviceUID == kSpeakers; }));
    card.controller().setEnabled(true);
    ASSERT_TRUE(card.until([&] { return card.state().running && !card.state().busy; })) << session().log();

    ASSERT_TRUE(loadSink(kHeadphones));
    EXPECT_TRUE(card.until([&] {
        return card.state().currentDeviceUID == kHeadphones && card.state().running && !card.state().busy;
    })) << card.state().currentDeviceUID
        << " " << card.state().error.value_or("");
    EXPECT_TRUE(card.state().enabled);
    EXPECT_EQ(card.state().error, std::nullopt);
    EXPECT_EQ(card.engine().outputUID(), kHeadphones);
    // The card goes on running meanwhile, as in the app: should the automation choose the
    // headphones once more as the route takes over, the equaliser follows them again.
    EXPECT_TRUE(card.until([&] { return session().defaultSink() == quillmar_eq::AudioEngine::stableRouteUID(); }))
        << session().defaultSink() << " " << card.state().error.value_or("");
    EXPECT_TRUE(
        eventually([&] { return audio.controller.currentDefaultUID(UtilityAudioDirection::output) == kHeadphones; }));
    EXPECT_TRUE(audio.controller.automationFailures().empty());

    card.controller().shutdownSynchronously();
}

// The rate shown and set while the equaliser runs is the rate of the device the sound leaves by.
TEST_F(EqualiserBesideAudioPriority, TheSampleRateIsThatOfTheDeviceTheSoundLeavesBy) {
    auto rate = std::shared_ptr<PipeWireGraphSettings>(graph());
    ASSERT_TRUE(rate->connected()) << rate->failure();
    PulseAudioDevices devices(session().pulseServer(), rate);
    ASSERT_TRUE(devices.connected()) << devices.failure();
    Controller audio(devices, folder_->path() / "eq-rate");
    ASSERT_TRUE(setGraphSetting("clock.allowed-rates", "[ 44100 48000 ]"));
    ASSERT_TRUE(eventually([&] { return audio.controller.outputSampleRate().supportedRates.size() == 2; }));

    ASSERT_TRUE(startEqualiser("rate"));
    ASSERT_TRUE(loadSink("quillmar_eq_rate_later"));
    ASSERT_TRUE(eventually([&] { return audio.controller.state().remembered.contains("quillmar_eq_rate_later"); }));
    const auto shown = audio.controller.outputSampleRate();
    EXPECT_EQ(shown.deviceUID, kSpeakers);
    EXPECT_EQ(shown.currentRate, 48000);
    EXPECT_TRUE(shown.isSettable);

    const auto after = audio.controller.setOutputSampleRate(44100, shown);
    EXPECT_EQ(after.deviceUID, kSpeakers);
    EXPECT_EQ(after.currentRate, 44100);
    EXPECT_EQ(rate->settings()->rate, 44100);
    ASSERT_TRUE(setGraphSetting("clock.force-rate", "0"));
}
#endif

TEST_F(PulseAudioDevicesTest, TheSampleRateIsTheGraphsAndOnlyAllowedStandardRatesAreOffered) {
    auto rate = std::shared_ptr<PipeWireGraphSettings>(graph());
    ASSERT_TRUE(rate->connected()) << rate->failure();
    PulseAudioDevices devices(session().pulseServer(), rate);
    ASSERT_TRUE(devices.connected()) << devices.failure();
    Controller audio(devices, folder_->path() / "rate");

    ASSERT_TRUE(setGraphSetting("clock.allowed-rates", "[ 44100 48000 96000 12345 ]"));
    ASSERT_TRUE(eventually([&] { return audio.controller.outputSampleRate().supportedRates.size() == 3; }));
    const auto shown = audio.controller.outputSampleRate();
    EXPECT_EQ(shown.deviceUID, kSpeakers);
    EXPECT_EQ(shown.currentRate, 48000);
    EXPECT_EQ(shown.supportedRates, (std::vector<double>{44100, 48000, 96000}));
    EXPECT_TRUE(shown.isSettable);

    const auto after = audio.controller.setOutputSampleRate(44100, shown);
    EXPECT_EQ(after.currentRate, 44100);
    EXPECT_EQ(rate->settings()->rate, 44100);
    // The snapshot shown before the change is stale now.
    EXPECT_TRUE(eventually([&] { return audio.controller.outputSampleRate().generation != shown.generation; }));
    EXPECT_EQ(kindOf([&] { audio.controller.setOutputSampleRate(96000, shown); }), Kind::outputChanged);
    ASSERT_TRUE(setGraphSetting("clock.force-rate", "0"));
}

// A sound server that restarts is found again: meanwhile the devices say they are reconnecting,
// which is no failure of the automation; afterwards the device list is read afresh and the
// controller, told so, shows it.
TEST_F(PulseAudioDevicesTest, DevicesAreFoundAgainAfterTheSoundServerRestarts) {
    RestartingServer server;
    const std::string sink = "quillmar_restart_out";
    ASSERT_EQ(server.start(sink), "");
    PipeWireSession& restarting = server.session;
    PulseAudioDevices& devices = *server.devices;
    Controller audio(devices, server.folder.path() / "controller");
    audio.controller.setAutomation(true, false);
    ASSERT_EQ(audio.controller.currentDefaultUID(UtilityAudioDirection::output), sink);
    EXPECT_FALSE(audio.controller.reconnecting());

    restarting.stopServers();
    ASSERT_TRUE(eventually([&] { return !devices.connected(); }));
    EXPECT_NE(devices.failure().find("trying again"), std::string::npos) << devices.failure();
    EXPECT_TRUE(audio.controller.reconnecting());
    try {
        audio.controller.outputSampleRate();
        ADD_FAILURE() << "a rate read while the server is away";
    } catch (const UtilityAudioError& error) {
        EXPECT_TRUE(utilities::audio::isServerAway(error)) << error.what();
    }
    // The controller heard the devices go; the automation waits for them and has not failed.
    audio.controller.devices(UtilityAudioDirection::output);
    EXPECT_FALSE(audio.controller.automationFailures().contains(UtilityAudioDirection::output))
        << audio.controller.automationFailures()[UtilityAudioDirection::output];

    ASSERT_TRUE(restarting.startServers()) << restarting.failure();
    ASSERT_TRUE(restarting.loadNullSink(sink)) << restarting.failure();
    EXPECT_TRUE(eventually([&] { return devices.connected(); })) << devices.failure();
    EXPECT_FALSE(audio.controller.reconnecting());
    EXPECT_TRUE(eventually([&] { return showsDefault(audio.controller, sink); }));
    EXPECT_FALSE(audio.controller.automationFailures().contains(UtilityAudioDirection::output))
        << audio.controller.automationFailures()[UtilityAudioDirection::output];
    // The graph's rate came back with the server.
    EXPECT_TRUE(eventually([&] { return server.rate->settings().has_value(); }));
    EXPECT_GT(audio.controller.outputSampleRate().currentRate, 0);
}

// A sound server that starts after the app is found, and the controller made meanwhile hears it.
TEST_F(PulseAudioDevicesTest, ASoundServerThatStartsAfterTheAppIsFound) {
    TempDir folder;
    PipeWireSession late(folder.path() / "session");
    ASSERT_TRUE(late.ready()) << late.failure();
    late.stopServers();
    PulseAudioDevices devices(late.pulseServer());
    EXPECT_FALSE(devices.connected());
    EXPECT_TRUE(devices.retrying());
    EXPECT_NE(devices.failure().find("trying again"), std::string::npos) << devices.failure();
    Controller audio(devices, folder.path() / "controller");
    EXPECT_TRUE(audio.controller.reconnecting());
    EXPECT_FALSE(audio.controller.automationFailures().contains(UtilityAudioDirection::output));

    const std::string sink = "quillmar_late_out";
    ASSERT_TRUE(late.startServers()) << late.failure();
    ASSERT_TRUE(late.loadNullSink(sink)) << late.failure();
    EXPECT_TRUE(eventually([&] { return devices.connected(); })) << devices.failure();
    EXPECT_FALSE(audio.controller.reconnecting());
    EXPECT_TRUE(eventually([&] { return showsDefault(audio.controller, sink); }));
}

TEST_F(PulseAudioDevicesTest, APulseAudioOnlyServerHasNoSampleRate) {
    PulseAudioDevices devices(session().pulseServer());
    ASSERT_TRUE(devices.connected()) << devices.failure();
    Controller audio(devices, folder_->path() / "pulse-only");
    EXPECT_EQ(kindOf([&] { audio.controller.outputSampleRate(); }), Kind::propertyUnavailable);
}

TEST(AudioDeviceSystemFactory, AbsentServersAreUnavailableNeverSimulated) {
    TempDir folder;
    PulseAudioDevices nowhere("unix:" + (folder.path() / "no-such-socket").string());
    EXPECT_FALSE(nowhere.connected());
    EXPECT_FALSE(nowhere.failure().empty());
    PipeWireGraphSettings noGraph((folder.path() / "no-such-socket").string());
    EXPECT_FALSE(noGraph.connected());
    EXPECT_FALSE(noGraph.settings());

    UnavailableAudioDevices unavailable("no sound server");
    ManualClock clock;
    InMemoryDefaultsStore defaults;
    SerialQueue queue("audio");
    SerialQueue listenerQueue("events");
    ManualQueue mainQueue("main", clock);
    ManualQueue logQueue("log", clock);
    CapturedLog console;
    UtilityActivityLog log(folder.path() / "Logs", logQueue, clock, console.log());
    UtilityAudioDeviceController controller({defaults, unavailable, queue, listenerQueue, mainQueue, log});
    EXPECT_EQ(kindOf([&] { controller.setMicrophoneMuted(true); }), Kind::propertyReadFailed);
    EXPECT_EQ(kindOf([&] { controller.select("anything", UtilityAudioDirection::output); }), Kind::propertyUnavailable);
    EXPECT_EQ(controller.automationFailures().size(), 2u);

    // Below a private root the demo's simulated set answers.
    auto demo = makeAudioDeviceSystem(HostRoot(folder.path()),
                                      ProcessEnvironment([](const std::string&) { return std::nullopt; }, false));
    std::vector<AudioObjectID> listed;
    EXPECT_EQ(demo->readDeviceList(listed), 0);
    EXPECT_EQ(listed.size(), 3u);
}

TEST(PipeWireGraphSettings, ReadsRateListsAsTheGraphWritesThem) {
    EXPECT_EQ(PipeWireGraphSettings::parseRates("[ 44100 48000 ]"), (std::vector<double>{44100, 48000}));
    EXPECT_EQ(PipeWireGraphSettings::parseRates("[44100,96000]"), (std::vector<double>{44100, 96000}));
    EXPECT_EQ(PipeWireGraphSettings::parseRates(""), std::vector<double>{});
}

}  // namespace
}  // namespace quillmar::platform::audio
