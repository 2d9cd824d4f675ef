#include "platform/audio/route/PipeWireEqualiserRoute.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/audio/route/InMemoryEqualiserRoute.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Clock.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#pragma GCC diagnostic pop

namespace quillmar::platform::audio {

namespace {

constexpr const char* kDefaultSinkKey = "default.audio.sink";
constexpr const char* kConfiguredSinkKey = "default.configured.audio.sink";

std::string nameFromJSON(const char* value) {
    if (!value) return {};
    auto json = nlohmann::json::parse(value, nullptr, false);
    if (json.is_object() && json.contains("name") && json["name"].is_string()) return json["name"].get<std::string>();
    return {};
}

}  // namespace

struct PipeWireEqualiserRoute::Impl {
    struct Node {
        std::string name;
        std::string description;
        std::string mediaClass;
        std::uint32_t channels = 0;
    };

    Config config;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    int pendingSeq = -1;
    bool synced = false;
    int coreError = 0;

    std::map<std::uint32_t, Node> nodes;
    pw_metadata* defaults = nullptr;
    spa_hook defaultsListener{};
    std::uint32_t defaultsId = 0;
    pw_metadata* settings = nullptr;
    spa_hook settingsListener{};
    std::uint32_t settingsId = 0;
    std::map<std::string, std::string> defaultValues;
    std::map<std::string, std::string> settingValues;

    // The route.
    std::string routeUID;
    RouteOutput output;
    double rate = 0;
    pw_stream* capture = nullptr;
    spa_hook captureListener{};
    pw_stream* playback = nullptr;
    spa_hook playbackListener{};
    pw_stream_state captureState = PW_STREAM_STATE_UNCONNECTED;
    pw_stream_state playbackState = PW_STREAM_STATE_UNCONNECTED;
    std::atomic<EqualiserRouteRenderer*> renderer{nullptr};
    EqualiserRouteEvents* events = nullptr;  // under the loop's lock
    bool sawOwnDefault = false;
    // The session manager has echoed our own configured default back: until it has, the cached
    // value is the one from before, and a stop would take it for the user's choice.
    bool sawOwnConfigured = false;
    bool ownsDefault = false;
    // When a server that did not answer is tried again (see connect).
    static constexpr std::chrono::milliseconds kRetryFirst{100};
    static constexpr std::chrono::milliseconds kRetryLongest{1000};
    Clock::Duration retryWait{};
    Clock::Duration retryAt{};
    int lastConnectFailure = 0;
    // What the last step that failed was waiting for; cleared as each step begins.
    std::string failure;
    // No state file of a dead route of ours is left to act on (until the next start writes one).
    bool stateSettled = false;

    ~Impl() { disconnect(); }

    // ---- connection -------------------------------------------------------------------------

    // Connects unless connected. A server that did not answer is tried again only after a wait
    // that doubles from kRetryFirst to kRetryLongest: the callers ask as often as they like (the
    // equaliser's card every quarter second), and one try makes a client loop and context.
    int connect() {
        if (core && coreError == 0) return 0;
        const auto now = config.clock->uptime();
        if (retryWait.count() > 0 && now < retryAt) return lastConnectFailure;
        disconnect();
        const int status = connectNow();
        if (status == 0) {
            retryWait = {};
            return 0;
        }
        const Clock::Duration first = kRetryFirst, longest = kRetryLongest;
        retryWait = retryWait.count() == 0 ? first : std::min(retryWait * 2, longest);
        retryAt = now + retryWait;
        lastConnectFailure = status;
        return status;
    }

    int connectNow() {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("quillmar-eq-route", nullptr);
        if (!loop) return -errno;
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        if (!context) return -errno;
        if (pw_thread_loop_start(loop) < 0) return -EIO;
        pw_thread_loop_lock(loop);
        lookTimer = pw_loop_add_timer(
            pw_thread_loop_get_loop(loop), [](void* data, uint64_t) { static_cast<Impl*>(data)->lookTimerFired(); },
            this);
        pw_properties* props = nullptr;
        if (!config.socket.empty()) props = pw_properties_new(PW_KEY_REMOTE_NAME, config.socket.c_str(), nullptr);
        core = pw_context_connect(context, props, 0);
        if (!core) {
            const int error = -errno;
            pw_thread_loop_unlock(loop);
            return error ? error : -ECONNREFUSED;
        }
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.done = [](void* data, uint32_t id, int seq) {
                auto* self = static_cast<Impl*>(data);
                if (id != PW_ID_CORE) return;
                if (seq == self->pendingSeq) {
                    self->synced = true;
                    pw_thread_loop_signal(self->loop, false);
                }
                const auto& look = self->look;
                if (look && look->finished && !look->ownSynced && look->ownSeq >= 0 && seq == look->ownSeq)
                    self->lookSynced();
            };
            events.error = [](void* data, uint32_t id, int, int res, const char*) {
                // Only a broken connection is fatal. The server also reports, as errors of the
                // core, requests it could not place: a proxy of ours destroyed just after the
                // server had removed its object (the session manager drops the playback side
                // when its output is unplugged) answers "unknown resource". The connection
                // works on, and each step checks its own outcome.
                auto* self = static_cast<Impl*>(data);
                if (id != PW_ID_CORE || res != -EPIPE) return;
                self->coreError = res;
                self->notifyChanged();
                pw_thread_loop_signal(self->loop, false);
            };
            return events;
        }();
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                static_cast<Impl*>(data)->global(id, type, props);
            };
            events.global_remove = [](void* data, uint32_t id) { static_cast<Impl*>(data)->globalRemoved(id); };
            return events;
        }();
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        const int status = roundtripLocked("the server to list its objects");
        // The metadata objects announce their values after they are bound: one more round.
        const int again = status == 0 ? roundtripLocked("the server's metadata values") : status;
        pw_thread_loop_unlock(loop);
        return again;
    }

    void disconnect() {
        if (loop) pw_thread_loop_stop(loop);
        if (look) endDefaultsRead(*look);
        look.reset();
        if (lookTimer) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), lookTimer);
        lookTimer = nullptr;
        lookWanted = false;
        otherClients.clear();
        if (capture) pw_stream_destroy(capture);
        if (playback) pw_stream_destroy(playback);
        capture = playback = nullptr;
        if (defaults) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(defaults));
        if (settings) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(settings));
        defaults = settings = nullptr;
        if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
        if (core) pw_core_disconnect(core);
        core = nullptr;
        if (context) pw_context_destroy(context);
        context = nullptr;
        if (loop) pw_thread_loop_destroy(loop);
        loop = nullptr;
        nodes.clear();
        defaultValues.clear();
        lastHeard.clear();
        settingValues.clear();
        coreError = 0;
    }

    // Names what a wait that ran out was waiting for (see failureDetail).
    int timedOut(const std::string& awaited) {
        failure = "timed out waiting for " + awaited;
        return -ETIMEDOUT;
    }

    int roundtripLocked(const char* awaited) {
        if (!core) return -ENOTCONN;
        synced = false;
        pendingSeq = pw_core_sync(core, PW_ID_CORE, pendingSeq);
        timespec deadline{};
        pw_thread_loop_get_time(loop, &deadline, static_cast<int64_t>(config.timeoutSeconds) * SPA_NSEC_PER_SEC);
        while (!synced && coreError == 0)
            if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return timedOut(awaited);
        return coreError;
    }

    // Waits (lock held) until `done` holds or the time runs out.
    // `awaited` says what for, should the time run out.
    template <class Condition, class Awaited>
    int waitLocked(Condition done, Awaited awaited) {
        timespec deadline{};
        pw_thread_loop_get_time(loop, &deadline, static_cast<int64_t>(config.timeoutSeconds) * SPA_NSEC_PER_SEC);
        while (!done()) {
            if (coreError) return coreError;
            if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return done() ? 0 : timedOut(awaited());
        }
        return 0;
    }

    // ---- registry ---------------------------------------------------------------------------

    void global(std::uint32_t id, const char* type, const spa_dict* props) {
        if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
            const char* name = props ? spa_dict_lookup(props, PW_KEY_APP_NAME) : nullptr;
            if (!name || std::strcmp(name, kReaderName) != 0) otherClients.insert(id);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && props) {
            Node node;
            if (const char* v = spa_dict_lookup(props, PW_KEY_NODE_NAME)) node.name = v;
            if (const char* v = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION)) node.description = v;
            if (const char* v = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS)) node.mediaClass = v;
            if (const char* v = spa_dict_lookup(props, PW_KEY_AUDIO_CHANNELS)) node.channels = std::atoi(v);
            nodes[id] = node;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && props) {
            const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
            if (!name) return;
            const bool isDefault = std::strcmp(name, "default") == 0;
            const bool isSettings = std::strcmp(name, "settings") == 0;
            if ((!isDefault || defaults) && (!isSettings || settings)) return;
            if (!isDefault && !isSettings) return;
            auto* metadata = static_cast<pw_metadata*>(
                pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (!metadata) return;
            static const pw_metadata_events defaultEvents = metadataEvents<&Impl::defaultAnnounced>();
            static const pw_metadata_events settingEvents = metadataEvents<&Impl::settingChanged>();
            if (isDefault) {
                defaults = metadata;
                defaultsId = id;
                pw_metadata_add_listener(defaults, &defaultsListener, &defaultEvents, this);
                // A recovery on a fresh connection waits for the session manager's metadata.
                pw_thread_loop_signal(loop, false);
            } else {
                settings = metadata;
                settingsId = id;
                pw_metadata_add_listener(settings, &settingsListener, &settingEvents, this);
            }
        }
    }

    void globalRemoved(std::uint32_t id) {
        // A recovery waits for the server to have dropped a dead route's sink.
        if (nodes.erase(id)) pw_thread_loop_signal(loop, false);
        if (otherClients.erase(id)) clientLeft();
        if (id == output.id && output.id != 0) notifyChanged();
        if (defaults && id == defaultsId) {
            spa_hook_remove(&defaultsListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(defaults));
            defaults = nullptr;
            defaultValues.clear();
            notifyChanged();
        }
        if (settings && id == settingsId) {
            spa_hook_remove(&settingsListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(settings));
            settings = nullptr;
            settingValues.clear();
        }
    }

    // The events of a metadata object, whose property changes go to `changed`.
    template <void (Impl::*changed)(std::uint32_t, const char*, const char*)>
    static pw_metadata_events metadataEvents() {
        pw_metadata_events events{};
        events.version = PW_VERSION_METADATA_EVENTS;
        events.property = [](void* data, uint32_t subject, const char* key, const char*, const char* value) {
            (static_cast<Impl*>(data)->*changed)(subject, key, value);
            return 0;
        };
        return events;
    }

    // The session manager's announcement, told apart from what a fresh read brings (heardSince).
    void defaultAnnounced(std::uint32_t subject, const char* key, const char* value) {
        if (subject == PW_ID_CORE) heard(key);
        defaultChanged(subject, key, value);
    }

    void defaultChanged(std::uint32_t subject, const char* key, const char* value) {
        if (subject != PW_ID_CORE) return;
        if (!key) {
            defaultValues.clear();
            notifyChanged();
            return;
        }
        if (value)
            defaultValues[key] = value;
        else
            defaultValues.erase(key);
        // Start and stop wait for their own choice to come back.
        pw_thread_loop_signal(loop, false);
        if (routeUID.empty()) return;
        const std::string name = nameFromJSON(value);
        if (std::strcmp(key, kConfiguredSinkKey) == 0) {
            // Once our sink is the configured choice, any other choice is the user's.
            if (!ownsDefault) return;
            if (name == routeUID)
                sawOwnConfigured = true;
            else if (sawOwnConfigured)
                notifyChanged();
            return;
        }
        if (std::strcmp(key, kDefaultSinkKey) != 0) return;
        // The default moving to our own sink is the route taking effect; moving anywhere else
        // afterwards (or to a third sink at any time) means the user chose another output.
        if (name == routeUID) {
            sawOwnDefault = true;
        } else if (sawOwnDefault || name != output.uid) {
            notifyChanged();
        }
    }

    void settingChanged(std::uint32_t subject, const char* key, const char* value) {
        if (subject != PW_ID_CORE || !key) return;
        const bool rateChanged = std::strcmp(key, "clock.rate") == 0 && settingValues[key] != (value ? value : "");
        if (value)
            settingValues[key] = value;
        else
            settingValues.erase(key);
        if (rateChanged) notifyChanged();
    }

    void notifyChanged() {
        if (events) events->routeChanged();
    }

    // ---- streams ----------------------------------------------------------------------------

    static void onCaptureProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        if (self->playback) pw_stream_trigger_process(self->playback);
    }

    // The render cycle: what reached our sink in this cycle, through the renderer, to the
    // user's sink. Dequeues and queues only; the renderer itself neither allocates nor locks.
    static void onPlaybackProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* in = pw_stream_dequeue_buffer(self->capture);
        pw_buffer* out = pw_stream_dequeue_buffer(self->playback);
        if (out) {
            spa_data& target = out->buffer->datas[0];
            std::uint32_t frames = target.maxsize / 8;
            if (out->requested) frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(out->requested));
            const float* source = nullptr;
            if (in && in->buffer->datas[0].data) {
                const spa_data& from = in->buffer->datas[0];
                const std::uint32_t offset = std::min(from.chunk->offset, from.maxsize);
                const std::uint32_t available = std::min(from.chunk->size, from.maxsize - offset) / 8;
                frames = std::min(frames, available);
                source = reinterpret_cast<const float*>(static_cast<const char*>(from.data) + offset);
            }
            EqualiserRouteRenderer* renderer = self->renderer.load(std::memory_order_acquire);
            if (target.data && source && renderer && frames > 0) {
                RouteBufferList input, output;
                input.count = output.count = 1;
                input.buffers[0] = {const_cast<float*>(source), 2, frames * 8};
                output.buffers[0] = {static_cast<float*>(target.data), 2, frames * 8};
                renderer->render(input, output);
            } else if (target.data) {
                std::memset(target.data, 0, static_cast<std::size_t>(frames) * 8);
            }
            target.chunk->offset = 0;
            target.chunk->stride = 8;
            target.chunk->size = frames * 8;
            pw_stream_queue_buffer(self->playback, out);
        }
        if (in) pw_stream_queue_buffer(self->capture, in);
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*, bool capture) {
        auto* self = static_cast<Impl*>(data);
        (capture ? self->captureState : self->playbackState) = state;
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) self->notifyChanged();
        pw_thread_loop_signal(self->loop, false);
    }

    // The events of the capture or the playback stream, one table for each for as long as the
    // process runs.
    template <bool capture>
    static const pw_stream_events* streamEvents() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char* error) {
                onStateChanged(data, old, state, error, capture);
            };
            e.param_changed = onParamChanged;
            e.process = capture ? onCaptureProcess : onPlaybackProcess;
            return e;
        }();
        return &events;
    }

    // A new stream has settled once it is paused or streaming, or has failed.
    static bool settled(pw_stream_state state) {
        return state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_ERROR;
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_audio_info_raw info{};
        if (spa_format_audio_raw_parse(param, &info) < 0) return;
        // The streams were asked for stereo float at the graph's rate; anything else is a
        // format change under our feet.
        if (info.format != SPA_AUDIO_FORMAT_F32 || info.channels != 2 ||
            (self->rate > 0 && info.rate != static_cast<std::uint32_t>(self->rate)))
            self->notifyChanged();
    }

    int connectStream(pw_stream* stream, spa_direction direction, pw_stream_flags flags) {
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = static_cast<std::uint32_t>(rate);
        info.channels = 2;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        return pw_stream_connect(stream, direction, PW_ID_ANY, flags, params, 1);
    }

    int settingNumber(const char* key, double* value) {
        const auto found = settingValues.find(key);
        if (found == settingValues.end()) return -ENOENT;
        char* end = nullptr;
        *value = std::strtod(found->second.c_str(), &end);
        return end && end != found->second.c_str() ? 0 : -EINVAL;
    }

    // ---- the user's default ------------------------------------------------------------------

    void setConfiguredDefault(const std::optional<std::string>& value) {
        if (!defaults) return;
        pw_metadata_set_property(defaults, PW_ID_CORE, kConfiguredSinkKey, value ? "Spa:String:JSON" : nullptr,
                                 value ? value->c_str() : nullptr);
    }

    std::optional<std::string> configuredDefault() const {
        const auto found = defaultValues.find(kConfiguredSinkKey);
        if (found == defaultValues.end()) return std::nullopt;
        return found->second;
    }

    // Sets the configured default and waits, within the time-out, until the session manager
    // has taken it: the next read of the cache then sees it. A choice that never comes back is
    // left to the next read (the change was sent either way).
    void setConfiguredDefaultAndWait(const std::optional<std::string>& value) {
        setConfiguredDefault(value);
        rereadDefaultsLocked("the session manager's default output choice");
        const std::string wanted = value ? nameFromJSON(value->c_str()) : std::string();
        waitLocked(
            [&] {
                const auto configured = configuredDefault();
                return (configured ? nameFromJSON(configured->c_str()) : std::string()) == wanted;
            },
            [&] {
                return "the session manager to take " + (wanted.empty() ? "no choice" : wanted) + " as the default";
            });
    }

    // A read of the "default" metadata on a connection of its own (see rereadDefaultsLocked).
    // Once begun it finishes in the loop: `finished` is set, and defaultsReadFinished called,
    // when the session manager has sent every value or the connection failed. What it found is
    // applied only after a round trip on the route's own connection (see applyDefaultsRead).
    struct DefaultsRead {
        Impl* owner = nullptr;
        // How many changes the cache had taken when the read began.
        std::uint64_t heardBefore = 0;
        std::uint32_t from = 0;
        pw_core* core = nullptr;
        pw_registry* registry = nullptr;
        pw_metadata* proxy = nullptr;
        spa_hook coreHook{};
        spa_hook valuesHook{};
        int seq = -1;
        bool finished = false;
        int error = 0;
        std::map<std::string, std::string> values;
        // The round trip on the route's own connection that a look's values wait for, and
        // whether it is over.
        int ownSeq = -1;
        bool ownSynced = false;

        bool over() const { return finished && (error != 0 || ownSeq < 0 || ownSynced); }
    };
    // The changes the cache has taken (announcements of the "default" metadata, and reads
    // applied), counted, and the count at the last one of each key (and at the last that
    // touched them all).
    std::uint64_t heardCount = 0;
    std::map<std::string, std::uint64_t> lastHeard;
    std::uint64_t lastHeardClear = 0;

    void heard(const char* key) {
        ++heardCount;
        if (key)
            lastHeard[key] = heardCount;
        else
            lastHeardClear = heardCount;
    }

    bool heardSince(const std::string& key, std::uint64_t count) const {
        const auto found = lastHeard.find(key);
        return lastHeardClear > count || (found != lastHeard.end() && found->second > count);
    }

    // Reads the "default" metadata afresh and brings the cache in line with it, as if the
    // changes it missed had been announced. The server passes a metadata object's changes only
    // to the proxies being bound while any bind of it is under way, so a proxy bound before
    // misses what the session manager announces in that moment (its own scripts bind the object
    // as they load, any client as it starts): a value written then never reaches the cache. A
    // proxy bound afresh is sent every value, and the round trip after its bind ends only once
    // the session manager has sent them. It is bound on a connection of its own that offers
    // nothing: a client binding an object is held until the object's owner answers, and the
    // session manager, binding our streams' nodes, waits on this connection in turn.
    //
    // A read that found a value the cache took in another form while the read was under way
    // cannot tell which is newer, and reads again, a few times at most: past them, the cache
    // keeps what it has and a look (see clientLeft) settles it once the server is quieter.
    static constexpr int kMostReadsInARow = 4;

    int rereadDefaultsLocked(const char* awaited) {
        if (!defaults || !context) return 0;
        timespec deadline{};
        pw_thread_loop_get_time(loop, &deadline, static_cast<int64_t>(config.timeoutSeconds) * SPA_NSEC_PER_SEC);
        for (int attempt = 0; attempt < kMostReadsInARow; ++attempt) {
            // What was sent before has reached the session manager ahead of the read.
            if (int status = roundtripLocked(awaited); status != 0) return status;
            DefaultsRead read;
            int status = beginDefaultsRead(read);
            if (status == 0) {
                while (!read.finished && status == 0)
                    if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) status = timedOut(awaited);
                if (status == 0) status = read.error;
            }
            endDefaultsRead(read);
            if (status == 0) status = roundtripLocked(awaited);
            if (status != 0) return status;
            if (applyDefaultsRead(read)) return 0;
        }
        lookAgainLater();
        return 0;
    }

    int beginDefaultsRead(DefaultsRead& read) {
        read.owner = this;
        read.heardBefore = heardCount;
        read.from = defaultsId;
        // Named, so that the route does not take its own readers leaving for a sign (see
        // clientLeft).
        pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, kReaderName, nullptr);
        if (!config.socket.empty()) pw_properties_set(props, PW_KEY_REMOTE_NAME, config.socket.c_str());
        read.core = pw_context_connect(context, props, 0);
        if (!read.core) return -errno ? -errno : -ECONNREFUSED;
        static const pw_core_events readerEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.done = [](void* data, uint32_t id, int seq) {
                auto* read = static_cast<DefaultsRead*>(data);
                if (id != PW_ID_CORE || seq != read->seq || read->finished) return;
                read->finished = true;
                read->owner->defaultsReadFinished(*read);
            };
            events.error = [](void* data, uint32_t id, int, int res, const char*) {
                auto* read = static_cast<DefaultsRead*>(data);
                if (id != PW_ID_CORE || read->finished) return;
                read->error = res < 0 ? res : -EIO;
                read->finished = true;
                read->owner->defaultsReadFinished(*read);
            };
            return events;
        }();
        static const pw_metadata_events valueEvents = [] {
            pw_metadata_events events{};
            events.version = PW_VERSION_METADATA_EVENTS;
            events.property = [](void* data, uint32_t subject, const char* key, const char*, const char* value) {
                auto& values = static_cast<DefaultsRead*>(data)->values;
                if (subject != PW_ID_CORE) return 0;
                if (!key)
                    values.clear();
                else if (value)
                    values[key] = value;
                else
                    values.erase(key);
                return 0;
            };
            return events;
        }();
        pw_core_add_listener(read.core, &read.coreHook, &readerEvents, &read);
        read.registry = pw_core_get_registry(read.core, PW_VERSION_REGISTRY, 0);
        if (read.registry)
            read.proxy = static_cast<pw_metadata*>(
                pw_registry_bind(read.registry, read.from, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (!read.proxy) return -ENOMEM;
        pw_metadata_add_listener(read.proxy, &read.valuesHook, &valueEvents, &read);
        read.seq = pw_core_sync(read.core, PW_ID_CORE, 0);
        return 0;
    }

    // Drops the read's connection (lock held; never from inside its own events).
    void endDefaultsRead(DefaultsRead& read) {
        if (read.proxy) {
            spa_hook_remove(&read.valuesHook);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(read.proxy));
        }
        if (read.registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(read.registry));
        if (read.core) {
            spa_hook_remove(&read.coreHook);
            pw_core_disconnect(read.core);
        }
        read.proxy = nullptr;
        read.registry = nullptr;
        read.core = nullptr;
    }

    void defaultsReadFinished(DefaultsRead& read) {
        pw_thread_loop_signal(loop, false);
        if (&read != look.get()) return;
        // A look's values wait for a round trip of the route's own connection; a look that
        // failed is ended by the timer, outside the read's own events.
        if (read.error == 0 && core && coreError == 0)
            read.ownSeq = pw_core_sync(core, PW_ID_CORE, 0);
        else
            armLookTimer(Clock::Duration{0});
    }

    // The round trip a look waited for is over: its values are applied, and the timer ends it.
    void lookSynced() {
        look->ownSynced = true;
        if (!applyDefaultsRead(*look)) lookWanted = true;
        armLookTimer(Clock::Duration{0});
    }

    // Brings the cache in line with a finished read, once a round trip of the route's own
    // connection begun after the read's answer is over; false when some value stays in doubt.
    //
    // The read's values are the server's at one moment between its start and its answer; each
    // announcement the cache hears, at some moment before. The two come on two connections in no
    // set order, but the round trip puts them in one: every announcement sent before the read's
    // moment has reached the cache by its end, and any that comes later is newer. So a key the
    // cache took no change of since the read began takes the read's value. One it did take a
    // change of (an announcement, or another read applied: reads may overlap, and one that began
    // earlier may hold a newer value) may be older or newer than the read's: where the two
    // differ, the cache keeps its own and the value is in doubt. Applying it is a change of
    // every key, so that no read that overlapped it can undo it.
    bool applyDefaultsRead(const DefaultsRead& read) {
        if (!read.finished || read.error != 0) return true;
        // The object went meanwhile: what it held went with it (see globalRemoved).
        if (!defaults || defaultsId != read.from) return true;
        bool settled = true;
        std::vector<std::string> gone;
        for (const auto& [key, value] : defaultValues) {
            if (read.values.count(key)) continue;
            if (heardSince(key, read.heardBefore))
                settled = false;
            else
                gone.push_back(key);
        }
        std::vector<std::pair<std::string, std::string>> changed;
        for (const auto& [key, value] : read.values) {
            const auto cached = defaultValues.find(key);
            if (cached != defaultValues.end() && cached->second == value) continue;
            if (heardSince(key, read.heardBefore))
                settled = false;
            else
                changed.emplace_back(key, value);
        }
        heard(nullptr);
        for (const auto& key : gone) defaultChanged(PW_ID_CORE, key.c_str(), nullptr);
        for (const auto& [key, value] : changed) defaultChanged(PW_ID_CORE, key.c_str(), value.c_str());
        return settled;
    }

    // ---- choices the route was not told of ----------------------------------------------------

    // Between its own reads the route learns of the user's new choice from the session manager's
    // announcements alone, and an announcement made while another client binds the "default"
    // metadata never reaches it (see rereadDefaultsLocked); nothing sends it again, and the route
    // would play on to the output the user left, or, off, show it. Clients bind as they start,
    // and one that starts and leaves around the choice is common: the PulseAudio side of the
    // sound server opens a connection of its own for each of its clients (each run of pactl, the
    // very one that makes a choice among them) and binds every object on it. Registry events are
    // sent to every client, withheld from none, and once a client has left its binds are over:
    // whatever was announced during them is in what a fresh read returns. So the route, running
    // or not, looks again after another client leaves: once for all that leave while a look is
    // under way or due, never sooner than kLookSpacing after the last (each look is a bind, which
    // holds announcements back from others in turn), and never for its own readers, which would
    // prompt looks without end. While no client comes or goes, it does nothing.
    spa_source* lookTimer = nullptr;
    std::unique_ptr<DefaultsRead> look;
    bool lookWanted = false;
    std::optional<Clock::Duration> lastLook;
    // The clients on the server other than the route's readers, by global id.
    std::set<std::uint32_t> otherClients;

    bool lookingForChoices() const { return defaults && coreError == 0; }

    void clientLeft() { lookAgainLater(); }

    // A look when one is due: at once, or once its spacing has passed.
    void lookAgainLater() {
        if (!lookingForChoices()) return;
        lookWanted = true;
        if (!look) armLookTimer(untilNextLook());
    }

    Clock::Duration untilNextLook() const {
        if (!lastLook) return Clock::Duration{0};
        const auto due = *lastLook + Clock::Duration(kLookSpacing);
        const auto now = config.clock->uptime();
        return now < due ? due - now : Clock::Duration{0};
    }

    // Fires once after `wait`; none is a moment, after the events at hand.
    void armLookTimer(Clock::Duration wait) {
        if (!lookTimer) return;
        const auto ns = std::max<std::int64_t>(wait.count(), 1);
        timespec value{static_cast<time_t>(ns / SPA_NSEC_PER_SEC), static_cast<long>(ns % SPA_NSEC_PER_SEC)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), lookTimer, &value, nullptr, false);
    }

    void lookTimerFired() {
        if (look && look->over()) {
            endDefaultsRead(*look);
            look.reset();
        }
        if (look || !lookWanted) return;
        if (!lookingForChoices()) {
            lookWanted = false;
            return;
        }
        if (const auto wait = untilNextLook(); wait.count() > 0) {
            armLookTimer(wait);
            return;
        }
        lookWanted = false;
        lastLook = config.clock->uptime();
        look = std::make_unique<DefaultsRead>();
        if (beginDefaultsRead(*look) != 0) {
            endDefaultsRead(*look);
            look.reset();
        }
    }

    // The user's choice the state file keeps for `route`, if it is that route's.
    std::optional<std::string> savedPreviousDefault(const std::string& route) const {
        if (config.stateFile.empty()) return std::nullopt;
        std::ifstream in(config.stateFile);
        const auto state = nlohmann::json::parse(in, nullptr, false);
        if (!state.is_object()) return std::nullopt;
        const auto saved = state.find("route"), previous = state.find("previousDefault");
        if (saved == state.end() || !saved->is_string() || saved->get<std::string>() != route) return std::nullopt;
        if (previous == state.end() || !previous->is_string()) return std::nullopt;
        return previous->get<std::string>();
    }

    int writeState(const std::optional<std::string>& previous) {
        stateSettled = false;
        nlohmann::json state{{"route", routeUID}, {"previousDefault", previous ? nlohmann::json(*previous) : nullptr}};
        const auto result =
            writeFileAtomically(config.stateFile, state.dump() + "\n", FileWriteOptions::ownerOnly(0700));
        return result.ok() ? 0 : -(result.errorNumber ? result.errorNumber : EIO);
    }

    // The configured default names a route of ours whose sink is gone.
    bool staleDefaultLocked() const {
        const auto configured = configuredDefault();
        const std::string configuredName = configured ? nameFromJSON(configured->c_str()) : std::string();
        if (!isPrivateRouteName(configuredName) || configuredName == routeUID) return false;
        for (const auto& [id, node] : nodes)
            if (node.name == configuredName) return false;
        return true;
    }

    // A route of ours that died without stopping left the configured default naming its sink,
    // which is gone: put the user's choice back as it was before that route started. The state
    // file is read only while it may still matter, so a caller may ask as often as it likes.
    void recoverStaleDefaultLocked() {
        if (stateSettled && !staleDefaultLocked()) return;
        std::optional<nlohmann::json> state;
        if (!config.stateFile.empty()) {
            std::ifstream in(config.stateFile);
            if (in) {
                auto parsed = nlohmann::json::parse(in, nullptr, false);
                if (parsed.is_object()) state = parsed;
            }
        }
        if (staleDefaultLocked()) {
            const auto configured = configuredDefault();
            std::optional<std::string> previous;
            if (state && state->value("route", "") == nameFromJSON(configured->c_str()) &&
                (*state)["previousDefault"].is_string())
                previous = (*state)["previousDefault"].get<std::string>();
            setConfiguredDefaultAndWait(previous);
        }
        // Kept while the default still names the dead route, so a later try knows the choice.
        if (routeUID.empty() && !staleDefaultLocked()) {
            if (state) {
                std::error_code ignored;
                std::filesystem::remove(config.stateFile, ignored);
            }
            stateSettled = true;
        }
    }

    // The default output as the cache holds it (see PipeWireEqualiserRoute::defaultOutput).
    RouteStatus defaultOutputLocked(RouteOutput* output);

    // Drops the connection (the server removes whatever of ours it still holds with it) and
    // puts the default that `route` took back on a new one. Called without the loop's lock.
    int recoverOnFreshConnection(const std::string& route) {
        disconnect();
        if (int status = connect(); status != 0) return status;
        pw_thread_loop_lock(loop);
        // The server forgets our old sink once it has seen the old connection close. A server
        // that has just started again may not have its session manager yet: the default to put
        // back lives in that manager's metadata, so the recovery waits for it too, and then
        // for the values it holds (they follow the binding).
        int status = waitLocked(
            [&] {
                if (!defaults) return false;
                for (const auto& [id, node] : nodes)
                    if (node.name == route) return false;
                return true;
            },
            [&] {
                return std::string(defaults ? "the server to forget the previous equaliser sink"
                                            : "the session manager's default-output metadata");
            });
        if (status == 0) status = roundtripLocked("the server's default-output values");
        if (status == 0) {
            recoverStaleDefaultLocked();
            if (staleDefaultLocked()) status = timedOut("the session manager to give the default output back");
        }
        if (status == 0) ownsDefault = false;
        pw_thread_loop_unlock(loop);
        return status;
    }
};

PipeWireEqualiserRoute::PipeWireEqualiserRoute(Config config) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
}

PipeWireEqualiserRoute::~PipeWireEqualiserRoute() {
    unwatch();
    stopRendering();
    destroyPlayback();
    destroyCapture();
}

namespace {

class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) {
        if (loop_) pw_thread_loop_lock(loop_);
    }
    ~LoopLock() {
        if (loop_) pw_thread_loop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

}  // namespace

std::optional<std::string> PipeWireEqualiserRoute::unsupportedReason() {
    Impl& d = *impl_;
    d.failure.clear();
    if (!d.capture && !d.playback) {
        if (int status = d.connect(); status != 0)
            return std::string("PipeWire is not reachable: ") + std::strerror(-status);
    }
    LoopLock lock(d.loop);
    if (!d.defaults) return std::string("PipeWire has no session manager that keeps the default output");
    if (!d.settings) return std::string("PipeWire does not publish its clock settings");
    d.recoverStaleDefaultLocked();
    // A route whose connection broke before it could give the default back is done with once
    // the default no longer names it.
    if (!d.capture && !d.playback && !d.staleDefaultLocked()) d.ownsDefault = false;
    return std::nullopt;
}

RouteStatus PipeWireEqualiserRoute::defaultOutput(RouteOutput* output) {
    Impl& d = *impl_;
    if (!d.loop) return -ENOTCONN;
    LoopLock lock(d.loop);
    d.failure.clear();
    // Read afresh: an announcement of the choice may never have reached the cache, and a start
    // must not build on the output the user has left.
    if (int status = d.rereadDefaultsLocked("the server to report the default output"); status != 0) return status;
    return d.defaultOutputLocked(output);
}

RouteStatus PipeWireEqualiserRoute::knownDefaultOutput(RouteOutput* output) {
    Impl& d = *impl_;
    if (!d.loop) return -ENOTCONN;
    LoopLock lock(d.loop);
    if (!d.core || d.coreError) return -ENOTCONN;
    return d.defaultOutputLocked(output);
}

RouteStatus PipeWireEqualiserRoute::Impl::defaultOutputLocked(RouteOutput* output) {
    Impl& d = *this;
    const auto found = d.defaultValues.find(kDefaultSinkKey);
    if (found == d.defaultValues.end()) return 0;
    const std::string name = nameFromJSON(found->second.c_str());
    // Our own sink as the default is the route taking effect (the session manager may choose it
    // on its own as soon as it appears): the user still listens to the output it plays to.
    if (!d.routeUID.empty() && name == d.routeUID) {
        *output = d.output;
        return 0;
    }
    // A route's sink that is going or gone (ours just torn down, or one a dead run left) is no
    // output of the user's: until the session manager names the next default there is none.
    if (isPrivateRouteName(name)) return 0;
    for (const auto& [id, node] : d.nodes) {
        if (node.name == name && node.mediaClass == "Audio/Sink") {
            *output = {id, node.name, node.description};
            return 0;
        }
    }
    return 0;
}

RouteStatus PipeWireEqualiserRoute::nominalRate(std::uint32_t device, double* rate) {
    Impl& d = *impl_;
    if (!d.loop) return -ENOTCONN;
    LoopLock lock(d.loop);
    if (!d.nodes.count(device)) return -ENOENT;
    // Every sink runs at the graph's rate; the adapter converts to and from the device's own.
    return d.settingNumber("clock.rate", rate);
}

RouteStatus PipeWireEqualiserRoute::outputStreams(std::uint32_t device, std::vector<StreamFormat>* streams) {
    Impl& d = *impl_;
    if (!d.loop) return -ENOTCONN;
    LoopLock lock(d.loop);
    const auto found = d.nodes.find(device);
    if (found == d.nodes.end()) return -ENOENT;
    double rate = 0;
    if (int status = d.settingNumber("clock.rate", &rate); status != 0) return status;
    // A sink is one stream of its channels, offered as float by its adapter.
    streams->assign(1, StreamFormat::float32(rate, found->second.channels ? found->second.channels : 2));
    return 0;
}

RouteStatus PipeWireEqualiserRoute::createCapture(const RouteOutput& output, const std::string& routeUID,
                                                  StreamFormat* format) {
    Impl& d = *impl_;
    if (!d.loop) return -ENOTCONN;
    LoopLock lock(d.loop);
    d.failure.clear();
    double rate = 0;
    if (int status = d.settingNumber("clock.rate", &rate); status != 0) return status;
    d.routeUID = routeUID;
    d.output = output;
    d.rate = rate;
    d.sawOwnDefault = false;
    d.sawOwnConfigured = false;
    // Not passive: what an application plays into our sink is what wakes the group, and with it
    // the user's sink the playback side plays to, even when that sink is suspended.
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME,
                          routeUID.c_str(), PW_KEY_NODE_DESCRIPTION, "Quillmar Equalizer (Private)", PW_KEY_NODE_GROUP,
                          routeUID.c_str(), PW_KEY_NODE_LINK_GROUP, routeUID.c_str(), PW_KEY_NODE_VIRTUAL, "true",
                          SPA_KEY_AUDIO_POSITION, "FL,FR", nullptr);
    d.capture = pw_stream_new(d.core, "Quillmar Equalizer", props);
    if (!d.capture) return -errno ? -errno : -ENOMEM;
    pw_stream_add_listener(d.capture, &d.captureListener, Impl::streamEvents<true>(), &d);
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
    if (int status = d.connectStream(d.capture, SPA_DIRECTION_INPUT, flags); status < 0) return status;
    if (int status = d.waitLocked([&] { return Impl::settled(d.captureState); },
                                  [] { return std::string("the server to set up the equaliser's sink"); });
        status != 0)
        return status;
    if (d.captureState == PW_STREAM_STATE_ERROR) return -EIO;
    *format = StreamFormat::float32(rate, 2);
    return 0;
}

RouteStatus PipeWireEqualiserRoute::createPlayback(const RouteOutput& output, double rate) {
    Impl& d = *impl_;
    if (!d.loop) return -ENOTCONN;
    LoopLock lock(d.loop);
    d.failure.clear();
    const std::string name = d.routeUID + kRoutePlaybackSuffix;
    // Pinned to the user's sink: were it to move to the default, which is our own sink, the
    // route would feed itself. Passive: the route's own link to the user's sink does not hold it
    // running, so it can suspend while nothing plays into the equaliser.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME,
        name.c_str(), PW_KEY_NODE_DESCRIPTION, "Quillmar Equalizer output", PW_KEY_TARGET_OBJECT, output.uid.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_NODE_GROUP, d.routeUID.c_str(), PW_KEY_NODE_LINK_GROUP,
        d.routeUID.c_str(), "stream.dont-remix", "true", SPA_KEY_AUDIO_POSITION, "FL,FR", PW_KEY_NODE_PASSIVE, "true",
        nullptr);
    d.rate = rate;
    d.playback = pw_stream_new(d.core, "Quillmar Equalizer output", props);
    if (!d.playback) return -errno ? -errno : -ENOMEM;
    pw_stream_add_listener(d.playback, &d.playbackListener, Impl::streamEvents<false>(), &d);
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_TRIGGER |
                                                    PW_STREAM_FLAG_INACTIVE | PW_STREAM_FLAG_DONT_RECONNECT);
    if (int status = d.connectStream(d.playback, SPA_DIRECTION_OUTPUT, flags); status < 0) return status;
    if (int status = d.waitLocked([&] { return Impl::settled(d.playbackState); },
                                  [&] { return "the server to link the equaliser's output to " + output.uid; });
        status != 0)
        return status;
    return d.playbackState == PW_STREAM_STATE_ERROR ? -EIO : 0;
}

RouteStatus PipeWireEqualiserRoute::routeRate(double* rate) {
    Impl& d = *impl_;
    if (!d.loop || !d.playback) return -ENOTCONN;
    LoopLock lock(d.loop);
    *rate = d.rate;
    return 0;
}

RouteStatus PipeWireEqualiserRoute::routeStreams(bool input, std::vector<StreamFormat>* streams) {
    Impl& d = *impl_;
    if (!d.loop || !(input ? d.capture : d.playback)) return -ENOTCONN;
    LoopLock lock(d.loop);
    streams->assign(1, StreamFormat::float32(d.rate, 2));
    return 0;
}

RouteStatus PipeWireEqualiserRoute::bufferFrames(std::uint32_t* frames) {
    Impl& d = *impl_;
    if (!d.loop) return -ENOTCONN;
    LoopLock lock(d.loop);
    double quantum = 0;
    if (int status = d.settingNumber("clock.quantum", &quantum); status != 0) return status;
    *frames = static_cast<std::uint32_t>(quantum);
    return 0;
}

RouteStatus PipeWireEqualiserRoute::attachRenderer(EqualiserRouteRenderer* renderer) {
    impl_->renderer.store(renderer, std::memory_order_release);
    return 0;
}

RouteStatus PipeWireEqualiserRoute::watch(EqualiserRouteEvents* events) {
    Impl& d = *impl_;
    if (!d.loop) return -ENOTCONN;
    LoopLock lock(d.loop);
    d.events = events;
    return 0;
}

RouteStatus PipeWireEqualiserRoute::start() {
    Impl& d = *impl_;
    if (!d.loop || !d.capture || !d.playback) return -ENOTCONN;
    LoopLock lock(d.loop);
    d.failure.clear();
    if (int status = pw_stream_set_active(d.capture, true); status < 0) return status;
    if (int status = pw_stream_set_active(d.playback, true); status < 0) return status;
    // Remember the user's choice before it moves, so that it comes back even if we die: as the
    // session manager holds it now, not as the cache may have missed it. A choice that already
    // names a sink of ours (picked in a sound panel while the route was being built, or left by
    // a route that died) is none to give back: the one saved for that route is, else none, and
    // the session manager then chooses.
    if (int status = d.rereadDefaultsLocked("the session manager's default output choice"); status != 0) return status;
    auto previous = d.configuredDefault();
    if (previous && isPrivateRouteName(nameFromJSON(previous->c_str())))
        previous = d.savedPreviousDefault(nameFromJSON(previous->c_str()));
    if (!d.config.stateFile.empty())
        if (int status = d.writeState(previous); status != 0) {
            d.failure = "the previous default output could not be saved in " + d.config.stateFile.string();
            return status;
        }
    d.ownsDefault = true;
    d.setConfiguredDefault(nlohmann::json{{"name", d.routeUID}}.dump());
    // Read back rather than awaited: its announcement may never reach the cache.
    if (int status = d.rereadDefaultsLocked("the session manager to take the equaliser's sink as the default");
        status != 0)
        return status;
    // The session manager announces a value only when it changes: a choice that already named
    // our sink never comes back, so the wait is for the value, not for its announcement.
    const int status = d.waitLocked(
        [&] {
            const auto configured = d.configuredDefault();
            return d.sawOwnConfigured || (configured && nameFromJSON(configured->c_str()) == d.routeUID);
        },
        [&] {
            const auto configured = d.configuredDefault();
            return "the session manager to confirm the equaliser's sink as the default output (it "
                   "still names " +
                   (configured ? nameFromJSON(configured->c_str()) : std::string("none")) + ")";
        });
    if (status == 0) d.sawOwnConfigured = true;
    return status;
}

RouteStatus PipeWireEqualiserRoute::unwatch() {
    Impl& d = *impl_;
    if (!d.loop) return 0;
    LoopLock lock(d.loop);
    d.events = nullptr;
    return 0;
}

RouteStatus PipeWireEqualiserRoute::stopRendering() {
    Impl& d = *impl_;
    d.renderer.store(nullptr, std::memory_order_release);
    if (!d.loop) return 0;
    LoopLock lock(d.loop);
    if (d.capture) pw_stream_set_active(d.capture, false);
    if (d.playback) pw_stream_set_active(d.playback, false);
    // The real-time thread may be inside a cycle that read the renderer before it was cleared:
    // a blocking no-op on the data loop waits that cycle out.
    if (d.playback) {
        pw_loop* dataLoop = pw_data_loop_get_loop(pw_context_get_data_loop(d.context));
        pw_loop_invoke(
            dataLoop, [](spa_loop*, bool, uint32_t, const void*, size_t, void*) { return 0; }, 0, nullptr, 0, true,
            nullptr);
    }
    return 0;
}

RouteStatus PipeWireEqualiserRoute::destroyPlayback() {
    Impl& d = *impl_;
    if (!d.loop || !d.playback) return 0;
    LoopLock lock(d.loop);
    spa_hook_remove(&d.playbackListener);
    pw_stream_destroy(d.playback);
    d.playback = nullptr;
    d.playbackState = PW_STREAM_STATE_UNCONNECTED;
    return 0;
}

RouteStatus PipeWireEqualiserRoute::destroyCapture() {
    Impl& d = *impl_;
    const std::string route = d.routeUID;
    d.failure.clear();
    bool restored = !d.ownsDefault;
    if (d.loop) {
        LoopLock lock(d.loop);
        // Without the session manager's metadata there is nowhere to give the default back to.
        if (d.ownsDefault && d.core && d.coreError == 0 && d.defaults) {
            // Give the user's default back, unless they have chosen another meanwhile (a choice
            // of ours that never came back is still ours). Their choice may not have reached the
            // cache: read afresh, or it would be overridden. A server that does not answer leaves
            // the cache to decide.
            d.rereadDefaultsLocked("the session manager's default output choice");
            const auto configured = d.configuredDefault();
            if (!d.sawOwnConfigured || (configured && nameFromJSON(configured->c_str()) == d.routeUID)) {
                std::optional<std::string> previous;
                std::ifstream in(d.config.stateFile);
                auto state = nlohmann::json::parse(in, nullptr, false);
                if (state.is_object() && state["previousDefault"].is_string())
                    previous = state["previousDefault"].get<std::string>();
                d.setConfiguredDefaultAndWait(previous);
            }
            if (d.roundtripLocked("the server to give the default output back") == 0) {
                d.ownsDefault = false;
                restored = true;
                std::error_code ignored;
                std::filesystem::remove(d.config.stateFile, ignored);
            }
        }
        // Our sink goes whatever became of the default: left behind, it would stay the system's
        // output with nothing behind it.
        if (d.capture) {
            spa_hook_remove(&d.captureListener);
            pw_stream_destroy(d.capture);
            d.capture = nullptr;
            d.captureState = PW_STREAM_STATE_UNCONNECTED;
        }
        d.routeUID.clear();
        d.output = {};
    }
    if (restored) return 0;
    // The connection broke or the server did not confirm the default: a fresh connection puts
    // the user's choice back from the state file, as after a route that died without stopping.
    return d.recoverOnFreshConnection(route);
}

std::string PipeWireEqualiserRoute::failureDetail() const {
    return impl_->failure;
}

bool PipeWireEqualiserRoute::hasCapture() const {
    return impl_->capture != nullptr || impl_->ownsDefault;
}

bool PipeWireEqualiserRoute::hasPlayback() const {
    return impl_->playback != nullptr;
}

bool PipeWireEqualiserRoute::watching() const {
    Impl& d = *impl_;
    if (!d.loop) return false;
    LoopLock lock(d.loop);
    return d.events != nullptr;
}

std::unique_ptr<EqualiserRoute> makeEqualiserRoute(const HostRoot& root, const std::filesystem::path& stateFile) {
    if (root.root() != std::filesystem::path("/")) return std::make_unique<InMemoryEqualiserRoute>();
    return std::make_unique<PipeWireEqualiserRoute>(PipeWireEqualiserRoute::Config{{}, stateFile});
}

}  // namespace quillmar::platform::audio
