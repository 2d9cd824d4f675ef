/*
 * Turns the battery protection state into the ordered list of titles, values and tones that the
 * strip shows. tiles() builds the list from the inputs alone, with onOff() wording the plain
 * switches and two drain helpers giving the safety drain its text and colour. Nothing is kept
 * between calls, so the same inputs, localizer and language give the same tiles.
 */
#include "Quillmar/Power/PowerProtectionStripModel.h"

#include <cstdio>

namespace quillmar::power {
namespace {

// The not-in-force flag counts only while the switch is on; a switch that is off reads as off in
// grey whatever the flag says.
PowerProtectionStripModel::Tile onOff(std::string title, bool on, const l10n::Localizer& localizer,
                                      std::string_view lang, bool notInForce = false) {
    if (on && notInForce)
        return {std::move(title), localizer.tr("power.status_strip.not_in_force", lang), PowerTone::orange};
    return {std::move(title), localizer.tr(on ? "common.on" : "common.off", lang),
            on ? PowerTone::green : PowerTone::grey};
}

}  // namespace

// Minutes are not carried into hours: 125 seconds gives "2:05" and 3600 gives "60:00". A missing,
// zero or negative count gives "0:00".
std::string PowerProtectionStripModel::countdownText(std::optional<std::int64_t> seconds) {
    if (!seconds || *seconds < 1) return "0:00";
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(*seconds / 60),
                  static_cast<long long>(*seconds % 60));
    return text;
}

// Matches the same state strings as drainStatusText(), so a new state has to be added to both or
// its text and colour will disagree.
PowerTone PowerProtectionStripModel::drainStatusTone(std::string_view state) {
    if (state == "active") return PowerTone::blue;
    if (state == "waiting") return PowerTone::orange;
    if (state == "idle") return PowerTone::green;
    return PowerTone::grey;
}

// With the label "50%" and 125 seconds left, waiting reads "50% (2:05)". An unrecognised state
// reads as off.
std::string PowerProtectionStripModel::drainStatusText(const Inputs& inputs, const l10n::Localizer& localizer,
                                                       std::string_view lang) {
    const std::string& label = inputs.safetyDrainTargetLabel;
    if (inputs.safetyDrainState == "active") return label + " \u26A1";
    if (inputs.safetyDrainState == "waiting") return label + " (" + countdownText(inputs.safetyDrainCountdown) + ")";
    if (inputs.safetyDrainState == "idle") return label + " \u2713";
    return localizer.tr("common.off", lang);
}

std::vector<PowerProtectionStripModel::Tile> PowerProtectionStripModel::tiles(const Inputs& inputs,
                                                                              const l10n::Localizer& localizer,
                                                                              std::string_view lang) {
    std::vector<Tile> tiles;
    tiles.push_back({localizer.tr("power.status_strip.power_source", lang), inputs.powerSource, PowerTone::textPri});
    // These placeholders follow the same order as the tiles below, so each position keeps its
    // title when the state becomes known.
    if (inputs.unknown) {
        // Only the power source is this Mac's own reading; the rest is the daemon's word.
        for (const char* key : {"status_charge_limit", "status_sailing_mode", "power.status_strip.safety_drain",
                                "power.status_strip.heat_protection"})
            tiles.push_back({localizer.tr(key, lang), "-", PowerTone::grey});
        if (inputs.showsAlertStatus)
            tiles.push_back({localizer.tr("power.status_strip.alert", lang), "-", PowerTone::grey});
        return tiles;
    }
    // Tested before onOff(), which would show a limit that is off but still held as a plain grey
    // "off".
    if (!inputs.chargeLimitOn && inputs.notReleased)
        tiles.push_back({localizer.tr("status_charge_limit", lang),
                         localizer.tr("power.status_strip.not_released", lang), PowerTone::orange});
    else
        tiles.push_back(
            onOff(localizer.tr("status_charge_limit", lang), inputs.chargeLimitOn, localizer, lang, inputs.notInForce));
    tiles.push_back(
        onOff(localizer.tr("status_sailing_mode", lang), inputs.chargeProtectorOn, localizer, lang, inputs.notInForce));
    tiles.push_back({localizer.tr("power.status_strip.safety_drain", lang), drainStatusText(inputs, localizer, lang),
                     drainStatusTone(inputs.safetyDrainState)});
    tiles.push_back(onOff(localizer.tr("power.status_strip.heat_protection", lang), inputs.heatProtectionOn, localizer,
                          lang, inputs.notInForce));
    // The alert tile comes last, so leaving it out does not shift the others.
    if (!inputs.showsAlertStatus) return tiles;
    const std::string alertTitle = localizer.tr("power.status_strip.alert", lang);
    if (!inputs.alertOn) {
        // Not read from the daemon yet: neither on nor off is known.
        tiles.push_back({alertTitle, localizer.tr("common.readback.pending", lang), PowerTone::grey});
    } else {
        // The value is present here, so false means off rather than not yet read. The not-in-force
        // flag is not passed on, so it does not affect this tile.
        tiles.push_back(onOff(alertTitle, *inputs.alertOn, localizer, lang));
    }
    return tiles;
}

}  // namespace quillmar::power
