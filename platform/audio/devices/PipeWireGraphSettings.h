#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/audio/devices/PipeWireGraphRate.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_metadata;
struct spa_dict;
struct spa_source;

namespace quillmar::platform::audio {

// The graph rate through PipeWire's "settings" metadata: the rate is "clock.force-rate" when
// one is set, else "clock.rate"; the offered rates are "clock.allowed-rates"; setting a rate
// sets "clock.force-rate".
//
// A server that goes away (a restart) is tried again on the graph's own loop after a wait that
// doubles up to a short longest; meanwhile there are no settings, and the change callback
// hears both the loss and the return.
class PipeWireGraphSettings final : public PipeWireGraphRate {
public:
    using Reconnect = AudioServerReconnect;

    // Connects to the PipeWire server at `socket` (empty for the client library's default) and
    // waits a few seconds for its settings. Check connected() before use.
    explicit PipeWireGraphSettings(const std::string& socket, Reconnect reconnect = {});
    ~PipeWireGraphSettings() override;

    PipeWireGraphSettings(const PipeWireGraphSettings&) = delete;
    PipeWireGraphSettings& operator=(const PipeWireGraphSettings&) = delete;

    // Whether it reached the graph at the start; one that did follows it through restarts.
    bool connected() const;
    const std::string& failure() const { return failure_; }

    std::optional<Settings> settings() override;
    int setRate(double rate) override;
    void setOnChange(std::function<void()> onChange) override;

    // Reads "[ 44100, 48000 ]" (commas optional) as a list of rates.
    static std::vector<double> parseRates(const std::string& text);

private:
    struct Hooks;
    // With the loop's lock held: makes the connection and its listeners, or drops them.
    bool connectLocked();
    void disconnectLocked();
    void scheduleReconnectLocked();
    static void onReconnectDue(void* self, std::uint64_t expirations);
    static void onGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const struct spa_dict* props);
    static int onProperty(void* self, std::uint32_t subject, const char* key, const char* type, const char* value);
    static void onCoreError(void* self, std::uint32_t id, int seq, int res, const char* message);
    void notifyChange();

    std::string socket_;
    Reconnect reconnect_;
    std::chrono::milliseconds nextWait_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_metadata* metadata_ = nullptr;
    struct spa_source* reconnectTimer_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    std::string failure_;
    // Reached at the start, so a lost connection is made again (under the loop's lock).
    bool following_ = false;

    // The settings as the graph last reported them, and the callback; guarded by mutex_ alone,
    // so reading them never waits for the graph's thread.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    double rate_ = 0;
    double forcedRate_ = 0;
    std::vector<double> allowed_;
    bool broken_ = false;
    std::function<void()> onChange_;
    // Held while the callback runs, so that once setOnChange returns the old one has finished.
    std::mutex callbackMutex_;
};

}  // namespace quillmar::platform::audio
