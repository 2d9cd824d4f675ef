#pragma once

#include <pulse/channelmap.h>
#include <pulse/def.h>
#include <pulse/volume.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/audio/devices/PipeWireGraphRate.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_sink_info;
struct pa_source_info;
struct pa_server_info;
struct pa_sink_input_info;
struct pa_operation;
struct pa_time_event;
struct pa_mainloop_api;
struct timeval;

namespace quillmar::platform::audio {

// The sound server's devices over the PulseAudio protocol (which PipeWire serves too): each
// sink is an output device, each source that is not a sink's monitor an input device, named by
// the server's stable names. Volumes, balance, mute and the default devices are read from a
// cache the server's subscription keeps current, and every write waits for the server and reads
// the device again before it returns, so what a caller reads back is what the server holds.
// The sample rate is the audio graph's own setting (one for every device), when a graph rate is
// given; a PulseAudio-only server has none.
//
// While the equaliser's private route is the server's default sink, the default output is the
// device the sound really leaves by: the sink the route's playback stream plays to. Choosing
// another default output then moves that stream, so the sound stays equalised on the chosen
// device and the route keeps the server's default.
//
// A server that goes away after the first connection (a restart of the sound server) is tried
// again on the client library's own loop, after a wait that doubles while it stays away; until
// it answers, connected() is false, failure() says so and every call answers
// kAudioStatusReconnecting. Once it answers, every device is read afresh, and only then does it
// count as back: the listeners hear that the device list and the defaults changed.
class PulseAudioDevices final : public AudioDeviceSystem {
public:
    // Connects to `server` ("unix:/…"; empty for the client library's default) and waits up to
    // a few seconds for the first device list. Check connected() before use; a server that is not
    // there yet is tried again (retrying()).
    using Reconnect = AudioServerReconnect;
    explicit PulseAudioDevices(const std::string& server, std::shared_ptr<PipeWireGraphRate> graphRate = nullptr,
                               Reconnect reconnect = {});
    ~PulseAudioDevices() override;

    PulseAudioDevices(const PulseAudioDevices&) = delete;
    PulseAudioDevices& operator=(const PulseAudioDevices&) = delete;

    bool connected() const;
    // Whether a server that is not (or no longer) there is tried again: always, unless the
    // client library itself could not start.
    bool retrying() const;
    // Why it is not connected (the client library's words, and when it tries again).
    std::string failure() const;

    bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) override;
    AudioStatus isSettable(AudioObjectID object, const AudioPropertyAddress& address, bool& settable) override;
    AudioStatus readDeviceList(std::vector<AudioObjectID>& devices) override;
    AudioStatus translateUID(const std::string& uid, AudioObjectID& device) override;
    AudioStatus streamCount(AudioObjectID device, AudioScope scope, std::uint32_t& count) override;
    AudioStatus channelLayout(AudioObjectID device, AudioScope scope, std::vector<std::uint32_t>& channels) override;
    AudioStatus readRateRanges(AudioObjectID device, std::vector<AudioRateRange>& ranges) override;
    AudioStatus readString(AudioObjectID object, const AudioPropertyAddress& address, std::string& value) override;
    AudioStatus readUInt32(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t& value) override;
    AudioStatus writeUInt32(AudioObjectID object, const AudioPropertyAddress& address, std::uint32_t value) override;
    AudioStatus readFloat32(AudioObjectID object, const AudioPropertyAddress& address, float& value) override;
    AudioStatus writeFloat32(AudioObjectID object, const AudioPropertyAddress& address, float value) override;
    AudioStatus readFloat64(AudioObjectID object, const AudioPropertyAddress& address, double& value) override;
    AudioStatus writeFloat64(AudioObjectID object, const AudioPropertyAddress& address, double value) override;
    AudioStatus addListener(AudioObjectID object, const AudioPropertyAddress& address, DispatchQueue& queue,
                            Listener listener, ListenerToken& token) override;
    void removeListener(ListenerToken token) override;

private:
    struct Device {
        AudioObjectID id = 0;
        bool sink = true;
        std::uint32_t index = 0;
        std::string name;
        std::string description;
        std::string bus;
        std::string deviceClass;
        pa_cvolume volume{};
        pa_channel_map map{};
        bool muted = false;
    };
    struct Registration {
        AudioObjectID object;
        AudioPropertyAddress address;
        DispatchQueue* queue;
        Listener listener;
    };
    struct Operation;
    // A playback stream of a private route: its name and the name of the sink it plays to.
    struct RouteStream {
        std::string name;
        std::string target;
    };

    void connect(const std::string& server);
    // Everything below runs with the main loop's lock held (on its thread for the callbacks).
    void lostLocked();
    void scheduleReconnectLocked();
    static void onReconnectDue(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);
    static void onReconnectState(pa_context* context, void* self);
    static void onBackgroundSuccess(pa_context* context, int success, void* operation);
    void readEverythingLocked();
    void reconnectedLocked();
    // What a call answers while the server is not there, and the checks every property access
    // makes first: the server, the object, the property.
    AudioStatus awayLocked() const;
    AudioStatus checkLocked(AudioObjectID object, const AudioPropertyAddress& address);
    // Everything below runs with the main loop's lock held.
    static void onContextState(pa_context* context, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                               void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* operation);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* operation);
    static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* operation);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* operation);
    static void onSuccess(pa_context* context, int success, void* operation);
    template <class Info>
    static void receive(const Info* info, int eol, void* operation, bool sink);
    void finish(Operation* operation);
    void storeDevice(Device device);
    void forgetDevice(bool sink, std::uint32_t index);
    void storeDefaults(const std::string& sink, const std::string& source);
    void storeRouteStream(std::uint32_t index, std::optional<RouteStream> stream);
    // The default sink as the device layer shows it (see the class comment); and the route's
    // playback stream when the server's default is a route's sink.
    std::string effectiveDefaultSinkLocked() const;
    std::optional<std::uint32_t> defaultRouteStreamLocked() const;
    void announceDefaultOutputIfMovedLocked(const std::string& before);
    // Starts an operation and waits for it (bounded); 0 or the server's error.
    AudioStatus await(Operation& operation, pa_operation* started);
    // Marks the operation timed out and wakes its waiter once the request time-out has passed;
    // the caller frees the event when it stops waiting.
    pa_time_event* startDeadlineLocked(Operation& operation);
    AudioStatus refetch(const Device& device);
    bool goodLocked() const;
    Device* findLocked(AudioObjectID id);
    Device* findByNameLocked(const std::string& name);
    AudioObjectID idForLocked(bool sink, std::uint32_t index);
    bool hasPropertyLocked(AudioObjectID object, const AudioPropertyAddress& address);
    void announceLocked(AudioObjectID object, const AudioPropertyAddress& address);
    void rateChanged();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string server_;
    Reconnect reconnect_;
    std::chrono::milliseconds nextWait_{};
    pa_time_event* reconnectTimer_ = nullptr;
    bool everConnected_ = false;
    bool loopRunning_ = false;
    bool closing_ = false;
    std::shared_ptr<PipeWireGraphRate> graphRate_;
    std::string failure_;
    std::map<AudioObjectID, Device> devices_;
    std::vector<AudioObjectID> order_;
    std::map<std::pair<bool, std::uint32_t>, AudioObjectID> ids_;
    AudioObjectID nextID_ = 100;
    std::string defaultSink_;
    std::string defaultSource_;
    std::map<std::uint32_t, RouteStream> routeStreams_;
    std::map<ListenerToken, Registration> listeners_;
    ListenerToken nextToken_ = 1;
};

}  // namespace quillmar::platform::audio
