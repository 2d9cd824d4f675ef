#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/PowerTone.h"

namespace quillmar::power {

// The row of tiles under the power panel's sliders: where the power comes from and which
// battery protections are on.
class PowerProtectionStripModel {
public:
    struct Inputs {
        std::string powerSource{};  // a ready text
        bool chargeLimitOn = false;
        // The daemon holds the battery policy but the hardware did not take it: the switched-on
        // protections read as not applied rather than on.
        bool notInForce = false;
        // Every charge feature is off but the hardware did not let go: the limit reads as still
        // held rather than off.
        bool notReleased = false;
        // The daemon, or the Mac's hardware, does not answer: which protections hold is not
        // known now.
        bool unknown = false;
        bool chargeProtectorOn = false;
        std::string safetyDrainState{};  // "active", "waiting", "idle"; anything else is off
        std::optional<std::int64_t> safetyDrainCountdown{};
        std::string safetyDrainTargetLabel{};
        bool heatProtectionOn = false;
        // What the daemon holds; empty until it has been read.
        std::optional<bool> alertOn{};
        bool showsAlertStatus = false;
    };

    struct Tile {
        std::string title{};
        std::string value{};
        PowerTone tone = PowerTone::textPri;

        friend bool operator==(const Tile&, const Tile&) = default;
    };

    PowerProtectionStripModel() = delete;

    static std::vector<Tile> tiles(const Inputs& inputs, const l10n::Localizer& localizer, std::string_view lang);
    static std::string drainStatusText(const Inputs& inputs, const l10n::Localizer& localizer, std::string_view lang);
    static PowerTone drainStatusTone(std::string_view safetyDrainState);
    // "2:05"; "0:00" without a countdown or below a second.
    static std::string countdownText(std::optional<std::int64_t> seconds);
};

}  // namespace quillmar::power
