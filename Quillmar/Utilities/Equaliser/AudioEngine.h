#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Equaliser/EqualizerDSP.h"
#include "platform/audio/route/EqualiserRoute.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar_eq {

using quillmar::platform::audio::EqualiserRoute;
using quillmar::platform::audio::RouteBufferList;
using quillmar::platform::audio::StreamFormat;

// The equaliser engine: builds the audio route through the equaliser on its control queue,
// watches it, renders on the platform's real-time thread, and tears it all down again. Every
// route-building, teardown and read of its route state runs on `controlQueue` (a serial queue
// that no caller of this class may itself run on); settings go straight to the DSP.
class AudioEngine final : private quillmar::platform::audio::EqualiserRouteRenderer,
                          private quillmar::platform::audio::EqualiserRouteEvents {
public:
    // `routeUID` names the route's private device at every start (stableRouteUID() unless told).
    AudioEngine(EqualiserRoute& route, quillmar::platform::DispatchQueue& controlQueue,
                std::string routeUID = stableRouteUID());
    // Stops the route; nothing of it, and no timer, outlives the engine.
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Sync. `error` (when given with a length of at least 1) receives the failure text.
    bool start(const char* expectedOutputUID, char* error, int length);
    void stop();
    double sampleRate();
    std::uint32_t bufferFrames();
    bool cleanupPending();
    std::string lastError();
    std::string outputName();
    std::string outputUID();
    // Absent when the platform offers what the route needs, else why not.
    std::optional<std::string> unsupportedReason();
    // The output the user listens to: while the route runs, the physical output it plays to
    // (the system's default is then the route itself); otherwise the system's default.
    quillmar::platform::audio::RouteOutput defaultOutput();

    // Direct, any thread.
    void setOutputGain(float gainDB) { dsp_.setOutputGainDB(gainDB); }
    void setAutoClipping(bool on) { dsp_.setAutoClipping(on); }
    float effectiveOutputGainDB() const { return dsp_.effectiveOutputGainDB(); }
    void setBand(int index, float gainDB) { dsp_.setBand(index, gainDB); }
    void setBypass(bool on) { dsp_.setBypass(on); }
    bool bypassed() const { return dsp_.bypass(); }
    bool running() const { return running_.load(std::memory_order_acquire); }
    std::uint64_t processedFrames() const { return processedFrames_.load(std::memory_order_relaxed); }
    std::uint64_t clippedFrames() const { return clippedFrames_.load(std::memory_order_relaxed); }
    std::uint32_t takeOverloadBands() { return overloadBands_.exchange(0, std::memory_order_acq_rel); }
    bool takeDeviceChanged() { return deviceChanged_.exchange(false, std::memory_order_acq_rel); }

    // The private device's name for this user, the same at every start: the session manager
    // remembers each default output it has seen, so a fresh name per start would leave it one
    // dead entry per start.
    static std::string stableRouteUID();

    static constexpr const char* kAlreadyRunningElsewhere = "EQ is already running on a different output device";
    static constexpr const char* kCleanupIncomplete =
        "Audio cleanup is incomplete. Original audio recovery is not verified. Stop again or quit the app.";
    static constexpr const char* kRouteChanged = "Output device or audio format changed. EQ stopped.";
    static constexpr const char* kRenderFault = "Unexpected audio buffer format. EQ stopped.";

private:
    struct Failure {
        std::string text;
        int status = 0;
    };

    bool begin(const char* expectedOutputUID, std::string* error);
    void teardown();
    bool checkFormat(bool inputScope, const std::vector<StreamFormat>& streams, double rate, std::string* error);
    void listener();
    void watchdogTick();

    void render(const RouteBufferList& input, RouteBufferList& output) noexcept override;
    void routeChanged() override;

    EqualiserRoute& route_;
    quillmar::platform::DispatchQueue& queue_;
    EqualizerDSP dsp_;
    const std::string routeUID_;

    // Control-queue state.
    std::uint32_t output_ = 0;
    double sampleRate_ = 0;
    std::uint32_t bufferFrames_ = 0;
    std::string outputName_;
    std::string outputUID_;
    std::string lastError_;
    std::unique_ptr<quillmar::platform::RepeatingTimer> watchdog_;

    std::atomic<bool> running_{false};
    std::atomic<bool> deviceChanged_{false};
    std::atomic<bool> renderFault_{false};
    std::atomic<std::uint64_t> processedFrames_{0};
    std::atomic<std::uint64_t> clippedFrames_{0};
    std::atomic<std::uint32_t> overloadBands_{0};
    // Listener notices queued on the control queue hold this; the destructor waits them out.
    std::shared_ptr<AudioEngine*> self_;
};

// The engine the qmeq_ functions reach: one per process, bound by the program's composition
// root (null unbinds). Without one, a start fails with "No audio route is available".
void bindEngine(AudioEngine* engine);

}  // namespace quillmar_eq

// The engine's flat interface: plain scalars and NUL-terminated UTF-8 strings only.
extern "C" {
bool qmeq_start(const char* expectedOutputUID, char* error, int length);
void qmeq_stop(void);
void qmeq_set_output_gain(float gainDB);
void qmeq_set_auto_clipping(bool on);
float qmeq_effective_output_gain_db(void);
void qmeq_set_band(int index, float gainDB);
void qmeq_set_bypass(bool on);
bool qmeq_bypassed(void);
bool qmeq_running(void);
double qmeq_sample_rate(void);
std::uint32_t qmeq_buffer_frames(void);
std::uint64_t qmeq_processed_frames(void);
std::uint64_t qmeq_clipped_frames(void);
std::uint32_t qmeq_take_overload_bands(void);
bool qmeq_device_changed(void);
bool qmeq_cleanup_pending(void);
// Each returns the calling thread's own copy, valid until its next call on that thread.
const char* qmeq_last_error(void);
const char* qmeq_output_name(void);
const char* qmeq_output_uid(void);
// False, with the reason in `reason`, when this system cannot run the equaliser.
bool qmeq_supported(char* reason, int length);
// The output the user listens to (see AudioEngine::defaultOutput); false when there is none
// or its identifier does not fit.
bool qmeq_default_output(char* uid, int uidLength, char* name, int nameLength);
}
