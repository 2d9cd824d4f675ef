/*
 * Condenses fan observations into short display texts: the temperature and RPM ranges, the average
 * RPM per temperature band, and a label for how the fan responds. The constructor does all the
 * work once, using makeBandText() for the bands and percentile() for the label. With no samples it
 * sets placeholder texts and stops, because the later steps read the smallest and largest
 * elements.
 */
#include "Quillmar/ControlCore/MacOSFanCurveSummary.h"

#include <algorithm>
#include <cmath>

namespace quillmar::controlcore {
namespace {

constexpr const char* kNotCollected = "수집 전";
constexpr const char* kBandPending = "구간 분석 대기";

struct Band {
    const char* label;
    double lower;
    double upper;
};
// The lower bound is included and the upper one is not, so 60.0 belongs to "60s" alone.
// Temperatures below 0 or from 101 up fall in no band.
constexpr Band kBands[] = {{"<50", 0, 50}, {"50s", 50, 60}, {"60s", 60, 70}, {"70s", 70, 80}, {"80+", 80, 101}};

}  // namespace

const MacOSFanCurveSummary& MacOSFanCurveSummary::empty() {
    static const MacOSFanCurveSummary summary;
    return summary;
}

// Picks an existing value by nearest rank without interpolating: for ten values and p = 0.9,
// round(0.9 * 9) = 8 selects the ninth smallest. The empty check must come first, since size() - 1
// would wrap around.
std::optional<std::int64_t> MacOSFanCurveSummary::percentile(std::vector<std::int64_t> values, double p) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const double position = std::round(p * static_cast<double>(values.size() - 1));
    const double last = static_cast<double>(values.size() - 1);
    // Clamping keeps the index valid for p outside 0 to 1, and a NaN position selects the smallest
    // value.
    return values[static_cast<std::size_t>(std::clamp(std::isnan(position) ? 0.0 : position, 0.0, last))];
}

std::string MacOSFanCurveSummary::makeBandText(const std::vector<ObservedMacOSFanPoint>& samples) {
    std::string text;
    for (const auto& band : kBands) {
        std::int64_t sum = 0;
        std::int64_t count = 0;
        for (const auto& sample : samples) {
            if (sample.temperature >= band.lower && sample.temperature < band.upper) {
                sum += sample.rpm;
                ++count;
            }
        }
        if (count == 0) continue;
        if (!text.empty()) text += " · ";
        // Integer division drops the fraction: 2001 and 2002 average to 2001.
        text += std::string(band.label) + ": " + std::to_string(sum / count) + "rpm";
    }
    return text.empty() ? kBandPending : text;
}

MacOSFanCurveSummary::MacOSFanCurveSummary(std::vector<ObservedMacOSFanPoint> samples) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    sampleCount = static_cast<std::int64_t>(samples.size());
    if (samples.empty()) {
        temperatureRangeText = kNotCollected;
        rpmRangeText = kNotCollected;
        behaviorText = "순정 모드에서 관측 시작 필요";
        bandText = kBandPending;
        return;
    }
    auto [minT, maxT] = std::minmax_element(samples.begin(), samples.end(),
                                            [](const auto& a, const auto& b) { return a.temperature < b.temperature; });
    std::vector<std::int64_t> rpms;
    for (const auto& sample : samples) rpms.push_back(sample.rpm);
    const auto [minR, maxR] = std::minmax_element(rpms.begin(), rpms.end());
    const double lowT = minT->temperature;
    const double highT = maxT->temperature;

    temperatureRangeText = std::to_string(std::llround(lowT)) + "-" + std::to_string(std::llround(highT)) + "°C";
    rpmRangeText = std::to_string(*minR) + "-" + std::to_string(*maxR) + " RPM";
    bandText = makeBandText(samples);

    // The 10th and 90th percentiles keep a few outliers from deciding the label. With 20 samples
    // they are the third and the eighteenth smallest values.
    const std::int64_t low = percentile(rpms, 0.1).value_or(*minR);
    const std::int64_t high = percentile(rpms, 0.9).value_or(*maxR);
    const double spread = static_cast<double>(high - low);
    const double span = highT - lowT;
    // Fewer than 8 samples, or a temperature span under 3 °C, are labelled as too little data
    // before any slope is judged.
    if (samples.size() < 8 || span < 3) {
        behaviorText = "샘플 부족";
    } else if (spread > 119) {
        // The slope in RPM per °C separates steep from stepwise: 1200 RPM over 10 °C is 120 and
        // steep, over 20 °C it is 60 and stepwise.
        behaviorText = span <= 1 || spread / span >= 120 ? "급격한 램프형" : "단계적 램프형";
    } else {
        behaviorText = "완만한 유지형";
    }
}

}  // namespace quillmar::controlcore
