#include "Quillmar/Utilities/Equaliser/EqualizerDSP.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace quillmar_eq {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRampDBPerSecond = 12 / 0.05;  // 12 dB per 50 ms
constexpr int kControlInterval = 32;            // frames between control updates

bool belowNyquistLimit(double frequency, double sampleRate) {
    return frequency < 0.48 * sampleRate;
}

}  // namespace

BiquadCoefficients BiquadCoefficients::peaking(double frequency, double gainDB, double sampleRate) {
    // A NaN frequency fails the comparison and so becomes the identity as well.
    if (gainDB == 0 || !belowNyquistLimit(frequency, sampleRate)) return {};
    const double A = std::pow(10.0, gainDB / 40);
    const double w = 2 * kPi * frequency / sampleRate;
    const double alpha = std::sin(w) / 2.82842712474;
    const double a0 = 1 + alpha / A;
    BiquadCoefficients c;
    c.b0 = (1 + alpha * A) / a0;
    c.b1 = -2 * std::cos(w) / a0;
    c.b2 = (1 - alpha * A) / a0;
    c.a1 = c.b1;
    c.a2 = (1 - alpha / A) / a0;
    return c;
}

double BiquadCoefficients::responseDB(double frequency, double sampleRate) const {
    const double w = 2 * kPi * frequency / sampleRate;
    const double cw = std::cos(w), sw = std::sin(w);
    const double n = std::pow(b1 + (b0 + b2) * cw, 2) + std::pow((b0 - b2) * sw, 2);
    const double d = std::pow(a1 + (1 + a2) * cw, 2) + std::pow((1 - a2) * sw, 2);
    return 10 * std::log10(n / d);
}

void EqualizerDSP::CurveHandOver::publish() {
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

bool EqualizerDSP::CurveHandOver::takeFresh() {
    if (!freshPending()) return false;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
    return true;
}

EqualizerDSP::EqualizerDSP() {
    // Until the first reset the filters are the identity and the gains neutral, but the ramp
    // table and a curve must exist so that a band set now ramps in like any other.
    std::lock_guard lock(mutex_);
    buildRampTableLocked();
    updateCurveAttenuationLocked();
    handOver_.takeFresh();
}

void EqualizerDSP::setBand(int index, float gainDB) {
    if (index < 0 || index >= kBandCount || !std::isfinite(gainDB)) return;
    gainDB = std::clamp(gainDB, kMinBandGainDB, kMaxBandGainDB);
    std::lock_guard lock(mutex_);
    if (gains_[index] == gainDB) return;
    gains_[index] = gainDB;
    updateCurveAttenuationLocked();
}

float EqualizerDSP::band(int index) const {
    if (index < 0 || index >= kBandCount) return 0;
    std::lock_guard lock(mutex_);
    return gains_[index];
}

float EqualizerDSP::curveAttenuation() const {
    return publishedAttenuation_.load(std::memory_order_relaxed);
}

double EqualizerDSP::sampleRate() const {
    std::lock_guard lock(mutex_);
    return writerSampleRate_;
}

void EqualizerDSP::setOutputGainDB(float gainDB) {
    if (!std::isfinite(gainDB)) return;
    gainDB = std::clamp(gainDB, kMinOutputGainDB, kMaxOutputGainDB);
    outputGainDB_.store(gainDB, std::memory_order_relaxed);
    targetGainLinear_.store(std::pow(10.0, gainDB / 20.0), std::memory_order_relaxed);
}

void EqualizerDSP::updateCurveAttenuationLocked() {
    Curve& curve = handOver_.back();
    curve.gains = gains_;
    bool boosted = false;
    for (int i = 0; i < kBandCount; ++i) {
        curve.coefficients[i] = BiquadCoefficients::peaking(frequencies[i], gains_[i], writerSampleRate_);
        if (gains_[i] > 0 && belowNyquistLimit(frequencies[i], writerSampleRate_)) boosted = true;
    }
    float attenuation = 1.0f;
    if (boosted) {
        auto curveAt = [&](double f) {
            double sum = 0;
            for (const auto& section : curve.coefficients) sum += section.responseDB(f, writerSampleRate_);
            return sum;
        };
        double peak = 0;
        const double last = 0.4999 * writerSampleRate_;
        const double ratio = std::pow(last / 3.875, 1.0 / 2047);
        double f = 3.875;
        for (int i = 0; i < 2048; ++i, f *= ratio) peak = std::max(peak, curveAt(f));
        for (double centre : frequencies)
            if (belowNyquistLimit(centre, writerSampleRate_)) peak = std::max(peak, curveAt(centre));
        attenuation = static_cast<float>(std::pow(10.0, -(peak + 0.05) / 20));
    }
    curve.attenuation = attenuation;
    attenuation_ = attenuation;
    publishedAttenuation_.store(attenuation, std::memory_order_relaxed);
    handOver_.publish();
}

void EqualizerDSP::buildRampTableLocked() {
    maxStep_ = kRampDBPerSecond * kControlInterval / writerSampleRate_;
    rampPoints_ = static_cast<int>(std::ceil(24 / maxStep_)) + 1;
    rampTable_.assign(static_cast<std::size_t>(rampPoints_) * kBandCount, BiquadCoefficients{});
    for (int band = 0; band < kBandCount; ++band)
        for (int k = 0; k < rampPoints_; ++k) {
            const double gain = std::clamp(-12 + k * maxStep_, -12.0, 12.0);
            // The grid point nearest 0 dB is the identity itself, not a rounding away from it.
            rampTable_[band * rampPoints_ + k] =
                BiquadCoefficients::peaking(frequencies[band], std::abs(gain) < 1e-9 ? 0.0 : gain, writerSampleRate_);
        }
}

void EqualizerDSP::reset(double rate) {
    std::lock_guard lock(mutex_);
    writerSampleRate_ = rate;
    buildRampTableLocked();

    sampleRate_ = rate;
    currentGains_.fill(0);
    filters_.fill(Biquad{});
    frameCounter_ = 0;
    const bool bypassed = bypass_.load(std::memory_order_relaxed);
    wetMix_ = bypassed ? 0 : 1;
    wetStep_ = 1 / (rate * 0.01);

    updateCurveAttenuationLocked();
    handOver_.takeFresh();
    curveChanged_ = false;
    previousSettled_ = false;

    targetGain_ = targetGainLinear_.load(std::memory_order_relaxed);
    rampDown_ = std::pow(10.0, -12 / (rate * 20 * 0.05));
    rampUp_ = 1 / rampDown_;
    autoClipActive_ = autoClipping_.load(std::memory_order_relaxed);
    if (autoClipActive_) {
        autoClipGain_ = currentGain_ = bypassed ? 1.0 : attenuation_;
    } else {
        autoClipGain_ = 1;
        currentGain_ = targetGain_;
    }
    effectiveOutputGainDB_.store(static_cast<float>(20 * std::log10(currentGain_)), std::memory_order_relaxed);
}

const BiquadCoefficients& EqualizerDSP::rampStep(int band, double from, double to, double* next) const {
    // The ramp walks the precomputed grid and lands on the target's own coefficients, so no
    // step is ever larger than one control update's limit.
    const double position = (from + 12) / maxStep_;
    const BiquadCoefficients* row = &rampTable_[static_cast<std::size_t>(band) * rampPoints_];
    if (to > from) {
        const int k = static_cast<int>(std::floor(position + 1e-9)) + 1;
        const double grid = -12 + k * maxStep_;
        if (k < rampPoints_ && grid < to) {
            *next = grid;
            return row[k];
        }
    } else {
        const int k = static_cast<int>(std::ceil(position - 1e-9)) - 1;
        const double grid = -12 + k * maxStep_;
        if (k >= 0 && grid > to) {
            *next = grid;
            return row[k];
        }
    }
    *next = to;
    return handOver_.front().coefficients[band];
}

void EqualizerDSP::controlUpdate() {
    if (handOver_.takeFresh()) {
        curveChanged_ = true;
        previousSettled_ = false;
    }
    const Curve& curve = handOver_.front();
    targetGain_ = targetGainLinear_.load(std::memory_order_relaxed);
    bool settled = true;
    for (int i = 0; i < kBandCount; ++i) {
        const double target = curve.gains[i];
        if (currentGains_[i] != target) {
            double next = target;
            filters_[i].set(rampStep(i, currentGains_[i], target, &next));
            currentGains_[i] = next;
        }
        if (currentGains_[i] != target) settled = false;
    }
    const bool bypassed = bypass_.load(std::memory_order_relaxed);
    if (autoClipActive_ && !bypassed) autoClipGain_ = std::min(autoClipGain_, static_cast<double>(curve.attenuation));
    if (curveChanged_ && settled && previousSettled_ && !handOver_.freshPending()) {
        autoClipGain_ = curve.attenuation;
        curveChanged_ = false;
    }
    previousSettled_ = settled;
    effectiveOutputGainDB_.store(static_cast<float>(20 * std::log10(currentGain_)), std::memory_order_relaxed);
}

bool EqualizerDSP::process(float& left, float& right, std::uint32_t* overloadMask) {
    if (frameCounter_++ % kControlInterval == 0) controlUpdate();
    Stages stages;
    stages[0][0][0] = left;
    stages[0][0][1] = right;
    filterSections<true>(1, stages);
    double out[2];
    const bool clipped = finishFrame(stages, 0, overloadMask, out);
    left = static_cast<float>(out[0]);
    right = static_cast<float>(out[1]);
    return clipped;
}

bool EqualizerDSP::processBlock(const float* inLeft, const float* inRight, std::size_t inStride, float* outLeft,
                                float* outRight, std::size_t outStride, std::uint32_t frames, BlockResult* result) {
    bool nonFinite = false;
    std::uint32_t done = 0;
    Stages stages;
    while (done < frames) {
        const std::uint32_t phase = frameCounter_ % kControlInterval;
        if (phase == 0) controlUpdate();
        const std::uint32_t count = std::min<std::uint32_t>(frames - done, kControlInterval - phase);
        frameCounter_ += count;
        for (std::uint32_t n = 0; n < count; ++n) {
            double l = inLeft[(done + n) * inStride], r = inRight[(done + n) * inStride];
            if (!std::isfinite(l) || !std::isfinite(r)) {
                l = r = 0;
                nonFinite = true;
            }
            stages[0][n][0] = l;
            stages[0][n][1] = r;
        }
        // The per-sample check for a non-finite filter output is needed only when one came
        // out: a non-finite value anywhere stays non-finite to the chain's end (no section makes
        // one finite again), so finite outputs and states mean the check would have changed
        // nothing. Otherwise the block is filtered again from the same state, with the check.
        if (!filterSections<false>(count, stages)) filterSections<true>(count, stages);
        if (settledInterval(count, stages, outLeft + done * outStride, outRight + done * outStride, outStride)) {
            done += count;
            continue;
        }
        for (std::uint32_t n = 0; n < count; ++n) {
            std::uint32_t mask = 0;
            double out[2];
            result->clippedFrames += finishFrame(stages, n, &mask, out);
            result->overloadBands |= mask;
            outLeft[(done + n) * outStride] = static_cast<float>(out[0]);
            outRight[(done + n) * outStride] = static_cast<float>(out[1]);
        }
        done += count;
    }
    return !nonFinite;
}

namespace {

// Both channels of one frame side by side: they share every coefficient, so one vector
// instruction does the work of two.
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairMask __attribute__((vector_size(16)));
constexpr PairMask kMagnitudeBits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};

// One section's coefficients and both channels' state, held in registers over a block.
struct Section {
    Pair b0, b1, b2, a1, a2;
    Pair z1, z2;

    explicit Section(const Biquad& f)
        : b0(Pair{f.b0, f.b0}),
          b1(Pair{f.b1, f.b1}),
          b2(Pair{f.b2, f.b2}),
          a1(Pair{f.a1, f.a1}),
          a2(Pair{f.a2, f.a2}),
          z1(Pair{f.z1[0], f.z1[1]}),
          z2(Pair{f.z2[0], f.z2[1]}) {}
    void store(Biquad& f) const {
        f.z1[0] = z1[0];
        f.z1[1] = z1[1];
        f.z2[0] = z2[0];
        f.z2[1] = z2[1];
    }
    // Magnitudes below 1e-25 become 0 (a NaN stays what it is).
    static Pair flushed(Pair z) {
        const Pair magnitude = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(z) & kMagnitudeBits);
        return magnitude < 1e-25 ? Pair{0, 0} : z;
    }
    // One frame through the section (transposed direct form II, denormal flush; when
    // `checked`, a non-finite output becomes silence).
    template <bool checked>
    void step(const double* x2, double* y2) {
        Pair x;
        std::memcpy(&x, x2, sizeof x);
        Pair y = b0 * x + z1;
        z1 = flushed(z2 + b1 * x - a1 * y);
        z2 = flushed(b2 * x - a2 * y);
        if constexpr (checked) {
            if (!std::isfinite(y[0])) y[0] = 0;
            if (!std::isfinite(y[1])) y[1] = 0;
        }
        std::memcpy(y2, &y, sizeof y);
    }
};

// Four lanes: two neighbouring sections, both channels each. Processors with AVX filter a control
// interval through all ten sections in one wavefront of five such vectors instead of two passes
// of five pairs. Every lane does exactly the operations of one section's step in the same order
// (no fused multiply-add), so the values are those of the pair path, bit for bit.
typedef double Quad __attribute__((vector_size(32)));
typedef long long QuadMask __attribute__((vector_size(32)));

struct SectionPair {
    Quad b0, b1, b2, a1, a2;
    Quad z1, z2;

    [[gnu::target("avx")]] static Quad both(const Pair& low, const Pair& high) {
        return Quad{low[0], low[1], high[0], high[1]};
    }
    [[gnu::target("avx")]] SectionPair(const Section& low, const Section& high)
        : b0(both(low.b0, high.b0)),
          b1(both(low.b1, high.b1)),
          b2(both(low.b2, high.b2)),
          a1(both(low.a1, high.a1)),
          a2(both(low.a2, high.a2)),
          z1(both(low.z1, high.z1)),
          z2(both(low.z2, high.z2)) {}
    [[gnu::target("avx")]] void store(Section& low, Section& high) const {
        low.z1 = Pair{z1[0], z1[1]};
        low.z2 = Pair{z2[0], z2[1]};
        high.z1 = Pair{z1[2], z1[3]};
        high.z2 = Pair{z2[2], z2[3]};
    }
    [[gnu::target("avx")]] static Quad flushed(Quad z) {
        const QuadMask bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
        const Quad magnitude = reinterpret_cast<Quad>(reinterpret_cast<QuadMask>(z) & bits);
        return magnitude < 1e-25 ? Quad{0, 0, 0, 0} : z;
    }
    // The lower section takes frame `x0` and writes `y0`, the upper one `x1` and `y1`.
    template <bool checked>
    [[gnu::target("avx"), gnu::always_inline]] inline void step(const double* x0, const double* x1, double* y0,
                                                                double* y1) {
        // Each half straight from where the sections before left it: assembled in memory as
        // one 32-byte load, the two 16-byte stores it reads could not be forwarded to it.
        const Quad x =
            reinterpret_cast<Quad>(_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(x0)), _mm_loadu_pd(x1), 1));
        Quad y = b0 * x + z1;
        z1 = flushed(z2 + b1 * x - a1 * y);
        z2 = flushed(b2 * x - a2 * y);
        if constexpr (checked) {
            // A non-finite value fails the comparison and becomes silence.
            const Quad magnitude = reinterpret_cast<Quad>(
                reinterpret_cast<QuadMask>(y) &
                QuadMask{0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL});
            y = magnitude <= 1.7976931348623157e308 ? y : Quad{0, 0, 0, 0};
        }
        _mm_storeu_pd(y0, _mm256_castpd256_pd128(reinterpret_cast<__m256d>(y)));
        _mm_storeu_pd(y1, _mm256_extractf128_pd(reinterpret_cast<__m256d>(y), 1));
    }
    // As step, for the steps where only one of the two sections has a frame: the other is given
    // the same input, keeps its state and writes nothing.
    template <bool checked>
    [[gnu::target("avx"), gnu::always_inline]] inline void halfStep(bool low, const double* x0, const double* x1,
                                                                    double* y0, double* y1) {
        const Quad z1Before = z1, z2Before = z2;
        double y[4];
        step<checked>(x0, x1, y, y + 2);
        const QuadMask keep = low ? QuadMask{0, 0, -1, -1} : QuadMask{-1, -1, 0, 0};
        z1 = keep != 0 ? z1Before : z1;
        z2 = keep != 0 ? z2Before : z2;
        if (low)
            std::memcpy(y0, y, 16);
        else
            std::memcpy(y1, y + 2, 16);
    }
};

using SectionStages = double[kBandCount + 1][32][2];

// The whole ten-section wavefront over `frames` frames: at step t, pair k holds sections 2k (frame
// t - 2k) and 2k + 1 (frame t - 2k - 1).
template <bool checked>
[[gnu::target("avx")]] void wavefrontAVX(const Section (&sections)[kBandCount], Section (&after)[kBandCount],
                                         int frames, SectionStages& stages) {
    constexpr int kPairs = kBandCount / 2;
    SectionPair pairs[kPairs] = {SectionPair(sections[0], sections[1]), SectionPair(sections[2], sections[3]),
                                 SectionPair(sections[4], sections[5]), SectionPair(sections[6], sections[7]),
                                 SectionPair(sections[8], sections[9])};
    const int last = frames + kBandCount - 1;
    for (int t = 0; t < last; ++t) {
#pragma GCC unroll 5
        for (int k = 0; k < kPairs; ++k) {
            const int n = t - 2 * k;
            const bool low = n >= 0 && n < frames, high = n >= 1 && n <= frames;
            if (low && high) {
                pairs[k].step<checked>(stages[2 * k][n], stages[2 * k + 1][n - 1], stages[2 * k + 1][n],
                                       stages[2 * k + 2][n - 1]);
            } else if (low) {
                // The upper section has no frame yet (or no more): it is given the lower one's.
                pairs[k].halfStep<checked>(true, stages[2 * k][n], stages[2 * k][n], stages[2 * k + 1][n], nullptr);
            } else if (high) {
                pairs[k].halfStep<checked>(false, stages[2 * k + 1][n - 1], stages[2 * k + 1][n - 1], nullptr,
                                           stages[2 * k + 2][n - 1]);
            }
        }
    }
    for (int k = 0; k < kPairs; ++k) pairs[k].store(after[2 * k], after[2 * k + 1]);
}

// Asked once as the program loads, never on the render thread.
const bool kHaveAVX = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));

}  // namespace

template <bool checked>
bool EqualizerDSP::filterSections(std::uint32_t count, Stages& stages) {
    // A wavefront: at step t section j filters frame t - j, whose input section j - 1 made in the
    // step before, so the recurrences run side by side instead of each waiting for the one
    // before; both channels share one vector, and the states stay in registers. Coefficients
    // change only at control updates, so this gives the very values of filtering frame by frame,
    // section after section. Every section's output is kept, for the bands' energies when a
    // frame overloads. Where the processor has AVX, all ten sections go in one wavefront, two to
    // a vector; elsewhere (and for a few frames) in two passes of five.
    const int frames = static_cast<int>(count);
    Section all[kBandCount] = {Section(filters_[0]), Section(filters_[1]), Section(filters_[2]), Section(filters_[3]),
                               Section(filters_[4]), Section(filters_[5]), Section(filters_[6]), Section(filters_[7]),
                               Section(filters_[8]), Section(filters_[9])};
    // A single frame (process) spends its steps filling and draining the wavefront: the pairs
    // do that at least as well.
    if (kHaveAVX && frames >= kBandCount) {
        wavefrontAVX<checked>(all, all, frames, stages);
    } else {
        constexpr int kGroup = 5;
        static_assert(kBandCount % kGroup == 0);
        for (int base = 0; base < kBandCount; base += kGroup) {
            Section* group = all + base;
            for (int t = 0; t < frames + kGroup - 1; ++t) {
#pragma GCC unroll 5
                for (int j = 0; j < kGroup; ++j) {
                    const int n = t - j;
                    if (n >= 0 && n < frames) group[j].step<checked>(stages[base + j][n], stages[base + j + 1][n]);
                }
            }
        }
    }
    // Unchecked, the states are kept only when everything came out finite (see processBlock).
    bool finite = true;
    if constexpr (!checked) {
        for (int n = 0; n < frames; ++n)
            finite &= std::isfinite(stages[kBandCount][n][0]) && std::isfinite(stages[kBandCount][n][1]);
        for (const Section& section : all)
            finite &= std::isfinite(section.z1[0]) && std::isfinite(section.z1[1]) && std::isfinite(section.z2[0]) &&
                      std::isfinite(section.z2[1]);
        if (!finite) return false;
    }
    for (int j = 0; j < kBandCount; ++j) all[j].store(filters_[j]);
    return finite;
}

bool EqualizerDSP::settledInterval(std::uint32_t count, const Stages& stages, float* outLeft, float* outRight,
                                   std::size_t outStride) {
    // Fully wet, the output gain where it is heading and nothing near full scale: every frame of
    // the interval is the filtered frame times that gain, as finishFrame would give it, without
    // its ramps, crossfade and overload bookkeeping (all of which would leave everything as it
    // is). The settings are read once for the interval, as at a control update.
    if (bypass_.load(std::memory_order_relaxed) || wetMix_ != 1) return false;
    if (autoClipping_.load(std::memory_order_relaxed) != autoClipActive_) return false;
    if (currentGain_ != (autoClipActive_ ? autoClipGain_ : targetGain_)) return false;
    double peak = 0;
    for (std::uint32_t n = 0; n < count; ++n)
        peak = std::max(peak, std::max(std::abs(stages[kBandCount][n][0]), std::abs(stages[kBandCount][n][1])));
    if (currentGain_ * peak > 1 || (autoClipActive_ && peak > 1)) return false;
    for (std::uint32_t n = 0; n < count; ++n) {
        outLeft[n * outStride] = static_cast<float>(currentGain_ * stages[kBandCount][n][0]);
        outRight[n * outStride] = static_cast<float>(currentGain_ * stages[kBandCount][n][1]);
    }
    return true;
}

[[gnu::always_inline]] inline bool EqualizerDSP::finishFrame(const Stages& stages, std::uint32_t n,
                                                             std::uint32_t* overloadMask, double* out) {
    const bool bypassed = bypass_.load(std::memory_order_relaxed);
    const bool autoClipping = autoClipping_.load(std::memory_order_relaxed);

    double target;
    if (autoClipping == autoClipActive_) {
        target = autoClipActive_ ? autoClipGain_ : targetGain_;
    } else {
        autoClipActive_ = autoClipping;
        if (autoClipActive_) {
            autoClipGain_ = bypassed ? 1.0 : static_cast<double>(handOver_.front().attenuation);
            currentGain_ = std::min(currentGain_, 1.0);
            target = autoClipGain_;
        } else {
            target = targetGain_;
        }
    }
    if (currentGain_ > target)
        currentGain_ = std::max(currentGain_ * rampDown_, target);
    else
        currentGain_ = std::min(currentGain_ * rampUp_, target);

    if (bypassed)
        wetMix_ = std::max(0.0, wetMix_ - wetStep_);
    else
        wetMix_ = std::min(1.0, wetMix_ + wetStep_);

    // The filters ran in every case, so they stay warm through a bypass.
    const double dry[2] = {stages[0][n][0], stages[0][n][1]};
    const double wet[2] = {stages[kBandCount][n][0], stages[kBandCount][n][1]};
    double result[2];
    for (int channel = 0; channel < 2; ++channel) {
        if (wetMix_ == 0)
            result[channel] = dry[channel];
        else if (wetMix_ == 1)
            result[channel] = wet[channel];
        else
            result[channel] = dry[channel] + wetMix_ * (wet[channel] - dry[channel]);
    }

    const double peak = std::max(std::abs(result[0]), std::abs(result[1]));
    if (overloadMask) {
        std::uint32_t mask = 0;
        const double g = autoClipActive_ ? 1.0 : currentGain_;
        if (wetMix_ > 0 && g * peak > 1) {
            const double threshold = std::max(0.01 * (result[0] * result[0] + result[1] * result[1]), 1e-7);
            for (int i = 0; i < kBandCount; ++i) {
                // The power band i added in this frame, both channels together.
                const double x0 = stages[i][n][0], x1 = stages[i][n][1];
                const double y0 = stages[i + 1][n][0], y1 = stages[i + 1][n][1];
                const double energy = (y0 * y0 - x0 * x0) + (y1 * y1 - x1 * x1);
                if (currentGains_[i] > 0 && wetMix_ * wetMix_ * energy > threshold) mask |= 1u << i;
            }
        }
        *overloadMask = mask;
    }
    if (autoClipActive_ && peak > 1) {
        autoClipGain_ = std::min(0.999999 / peak, autoClipGain_);
        if (peak * currentGain_ > 1) currentGain_ = std::min(0.999999 / peak, currentGain_);
    }
    bool clipped = false;
    for (int channel = 0; channel < 2; ++channel) {
        double value = currentGain_ * result[channel];
        if (value > 1 || value < -1) {
            clipped = true;
            value = std::clamp(value, -1.0, 1.0);
        }
        out[channel] = value;
    }
    return clipped;
}

}  // namespace quillmar_eq
