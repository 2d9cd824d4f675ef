#include "Quillmar/Utilities/Equaliser/EqualizerDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "tests/Quillmar/Utilities/Equaliser/AllocationCounter.h"

namespace quillmar_eq {
namespace {

constexpr double kPi = 3.14159265358979323846;

double toDB(double linear) {
    return 20 * std::log10(linear);
}

// The peaking section of fixed Q √2 evaluated on the unit circle with complex arithmetic: an
// independent reading of the filter the bands are meant to be.
double expectedBandDB(double centre, double gainDB, double frequency, double rate) {
    if (gainDB == 0 || centre >= 0.48 * rate) return 0;
    const double A = std::pow(10.0, gainDB / 40), w0 = 2 * kPi * centre / rate;
    const double alpha = std::sin(w0) / (2 * std::sqrt(2.0));
    const std::complex<double> z = std::polar(1.0, -2 * kPi * frequency / rate);
    const auto numerator = (1 + alpha * A) - 2 * std::cos(w0) * z + (1 - alpha * A) * z * z;
    const auto denominator = (1 + alpha / A) - 2 * std::cos(w0) * z + (1 - alpha / A) * z * z;
    return toDB(std::abs(numerator / denominator));
}

// Plays a sine through the equaliser until the ramps and the filters have settled, then fits
// the output's amplitude over a whole number of periods: the gain at that frequency in dB.
double measuredGainDB(EqualizerDSP& dsp, double frequency, double rate, double amplitude = 0.05) {
    const double w = 2 * kPi * frequency / rate;
    const int settle = static_cast<int>(rate * 0.4);
    const int periods = std::max(20, static_cast<int>(frequency * 0.5));
    const int window = static_cast<int>(std::round(periods * rate / frequency));
    double s = 0, c = 0;
    for (int n = 0; n < settle + window; ++n) {
        float left = static_cast<float>(amplitude * std::sin(w * n)), right = left;
        dsp.process(left, right, nullptr);
        if (n >= settle) {
            s += left * std::sin(w * n);
            c += left * std::cos(w * n);
        }
    }
    return toDB(2 * std::hypot(s, c) / window / amplitude);
}

TEST(EqualizerDSPTest, FlatCurveIsTransparent) {
    EqualizerDSP dsp;
    dsp.reset(48000);
    for (int band = 0; band < kBandCount; ++band) dsp.setBand(band, 0);
    EXPECT_EQ(dsp.curveAttenuation(), 1.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1, 1);
    for (int n = 0; n < 4800; ++n) {
        const float inLeft = sample(random), inRight = sample(random);
        float left = inLeft, right = inRight;
        EXPECT_FALSE(dsp.process(left, right, nullptr));
        ASSERT_EQ(left, inLeft) << n;
        ASSERT_EQ(right, inRight) << n;
    }
}

// Each band, boosted and cut, at its centre and half an octave either side, by sine sweep:
// within 0.05 dB of the peaking section, and exactly the band's gain at its centre.
TEST(EqualizerDSPTest, EachBandMatchesItsPeakingSectionAtCentreAndEdges) {
    struct Case {
        double rate;
        float gain;
    };
    for (const Case& setting : {Case{48000, 12}, Case{48000, -12}, Case{44100, 6.5f}, Case{96000, -3}}) {
        for (int band = 0; band < kBandCount; ++band) {
            const double centre = frequencies[band];
            for (double frequency : {centre, centre / std::sqrt(2.0), centre * std::sqrt(2.0)}) {
                if (frequency >= 0.45 * setting.rate) continue;
                EqualizerDSP dsp;
                dsp.reset(setting.rate);
                dsp.setBand(band, setting.gain);
                const double expected = expectedBandDB(centre, setting.gain, frequency, setting.rate);
                EXPECT_NEAR(measuredGainDB(dsp, frequency, setting.rate), expected, 0.05)
                    << "band " << band << " at " << frequency << " Hz, " << setting.gain << " dB, rate "
                    << setting.rate;
                if (frequency == centre && centre < 0.48 * setting.rate) {
                    EXPECT_NEAR(expected, setting.gain, 1e-9);
                }
            }
        }
    }
}

TEST(EqualizerDSPTest, BandsAddUpAndABandAboveTheRateLimitStaysFlat) {
    EqualizerDSP dsp;
    dsp.reset(48000);
    dsp.setBand(2, 6);
    dsp.setBand(3, -4);
    const double expected = expectedBandDB(125, 6, 180, 48000) + expectedBandDB(250, -4, 180, 48000);
    EXPECT_NEAR(measuredGainDB(dsp, 180, 48000), expected, 0.05);

    // 16 kHz is not below 0.48 × 32 kHz: the band is the identity and is no boost either.
    EqualizerDSP low;
    low.reset(32000);
    low.setBand(9, 12);
    EXPECT_EQ(low.curveAttenuation(), 1.0f);
    EXPECT_NEAR(measuredGainDB(low, 15000, 32000), 0, 1e-4);
}

TEST(EqualizerDSPTest, CurveAttenuationFollowsTheTargetCurvesPeak) {
    EqualizerDSP dsp;
    dsp.reset(48000);
    dsp.setBand(5, 12);
    EXPECT_NEAR(dsp.curveAttenuation(), std::pow(10.0, -12.05 / 20), 1e-4);
    for (int band = 0; band < kBandCount; ++band) dsp.setBand(band, -12);
    EXPECT_EQ(dsp.curveAttenuation(), 1.0f);  // cuts alone never attenuate
}

TEST(EqualizerDSPTest, InvalidBandSettingsChangeNothing) {
    EqualizerDSP dsp;
    dsp.setBand(3, 5);
    for (auto [index, gain] : std::vector<std::pair<int, float>>{{10, 3}, {-1, 3}, {3, NAN}, {3, INFINITY}})
        dsp.setBand(index, gain);
    EXPECT_EQ(dsp.band(3), 5.0f);
    dsp.setBand(4, 40);
    EXPECT_EQ(dsp.band(4), 12.0f);
    dsp.setOutputGainDB(NAN);
    EXPECT_EQ(dsp.outputGainDB(), 0.0f);
    dsp.setOutputGainDB(-100);
    EXPECT_EQ(dsp.outputGainDB(), -24.0f);
}

// A constant input makes the applied gain visible sample by sample: between two frames it may
// change by at most the ramp's per-frame factor, and it arrives where the ramp says.
TEST(EqualizerDSPTest, OutputGainRampsWithoutSteps) {
    EqualizerDSP dsp;
    dsp.reset(48000);
    const double perFrame = std::pow(10.0, 12 / (48000 * 20 * 0.05));
    auto run = [&](int frames) {
        std::vector<float> out;
        for (int n = 0; n < frames; ++n) {
            float left = 0.01f, right = 0.01f;
            dsp.process(left, right, nullptr);
            out.push_back(left);
        }
        return out;
    };
    run(64);
    dsp.setOutputGainDB(12);
    auto rising = run(48000 * 0.05 + 64);  // 12 dB take 50 ms
    dsp.setOutputGainDB(-24);
    auto falling = run(48000 * 0.15 + 64);  // 36 dB take 150 ms
    for (const auto* ramp : {&rising, &falling}) {
        for (std::size_t n = 1; n < ramp->size(); ++n) {
            const double ratio = (*ramp)[n] / (*ramp)[n - 1];
            ASSERT_LE(ratio, perFrame * 1.000001) << n;
            ASSERT_GE(ratio, 1 / perFrame / 1.000001) << n;
        }
    }
    EXPECT_NEAR(rising.back(), 0.01 * std::pow(10.0, 12.0 / 20), 1e-6);
    EXPECT_NEAR(falling.back(), 0.01 * std::pow(10.0, -24.0 / 20), 1e-7);
    EXPECT_NEAR(dsp.effectiveOutputGainDB(), -24, 0.01);
}

// A band switched from flat to +12 dB while a tone plays at its centre must swell, not jump, and
// so must bypass: the tone's loudness from one period to the next may change only as much as
// the ramps allow (12 dB per 50 ms; a full crossfade in 10 ms), far less than a switch at once.
TEST(EqualizerDSPTest, BandChangesAndBypassCrossfadeWithoutClicks) {
    const double rate = 48000, w = 2 * kPi * 1000 / rate, amplitude = 0.05;
    const int period = 48;
    const double allowedStep = 0.4 * amplitude;
    EqualizerDSP dsp;
    dsp.reset(rate);
    double previousPeak = amplitude, peak = 0, loudest = 0;
    for (int n = 0; n < rate; ++n) {
        if (n == 4800) dsp.setBand(5, 12);
        if (n == 24000) dsp.setBypass(true);
        if (n == 36000) dsp.setBypass(false);
        float left = static_cast<float>(amplitude * std::sin(w * n)), right = left;
        dsp.process(left, right, nullptr);
        peak = std::max(peak, static_cast<double>(std::abs(left)));
        if (n % period == period - 1) {
            ASSERT_LE(std::abs(peak - previousPeak), allowedStep) << "period ending at frame " << n;
            if (n > 20000 && n < 24000) loudest = std::max(loudest, peak);
            previousPeak = peak;
            peak = 0;
        }
        // Fully bypassed 10 ms after the switch: the dry input exactly.
        if (n > 24000 + 480 + 32 && n < 36000) {
            ASSERT_EQ(left, static_cast<float>(amplitude * std::sin(w * n)));
        }
    }
    EXPECT_NEAR(toDB(loudest / amplitude), 12, 0.05);
}

TEST(EqualizerDSPTest, ClippingIsCountedWithItsBandOrPreventedByTheProtection) {
    const double rate = 48000, w = 2 * kPi * 1000 / rate;
    for (bool protection : {false, true}) {
        EqualizerDSP dsp;
        dsp.setAutoClipping(protection);
        dsp.reset(rate);
        dsp.setBand(5, 12);
        int clipped = 0;
        std::uint32_t bands = 0;
        for (int n = 0; n < rate; ++n) {
            float left = static_cast<float>(std::sin(w * n)), right = left;
            std::uint32_t mask = 0;
            if (dsp.process(left, right, &mask) && n > rate / 2) ++clipped;
            bands |= mask;
            ASSERT_LE(std::abs(left), 1.0f);
            ASSERT_LE(std::abs(right), 1.0f);
        }
        if (protection) {
            EXPECT_EQ(clipped, 0);
            EXPECT_NEAR(dsp.effectiveOutputGainDB(), -12.05, 0.05);
        } else {
            EXPECT_GT(clipped, rate / 4);
            EXPECT_EQ(bands, 1u << 5);
        }
    }
}

TEST(EqualizerDSPTest, SwitchingProtectionOnCapsABoostedOutputGainAtOnce) {
    EqualizerDSP dsp;
    dsp.setOutputGainDB(6);
    dsp.reset(48000);
    float left = 0.1f, right = 0.1f;
    dsp.process(left, right, nullptr);
    EXPECT_NEAR(left, 0.1 * std::pow(10.0, 6.0 / 20), 1e-6);
    dsp.setAutoClipping(true);
    left = right = 0.1f;
    dsp.process(left, right, nullptr);
    EXPECT_LE(left, 0.1f);
}

// The render path processes whole cycles at a time; it must give exactly what frame-by-frame
// processing gives, across control updates, setting changes between cycles and odd cycle sizes.
TEST(EqualizerDSPTest, BlockProcessingEqualsFrameByFrame) {
    EqualizerDSP frameWise, blockWise;
    for (auto* dsp : {&frameWise, &blockWise}) {
        dsp->setAutoClipping(true);
        dsp->reset(44100);
    }
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-1.5f, 1.5f);
    std::uniform_int_distribution<int> cycle(1, 700);
    std::uint64_t clipped = 0;
    std::uint32_t bands = 0;
    EqualizerDSP::BlockResult result;
    for (int round = 0; round < 60; ++round) {
        for (auto* dsp : {&frameWise, &blockWise}) {
            dsp->setBand(round % kBandCount, static_cast<float>(round % 25 - 12));
            dsp->setBypass(round % 7 == 3);
            dsp->setAutoClipping(round % 5 != 4);
            dsp->setOutputGainDB(static_cast<float>(round % 9) - 4);
        }
        const int frames = cycle(random);
        std::vector<float> input(2 * frames);
        for (float& value : input) value = sample(random);
        if (round == 30) input[11] = NAN;

        std::vector<float> expected(input), actual(2 * frames);
        for (int n = 0; n < frames; ++n) {
            if (!std::isfinite(expected[2 * n]) || !std::isfinite(expected[2 * n + 1]))
                expected[2 * n] = expected[2 * n + 1] = 0;
            std::uint32_t mask = 0;
            clipped += frameWise.process(expected[2 * n], expected[2 * n + 1], &mask);
            bands |= mask;
        }
        const bool finite = blockWise.processBlock(input.data(), input.data() + 1, 2, actual.data(), actual.data() + 1,
                                                   2, static_cast<std::uint32_t>(frames), &result);
        EXPECT_EQ(finite, round != 30 || frames <= 5);
        ASSERT_EQ(actual, expected) << "round " << round;
        ASSERT_EQ(result.clippedFrames, clipped) << "round " << round;
        ASSERT_EQ(result.overloadBands, bands) << "round " << round;
    }
    EXPECT_GT(clipped, 0u);
    EXPECT_NE(bands, 0u);
}

TEST(EqualizerDSPTest, ProcessingAllocatesNothing) {
    EqualizerDSP dsp;
    dsp.setAutoClipping(true);
    dsp.reset(48000);
    dsp.setBand(2, 9);
    dsp.setBand(7, -5);
    std::uint32_t mask = 0;
    quillmar::testing::AllocationCounter allocations;
    for (int n = 0; n < 48000; ++n) {
        if (n == 9600) dsp.setBypass(true);
        if (n == 19200) dsp.setBypass(false);
        float left = static_cast<float>(std::sin(n * 0.05)), right = -left;
        dsp.process(left, right, &mask);
    }
    EXPECT_EQ(allocations.count(), 0u);
}

}  // namespace
}  // namespace quillmar_eq
