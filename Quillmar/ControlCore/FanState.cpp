/*
 * Keeps the fan pages' state in step with the app's defaults and the daemon's settings. Start-up
 * has a fixed order: the constructor binds the properties and restores the simple values,
 * loadPresets() and loadActiveFanCurves() bring in the curves, and finishRestoring() then lets
 * curves be stored. From then on a curve assignment, including one from syncFromDaemonSettings(),
 * goes through the binding to persistCurve(). The curve verdict takes its own path, from the
 * daemon's fan decisions, and is not stored.
 */
#include "Quillmar/ControlCore/FanState.h"

#include <algorithm>
#include <set>
#include <utility>

#include "shared/DaemonLink/ReplyFields.h"
#include "shared/Json/JsonNumbers.h"
#include "shared/Text/AsciiText.h"
#include "shared/Text/UnicodeText.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::controlcore {
namespace {

using nlohmann::json;

// Gives nothing unless both numbers are there. A missing or unparsable id is no failure: the point
// gets a random one, so reading the same entry twice can give two ids.
std::optional<fancurve::CurvePoint> pointFromDaemonSettings(const json& point) {
    if (!point.is_object()) return std::nullopt;
    const auto temperature = shared::ReplyFields::number(point, "temperature");
    const auto fanPercent = shared::ReplyFields::number(point, "fan_percent");
    if (!temperature || !fanPercent) return std::nullopt;
    const auto id = shared::ReplyFields::text(point, "id");
    const auto parsed = id ? shared::Uuid::parse(*id) : std::nullopt;
    return fancurve::CurvePoint{parsed.value_or(shared::Uuid::random()), *temperature, *fanPercent};
}

}  // namespace

FanState::FanState(platform::DefaultsStore& defaults) : binding_(defaults) {
    binding_.bind<FanMode>(
        fanMode, [&defaults](const FanMode& mode) { defaults.setString("fanMode", std::string(rawValue(mode))); });
    // The curves go through persistCurve() rather than straight to the defaults, since it holds
    // back writes during restoring and refuses a curve it cannot encode.
    binding_.bind<fancurve::FanCurveSettings>(
        currentCurve, [this](const fancurve::FanCurveSettings& curve) { persistCurve("currentCurve", curve); });
    binding_.bind<fancurve::FanCurveSettings>(currentCurveRight, [this](const fancurve::FanCurveSettings& curve) {
        persistCurve("currentCurveRight", curve);
    });
    binding_.bind(isUnifiedFanControl, "isUnifiedFanControl");
    binding_.bind(manualFanSpeed, "manualFanSpeed");
    binding_.bind(smartAppPresetEnabled, "smartAppPresetEnabled");

    // A stored text that is not one of the two known ones leaves the mode automatic.
    if (auto stored = defaults.string("fanMode"))
        if (auto mode = fanModeFromRawValue(*stored)) fanMode.set(*mode);
    binding_.restoreMigrated(smartAppPresetEnabled, "smartAppPresetEnabled", "llmIntegrationEnabled");
    binding_.restore(manualFanSpeed, "manualFanSpeed");
}

void FanState::persistCurve(const std::string& key, const fancurve::FanCurveSettings& curve) {
    // Restoring reads the curves; writing them back then would only churn the file.
    if (restoring_) return;
    const json encoded = curve.toSortedJson();
    // A curve that cannot be encoded faithfully (a non-finite point, a name that is not
    // UTF-8) leaves the previous data in place.
    if (!shared::holdsOnlyFiniteNumbers(encoded)) return;
    std::string text;
    try {
        text = encoded.dump();
    } catch (const json::exception&) {
        return;
    }
    binding_.defaults().setData(key, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void FanState::loadPresets(std::vector<fancurve::FanCurveSettings> presets) {
    savedPresets.set(std::move(presets));
    // While restoring, this assignment does not reach the defaults, so loadActiveFanCurves() can
    // still find the stored curve there. An empty preset list leaves the current curve alone.
    if (!savedPresets.value().empty()) currentCurve.set(savedPresets.value().front());
}

// Absent data, broken JSON and a JSON exception from the conversion all give nothing, so the
// caller keeps the curve it has.
std::optional<fancurve::FanCurveSettings> FanState::storedCurve(const std::string& key) const {
    const auto data = binding_.defaults().data(key);
    if (!data) return std::nullopt;
    try {
        return fancurve::FanCurveSettings::fromJson(json::parse(data->begin(), data->end()));
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

void FanState::loadActiveFanCurves() {
    if (auto curve = storedCurve("currentCurve")) currentCurve.set(*curve);
    if (auto curve = storedCurve("currentCurveRight")) currentCurveRight.set(*curve);

    std::set<std::string> names;
    for (const auto& preset : savedPresets.value()) names.insert(preset.name);
    // The left curve is settled first because the right one falls back to it. With presets
    // "Balanced" and "Quiet" and stored curves named "Old" and "Gone", the left becomes the
    // default balanced curve and the right a copy of it.
    if (!names.contains(currentCurve.value().name)) currentCurve.set(fancurve::FanCurveSettings::defaultBalanced());
    if (!names.contains(currentCurveRight.value().name)) currentCurveRight.set(currentCurve.value());
}

void FanState::syncFromDaemonSettings(const json& fan) {
    if (auto mode = shared::ReplyFields::text(fan, "mode")) {
        const std::string normalized = shared::UnicodeText::asciiLowercased(shared::asciiTrimmed(*mode));
        // Any text besides these three means automatic: " Manual Curve " is trimmed and lowercased
        // to "manual curve" and gives manual, while "turbo" gives automatic. Without a text "mode"
        // the property keeps its value.
        const bool manual = normalized == "manual" || normalized == "manual curve" || normalized == "curve";
        fanMode.set(manual ? FanMode::manual : FanMode::automatic);
    }
    if (auto unified = shared::ReplyFields::boolean(fan, "unified")) isUnifiedFanControl.set(*unified);
    if (auto smart = shared::ReplyFields::boolean(fan, "smart_app_preset")) smartAppPresetEnabled.set(*smart);
    if (auto preset = shared::ReplyFields::text(fan, "preset_name")) currentProfile.set(*preset);
    if (auto left = fan.find("left_curve"); left != fan.end())
        if (auto curve = fanCurveFromDaemonSettings(*left)) currentCurve.set(*curve);
    if (auto right = fan.find("right_curve"); right != fan.end())
        if (auto curve = fanCurveFromDaemonSettings(*right)) currentCurveRight.set(*curve);
}

std::optional<fancurve::FanCurveSettings> FanState::fanCurveFromDaemonSettings(const json& curve) {
    if (!curve.is_object()) return std::nullopt;
    const auto name = shared::ReplyFields::text(curve, "name");
    const auto points = curve.find("points");
    if (!name || points == curve.end() || !points->is_array() || points->empty()) return std::nullopt;

    fancurve::FanCurveSettings result;
    result.name = *name;
    // A point that does not convert rejects the whole curve, whereas a bad entry in "right_points"
    // below is skipped. With one of three broken, the main points give no curve at all and the
    // right ones give two points.
    for (const auto& entry : *points) {
        auto point = pointFromDaemonSettings(entry);
        if (!point) return std::nullopt;
        result.points.push_back(*point);
    }
    if (auto right = curve.find("right_points"); right != curve.end() && right->is_array())
        for (const auto& entry : *right)
            if (auto point = pointFromDaemonSettings(entry)) result.rightPoints.push_back(*point);
    const auto id = shared::ReplyFields::text(curve, "id");
    result.id = (id ? shared::Uuid::parse(*id) : std::nullopt).value_or(shared::Uuid::random());
    result.isSystemPreset = shared::ReplyFields::boolean(curve, "is_system_preset").value_or(false);
    result.appBundleIds = shared::ReplyFields::texts(curve, "app_bundle_ids").value_or(std::vector<std::string>{});
    return result;
}

void FanState::noteFanDecision(const shared::EvidenceEvent& decision) {
    const auto verdict = SettingVerdict::ofFanDecision(decision);
    if (verdict != curveVerdict.value()) curveVerdict.set(verdict);
}

void FanState::forgetCurveVerdict() {
    if (curveVerdict.value() != SettingVerdict{}) curveVerdict.set(SettingVerdict{});
}

// A stored manual fan speed does not count here by itself.
bool FanState::hasLegacyUserDefaults() const {
    const auto& defaults = binding_.defaults();
    return defaults.contains("fanMode") || defaults.contains("isUnifiedFanControl") ||
           defaults.contains("smartAppPresetEnabled") || defaults.data("currentCurve").has_value() ||
           defaults.data("currentCurveRight").has_value();
}

}  // namespace quillmar::controlcore
