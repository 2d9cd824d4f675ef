/*
 * Turns presets, selections and the saved state into JSON and back, and decides which loaded
 * values may be used. Loading checks the size, parses, reads the fields strictly, checks the
 * version and then cleans. The strict read gives up the whole record at the first unreadable
 * field, while cleaning drops or resets single entries whose values cannot be used. Encoding goes
 * the other way and does not clean first. The table of built-ins feeds the public preset list, the
 * translated names and the check that keeps their ids from being reused.
 */
#include "Quillmar/Utilities/Equaliser/EqualizerPresets.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::equaliser {
namespace {

using nlohmann::json;

struct BuiltIn {
    const char* id;
    const char* name;
    const char* displayKey;
    std::vector<float> gains;
};

// Built on first use and kept until the program ends, so the returned reference stays valid.
const std::vector<BuiltIn>& builtInTable() {
    static const std::vector<BuiltIn> table{
        {"flat", "평탄", "utility.ui.cb800480d7", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"bass", "저음 강조", "utility.ui.af6bbe968e", {4, 4, 3, 1, 0, 0, 0, 0, 0, 0}},
        {"voice", "보컬", "utility.ui.dd6d8eccc7", {-2, -1, 0, 1, 2, 3, 2, 1, 0, -1}},
        {"soft", "부드럽게", "utility.ui.423a6520d2", {0, 0, 0, 0, 0, -1, -2, -3, -4, -4}},
    };
    return table;
}

// A float as the shortest decimal that reads back as the same float, so that 0.1 is stored as
// 0.1 and not as the double nearest to the float nearest to 0.1.
double stored(float value) {
    // The shortest form of a float needs far fewer than 32 characters, which leaves room for the
    // terminator that to_chars does not write and strtod needs. Widening 0.1f directly would give
    // about 0.100000001490116; going through the text "0.1" gives the double 0.1.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    *written.ptr = '\0';
    return std::strtod(text, nullptr);
}

json gainsJson(const std::vector<float>& gains) {
    json array = json::array();
    for (float gain : gains) array.push_back(stored(gain));
    return array;
}

// Checks only that this is an array of numbers. Count and range are left to usableGains, so a
// preset with nine gains is later dropped alone instead of making the whole record unreadable.
std::optional<std::vector<float>> gainsFrom(const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<float> gains;
    gains.reserve(value.size());
    for (const auto& gain : value) {
        if (!gain.is_number()) return std::nullopt;
        gains.push_back(static_cast<float>(gain.get<double>()));
    }
    return gains;
}

// The optional output gain: absent, out of range or not finite reads as 0 (replaced, not
// clamped); any other type makes the record unreadable.
std::optional<float> outputGainFrom(const json& object) {
    const auto found = object.find("outputGainDB");
    if (found == object.end() || found->is_null()) return 0.0f;
    if (!found->is_number()) return std::nullopt;
    const float gain = static_cast<float>(found->get<double>());
    // The limits themselves are kept: 12 and -24 pass, while 12.5 reads as 0.
    if (!std::isfinite(gain) || gain < kOutputGainMinimumDB || gain > kOutputGainMaximumDB) return 0.0f;
    return gain;
}

// Absent or null reads as off; a number such as 1 is not taken as a boolean and makes the record
// unreadable.
std::optional<bool> autoClippingFrom(const json& object) {
    const auto found = object.find("autoClipping");
    if (found == object.end() || found->is_null()) return false;
    if (!found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// The curve a preset and a selection both hold: the bands' `gains` and the record's own
// output gain and protection; absent when any of them is unreadable.
struct Curve {
    std::vector<float> gains;
    float outputGain = 0;
    bool autoClipping = false;
};

std::optional<Curve> curveFrom(const json& record, const json& gains) {
    auto parsedGains = gainsFrom(gains);
    const auto outputGain = outputGainFrom(record);
    const auto autoClipping = autoClippingFrom(record);
    // These test whether a value was read, not what it is, so an output gain of 0 dB or protection
    // switched off still passes.
    if (!parsedGains || !outputGain || !autoClipping) return std::nullopt;
    return Curve{std::move(*parsedGains), *outputGain, *autoClipping};
}

// Treats a missing key and an explicit null alike. The pointer leads into `object`, so it holds
// only while that object lives unchanged.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

bool isBuiltInID(const std::string& id) {
    for (const auto& builtIn : builtInTable())
        if (id == builtIn.id) return true;
    return false;
}

// Trimming only serves to refuse blank names. The length is counted on the untrimmed name, so 79
// letters followed by two spaces count as 81 and are refused.
bool usableName(const std::string& name) {
    const std::string trimmed = shared::UnicodeText::trimmingWhitespaceAndNewlines(name);
    return !trimmed.empty() && shared::UnicodeText::characterCount(name) <= kMaxPresetNameCharacters &&
           !shared::UnicodeText::containsControlCharacter(name);
}

}  // namespace

// A user preset shows its own name even if its id matched a built-in's, because the flag is tested
// first. A flagged preset with an unknown id falls back to `name` too.
std::string EqualizerPreset::displayName(const l10n::Localizer& localizer, const std::string& language) const {
    if (isBuiltIn)
        for (const auto& builtIn : builtInTable())
            if (id == builtIn.id) return localizer.tr(builtIn.displayKey, language);
    return name;
}

const std::vector<EqualizerPreset>& builtInPresets() {
    // Made once from the table and in its order, each with 0 dB output gain, protection off and
    // the built-in flag set.
    static const std::vector<EqualizerPreset> presets = [] {
        std::vector<EqualizerPreset> made;
        for (const auto& builtIn : builtInTable())
            made.push_back({builtIn.id, builtIn.name, builtIn.gains, 0, false, true});
        return made;
    }();
    return presets;
}

std::vector<float> flatGains() {
    return std::vector<float>(kBandCount, 0.0f);
}

bool usableGains(const std::vector<float>& gains) {
    if (gains.size() != kBandCount) return false;
    for (float gain : gains)
        if (!std::isfinite(gain) || std::fabs(gain) > kBandLimitDB) return false;
    return true;
}

// The keys must stay the same as those presetFromJson reads, or records already stored stop
// loading.
json toJson(const EqualizerPreset& preset) {
    return {{"id", preset.id},
            {"name", preset.name},
            {"gains", gainsJson(preset.gains)},
            {"outputGainDB", stored(preset.outputGainDB)},
            {"autoClipping", preset.autoClipping},
            {"isBuiltIn", preset.isBuiltIn}};
}

json toJson(const EqualizerSelection& selection) {
    return {{"presetID", selection.presetID},
            {"gains", gainsJson(selection.gains)},
            {"outputGainDB", stored(selection.outputGainDB)},
            {"autoClipping", selection.autoClipping}};
}

json toJson(const EqualizerSavedState& state) {
    json presets = json::array();
    for (const auto& preset : state.presets) presets.push_back(toJson(preset));
    json devices = json::object();
    for (const auto& [uid, selection] : state.devices) devices[uid] = toJson(selection);
    json record{{"version", state.version},
                {"presets", std::move(presets)},
                {"devices", std::move(devices)},
                {"rememberDevice", state.rememberDevice},
                {"lastSelection", toJson(state.lastSelection)}};
    // An unset switch is left out, and reading a record without the key leaves it unset again, so
    // "never switched" survives a save and load.
    if (state.enabled) record["enabled"] = *state.enabled;
    return record;
}

std::optional<EqualizerPreset> presetFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* id = member(value, "id");
    const json* name = member(value, "name");
    const json* gains = member(value, "gains");
    const json* builtIn = member(value, "isBuiltIn");
    // `gains` is only tested for presence here, as curveFrom checks its type. Unlike the output
    // gain and protection, the built-in flag has no default: a preset without it is unreadable.
    if (!id || !id->is_string() || !name || !name->is_string() || !gains || !builtIn || !builtIn->is_boolean())
        return std::nullopt;
    auto curve = curveFrom(value, *gains);
    if (!curve) return std::nullopt;
    return EqualizerPreset{id->get<std::string>(), name->get<std::string>(), std::move(curve->gains),
                           curve->outputGain,      curve->autoClipping,      builtIn->get<bool>()};
}

std::optional<EqualizerSelection> selectionFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* presetID = member(value, "presetID");
    const json* gains = member(value, "gains");
    if (!presetID || !presetID->is_string() || !gains) return std::nullopt;
    auto curve = curveFrom(value, *gains);
    if (!curve) return std::nullopt;
    return EqualizerSelection{presetID->get<std::string>(), std::move(curve->gains), curve->outputGain,
                              curve->autoClipping};
}

// All or nothing: one unreadable preset or device selection rejects the record. Whether the values
// are in range, and which version it is, is not judged here.
std::optional<EqualizerSavedState> savedStateFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* version = member(value, "version");
    const json* presets = member(value, "presets");
    const json* devices = member(value, "devices");
    const json* remember = member(value, "rememberDevice");
    const json* last = member(value, "lastSelection");
    if (!version || !presets || !presets->is_array() || !devices || !devices->is_object() || !remember ||
        !remember->is_boolean() || !last)
        return std::nullopt;
    EqualizerSavedState state;
    // A version written as a float counts when it is whole: 1.0 reads as 1, 1.5 is refused. The
    // 1e15 bound keeps the cast within the 64-bit range.
    if (version->is_number_integer()) {
        state.version = version->get<std::int64_t>();
    } else if (version->is_number_float() && std::nearbyint(version->get<double>()) == version->get<double>() &&
               std::fabs(version->get<double>()) < 1e15) {
        state.version = static_cast<std::int64_t>(version->get<double>());
    } else {
        return std::nullopt;
    }
    if (const json* enabled = member(value, "enabled")) {
        if (!enabled->is_boolean()) return std::nullopt;
        state.enabled = enabled->get<bool>();
    }
    for (const auto& stored : *presets) {
        auto preset = presetFromJson(stored);
        if (!preset) return std::nullopt;
        state.presets.push_back(std::move(*preset));
    }
    for (const auto& [uid, stored] : devices->items()) {
        auto selection = selectionFromJson(stored);
        if (!selection) return std::nullopt;
        state.devices.emplace(uid, std::move(*selection));
    }
    state.rememberDevice = remember->get<bool>();
    auto lastSelection = selectionFromJson(*last);
    if (!lastSelection) return std::nullopt;
    state.lastSelection = std::move(*lastSelection);
    return state;
}

std::optional<EqualizerSavedState> loadSavedState(const std::vector<std::uint8_t>& bytes) {
    // Checked before parsing, so an oversized record costs no parsing work.
    if (bytes.size() > EqualizerSavedState::maxStoredBytes) return std::nullopt;
    // The last argument turns parse exceptions off; malformed input comes back as a discarded
    // value instead.
    const json parsed = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    auto state = savedStateFromJson(parsed);
    // Cleaning runs only on version 1, so a record of another version is refused even when its
    // fields read well.
    if (!state || state->version != 1) return std::nullopt;
    return cleanedSavedState(std::move(*state));
}

EqualizerSavedState cleanedSavedState(EqualizerSavedState state) {
    std::vector<EqualizerPreset> kept;
    std::set<std::string> ids;
    for (auto& preset : state.presets) {
        // The first usable preset with an id wins. Only kept presets enter `ids`, so a dropped one
        // does not block a later usable preset with the same id.
        if (preset.isBuiltIn || !shared::Uuid::parse(preset.id) || !usableName(preset.name) ||
            !usableGains(preset.gains) || isBuiltInID(preset.id) || ids.contains(preset.id))
            continue;
        // The id must be copied into the set before the next line moves the preset away.
        ids.insert(preset.id);
        kept.push_back(std::move(preset));
    }
    state.presets = std::move(kept);
    // The device id is limited in characters, not bytes; one of exactly 1024 is kept.
    std::erase_if(state.devices, [](const auto& entry) {
        return entry.first.empty() || shared::UnicodeText::characterCount(entry.first) > 1024 ||
               !usableGains(entry.second.gains);
    });
    // Resets the whole selection to flat, 0 dB and no protection, even if only its gains were
    // unusable.
    if (!usableGains(state.lastSelection.gains)) state.lastSelection = EqualizerSelection{};
    return state;
}

std::vector<std::uint8_t> encodeSavedState(const EqualizerSavedState& state) {
    // A name or device id that is not UTF-8 cannot be written as JSON text; such a record is
    // not stored rather than stored damaged.
    try {
        // With its default settings dump() throws on invalid UTF-8, which the handler below turns
        // into an empty result.
        const std::string text = toJson(state).dump();
        return {text.begin(), text.end()};
    } catch (const json::exception&) {
        // Empty can only mean failure, because an encoded record holds at least its fixed keys.
        // Callers have to test for it before replacing a stored record.
        return {};
    }
}

}  // namespace quillmar::utilities::equaliser
