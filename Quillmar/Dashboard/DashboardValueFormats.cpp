/*
 * Turns the view state and the manager's values into colours, gauge positions and numbers,
 * computed afresh at each call. The colour methods test their conditions in order and return at
 * the first match, so an earlier check outranks the later ones. Memory has two sources: the
 * pressure word, looked up in one table for both colour and gauge, and the used and total sizes
 * parsed out of the readback text. The gauge asks the word first and falls back to the ratio,
 * while the used-memory colour does it the other way round.
 */
#include "Quillmar/Dashboard/DashboardValueFormats.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "Quillmar/UIKit/ChargeLevelColor.h"
#include "Quillmar/UIKit/DS.h"
#include "shared/Text/DecimalText.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;
using uikit::DynamicColor;

struct LevelRule {
    std::string_view word;
    // A function rather than a colour, so that the table can be constexpr and the token is fetched
    // only when a caller asks for it.
    const DynamicColor& (*color)();
    double gauge;
};

// The memory pressure words the daemon and the local reading use, with their colour and the
// memory card's gauge.
constexpr std::array<LevelRule, 7> kLevelRules = {{
    {"critical", &DS::red, 0.95},
    {"high", &DS::red, 0.82},
    {"medium", &DS::orange, 0.55},
    {"warn", &DS::orange, 0.55},
    {"warning", &DS::orange, 0.55},
    {"low", &DS::green, 0.18},
    {"normal", &DS::green, 0.18},
}};

// Returns a pointer into the constant table, valid for the whole run, or null for a word the table
// does not hold. After lowercasing the match is exact: "High" finds the 0.82 rule, "very high"
// finds none.
const LevelRule* levelRule(std::string_view level) {
    const std::string lower = shared::UnicodeText::asciiLowercased(level);
    const auto found =
        std::find_if(kLevelRules.begin(), kLevelRules.end(), [&](const LevelRule& rule) { return rule.word == lower; });
    return found == kLevelRules.end() ? nullptr : &*found;
}

std::string asciiUppercased(std::string_view text) {
    std::string upper(text);
    // Bytes outside a to z, such as the parts of a UTF-8 character, pass unchanged.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return upper;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // A blank text has to leave here: substr throws when its start lies past the end.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

DynamicColor DashboardValueFormats::daemonPresentationColor() const {
    if (state_.daemonStatus == "connected") return DS::green();
    if (state_.daemonStatus == "checking") return DS::grey();
    return DS::red();
}

DynamicColor DashboardValueFormats::cpuPressureColor() const {
    const double busy = state_.cpuSystemPercent + state_.cpuUserPercent;
    // Either reading is enough by itself: 60 °C with 30 % system and 45 % user gives a busy share
    // of 75, hence orange.
    if (state_.cpuValue >= 85 || busy >= 90) return DS::red();
    if (state_.cpuValue >= 70 || busy >= 70) return DS::orange();
    return DS::green();
}

DynamicColor DashboardValueFormats::ssdTemperatureColor() const {
    const double celsius = parseNumeric(state_.ssdTempText);
    if (celsius >= 70) return DS::red();
    if (celsius >= 55) return DS::orange();
    return DS::cyan();
}

DynamicColor DashboardValueFormats::fanActiveColor() const {
    // Asked before the verdicts, so an old verdict is not shown as current.
    if (state_.daemonFiguresStale || !state_.hardwareAnswering) return DS::grey();
    // With a policy or the manual mode on, the curve's verdict decides alone, and one that is
    // neither refused nor in force is grey. The preset counts only when both are off.
    if (state_.fanPolicyEnabled || manager_.fanModeIsManual) {
        if (manager_.curveVerdict.refused()) return DS::orange();
        return manager_.curveVerdict.inForce() ? DS::green() : DS::grey();
    }
    if (manager_.smartAppPresetEnabled) return DS::green();
    return DS::grey();
}

DynamicColor DashboardValueFormats::batteryActiveColor() const {
    if (!state_.hasBattery) return DS::blue();
    if (!state_.hardwareAnswering) return DS::grey();
    // A refused release leaves the limit held: as much a warning as a refused limit.
    if (manager_.chargeVerdict.refused()) return DS::orange();
    // A limit, protector or one-time full charge not yet in force is grey even while the safety
    // drain or heat protection is on. Those two alone do not count as a charge policy, so they
    // reach the green below without a verdict.
    if (state_.chargePolicyOn() && !manager_.chargeVerdict.inForce()) return DS::grey();
    if (state_.chargeLimitEnabled || state_.chargeProtectorEnabled || state_.safetyDrainEnabled ||
        state_.heatProtectionEnabled || state_.oneTimeFullChargeActive)
        return DS::green();
    return DS::grey();
}

DynamicColor DashboardValueFormats::batteryDashboardColor() const {
    if (!state_.hasBattery) return DS::blue();
    if (state_.daemonFiguresStale) return DS::grey();
    // A charge nobody could read warns of nothing.
    if (!state_.batteryPercent) return batteryActiveColor();
    // The charge warning outranks the policy colour, which shows only where the warning yields
    // none, as at 60 %.
    return uikit::ChargeLevelColor::warning(*state_.batteryPercent).value_or(batteryActiveColor());
}

DynamicColor DashboardValueFormats::sleepActiveColor() const {
    if (state_.sleepDisabledByQuillmar || manager_.darkKeepAliveEnabled || manager_.displayKeepAliveEnabled ||
        manager_.virtualDisplayEnabled || manager_.lockOnLidOpenEnabled)
        return DS::green();
    return DS::grey();
}

DynamicColor DashboardValueFormats::memoryColor(std::string_view level) {
    const auto* rule = levelRule(level);
    return rule ? rule->color() : DS::grey();
}

double DashboardValueFormats::parseNumeric(std::string_view text) {
    // The 0 for an unreadable text cannot be told from a real zero, so callers treat both alike.
    return shared::DecimalText::parseDecimal(DashboardNumericText::numericCharacters(text, true)).value_or(0);
}

double DashboardValueFormats::parseByteText(std::string_view text) {
    const auto trimmed = trimmedSpacesAndTabs(text);
    const double number = parseNumeric(trimmed);
    const std::string upper = asciiUppercased(trimmed);
    if (upper.find("TB") != std::string::npos) return number * 1024;
    if (upper.find("MB") != std::string::npos) return number / 1024;
    // Without TB or MB the number already counts as gigabytes, so the bare "12" of "12 / 16 GB"
    // comes out as 12.
    return number;
}

std::optional<DashboardValueFormats::UsedAndTotal> DashboardValueFormats::memoryUsedAndTotal() const {
    std::vector<std::string_view> pieces;
    std::string_view rest = state_.memoryUsedGB;
    while (true) {
        const auto slash = rest.find('/');
        const auto piece = rest.substr(0, slash);
        // Empty pieces are dropped: "12 / 16 GB" gives "12 " and " 16 GB", but "/16 GB" gives a
        // single piece and so no result. Pieces after the second are ignored.
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (pieces.size() < 2) return std::nullopt;
    return UsedAndTotal{parseByteText(pieces[0]), parseByteText(pieces[1])};
}

double DashboardValueFormats::parseMemoryUsageRatio() const {
    const auto parts = memoryUsedAndTotal();
    // The negated comparison also turns away a NaN total, and keeps the division from a zero one.
    if (!parts || !(parts->total > 0)) return 0;
    return parts->used / parts->total;
}

double DashboardValueFormats::memoryPressureGaugeValue() const {
    if (const auto* rule = levelRule(state_.memoryLevel)) return rule->gauge;
    // The ratio may exceed 1: 18 of 16 GB is 1.125 and fills the gauge at 1.
    return std::clamp(parseMemoryUsageRatio(), 0.0, 1.0);
}

DynamicColor DashboardValueFormats::memoryUsageColor() const {
    // Works from the parts, since the 0 of parseMemoryUsageRatio would not tell a missing total
    // from nothing used. 12 of 16 GB is exactly 0.75 and already orange.
    const auto parts = memoryUsedAndTotal();
    if (!parts || !(parts->total > 0)) return memoryColor(state_.memoryLevel);
    const double ratio = parts->used / parts->total;
    if (ratio >= 0.9) return DS::red();
    if (ratio >= 0.75) return DS::orange();
    return DS::textPri();
}

}  // namespace quillmar::dashboard
