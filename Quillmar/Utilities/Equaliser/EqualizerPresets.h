#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/L10n/Localizer.h"

namespace quillmar::utilities::equaliser {

inline constexpr std::size_t kBandCount = 10;
inline constexpr float kBandLimitDB = 12;
inline constexpr float kOutputGainMinimumDB = -24;
inline constexpr float kOutputGainMaximumDB = 12;
inline constexpr std::size_t kMaxPresetNameCharacters = 80;
// The selection that belongs to no preset.
inline constexpr std::string_view kCustomPresetID = "custom";

// A named curve: one of the four built-ins, or the user's own (its id an upper-case UUID).
struct EqualizerPreset {
    std::string id;
    std::string name;  // the built-ins keep their source name; what shows is `displayName`
    std::vector<float> gains;
    float outputGainDB = 0;
    bool autoClipping = false;
    bool isBuiltIn = false;

    bool operator==(const EqualizerPreset&) const = default;

    // A built-in's translated name (by its id), else `name`.
    std::string displayName(const l10n::Localizer& localizer, const std::string& language) const;
};

// What is applied: the preset the values came from (or "custom") and the values.
struct EqualizerSelection {
    std::string presetID = "flat";
    std::vector<float> gains = std::vector<float>(kBandCount, 0.0f);
    float outputGainDB = 0;
    bool autoClipping = false;

    bool operator==(const EqualizerSelection&) const = default;
};

// The one stored record: the user's presets, the selection per output device and the last one.
struct EqualizerSavedState {
    static constexpr std::string_view defaultsKey = "utility.equalizer.state.v1";
    static constexpr std::size_t maxStoredBytes = 2'000'000;

    std::int64_t version = 1;
    std::optional<bool> enabled;           // left out of the record until the user first switches
    std::vector<EqualizerPreset> presets;  // user presets only
    std::map<std::string, EqualizerSelection> devices;
    bool rememberDevice = true;
    EqualizerSelection lastSelection;

    bool operator==(const EqualizerSavedState&) const = default;
};

// "flat", "bass", "voice" and "soft", in that order.
const std::vector<EqualizerPreset>& builtInPresets();
std::vector<float> flatGains();

nlohmann::json toJson(const EqualizerPreset& preset);
nlohmann::json toJson(const EqualizerSelection& selection);
nlohmann::json toJson(const EqualizerSavedState& state);
std::optional<EqualizerPreset> presetFromJson(const nlohmann::json& value);
std::optional<EqualizerSelection> selectionFromJson(const nlohmann::json& value);
std::optional<EqualizerSavedState> savedStateFromJson(const nlohmann::json& value);

// The stored bytes as a saved state, or nothing when they are too large, not the record or of
// another version; then what is in it that cannot be used dropped or repaired.
std::optional<EqualizerSavedState> loadSavedState(const std::vector<std::uint8_t>& bytes);
EqualizerSavedState cleanedSavedState(EqualizerSavedState state);
std::vector<std::uint8_t> encodeSavedState(const EqualizerSavedState& state);

// Ten finite gains, none beyond ±12 dB.
bool usableGains(const std::vector<float>& gains);

}  // namespace quillmar::utilities::equaliser
