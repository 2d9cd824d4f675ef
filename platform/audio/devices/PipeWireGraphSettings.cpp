/*
 * Follows PipeWire's "settings" metadata to report the graph's sample rate and to force another
 * one. The constructor connects and waits for a first rate; from then on callbacks on the loop's
 * thread store each change, wake waiting callers and run the change callback, and a timer
 * reconnects after a loss. The loop lock guards the PipeWire objects, mutex_ the values read from
 * them. Callbacks take mutex_ while the loop lock is held, so code holding mutex_ must not ask for
 * the loop lock.
 */
#include "platform/audio/devices/PipeWireGraphSettings.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace quillmar::platform::audio {

namespace {

// The longest wait for the first settings in the constructor, and again for each rate change in
// setRate.
constexpr auto kWait = std::chrono::seconds(5);

// pw_init must come before other PipeWire calls; the static flag makes all instances share a
// single call.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// PipeWire keeps pointers to these hooks and event tables while the listeners are registered, so
// they must stay in place until disconnectLocked has removed the hooks.
struct PipeWireGraphSettings::Hooks {
    spa_hook core{};
    spa_hook registry{};
    spa_hook metadata{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_metadata_events metadataEvents{};
};

PipeWireGraphSettings::PipeWireGraphSettings(const std::string& socket, Reconnect reconnect)
    : socket_(socket), reconnect_(reconnect), nextWait_(reconnect.first), hooks_(std::make_unique<Hooks>()) {
    initialiseOnce();
    loop_ = pw_thread_loop_new("quillmar-graph-rate", nullptr);
    if (loop_ == nullptr) {
        failure_ = "the graph client's loop could not be made";
        return;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        failure_ = "the graph client did not start";
        return;
    }
    pw_thread_loop_lock(loop_);
    const bool reached = connectLocked();
    // The error number is read before the unlock, which could change it.
    if (!reached) failure_ = std::string("no audio graph to connect to: ") + std::strerror(errno);
    pw_thread_loop_unlock(loop_);
    if (!reached) return;

    {
        // The loop lock has to be free by now: the rate arrives in onProperty on the loop's
        // thread, which needs that lock to run.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kWait, [&] { return rate_ > 0 || broken_; }) || broken_)
            failure_ = broken_ ? "the audio graph refused the connection" : "the audio graph has no settings";
    }
    pw_thread_loop_lock(loop_);
    // Only a client that started well goes on to reconnect. The flag is set under the loop lock
    // because onCoreError reads it on the loop's thread.
    following_ = failure_.empty();
    pw_thread_loop_unlock(loop_);
}

PipeWireGraphSettings::~PipeWireGraphSettings() {
    // Stopping joins the loop's thread, so no callback can run during the rest and no lock is
    // needed. The loop itself goes last, since the timer, the connection and the context all hang
    // on it.
    if (loop_ != nullptr) pw_thread_loop_stop(loop_);
    if (reconnectTimer_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), reconnectTimer_);
    disconnectLocked();
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

// Needs the loop lock, or to run on the loop's thread, and no connection still in place, because
// it overwrites the hooks. True means the connection was opened; the settings come later through
// onGlobal and onProperty.
bool PipeWireGraphSettings::connectLocked() {
    pw_properties* props = socket_.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, socket_.c_str(), nullptr);
    core_ = pw_context_connect(context_, props, 0);
    if (core_ == nullptr) return false;
    *hooks_ = Hooks{};
    hooks_->coreEvents.version = PW_VERSION_CORE_EVENTS;
    hooks_->coreEvents.error = &PipeWireGraphSettings::onCoreError;
    pw_core_add_listener(core_, &hooks_->core, &hooks_->coreEvents, this);
    hooks_->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    hooks_->registryEvents.global = &PipeWireGraphSettings::onGlobal;
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &hooks_->registry, &hooks_->registryEvents, this);
    return true;
}

// Copes with a partly made connection by skipping what is null, and leaves all three pointers
// null, so a second call does nothing. The proxies go before the core because disconnecting the
// core would destroy them too.
void PipeWireGraphSettings::disconnectLocked() {
    if (metadata_ != nullptr) {
        spa_hook_remove(&hooks_->metadata);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
    }
    if (registry_ != nullptr) {
        spa_hook_remove(&hooks_->registry);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_ != nullptr) {
        spa_hook_remove(&hooks_->core);
        pw_core_disconnect(core_);
    }
    metadata_ = nullptr;
    registry_ = nullptr;
    core_ = nullptr;
}

// Arms the timer with the current wait and doubles the next one up to the maximum: from 100 ms
// with a maximum of 1000 ms the waits are 100, 200, 400, 800, 1000, 1000. The timer is made once
// and reused.
void PipeWireGraphSettings::scheduleReconnectLocked() {
    pw_loop* loop = pw_thread_loop_get_loop(loop_);
    if (reconnectTimer_ == nullptr)
        reconnectTimer_ = pw_loop_add_timer(loop, &PipeWireGraphSettings::onReconnectDue, this);
    if (reconnectTimer_ == nullptr) return;
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(nextWait_);
    nextWait_ = std::min(nextWait_ * 2, reconnect_.maximum);
    timespec due{};
    due.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    due.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    // The time is relative and has no interval, so the timer fires once and each failed try must
    // arm it again.
    pw_loop_update_timer(loop, reconnectTimer_, &due, nullptr, false);
}

// On the graph's loop, lock held: the old connection is dropped here, never inside its own
// error callback.
void PipeWireGraphSettings::onReconnectDue(void* data, std::uint64_t) {
    auto* self = static_cast<PipeWireGraphSettings*>(data);
    self->disconnectLocked();
    {
        // The old server's values are dropped. Although broken_ is cleared, settings() keeps
        // answering nothing until the new server sends its rate.
        std::lock_guard lock(self->mutex_);
        self->rate_ = 0;
        self->forcedRate_ = 0;
        self->allowed_.clear();
        self->broken_ = false;
    }
    if (!self->connectLocked()) {
        self->scheduleReconnectLocked();
        return;
    }
    // The next loss starts again from the shortest wait.
    self->nextWait_ = self->reconnect_.first;
}

// Tells how construction ended. A connection lost later sets broken_ and leaves this true.
bool PipeWireGraphSettings::connected() const {
    return failure_.empty();
}

// Call it without mutex_ held, since the callback may well ask for settings(), which takes it.
// Holding callbackMutex_ during the call makes setOnChange wait, so once it returns on another
// thread the old callback is no longer running.
void PipeWireGraphSettings::notifyChange() {
    changed_.notify_all();
    std::lock_guard calling(callbackMutex_);
    if (onChange_) onChange_();
}

void PipeWireGraphSettings::onCoreError(void* data, std::uint32_t id, int, int res, const char*) {
    auto* self = static_cast<PipeWireGraphSettings*>(data);
    // Only a lost connection ends it; the server's other complaints leave it working.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    {
        std::lock_guard lock(self->mutex_);
        self->broken_ = true;
    }
    // Wakes a constructor or setRate that is still waiting, so it fails at once instead of after
    // the full wait.
    self->notifyChange();
    if (self->following_) self->scheduleReconnectLocked();
}

void PipeWireGraphSettings::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                     const struct spa_dict* props) {
    auto* self = static_cast<PipeWireGraphSettings*>(data);
    // Only the first matching object is bound; after a reconnect metadata_ is null again, so the
    // new server's object is found the same way.
    if (self->metadata_ != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || props == nullptr) return;
    const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
    if (name == nullptr || std::strcmp(name, "settings") != 0) return;
    self->metadata_ = static_cast<pw_metadata*>(
        pw_registry_bind(self->registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (self->metadata_ == nullptr) return;
    self->hooks_->metadataEvents.version = PW_VERSION_METADATA_EVENTS;
    self->hooks_->metadataEvents.property = &PipeWireGraphSettings::onProperty;
    pw_metadata_add_listener(self->metadata_, &self->hooks_->metadata, &self->hooks_->metadataEvents, self);
}

int PipeWireGraphSettings::onProperty(void* data, std::uint32_t subject, const char* key, const char*,
                                      const char* value) {
    auto* self = static_cast<PipeWireGraphSettings*>(data);
    if (subject != PW_ID_CORE) return 0;
    {
        std::lock_guard lock(self->mutex_);
        // A null value means the property was removed and counts as empty text or 0. A null key,
        // which stands for all keys, clears just the forced rate. Unrelated keys return without a
        // notice.
        const std::string text = value == nullptr ? "" : value;
        const double number = text.empty() ? 0 : std::strtod(text.c_str(), nullptr);
        if (key == nullptr) {
            self->forcedRate_ = 0;
        } else if (std::strcmp(key, "clock.rate") == 0) {
            self->rate_ = number;
        } else if (std::strcmp(key, "clock.force-rate") == 0) {
            self->forcedRate_ = number;
        } else if (std::strcmp(key, "clock.allowed-rates") == 0) {
            self->allowed_ = parseRates(text);
        } else {
            return 0;
        }
    }
    self->notifyChange();
    return 0;
}

// Picks out the numbers and skips everything between them, so "[ 44100, 48000 ]" gives 44100 and
// 48000, and a 0 is dropped. Each strtod starts at a digit, so the cursor always moves on.
std::vector<double> PipeWireGraphSettings::parseRates(const std::string& text) {
    std::vector<double> rates;
    const char* cursor = text.c_str();
    while (*cursor != '\0') {
        if (*cursor >= '0' && *cursor <= '9') {
            char* end = nullptr;
            const double rate = std::strtod(cursor, &end);
            if (rate > 0) rates.push_back(rate);
            cursor = end;
        } else {
            ++cursor;
        }
    }
    return rates;
}

std::optional<PipeWireGraphRate::Settings> PipeWireGraphSettings::settings() {
    std::lock_guard lock(mutex_);
    if (!failure_.empty() || broken_ || rate_ <= 0) return std::nullopt;
    Settings settings;
    // A forced rate wins: 96000 over a clock rate of 48000 reports 96000, and a forced rate of 0
    // reports 48000. With no allowed list, the clock rate is the only one offered.
    settings.rate = forcedRate_ > 0 ? forcedRate_ : rate_;
    settings.allowed = allowed_.empty() ? std::vector<double>{rate_} : allowed_;
    return settings;
}

// Must not be called from the change callback: the confirmation arrives on the loop's thread,
// which would itself be waiting here until the timeout.
int PipeWireGraphSettings::setRate(double rate) {
    if (!connected() || !std::isfinite(rate) || rate <= 0) return -EINVAL;
    // The rate is sent as whole hertz, 44100.4 as 44100, and the wait below compares with that
    // rounded number, not with the one asked for.
    const long whole = std::lround(rate);
    pw_thread_loop_lock(loop_);
    // There is no metadata object while a reconnect is under way or before the server has
    // announced one.
    const int result = metadata_ == nullptr ? -ENOENT
                                            : pw_metadata_set_property(metadata_, PW_ID_CORE, "clock.force-rate", "",
                                                                       std::to_string(whole).c_str());
    pw_thread_loop_unlock(loop_);
    if (result < 0) return result;
    std::unique_lock lock(mutex_);
    // A rate that is already forced satisfies this at once; a lost connection ends the wait early
    // and is reported as -EPIPE.
    if (!changed_.wait_for(lock, kWait, [&] { return broken_ || forcedRate_ == static_cast<double>(whole); }))
        return -ETIMEDOUT;
    return broken_ ? -EPIPE : 0;
}

void PipeWireGraphSettings::setOnChange(std::function<void()> onChange) {
    std::lock_guard calling(callbackMutex_);
    onChange_ = std::move(onChange);
}

}  // namespace quillmar::platform::audio
