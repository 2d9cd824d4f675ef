#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quillmar_eq {

inline constexpr int kBandCount = 10;
// Band centres in Hz, band index 0 … 9.
inline constexpr std::array<double, kBandCount> frequencies{31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

inline constexpr float kMinBandGainDB = -12;
inline constexpr float kMaxBandGainDB = 12;
inline constexpr float kMinOutputGainDB = -24;
inline constexpr float kMaxOutputGainDB = 12;

// The five normalised coefficients of one second-order section (a0 = 1).
struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    // A peaking section of fixed Q √2; the identity at exactly 0 dB or at and above 0.48 × rate.
    static BiquadCoefficients peaking(double frequency, double gainDB, double sampleRate);
    // The section's gain in dB at `frequency`.
    double responseDB(double frequency, double sampleRate) const;
};

// One second-order section over both channels (transposed direct form II).
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1[2] = {0, 0};
    double z2[2] = {0, 0};

    void coefficients(double frequency, double gainDB, double sampleRate) {
        set(BiquadCoefficients::peaking(frequency, gainDB, sampleRate));
    }
    void set(const BiquadCoefficients& c) {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }
    double sample(double x, int channel) {
        const double y = b0 * x + z1[channel];
        z1[channel] = z2[channel] + b1 * x - a1 * y;
        z2[channel] = b2 * x - a2 * y;
        // Denormals would cost the render thread dearly once a signal has faded out.
        if (std::abs(z1[channel]) < 1e-25) z1[channel] = 0;
        if (std::abs(z2[channel]) < 1e-25) z2[channel] = 0;
        return y;
    }
};

// The ten-band equaliser of one stereo route: band gains ramp towards their targets, the output
// gain ramps, bypass crossfades, and automatic clipping protection keeps the curve's peak below
// full scale. `process` (one frame) and `processBlock` (a render cycle, the same values) run on
// the render thread and neither allocate, lock nor call the system: every filter coefficient
// they use was computed beforehand (by `reset` for the ramp's steps, by `setBand` for the
// targets) and reaches them through a lock-free hand-over.
class EqualizerDSP {
public:
    EqualizerDSP();

    // Any thread. An index outside 0 … 9 or a non-finite gain is ignored; the gain is clamped.
    void setBand(int index, float gainDB);
    float band(int index) const;
    // Any thread, for a route that is not rendering: a new rate, filters and ramps from scratch.
    void reset(double sampleRate);

    // Any thread; the render thread picks them up on its next frame or control update.
    void setOutputGainDB(float gainDB);  // non-finite ignored, clamped to -24 … +12
    float outputGainDB() const { return outputGainDB_.load(std::memory_order_relaxed); }
    void setAutoClipping(bool on) { autoClipping_.store(on, std::memory_order_relaxed); }
    bool autoClipping() const { return autoClipping_.load(std::memory_order_relaxed); }
    void setBypass(bool on) { bypass_.store(on, std::memory_order_relaxed); }
    bool bypass() const { return bypass_.load(std::memory_order_relaxed); }
    // The output gain the render thread applies now, in dB.
    float effectiveOutputGainDB() const { return effectiveOutputGainDB_.load(std::memory_order_relaxed); }
    // The pre-attenuation that keeps the target curve's peak at about -0.05 dB (linear).
    float curveAttenuation() const;
    double sampleRate() const;

    // Render thread only: one stereo frame in place. `overloadMask`, when given, receives the
    // bands that overloaded in this frame. Returns whether the output clipped.
    bool process(float& left, float& right, std::uint32_t* overloadMask);

    // Render thread only: `frames` stereo frames, read with `inStride` and written with
    // `outStride` (2 for interleaved buffers), exactly as many process() calls would give them.
    // A frame with a non-finite input sample is processed as silence; returns false when there
    // was one. Clipped frames and overloaded bands are added to `result`.
    struct BlockResult {
        std::uint64_t clippedFrames = 0;
        std::uint32_t overloadBands = 0;
    };
    bool processBlock(const float* inLeft, const float* inRight, std::size_t inStride, float* outLeft, float* outRight,
                      std::size_t outStride, std::uint32_t frames, BlockResult* result);

private:
    // What the render thread needs of one target curve, handed over as a whole.
    struct Curve {
        std::array<float, kBandCount> gains{};
        std::array<BiquadCoefficients, kBandCount> coefficients{};
        float attenuation = 1;
    };
    // A triple buffer: the writer (under `mutex_`) fills its slot and swaps it into the middle;
    // the render thread swaps the middle for its own slot when it is marked fresh. Neither side
    // ever waits for the other.
    class CurveHandOver {
    public:
        Curve& back() { return slots_[back_]; }
        void publish();
        // Render thread: the newest published curve (its own slot when nothing new came).
        const Curve& front() const { return slots_[front_]; }
        bool takeFresh();
        bool freshPending() const { return (middle_.load(std::memory_order_acquire) & kFresh) != 0; }

    private:
        static constexpr unsigned kFresh = 4;
        std::array<Curve, 3> slots_{};
        unsigned back_ = 0;
        std::atomic<unsigned> middle_{1};
        unsigned front_ = 2;
    };

    void buildRampTableLocked();
    void updateCurveAttenuationLocked();
    void controlUpdate();
    // Every section's input and output over one control interval: [section][frame][channel],
    // section 0 the dry input, section kBandCount the filtered result.
    using Stages = double[kBandCount + 1][32][2];
    // Filters `count` frames through the ten sections. Unchecked, the filters keep their states
    // only when every output and state is finite, and the result says whether they were.
    template <bool checked>
    bool filterSections(std::uint32_t count, Stages& stages);
    // The frames of a control interval when nothing but the filters changes them; false (and
    // nothing written) when the interval needs finishFrame.
    bool settledInterval(std::uint32_t count, const Stages& stages, float* outLeft, float* outRight,
                         std::size_t outStride);
    bool finishFrame(const Stages& stages, std::uint32_t frame, std::uint32_t* overloadMask, double* out);
    const BiquadCoefficients& rampStep(int band, double from, double to, double* next) const;

    mutable std::mutex mutex_;
    // Writer side, under the mutex.
    std::array<float, kBandCount> gains_{};
    double writerSampleRate_ = 48000;
    float attenuation_ = 1;
    // Per band, the coefficients of every ramp step between -12 and +12 dB on a grid of one
    // control update's largest step, built by reset() for the route's rate.
    std::vector<BiquadCoefficients> rampTable_;
    int rampPoints_ = 0;
    double maxStep_ = 0;
    CurveHandOver handOver_;

    std::atomic<bool> bypass_{false};
    std::atomic<bool> autoClipping_{false};
    std::atomic<float> outputGainDB_{0};
    std::atomic<double> targetGainLinear_{1};
    std::atomic<float> effectiveOutputGainDB_{0};
    std::atomic<float> publishedAttenuation_{1};

    // Render side.
    std::array<double, kBandCount> currentGains_{};
    std::array<Biquad, kBandCount> filters_{};
    bool curveChanged_ = false;
    bool previousSettled_ = false;
    double currentGain_ = 1;
    double targetGain_ = 1;
    double autoClipGain_ = 1;
    double rampDown_ = 1;
    double rampUp_ = 1;
    bool autoClipActive_ = false;
    double sampleRate_ = 48000;
    double wetMix_ = 1;
    double wetStep_ = 1.0 / 480;
    std::uint32_t frameCounter_ = 0;
};

// The render thread may touch these only if they never fall back to a lock.
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

}  // namespace quillmar_eq
