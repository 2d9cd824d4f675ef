/*
 * Presents a PulseAudio server's sinks and sources as audio objects with properties, answering
 * reads from a cache that the server's replies and subscription events keep current. The callbacks
 * run on one threaded main loop, whose lock also guards the cache, the failure text and the
 * listeners. A write sends a request, waits for the acknowledgement and then reads the device or
 * the defaults back through the same storing code, which queues notices to matching listeners.
 * When the server goes away the cache is emptied, and a timer on the loop reconnects and reads
 * everything again. Sample rates come from the separate graph-rate object.
 */
#include "platform/audio/devices/PulseAudioDevices.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/route/EqualiserRoute.h"
#include "platform/core/BlockingCall.h"

namespace quillmar::platform::audio {

namespace {

// How long any one request to the server may take before it counts as failed.
constexpr pa_usec_t kRequestTimeout = 5 * PA_USEC_PER_SEC;

constexpr double kStandardRates[] = {8000,  11025, 16000,  22050,  24000,  32000,  44100,  48000, 64000,
                                     88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};

// A missing list and a missing key both read as "", so callers can build a std::string from the
// result without a check. The text belongs to the list and must be copied before the callback that
// supplied it returns.
const char* property(const pa_proplist* list, const char* key) {
    const char* value = list == nullptr ? nullptr : pa_proplist_gets(list, key);
    return value == nullptr ? "" : value;
}

// The bus decides first, and the class counts only when the bus is none of those known: "usb" with
// class "abstract" is still usb, while no bus with "abstract" is virtual.
AudioTransport transportOf(const std::string& bus, const std::string& deviceClass) {
    if (bus == "usb") return AudioTransport::usb;
    if (bus == "bluetooth") return AudioTransport::bluetooth;
    if (bus == "pci" || bus == "isa" || bus == "platform") return AudioTransport::builtIn;
    if (deviceClass == "abstract" || deviceClass == "filter") return AudioTransport::virtualDevice;
    return AudioTransport::unknown;
}

// PA_VOLUME_NORM (65536) is full volume, so 32768 reads as 0.5. A sink boosted past it, say to
// 98304, reads as 1.0.
float scalarOf(pa_volume_t volume) {
    return std::clamp(static_cast<float>(volume) / static_cast<float>(PA_VOLUME_NORM), 0.0f, 1.0f);
}

// Rounds to the nearest step: 0.3 gives 19661, which scalarOf reads back as about 0.300003. The
// clamp means a write never asks for more than PA_VOLUME_NORM.
pa_volume_t volumeOf(float scalar) {
    return static_cast<pa_volume_t>(std::lround(std::clamp(scalar, 0.0f, 1.0f) * PA_VOLUME_NORM));
}

// Holds the main loop's lock for a scope.
class LoopLock {
public:
    // For callers outside the loop only. Callbacks already run with the lock held on the loop's
    // own thread, where taking it again is not allowed, so they call the Locked methods directly.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

// One request in flight. A waited-for request lives on the caller's stack; a background one
// (a device the subscription announced) owns itself and goes when its answer is complete.
struct PulseAudioDevices::Operation {
    // The static callbacks receive only this object as their data, so it carries the way back to
    // the owner as well as the outcome.
    explicit Operation(PulseAudioDevices* owner, bool inBackground = false) : self(owner), background(inBackground) {}

    PulseAudioDevices* self = nullptr;
    bool background = false;
    // The last of the reads after a reconnection: once it is answered, all of them are.
    bool completesReconnection = false;
    bool done = false;
    // Starts true because list and info answers carry no verdict; only onSuccess overwrites it.
    bool success = true;
    // Set by the deadline timer. An answer that arrives as well wins: await looks at done before
    // it reports a timeout.
    bool timedOut = false;
};

// Does not throw when the server is missing: connect() leaves the reason in failure_, and with the
// loop running a retry is scheduled. The first connection is made on the calling thread, which
// waits for it.
PulseAudioDevices::PulseAudioDevices(const std::string& server, std::shared_ptr<PipeWireGraphRate> graphRate,
                                     Reconnect reconnect)
    : server_(server), reconnect_(reconnect), nextWait_(reconnect.first), graphRate_(std::move(graphRate)) {
    connect(server);
    if (loop_ != nullptr && loopRunning_) {
        LoopLock lock(loop_);
        // A server that was not there at the start is tried again as one that went away is.
        everConnected_ = true;
        // This covers a refused connection and also one that became ready but failed to subscribe
        // or to list its devices; either way the timer starts over with a fresh context.
        if (!failure_.empty()) scheduleReconnectLocked();
    }
    // Outside the main loop's lock: the graph calls back holding its own lock and then takes ours.
    // A server found only later has its rate changes heard as well.
    if (graphRate_ && (connected() || retrying())) graphRate_->setOnChange([this] { rateChanged(); });
}

// Runs once, from the constructor. everConnected_ is still false throughout, so onContextState
// merely wakes the waits here and does not start a reconnection of its own. An empty failure_ at
// the end means success.
void PulseAudioDevices::connect(const std::string& server) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillmar");
    pa_context_set_state_callback(context_, &PulseAudioDevices::onContextState, this);
    // Without a running loop no timer could ever fire, so loopRunning_ stays false and the
    // constructor schedules no retry.
    if (pa_threaded_mainloop_start(loop_) < 0) {
        failure_ = "the audio client's main loop did not start";
        return;
    }
    // From here the loop's thread may call back at any moment, so the context is touched only with
    // the lock held.
    loopRunning_ = true;
    LoopLock lock(loop_);
    // A null server name lets the client library pick its default, and the flag keeps the library
    // from launching a server itself.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        failure_ = pa_strerror(pa_context_errno(context_));
        return;
    }
    BlockingCall blocking{"sound server connect", server};
    Operation connecting{this};
    // One deadline spans the whole handshake, however many states it passes through.
    pa_time_event* deadline = startDeadlineLocked(connecting);
    // The state callback signals at every step, such as authorizing, so each wake only means that
    // the state has to be looked at again.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || connecting.timedOut) break;
        pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_get_api(loop_)->time_free(deadline);
    // The state decides rather than the timeout flag: a context that became ready just as the
    // deadline fired still counts as connected.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        failure_ = connecting.timedOut ? "the sound server did not answer" : pa_strerror(pa_context_errno(context_));
        return;
    }
    // The subscription comes before the lists so that no change falls between them. A device that
    // is both listed and announced is harmless, because storeDevice treats the second answer as an
    // update.
    pa_context_set_subscribe_callback(context_, &PulseAudioDevices::onSubscription, this);
    Operation subscribing{this};
    const auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
    // Sink inputs are followed because the playback stream of a private route tells which device
    // the default really plays to; the server facility reports changed defaults.
    if (AudioStatus status = await(subscribing, pa_context_subscribe(context_, mask, &onSuccess, &subscribing))) {
        failure_ = pa_strerror(status);
        return;
    }
    Operation sinks{this};
    Operation sources{this};
    Operation inputs{this};
    Operation serverInfo{this};
    // Each request has its own five seconds, and the first failure skips the rest.
    if (await(sinks, pa_context_get_sink_info_list(context_, &onSinkInfo, &sinks)) != 0 ||
        await(sources, pa_context_get_source_info_list(context_, &onSourceInfo, &sources)) != 0 ||
        await(inputs, pa_context_get_sink_input_info_list(context_, &onSinkInputInfo, &inputs)) != 0 ||
        await(serverInfo, pa_context_get_server_info(context_, &onServerInfo, &serverInfo)) != 0) {
        failure_ = "the sound server did not list its devices";
    }
}

// Tears down in the reverse of the order in which things can call in: the graph first, then the
// context's callbacks and the timer, then the loop's thread, and last the objects that thread was
// using.
PulseAudioDevices::~PulseAudioDevices() {
    // Must happen without the loop's lock. setOnChange waits for a running callback to finish, and
    // that callback, rateChanged, needs the loop's lock, so holding it here could deadlock.
    if (graphRate_) graphRate_->setOnChange({});
    if (loop_ != nullptr) {
        {
            LoopLock lock(loop_);
            closing_ = true;
            if (reconnectTimer_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(reconnectTimer_);
            reconnectTimer_ = nullptr;
            // The callbacks are removed before the disconnect, whose own state change would
            // otherwise be delivered to this half-destroyed object.
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        // Stopping joins the loop's thread, which may need the lock to finish, so the lock has
        // been released by the end of the block above.
        pa_threaded_mainloop_stop(loop_);
    }
    // The context uses the loop's API, so its reference goes before the loop is freed.
    if (context_ != nullptr) pa_context_unref(context_);
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

// True whenever the constructor got the loop running, also while the server is connected. It says
// that a loss will be followed by another attempt, not that one is under way.
bool PulseAudioDevices::retrying() const {
    if (loop_ == nullptr || !loopRunning_) return false;
    LoopLock lock(loop_);
    return everConnected_;
}

// Stays false through a reconnection until everything has been read again, since only
// reconnectedLocked clears the text.
bool PulseAudioDevices::connected() const {
    if (loop_ == nullptr) return false;
    LoopLock lock(loop_);
    return failure_.empty();
}

// Returns a copy because the loop's thread rewrites the text with every failed attempt.
std::string PulseAudioDevices::failure() const {
    if (loop_ == nullptr) return failure_;
    LoopLock lock(loop_);
    return failure_;
}

// Both conditions matter: after a reconnection the context is ready before the devices are known,
// and the remaining failure text holds back answers from a half-filled cache.
bool PulseAudioDevices::goodLocked() const {
    return failure_.empty() && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Callers can tell a server that will be tried again from a first connection that broke off,
// during which everConnected_ is still false.
AudioStatus PulseAudioDevices::awayLocked() const {
    return everConnected_ ? kAudioStatusReconnecting : PA_ERR_CONNECTIONTERMINATED;
}

// Checks in the order server, object, property, so that a lost server is not mistaken for a
// removed device. Zero for a device means findLocked finds it for as long as the lock is kept.
AudioStatus PulseAudioDevices::checkLocked(AudioObjectID object, const AudioPropertyAddress& address) {
    if (!goodLocked()) return awayLocked();
    if (object != kAudioSystemObject && findLocked(object) == nullptr) return kAudioStatusBadObject;
    return hasPropertyLocked(object, address) ? 0 : kAudioStatusUnknownProperty;
}

void PulseAudioDevices::onContextState(pa_context* context, void* data) {
    auto* self = static_cast<PulseAudioDevices*>(data);
    // Wakes the waits in connect and await first; they look at the state themselves and give up on
    // a context that is no longer good.
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (self->everConnected_ && !self->closing_ && context == self->context_ &&
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        self->lostLocked();
}

// The server went away: what it said no longer holds. The listeners hear that the devices and
// the defaults changed, so that nothing keeps showing a device that is not there.
void PulseAudioDevices::lostLocked() {
    failure_ = std::string("the sound server went away: ") + pa_strerror(pa_context_errno(context_));
    const bool hadDevices = !devices_.empty();
    devices_.clear();
    order_.clear();
    // Indexes may mean other devices on the next server, so the pairs are forgotten. nextID_ is
    // not reset, hence an id from before the loss never names a device found after it.
    ids_.clear();
    routeStreams_.clear();
    // With the streams already gone the comparison uses the plain default name, so any default
    // that was set is announced as changed, for output and input alike.
    storeDefaults({}, {});
    if (hadDevices) announceLocked(kAudioSystemObject, {AudioSelector::devices});
    scheduleReconnectLocked();
}

// Callers set failure_ afresh first, because the wait is appended to it. With a first wait of 500
// ms and a maximum of 5000, the waits run 500, 1000, 2000, 4000, 5000 and then stay at 5000.
void PulseAudioDevices::scheduleReconnectLocked() {
    const auto wait = nextWait_;
    nextWait_ = std::min(nextWait_ * 2, reconnect_.maximum);
    failure_ += "; trying again in " + std::to_string(wait.count()) + " ms";
    timeval due{};
    pa_gettimeofday(&due);
    // The timer takes an absolute time, so the wait is added to the present in microseconds: 500
    // ms becomes 500000.
    pa_timeval_add(&due, static_cast<pa_usec_t>(wait.count()) * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    // At most one timer is pending; an earlier one is replaced, so two attempts never run side by
    // side.
    if (reconnectTimer_ != nullptr) api->time_free(reconnectTimer_);
    reconnectTimer_ = api->time_new(api, &due, &PulseAudioDevices::onReconnectDue, this);
}

// Runs on the loop's thread with the lock held. A context that failed cannot connect again, so
// every attempt replaces it with a new one.
void PulseAudioDevices::onReconnectDue(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
    auto* self = static_cast<PulseAudioDevices*>(data);
    api->time_free(event);
    // The event was just freed, and scheduleReconnectLocked or the destructor would free it a
    // second time if the pointer stayed.
    self->reconnectTimer_ = nullptr;
    if (self->closing_) return;
    // Silenced before the disconnect, so that dropping the old context is not taken for another
    // loss.
    pa_context_set_subscribe_callback(self->context_, nullptr, nullptr);
    pa_context_set_state_callback(self->context_, nullptr, nullptr);
    pa_context_disconnect(self->context_);
    pa_context_unref(self->context_);
    self->context_ = pa_context_new(api, "Quillmar");
    // An attempt gets its own state callback, because its failure is not a loss: there are no
    // devices to drop and nothing to announce, just another wait.
    pa_context_set_state_callback(self->context_, &PulseAudioDevices::onReconnectState, self);
    // A negative result is a failure known at once. Otherwise the outcome arrives later through
    // onReconnectState.
    if (pa_context_connect(self->context_, self->server_.empty() ? nullptr : self->server_.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        self->failure_ = std::string("the sound server went away: ") + pa_strerror(pa_context_errno(self->context_));
        self->scheduleReconnectLocked();
    }
}

void PulseAudioDevices::onReconnectState(pa_context* context, void* data) {
    auto* self = static_cast<PulseAudioDevices*>(data);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (self->closing_ || context != self->context_) return;
    // The steps between connecting and ready match neither branch below and need nothing done.
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        // From here on a loss is a loss again, as after the first connection. The server counts
        // as back once everything has been read again (reconnectedLocked).
        pa_context_set_state_callback(context, &PulseAudioDevices::onContextState, self);
        // The doubling starts afresh once a connection is ready, so the next loss is first retried
        // after the short wait.
        self->nextWait_ = self->reconnect_.first;
        self->readEverythingLocked();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // The text is replaced, not extended, so it names just the latest error and the latest
        // wait.
        self->failure_ = std::string("the sound server went away: ") + pa_strerror(pa_context_errno(context));
        self->scheduleReconnectLocked();
    }
}

// Nobody waits for this answer, so its result is not looked at; the callback is there to free the
// operation.
void PulseAudioDevices::onBackgroundSuccess(pa_context*, int, void* data) {
    delete static_cast<Operation*>(data);
}

// The subscription and every device, default and route stream, each answer stored as it comes.
void PulseAudioDevices::readEverythingLocked() {
    // This runs on the loop's thread, which must not wait: await would block the very thread that
    // delivers the answers. So all requests are sent at once and each owns its Operation.
    pa_context_set_subscribe_callback(context_, &PulseAudioDevices::onSubscription, this);
    const auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
    // The library keeps its own reference until the answer is in, so ours can go at once. A null
    // operation means that no callback will come, and the Operation has to be deleted here.
    const auto started = [](pa_operation* operation, Operation* owner) {
        if (operation != nullptr)
            pa_operation_unref(operation);
        else
            delete owner;
    };
    auto* subscribing = new Operation{this, true};
    started(pa_context_subscribe(context_, mask, &onBackgroundSuccess, subscribing), subscribing);
    auto* sinks = new Operation{this, true};
    started(pa_context_get_sink_info_list(context_, &onSinkInfo, sinks), sinks);
    auto* sources = new Operation{this, true};
    started(pa_context_get_source_info_list(context_, &onSourceInfo, sources), sources);
    auto* inputs = new Operation{this, true};
    started(pa_context_get_sink_input_info_list(context_, &onSinkInputInfo, inputs), inputs);
    auto* server = new Operation{this, true};
    // This has to be the last request sent, since its answer is taken as proof that the earlier
    // ones were answered.
    server->completesReconnection = true;
    started(pa_context_get_server_info(context_, &onServerInfo, server), server);
}

// The server answers requests in order: with its own description, the devices, streams and
// defaults asked for before it are all stored, and every listener reads them anew.
void PulseAudioDevices::reconnectedLocked() {
    // Emptying the text makes goodLocked true again. Notices queued while the answers came in may
    // have led to reads that were still refused, so all three are announced here whether or not
    // anything differs.
    failure_.clear();
    announceLocked(kAudioSystemObject, {AudioSelector::devices});
    announceLocked(kAudioSystemObject, {AudioSelector::defaultOutput});
    announceLocked(kAudioSystemObject, {AudioSelector::defaultInput});
}

// For waited-for operations only: it signals and deletes nothing. On failure the reason stays in
// the context's errno, where await picks it up.
void PulseAudioDevices::onSuccess(pa_context*, int success, void* data) {
    auto* operation = static_cast<Operation*>(data);
    operation->success = success != 0;
    operation->done = true;
    pa_threaded_mainloop_signal(operation->self->loop_, 0);
}

// A sink's or a source's answer as the cache keeps it.
template <class Info>
void PulseAudioDevices::receive(const Info* info, int eol, void* data, bool sink) {
    auto* operation = static_cast<Operation*>(data);
    // A zero eol brings one item, and a nonzero eol ends the answer. Even a request for a single
    // device calls back twice, first with the item and then with the end, and only the second
    // finishes the operation.
    if (eol == 0 && info != nullptr) {
        Device device;
        device.sink = sink;
        device.index = info->index;
        // The strings are valid only during the callback, so they are copied into the device.
        device.name = info->name == nullptr ? "" : info->name;
        device.description = info->description == nullptr ? "" : info->description;
        device.bus = property(info->proplist, "device.bus");
        device.deviceClass = property(info->proplist, "device.class");
        device.volume = info->volume;
        device.map = info->channel_map;
        device.muted = info->mute != 0;
        operation->self->storeDevice(std::move(device));
        return;
    }
    operation->self->finish(operation);
}

// A background operation is deleted here and must not be used afterwards; a waited-for one belongs
// to await's caller, which is woken instead.
void PulseAudioDevices::finish(Operation* operation) {
    if (operation->background) {
        if (operation->completesReconnection && !closing_) reconnectedLocked();
        delete operation;
        return;
    }
    operation->done = true;
    pa_threaded_mainloop_signal(loop_, 0);
}

void PulseAudioDevices::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    receive(info, eol, data, true);
}

void PulseAudioDevices::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    // A sink's monitor is the sink's own output, not a device anyone records from.
    if (eol == 0 && info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX) return;
    // The end marker is passed on even when every source was a monitor, so the operation still
    // finishes.
    receive(info, eol, data, false);
}

void PulseAudioDevices::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* operation = static_cast<Operation*>(data);
    if (eol == 0 && info != nullptr) {
        // Only a private route's playback matters here; every other stream is forgotten. The
        // route pins it to its device by name, and it never moves.
        const std::string name = property(info->proplist, "node.name");
        const std::string suffix = kRoutePlaybackSuffix;
        // The name must be longer than the suffix, so that some route name is left in front of it;
        // this also keeps the subtraction below from wrapping.
        const bool routePlayback = name.size() > suffix.size() &&
                                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                                   isPrivateRouteName(name);
        // Passing no stream erases the index, so a stream whose properties no longer match is
        // dropped as well.
        operation->self->storeRouteStream(
            info->index, routePlayback
                             ? std::optional<RouteStream>(RouteStream{name, property(info->proplist, "target.object")})
                             : std::nullopt);
        return;
    }
    operation->self->finish(operation);
}

void PulseAudioDevices::onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* operation = static_cast<Operation*>(data);
    // This answer comes in one call without an end marker. A null one leaves the stored defaults
    // as they were but still finishes the operation.
    if (info != nullptr) {
        operation->self->storeDefaults(info->default_sink_name == nullptr ? "" : info->default_sink_name,
                                       info->default_source_name == nullptr ? "" : info->default_source_name);
    }
    operation->self->finish(operation);
}

// An event carries just an index, so a new or changed object has to be fetched, while a removal is
// applied at once from the index alone. Runs on the loop's thread, hence the background operation.
void PulseAudioDevices::onSubscription(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                                       void* data) {
    auto* self = static_cast<PulseAudioDevices*>(data);
    const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool sink = facility == PA_SUBSCRIPTION_EVENT_SINK;
    if ((sink || facility == PA_SUBSCRIPTION_EVENT_SOURCE) && type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->forgetDevice(sink, index);
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->storeRouteStream(index, std::nullopt);
        return;
    }
    auto* operation = new Operation{self, true};
    pa_operation* started = nullptr;
    if (sink)
        started = pa_context_get_sink_info_by_index(context, index, &onSinkInfo, operation);
    else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        started = pa_context_get_source_info_by_index(context, index, &onSourceInfo, operation);
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        started = pa_context_get_sink_input_info(context, index, &onSinkInputInfo, operation);
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        started = pa_context_get_server_info(context, &onServerInfo, operation);
    // Either the request could not be sent or the facility is not one handled here; in both cases
    // no callback will free the operation.
    if (started == nullptr) {
        delete operation;
        return;
    }
    pa_operation_unref(started);
}

// The timer keeps a pointer to the operation, usually on the caller's stack, so the caller must
// free the returned event before the operation goes out of scope. It uses the monotonic clock,
// which changes to the wall clock do not disturb.
pa_time_event* PulseAudioDevices::startDeadlineLocked(Operation& operation) {
    return pa_context_rttime_new(
        context_, pa_rtclock_now() + kRequestTimeout,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* waiting = static_cast<Operation*>(data);
            waiting->timedOut = true;
            pa_threaded_mainloop_signal(waiting->self->loop_, 0);
        },
        &operation);
}

// Needs the loop's lock and a thread other than the loop's. Waiting releases the lock, so cached
// devices may change or vanish meanwhile and callers must not keep pointers into the cache across
// it. Takes over the reference to started.
AudioStatus PulseAudioDevices::await(Operation& operation, pa_operation* started) {
    if (started == nullptr) {
        const int error = pa_context_errno(context_);
        // Zero means success to callers, so a failure without an error code is reported as
        // unknown.
        return error != 0 ? error : PA_ERR_UNKNOWN;
    }
    BlockingCall blocking{"sound server request"};
    pa_time_event* deadline = startDeadlineLocked(operation);
    // Ends on the answer, the deadline or the loss of the server, whichever comes first; the state
    // callback's signal is what wakes it for a loss.
    while (!operation.done && !operation.timedOut && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        pa_threaded_mainloop_wait(loop_);
    pa_threaded_mainloop_get_api(loop_)->time_free(deadline);
    // A request that did not finish must not call back into a stack frame that is gone.
    if (!operation.done) pa_operation_cancel(started);
    pa_operation_unref(started);
    if (operation.timedOut && !operation.done) return PA_ERR_TIMEOUT;
    // Neither answered nor timed out leaves only a context that went bad.
    if (!operation.done) return awayLocked();
    if (!operation.success) {
        const int error = pa_context_errno(context_);
        return error != 0 ? error : PA_ERR_UNKNOWN;
    }
    return 0;
}

// Sinks and sources are numbered separately by the server, so sink 3 and source 3 are two devices
// and the key needs both parts. Ids only count up, so a removed device's id is not handed to a
// later one.
AudioObjectID PulseAudioDevices::idForLocked(bool sink, std::uint32_t index) {
    const auto key = std::make_pair(sink, index);
    if (auto found = ids_.find(key); found != ids_.end()) return found->second;
    const AudioObjectID id = nextID_++;
    ids_[key] = id;
    return id;
}

void PulseAudioDevices::storeDevice(Device device) {
    device.id = idForLocked(device.sink, device.index);
    const auto found = devices_.find(device.id);
    if (found == devices_.end()) {
        // Taken before the device is added, because a new sink may be the target a default route
        // was waiting for, which moves the effective default without any change to the default's
        // name.
        const std::string before = effectiveDefaultSinkLocked();
        const AudioObjectID id = device.id;
        devices_.emplace(id, std::move(device));
        order_.push_back(id);
        announceLocked(kAudioSystemObject, {AudioSelector::devices});
        announceDefaultOutputIfMovedLocked(before);
        return;
    }
    Device& old = found->second;
    const AudioScope scope = device.sink ? AudioScope::output : AudioScope::input;
    const bool volumeChanged = !pa_cvolume_equal(&old.volume, &device.volume);
    // Balance is computed from volume and channel map together, so a new map counts as a change
    // even when the volumes are equal. Sources have no balance property.
    const bool balanceChanged = device.sink && (!pa_channel_map_equal(&old.map, &device.map) ||
                                                pa_cvolume_get_balance(&old.volume, &old.map) !=
                                                    pa_cvolume_get_balance(&device.volume, &device.map));
    const bool muteChanged = old.muted != device.muted;
    // The comparisons above need the old values, so they come before this move; afterwards only
    // old may be used, as device has been emptied.
    old = std::move(device);
    if (volumeChanged) announceLocked(old.id, {AudioSelector::volume, scope, kAudioWildcardElement});
    if (balanceChanged) announceLocked(old.id, {AudioSelector::balance, scope, kAudioWildcardElement});
    if (muteChanged) announceLocked(old.id, {AudioSelector::mute, scope, kAudioMainElement});
}

void PulseAudioDevices::forgetDevice(bool sink, std::uint32_t index) {
    const auto key = std::make_pair(sink, index);
    const auto found = ids_.find(key);
    // Monitors were never stored, so their removal ends here without a notice.
    if (found == ids_.end()) return;
    const std::string before = effectiveDefaultSinkLocked();
    const AudioObjectID id = found->second;
    ids_.erase(found);
    if (devices_.erase(id) == 0) return;
    // Keeps the remaining devices in the order in which they arrived.
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    announceLocked(kAudioSystemObject, {AudioSelector::devices});
    announceDefaultOutputIfMovedLocked(before);
}

// The output is compared by where it ends up playing: when the default moves from a sink to a
// private route already known to play to that same sink, no notice is sent. The input is compared
// by name alone.
void PulseAudioDevices::storeDefaults(const std::string& sink, const std::string& source) {
    const std::string before = effectiveDefaultSinkLocked();
    const bool sourceChanged = source != defaultSource_;
    defaultSink_ = sink;
    defaultSource_ = source;
    announceDefaultOutputIfMovedLocked(before);
    if (sourceChanged) announceLocked(kAudioSystemObject, {AudioSelector::defaultInput});
}

// Called for ordinary streams too, where erasing an unknown index does nothing. The stream may
// arrive after its route became the default, and the effective default moves only then.
void PulseAudioDevices::storeRouteStream(std::uint32_t index, std::optional<RouteStream> stream) {
    const std::string before = effectiveDefaultSinkLocked();
    if (stream)
        routeStreams_[index] = std::move(*stream);
    else
        routeStreams_.erase(index);
    announceDefaultOutputIfMovedLocked(before);
}

// A route's playback stream is named after its sink with the suffix appended, which links the
// default sink to the stream that carries its sound onward.
std::optional<std::uint32_t> PulseAudioDevices::defaultRouteStreamLocked() const {
    if (!isPrivateRouteName(defaultSink_)) return std::nullopt;
    const std::string playback = defaultSink_ + kRoutePlaybackSuffix;
    for (const auto& [index, stream] : routeStreams_)
        if (stream.name == playback) return index;
    return std::nullopt;
}

// Lets a private route stand for the device behind it: with the route as default and its playback
// stream aimed at the sink "speakers", the answer is "speakers". If no sink of that name is known,
// the answer is the route's own name.
std::string PulseAudioDevices::effectiveDefaultSinkLocked() const {
    const auto stream = defaultRouteStreamLocked();
    if (!stream) return defaultSink_;
    const std::string& target = routeStreams_.at(*stream).target;
    for (const auto& [id, device] : devices_)
        if (device.sink && device.name == target) return target;
    return defaultSink_;
}

// The caller takes the earlier name before changing devices, streams or defaults and calls this
// after; taken later, both names would be the same and no change would be seen.
void PulseAudioDevices::announceDefaultOutputIfMovedLocked(const std::string& before) {
    if (effectiveDefaultSinkLocked() != before) announceLocked(kAudioSystemObject, {AudioSelector::defaultOutput});
}

// The pointer is good only under the lock and until the device is removed, so code that goes on to
// await copies the device.
PulseAudioDevices::Device* PulseAudioDevices::findLocked(AudioObjectID id) {
    const auto found = devices_.find(id);
    return found == devices_.end() ? nullptr : &found->second;
}

// Searches sinks and sources together, so a caller that needs one direction has to check it on the
// result.
PulseAudioDevices::Device* PulseAudioDevices::findByNameLocked(const std::string& name) {
    for (auto& [id, device] : devices_)
        if (device.name == name) return &device;
    return nullptr;
}

bool PulseAudioDevices::hasPropertyLocked(AudioObjectID object, const AudioPropertyAddress& address) {
    if (!goodLocked()) return false;
    if (object == kAudioSystemObject) return systemObjectHasProperty(address);
    Device* device = findLocked(object);
    if (device == nullptr) return false;
    const AudioScope own = device->sink ? AudioScope::output : AudioScope::input;
    // A value here settles the question either way; an empty result leaves it to the selectors
    // below.
    if (auto common = deviceHasCommonProperty(address)) return *common;
    switch (address.selector) {
        case AudioSelector::volume:
            // Channel elements count from one, so a stereo device has 1 and 2. The upper bound
            // keeps readFloat32 and writeFloat32 within the channels that are filled in.
            return address.scope == own && address.element <= device->volume.channels;
        case AudioSelector::balance:
            // A map without both a left and a right side, such as mono, has nothing to balance.
            return device->sink && address.scope == AudioScope::output && address.element == kAudioMainElement &&
                   pa_channel_map_can_balance(&device->map) != 0;
        case AudioSelector::mute:
            // Mute is offered for sources alone, although the cache holds the flag for sinks too.
            return !device->sink && address.scope == AudioScope::input && address.element == kAudioMainElement;
        case AudioSelector::nominalRate:
        case AudioSelector::availableRates:
            // The rate belongs to the whole graph, so every device has it or none does, depending
            // on whether the graph's settings are known right now.
            return address.scope == AudioScope::global && graphRate_ && graphRate_->settings().has_value();
        default:
            return false;
    }
}

bool PulseAudioDevices::hasProperty(AudioObjectID object, const AudioPropertyAddress& address) {
    LoopLock lock(loop_);
    return hasPropertyLocked(object, address);
}

AudioStatus PulseAudioDevices::isSettable(AudioObjectID object, const AudioPropertyAddress& address, bool& settable) {
    LoopLock lock(loop_);
    if (AudioStatus status = checkLocked(object, address)) return status;
    // Reached only for a property the object has. On an error status settable is left untouched.
    switch (address.selector) {
        case AudioSelector::defaultOutput:
        case AudioSelector::defaultInput:
        case AudioSelector::volume:
        case AudioSelector::balance:
        case AudioSelector::mute:
        case AudioSelector::nominalRate:
            settable = true;
            break;
        default:
            settable = false;
    }
    return 0;
}

AudioStatus PulseAudioDevices::readDeviceList(std::vector<AudioObjectID>& devices) {
    LoopLock lock(loop_);
    if (!goodLocked()) return awayLocked();
    devices = order_;
    return 0;
}

AudioStatus PulseAudioDevices::translateUID(const std::string& uid, AudioObjectID& device) {
    LoopLock lock(loop_);
    if (!goodLocked()) return awayLocked();
    Device* found = findByNameLocked(uid);
    // An unknown name is not an error: the status is zero and the device is the unknown object.
    device = found == nullptr ? kAudioUnknownObject : found->id;
    return 0;
}

AudioStatus PulseAudioDevices::streamCount(AudioObjectID object, AudioScope scope, std::uint32_t& count) {
    LoopLock lock(loop_);
    if (!goodLocked()) return awayLocked();
    Device* device = findLocked(object);
    if (device == nullptr) return kAudioStatusBadObject;
    // A device has exactly one stream, in its own direction, and none in the other.
    count = (scope == AudioScope::output && device->sink) || (scope == AudioScope::input && !device->sink) ? 1 : 0;
    return 0;
}

AudioStatus PulseAudioDevices::channelLayout(AudioObjectID object, AudioScope scope,
                                             std::vector<std::uint32_t>& channels) {
    std::uint32_t streams = 0;
    // streamCount takes and releases the lock itself, so it is called before the lock is taken
    // here. The device may go in between, which is why it is looked up again below.
    if (AudioStatus status = streamCount(object, scope, streams)) return status;
    LoopLock lock(loop_);
    Device* device = findLocked(object);
    if (device == nullptr) return kAudioStatusBadObject;
    channels.clear();
    // A stereo sink gives one entry of 2 for output and an empty list for input.
    if (streams != 0) channels.push_back(device->map.channels);
    return 0;
}

AudioStatus PulseAudioDevices::readRateRanges(AudioObjectID object, std::vector<AudioRateRange>& ranges) {
    // The lock is released again when this returns, so the graph is read afterwards without it.
    if (!hasProperty(object, {AudioSelector::availableRates})) return kAudioStatusUnknownProperty;
    const auto settings = graphRate_->settings();
    // The graph went away between the two reads; it is being reached again.
    if (!settings) return kAudioStatusReconnecting;
    ranges.clear();
    for (double rate : settings->allowed) {
        // The comparison is exact, and each rate kept becomes a range with equal ends: allowed
        // rates of 44100, 48000 and 50000 give 44100 to 44100 and 48000 to 48000.
        if (std::find(std::begin(kStandardRates), std::end(kStandardRates), rate) != std::end(kStandardRates))
            ranges.push_back({rate, rate});
    }
    return 0;
}

AudioStatus PulseAudioDevices::readString(AudioObjectID object, const AudioPropertyAddress& address,
                                          std::string& value) {
    LoopLock lock(loop_);
    if (AudioStatus status = checkLocked(object, address)) return status;
    Device& device = *findLocked(object);
    // The server's name serves as the UID because, unlike the object id, it is not handed out anew
    // after a reconnection. The display name falls back to it when there is no description.
    if (address.selector == AudioSelector::deviceUID)
        value = device.name;
    else if (address.selector == AudioSelector::name)
        value = device.description.empty() ? device.name : device.description;
    else
        return kAudioStatusUnknownProperty;
    return 0;
}

AudioStatus PulseAudioDevices::readUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                                          std::uint32_t& value) {
    LoopLock lock(loop_);
    if (AudioStatus status = checkLocked(object, address)) return status;
    if (object == kAudioSystemObject) {
        const bool output = address.selector == AudioSelector::defaultOutput;
        if (!output && address.selector != AudioSelector::defaultInput) return kAudioStatusUnknownProperty;
        Device* device = findByNameLocked(output ? effectiveDefaultSinkLocked() : defaultSource_);
        // The default may name something not in the cache, such as a monitor source, which is
        // never stored; the answer is then the unknown object with a zero status.
        value = device != nullptr && device->sink == output ? device->id : kAudioUnknownObject;
        return 0;
    }
    Device& device = *findLocked(object);
    switch (address.selector) {
        case AudioSelector::alive:
            // A removed device has already been refused by checkLocked, so one that gets this far
            // is present.
            value = 1;
            return 0;
        case AudioSelector::transport:
            value = static_cast<std::uint32_t>(transportOf(device.bus, device.deviceClass));
            return 0;
        case AudioSelector::mute:
            value = device.muted ? 1 : 0;
            return 0;
        default:
            return kAudioStatusUnknownProperty;
    }
}

// The answer goes through storeDevice, so the cache is current and listeners are notified before
// the write returns. The server's own event for the same change then finds nothing new to
// announce. The argument must be a copy, as the wait releases the lock.
AudioStatus PulseAudioDevices::refetch(const Device& device) {
    Operation fetching{this};
    pa_operation* started = device.sink
                                ? pa_context_get_sink_info_by_index(context_, device.index, &onSinkInfo, &fetching)
                                : pa_context_get_source_info_by_index(context_, device.index, &onSourceInfo, &fetching);
    return await(fetching, started);
}

AudioStatus PulseAudioDevices::writeUInt32(AudioObjectID object, const AudioPropertyAddress& address,
                                           std::uint32_t value) {
    LoopLock lock(loop_);
    if (AudioStatus status = checkLocked(object, address)) return status;
    if (object == kAudioSystemObject) {
        const bool output = address.selector == AudioSelector::defaultOutput;
        if (!output && address.selector != AudioSelector::defaultInput) return kAudioStatusNotSettable;
        Device* target = findLocked(value);
        // The value is an object id here, and a source cannot become the default output nor a sink
        // the default input.
        if (target == nullptr || target->sink != output) return kAudioStatusBadObject;
        Operation setting{this};
        const std::string name = target->name;
        pa_operation* started = output ? pa_context_set_default_sink(context_, name.c_str(), &onSuccess, &setting)
                                       : pa_context_set_default_source(context_, name.c_str(), &onSuccess, &setting);
        if (AudioStatus status = await(setting, started)) return status;
        // Reading the server's description back stores the new default, so a read right after this
        // write sees it.
        Operation reading{this};
        return await(reading, pa_context_get_server_info(context_, &onServerInfo, &reading));
    }
    if (address.selector != AudioSelector::mute) return kAudioStatusNotSettable;
    // A copy, because the device can be removed from the cache while await has the lock released.
    const Device device = *findLocked(object);
    Operation setting{this};
    if (AudioStatus status = await(setting, pa_context_set_source_mute_by_index(
                                                context_, device.index, value != 0 ? 1 : 0, &onSuccess, &setting)))
        return status;
    return refetch(device);
}

AudioStatus PulseAudioDevices::readFloat32(AudioObjectID object, const AudioPropertyAddress& address, float& value) {
    LoopLock lock(loop_);
    if (AudioStatus status = checkLocked(object, address)) return status;
    const Device& device = *findLocked(object);
    if (address.selector == AudioSelector::balance) {
        // Maps the library's -1 to 1 onto 0 to 1, with 0.5 as centre. Left at 65536 and right at
        // 32768 is a balance of -0.5 and reads as 0.25.
        value = std::clamp((pa_cvolume_get_balance(&device.volume, &device.map) + 1.0f) / 2.0f, 0.0f, 1.0f);
        return 0;
    }
    if (address.selector != AudioSelector::volume) return kAudioStatusUnknownProperty;
    // The main element reports the loudest channel, which matches how writeFloat32 scales it.
    value = address.element == kAudioMainElement ? scalarOf(pa_cvolume_max(&device.volume))
                                                 : scalarOf(device.volume.values[address.element - 1]);
    return 0;
}

AudioStatus PulseAudioDevices::writeFloat32(AudioObjectID object, const AudioPropertyAddress& address, float value) {
    LoopLock lock(loop_);
    if (AudioStatus status = checkLocked(object, address)) return status;
    const Device device = *findLocked(object);
    // Changes are made to a copy, and the cache takes the new volume only from the server's
    // answer.
    pa_cvolume volume = device.volume;
    if (address.selector == AudioSelector::balance) {
        // The inverse of the mapping in readFloat32: 0.25 becomes -0.5.
        if (pa_cvolume_set_balance(&volume, &device.map, std::clamp(value, 0.0f, 1.0f) * 2.0f - 1.0f) == nullptr)
            return PA_ERR_INVALID;
    } else if (address.selector == AudioSelector::volume) {
        // Scaling sets the loudest channel to the value and keeps the proportions: 65536 and 32768
        // written as 0.5 become 32768 and 16384. A single channel's write leaves the others alone.
        if (address.element == kAudioMainElement)
            pa_cvolume_scale(&volume, volumeOf(value));
        else
            volume.values[address.element - 1] = volumeOf(value);
    } else {
        return kAudioStatusNotSettable;
    }
    Operation setting{this};
    pa_operation* started =
        device.sink ? pa_context_set_sink_volume_by_index(context_, device.index, &volume, &onSuccess, &setting)
                    : pa_context_set_source_volume_by_index(context_, device.index, &volume, &onSuccess, &setting);
    if (AudioStatus status = await(setting, started)) return status;
    return refetch(device);
}

AudioStatus PulseAudioDevices::readFloat64(AudioObjectID object, const AudioPropertyAddress& address, double& value) {
    // The property check takes and releases the loop's lock, so nothing is locked when the graph
    // is read.
    if (address.selector != AudioSelector::nominalRate || !hasProperty(object, address))
        return kAudioStatusUnknownProperty;
    const auto settings = graphRate_->settings();
    // The graph went away between the two reads; it is being reached again.
    if (!settings) return kAudioStatusReconnecting;
    value = settings->rate;
    return 0;
}

AudioStatus PulseAudioDevices::writeFloat64(AudioObjectID object, const AudioPropertyAddress& address, double value) {
    if (address.selector != AudioSelector::nominalRate || !hasProperty(object, address))
        return kAudioStatusUnknownProperty;
    // Called without the loop's lock, because the graph's callback takes its own lock first and
    // ours second. The rate is set for the whole graph, so it changes for every device.
    return graphRate_->setRate(value);
}

AudioStatus PulseAudioDevices::addListener(AudioObjectID object, const AudioPropertyAddress& address,
                                           DispatchQueue& queue, Listener listener, ListenerToken& token) {
    LoopLock lock(loop_);
    // The system object's notices are heard across a server's absence: they say when it is back.
    if (object != kAudioSystemObject && !goodLocked()) return awayLocked();
    if (object != kAudioSystemObject && findLocked(object) == nullptr) return kAudioStatusBadObject;
    token = nextToken_++;
    // Only a pointer to the queue is kept, so the queue must outlive the registration. A
    // registration for a device stays until it is removed, even when the device is gone.
    listeners_.emplace(token, Registration{object, address, &queue, std::move(listener)});
    return 0;
}

// Stops further notices but does not wait for those already handed to the queue. An unknown token
// does nothing.
void PulseAudioDevices::removeListener(ListenerToken token) {
    LoopLock lock(loop_);
    listeners_.erase(token);
}

// Runs with the lock held, so it passes the listener to its queue instead of calling it here.
void PulseAudioDevices::announceLocked(AudioObjectID object, const AudioPropertyAddress& address) {
    for (const auto& [token, registration] : listeners_) {
        if (registration.object == object && registration.address.covers(address))
            registration.queue->async(registration.listener);
    }
}

// Called by the graph, not by the main loop, so it has to take the loop's lock. Every device shows
// the graph's rate, so each one gets both notices.
void PulseAudioDevices::rateChanged() {
    LoopLock lock(loop_);
    for (AudioObjectID id : order_) {
        announceLocked(id, {AudioSelector::nominalRate});
        announceLocked(id, {AudioSelector::availableRates});
    }
}

}  // namespace quillmar::platform::audio
