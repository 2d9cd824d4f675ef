/*
 * Turns battery readings, settings and history into what the battery panel draws. The functions
 * work from their arguments; the only state kept between calls is the two slider cards, built
 * once, and the counter that numbers temperature samples. A card carries its range and marks,
 * which marks() combines with the current value and strip width into positions.
 * currentTemperature() prefers the power reading and falls back on the sensors, while
 * displayTemperatureSamples() thins the recorded history.
 */
#include "Quillmar/Power/PowerContractPanelModel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace quillmar::power {
namespace {

// The lambda takes unsigned char because tolower() is undefined for negative values, which bytes
// beyond ASCII can be as plain char.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

const PowerContractPanelModel::SliderCard& PowerContractPanelModel::chargeLimitCard() {
    // The values follow SliderCard's field order: two keys, lower, upper, step, unit, marks,
    // emphasised marks. The static is built on the first call, so the returned reference stays
    // valid.
    static const SliderCard card{
        "charge_limit", "power.charge_limit.subtitle", 50, 100, 10, "%", {50, 60, 70, 80, 90, 100}, {70, 80, 90}};
    return card;
}

const PowerContractPanelModel::SliderCard& PowerContractPanelModel::temperatureCard() {
    static const SliderCard card{"power.temperature_limit.title",
                                 "power.temperature_limit.subtitle",
                                 30,
                                 45,
                                 1,
                                 "\u00B0C",
                                 {30, 35, 40, 45},
                                 {35, 40}};
    return card;
}

PowerTone PowerContractPanelModel::chargeLimitTone(std::int64_t normalizedChargeLimit) {
    // The bound belongs to red: 89 is green, 90 is red.
    return normalizedChargeLimit < 90 ? PowerTone::green : PowerTone::red;
}

PowerTone PowerContractPanelModel::temperatureTone(double maxTemp) {
    return maxTemp >= 40 ? PowerTone::red : PowerTone::orange;
}

std::string PowerContractPanelModel::valueText(double value, std::string_view unit) {
    // Tested before the cast below, which is undefined for NaN and infinity; the unit still
    // follows the dash.
    if (!std::isfinite(value)) return "\u2014" + std::string(unit);
    return std::to_string(static_cast<long long>(std::round(value))) + std::string(unit);
}

std::vector<PowerContractPanelModel::Mark> PowerContractPanelModel::marks(const SliderCard& card, double value,
                                                                          double stripWidth) {
    std::vector<Mark> marks;
    // Rounded so that a value between whole numbers, say 79.6, still picks out mark 80.
    const double current = std::round(value);
    // The two minimums of 1 keep a card with equal ends from dividing by zero, and a strip
    // narrower than its insets from getting a negative width.
    const double span = std::max(card.upper - card.lower, 1.0);
    const double usable = std::max(stripWidth - 2 * markInset, 1.0);
    for (const int mark : card.marks) {
        // On the charge limit card in a strip 324 wide, usable is 300 and mark 70 gives (70 - 50)
        // / 50 = 0.4, so x is 300 * 0.4 + 12 = 132.
        const double fraction = std::clamp((mark - card.lower) / span, 0.0, 1.0);
        const bool isCurrent = current == mark;
        const bool isEmphasized =
            std::find(card.emphasizedMarks.begin(), card.emphasizedMarks.end(), mark) != card.emphasizedMarks.end();
        marks.push_back({.value = mark,
                         .x = usable * fraction + markInset,
                         .tickHeight = isCurrent || isEmphasized ? 10.0 : 6.0,
                         .isCurrent = isCurrent,
                         .isEmphasized = isEmphasized});
    }
    return marks;
}

std::string_view PowerContractPanelModel::powerSourceKey(const controlcore::PowerSourceInfo& info,
                                                         std::optional<bool> externalPower) {
    if (externalPower) {
        if (!*externalPower) return "power.source.battery";
        return info.isCharging ? "power.source.charging" : "power.source.adapter";
    }
    const std::string source = lowercased(info.powerSourceState.value_or(info.adapterType.value_or("")));
    // Adapter words are tested first, so a text that also names the battery counts as adapter
    // power.
    if (contains(source, "ac") || contains(source, "adapter") || contains(source, "external"))
        return info.isCharging ? "power.source.charging" : "power.source.adapter";
    if (contains(source, "battery")) return "power.source.battery";
    if (info.isCharging) return "power.source.charging";
    if (!info.adapterWatts || *info.adapterWatts < 1) return "power.source.waiting";
    return "power.source.adapter";
}

std::optional<double> PowerContractPanelModel::liveBatteryTemperature(
    const std::vector<controlcore::SensorReading>& sensors) {
    double sum = 0;
    int count = 0;
    for (const auto& sensor : sensors) {
        if (sensor.category != "Battery") continue;
        sum += sensor.value;
        ++count;
    }
    // Returning nothing avoids 0 / 0 and keeps a missing sensor apart from a reading of zero.
    if (count == 0) return std::nullopt;
    return sum / count;
}

std::optional<double> PowerContractPanelModel::currentTemperature(
    const controlcore::PowerSourceInfo& info, const std::vector<controlcore::SensorReading>& sensors) {
    if (info.temperature) return info.temperature;
    return liveBatteryTemperature(sensors);
}

std::vector<BatteryTemperatureSample> PowerContractPanelModel::displayTemperatureSamples(
    std::span<const BatteryTelemetryRecord> records, platform::Clock::WallTime now) {
    // One counter serves all calls, so the same record gets a new id each time it is picked.
    static std::atomic<std::uint64_t> nextID{0};
    std::vector<BatteryTemperatureSample> samples;
    // One sample per slot of a few seconds, the later one standing: an hour drawn across a few
    // hundred points needs no more, however close the history's samples are.
    const auto slotOf = [](platform::Clock::WallTime time) {
        // Slots count from the clock's epoch, not from the first record: second 1009 falls in slot
        // 100 and second 1010 in slot 101.
        return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count() /
               static_cast<std::int64_t>(temperatureSlotSeconds);
    };
    for (const auto& record : records) {
        if (!record.temperature) continue;
        // A record exactly an hour old stays, as does one stamped later than now, whose age is
        // negative.
        if (std::chrono::duration<double>(now - record.timestamp).count() > temperatureWindowSeconds) continue;
        const BatteryTemperatureSample sample{
            .id = ++nextID, .value = *record.temperature, .timestamp = record.timestamp};
        // Only the last kept sample is compared, so the limit of one per slot relies on records in
        // time order.
        if (!samples.empty() && slotOf(samples.back().timestamp) == slotOf(record.timestamp))
            samples.back() = sample;
        else
            samples.push_back(sample);
    }
    return samples;
}

}  // namespace quillmar::power
