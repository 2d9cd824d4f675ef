/*
 * Decides whether a preference value has the shape its key requires. valid looks the key up in one
 * table of rules, and allowedKeys is derived from that same table. Rules for plain values test the
 * JSON directly; rules for data keys go through jsonData, which parses the bytes and hands the
 * document to a nested rule. Those nested rules are built from shared checks for text, numbers,
 * flags and equalizer selections, and they refuse unknown members. The tables are built once, on
 * first use, and are not changed afterwards.
 */
#include "Quillmar/Shell/DebugSettingsValueRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace quillmar::shell {
namespace {

using json = nlohmann::json;

// Applied separately to each list or object it guards, not to the value as a whole.
constexpr std::size_t kMaxEntries = 1024;
// Checked before the bytes of a data key are parsed.
constexpr std::size_t kMaxDataBytes = 2'000'000;
// The largest double below 2^63: every integer up to it converts to int64 exactly.
constexpr double kLargestInteger = 9223372036854774784.0;

// Decodes UTF-8 into code points; absent for malformed text.
std::optional<std::vector<char32_t>> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t point = 0;
        // The high bits of the lead byte give the sequence length, the rest the top bits of the
        // code point. For C3 A9, the lead leaves 3, and (3 << 6) | 0x29 gives 0xE9. A stray
        // continuation byte matches no branch and makes the text malformed.
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // A sequence cut off at the end of the text is refused before its missing bytes would be
        // read.
        if (i + length > text.size()) return std::nullopt;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to
        // 0 with length 2, which is below 0x80, so this overlong form is refused. Surrogates and
        // values above 0x10FFFF are refused too.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
        points.push_back(point);
        i += length;
    }
    return points;
}

// Both ends are inclusive; a single code point is written with equal ends.
struct Range {
    char32_t first;
    char32_t last;
};

bool inRanges(char32_t point, std::initializer_list<Range> ranges) {
    for (const auto& range : ranges) {
        if (point >= range.first && point <= range.last) return true;
    }
    return false;
}

// General categories Cc and Cf.
bool isControlOrFormat(char32_t point) {
    // Tab and line feed lie in the first range, so text refuses strings that span lines.
    return inRanges(point,
                    {{0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
                     {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
                     {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
                     {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
                     {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}});
}

// Marks that join the character before them into one user-perceived character.
bool extendsPrevious(char32_t point) {
    return inRanges(point, {{0x0300, 0x036F},
                            {0x0483, 0x0489},
                            {0x0591, 0x05BD},
                            {0x0610, 0x061A},
                            {0x064B, 0x065F},
                            {0x1AB0, 0x1AFF},
                            {0x1DC0, 0x1DFF},
                            {0x200D, 0x200D},
                            {0x20D0, 0x20FF},
                            {0x3099, 0x309A},
                            {0xFE00, 0xFE0F},
                            {0xFE20, 0xFE2F},
                            {0x1F3FB, 0x1F3FF},
                            {0xE0100, 0xE01EF}});
}

// Serves to refuse blank text, including text made only of wide or no-break spaces.
bool isWhiteSpace(char32_t point) {
    return inRanges(point, {{0x0009, 0x000D},
                            {0x0020, 0x0020},
                            {0x0085, 0x0085},
                            {0x00A0, 0x00A0},
                            {0x1680, 0x1680},
                            {0x2000, 0x200A},
                            {0x2028, 0x2029},
                            {0x202F, 0x202F},
                            {0x205F, 0x205F},
                            {0x3000, 0x3000}});
}

// Approximates the length a reader sees: the letter e followed by U+0301 counts as 1, although it
// is two code points and three bytes.
std::size_t userPerceivedLength(const std::vector<char32_t>& points) {
    std::size_t count = 0;
    bool joinNext = false;
    for (char32_t point : points) {
        // A mark at the very start has nothing to join, so it counts as a character of its own.
        const bool joins = joinNext || (count > 0 && extendsPrevious(point));
        if (!joins) ++count;
        // A zero-width joiner attaches to the character before it and also pulls in the one after
        // it.
        joinNext = point == 0x200D;
    }
    return count;
}

// Numbers 0 and 1 do not pass as booleans. As a plain function it can be stored in the rule table
// directly.
bool isBoolean(const json& value) {
    return value.is_boolean();
}

// The match is exact, including letter case.
bool isOneOf(const json& value, std::initializer_list<std::string_view> choices) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    for (auto choice : choices) {
        if (text == choice) return true;
    }
    return false;
}

bool isFastLanguageKey(const json& value) {
    return isOneOf(value, {"capsLock", "function", "rightCommand"});
}

// Accepts the 8-4-4-4-12 layout with hex digits in either case. Version and variant digits are not
// checked.
bool isUUID(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison covers both errors: a missing dash at the four dash positions and a dash
        // anywhere else.
        if (dash != (text[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Goes through integer, so a version stored as 1.0 also equals 1.
bool isIntegerEqualTo(const json& value, std::int64_t wanted) {
    const auto number = DebugSettingsValueRules::integer(value);
    return number && *number == wanted;
}

// Keys among `allowed` and including every key of `required`.
bool hasKeys(const json& object, std::initializer_list<std::string_view> allowed,
             std::initializer_list<std::string_view> required) {
    // Being false for anything but an object, this check lets callers index the required members
    // right after it.
    if (!object.is_object()) return false;
    for (const auto& [key, member] : object.items()) {
        bool known = false;
        for (auto name : allowed) known = known || key == name;
        if (!known) return false;
    }
    // Indexing a const JSON object with a missing key is undefined behaviour, so callers may index
    // only the names listed here; optional members need a contains test first.
    for (auto name : required) {
        if (!object.contains(std::string(name))) return false;
    }
    return true;
}

// A device identifier: non-blank, at most 1024 characters, no control characters.
bool isDeviceKey(const std::string& key) {
    // Device identifiers arrive as object keys, so the key is wrapped in a JSON string to reuse
    // the text rule.
    return DebugSettingsValueRules::text(json(key), 1024);
}

bool isAliasName(const json& value) {
    return DebugSettingsValueRules::text(value, 40);
}

// Expects an object with a version of 1 and, for each kind of device, a map from device identifier
// to alias.
bool peripheralAliases(const json& object) {
    if (!hasKeys(object, {"version", "aliases"}, {"version", "aliases"})) return false;
    if (!isIntegerEqualTo(object["version"], 1)) return false;
    const auto& aliases = object["aliases"];
    // Neither kind is required, so an empty aliases object passes.
    if (!hasKeys(aliases, {"keyboard", "mouse"}, {})) return false;
    for (const auto& [kind, devices] : aliases.items()) {
        // The limit holds for each kind on its own.
        if (!devices.is_object() || devices.size() > kMaxEntries) return false;
        for (const auto& [device, name] : devices.items()) {
            if (!isDeviceKey(device) || !isAliasName(name)) return false;
        }
    }
    return true;
}

bool keyboardProfile(const json& profile) {
    // Runs first, so the loop below meets only allowed names and the required ones are known to be
    // present.
    if (!hasKeys(
            profile,
            {"fastLanguageSwitch", "fastLanguageKeys", "windowsLayout", "macFunctionKeys", "repeatSpeed", "repeatDelay",
             "repeatBoost", "homeEnd", "appLanguage", "pressHold", "fastInputSourceIDs", "sharedSettingsVersion"},
            {"fastLanguageSwitch", "fastLanguageKeys", "windowsLayout"}))
        return false;
    for (const auto& [key, value] : profile.items()) {
        bool ok = false;
        if (key == "fastLanguageKeys") {
            // An empty array passes, since all_of is true when there is nothing to test.
            ok = value.is_array() && std::all_of(value.begin(), value.end(), isFastLanguageKey);
        } else if (key == "fastInputSourceIDs") {
            ok = DebugSettingsValueRules::strings(value);
        } else if (key == "repeatSpeed") {
            // Speed, delay and version go through integer, so a whole number stored as 30.0 is
            // accepted and 30.5 is not.
            const auto number = DebugSettingsValueRules::integer(value);
            ok = number && *number >= 1 && *number <= 120;
        } else if (key == "repeatDelay") {
            const auto number = DebugSettingsValueRules::integer(value);
            ok = number && *number >= 10 && *number <= 120;
        } else if (key == "sharedSettingsVersion") {
            const auto number = DebugSettingsValueRules::integer(value);
            ok = number && (*number == 0 || *number == 1);
        } else {
            // Each allowed name without a branch above must be a boolean. A new member of another
            // type needs its own branch, or its values will be refused here.
            ok = isBoolean(value);
        }
        if (!ok) return false;
    }
    return true;
}

// Both speeds are required and may be fractional, with the range ends included. The two optional
// members are tested with contains before they are indexed.
bool mouseProfile(const json& profile) {
    if (!hasKeys(profile, {"pointerSpeed", "scrollSpeed", "featureToggles", "smoothDistanceOffset"},
                 {"pointerSpeed", "scrollSpeed"}))
        return false;
    if (!DebugSettingsValueRules::number(profile["pointerSpeed"], 0, 3)) return false;
    if (!DebugSettingsValueRules::number(profile["scrollSpeed"], 0, 1)) return false;
    if (profile.contains("featureToggles") && !DebugSettingsValueRules::flags(profile["featureToggles"])) return false;
    if (profile.contains("smoothDistanceOffset") &&
        !DebugSettingsValueRules::number(profile["smoothDistanceOffset"], -1, 2))
        return false;
    return true;
}

// Applies one profile rule to each device entry. The table calls it through jsonData with
// objectOfEntries set, which has already ensured an object of at most 1024 entries.
bool profilesByDevice(const json& object, const std::function<bool(const json&)>& profileRule) {
    for (const auto& [device, profile] : object.items()) {
        if (!DebugSettingsValueRules::text(json(device), 1024) || !profileRule(profile)) return false;
    }
    return true;
}

bool equalizerPreset(const json& preset) {
    if (!hasKeys(preset, {"id", "name", "gains", "outputGainDB", "autoClipping", "isBuiltIn"},
                 {"id", "name", "gains", "isBuiltIn"}))
        return false;
    if (!isUUID(preset["id"]) || !DebugSettingsValueRules::text(preset["name"], 80)) return false;
    // isBuiltIn must be present and false, so a preset marked as built-in makes the whole
    // equalizer state invalid.
    if (!preset["isBuiltIn"].is_boolean() || preset["isBuiltIn"].get<bool>()) return false;
    // Reshapes a copy of the preset into a selection so that the gain rules exist in one place.
    // The extra members must be erased because selection refuses unknown names, and id moves to
    // presetID, the name selection requires.
    json selection = preset;
    selection.erase("name");
    selection.erase("isBuiltIn");
    selection.erase("id");
    selection["presetID"] = preset["id"];
    return DebugSettingsValueRules::selection(selection);
}

bool appPresetBindings(const json& array) {
    // The document is an array, so the table passes objectOfEntries as false and the entry limit
    // is checked here instead.
    if (!array.is_array() || array.size() > kMaxEntries) return false;
    for (const auto& binding : array) {
        if (!hasKeys(binding, {"id", "appBundleId", "appName", "presetId", "processNames", "recommendedPresetName"},
                     {"id", "appBundleId", "appName", "presetId", "processNames"}))
            return false;
        if (!isUUID(binding["id"]) || !isUUID(binding["presetId"])) return false;
        if (!DebugSettingsValueRules::text(binding["appBundleId"], 1024)) return false;
        if (!DebugSettingsValueRules::text(binding["appName"], 1024)) return false;
        // processNames must be present but may be empty, as strings accepts an empty array.
        if (!DebugSettingsValueRules::strings(binding["processNames"])) return false;
        if (binding.contains("recommendedPresetName") &&
            !DebugSettingsValueRules::text(binding["recommendedPresetName"], 1024))
            return false;
    }
    return true;
}

// The five data keys: bytes that parse as JSON, then the key's own rule.
bool jsonData(const json& value, const std::function<bool(const json&)>& rule, bool objectOfEntries) {
    // The value must already be binary. A "$data" object from the defaults store has to be
    // converted first, as DebugSettingsTransfer does before calling valid.
    if (!value.is_binary()) return false;
    const auto& bytes = value.get_binary();
    if (bytes.size() > kMaxDataBytes) return false;
    const json parsed = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded()) return false;
    // Guards rules that iterate over object entries without testing the type themselves.
    if (objectOfEntries && (!parsed.is_object() || parsed.size() > kMaxEntries)) return false;
    return rule(parsed);
}

using Rule = std::function<bool(const json&)>;

// Adding a row both allows a key and sets its check, and publish will then carry that key. The
// table is a function-local static, built on the first call, so it does not depend on
// initialisation order between source files.
const std::map<std::string, Rule>& rules() {
    static const std::map<std::string, Rule> table{
        {"appTheme",
         [](const json& v) {
             return isOneOf(v, {"system", "light", "dark"});
         }},
        {"selectedLanguage",
         [](const json& v) {
             return isOneOf(v, {"ko", "en", "ja", "zh-Hans", "zh-Hant", "de", "fr"});
         }},
        {"useFahrenheit", isBoolean},
        {"utility.workbench.fast-input-sources.v1", DebugSettingsValueRules::strings},
        {"utility.workbench.fast-language-keys.v1",
         [](const json& v) {
             return DebugSettingsValueRules::strings(v) && std::all_of(v.begin(), v.end(), isFastLanguageKey);
         }},
        {"AppPresetBindings", [](const json& v) { return jsonData(v, appPresetBindings, false); }},
        {"utility.peripheral-aliases.v1", [](const json& v) { return jsonData(v, peripheralAliases, true); }},
        {"utility.equalizer.state.v1",
         [](const json& v) { return jsonData(v, DebugSettingsValueRules::equalizer, true); }},
        {"utility.keyboard.profiles.v1",
         [](const json& v) {
             return jsonData(
                 v, [](const json& o) { return profilesByDevice(o, keyboardProfile); }, true);
         }},
        {"utility.workbench.mouse-profiles.v1",
         [](const json& v) {
             return jsonData(
                 v, [](const json& o) { return profilesByDevice(o, mouseProfile); }, true);
         }},
    };
    return table;
}

}  // namespace

// Taken from the rule table, so an allowed key cannot lack a rule.
const std::set<std::string>& DebugSettingsValueRules::allowedKeys() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> names;
        for (const auto& [key, rule] : rules()) names.insert(key);
        return names;
    }();
    return keys;
}

// The toggle names flags accepts; any other name makes a mouse profile invalid.
const std::set<std::string>& DebugSettingsValueRules::mouseToggles() {
    static const std::set<std::string> toggles{"mouse-navigation",         "mouse-smooth",          "mouse-reverse",
                                               "mouse-horizontal-reverse", "mouse-trackpad-ignore", "mouse-pointer"};
    return toggles;
}

// A key without a rule is invalid whatever its value.
bool DebugSettingsValueRules::valid(const json& value, const std::string& key) {
    const auto rule = rules().find(key);
    return rule != rules().end() && rule->second(value);
}

// Accepts well-formed UTF-8 that is not blank, holds no control or format characters and is at
// most max user-perceived characters long.
bool DebugSettingsValueRules::text(const json& value, std::size_t max) {
    if (!value.is_string()) return false;
    const auto points = codePoints(value.get_ref<const std::string&>());
    if (!points) return false;
    // all_of is true for an empty list, so this also refuses the empty string.
    if (std::all_of(points->begin(), points->end(), isWhiteSpace)) return false;
    if (std::any_of(points->begin(), points->end(), isControlOrFormat)) return false;
    // Counted in visible characters rather than bytes, so a 40-character alias in a multi-byte
    // script still fits a limit of 40.
    return userPerceivedLength(*points) <= max;
}

// An empty array passes; a blank item refuses the whole list.
bool DebugSettingsValueRules::strings(const json& value) {
    if (!value.is_array() || value.size() > kMaxEntries) return false;
    return std::all_of(value.begin(), value.end(), [](const json& item) { return text(item, 1024); });
}

// The range ends are included. Booleans are not numbers in this JSON library and fail the first
// test.
bool DebugSettingsValueRules::number(const json& value, double low, double high) {
    if (!value.is_number()) return false;
    const double number = value.get<double>();
    return std::isfinite(number) && number >= low && number <= high;
}

// Gives a non-negative whole number that fits int64, however the JSON stores it, and nothing
// otherwise. DebugSettingsTransfer also reads its applied marker through it.
std::optional<std::int64_t> DebugSettingsValueRules::integer(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // The cast rounds to the nearest double: 9223372036854775807 becomes 2^63, exceeds the
        // limit and is refused. A number that passes is therefore below 2^63 and the cast to int64
        // cannot overflow.
        if (static_cast<double>(number) > kLargestInteger) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<double>(number) > kLargestInteger) return std::nullopt;
        return number;
    }
    // Left for floating-point values: negative, infinite and oversized ones stop here, before the
    // cast. Of the rest, 3.0 gives 3 and 3.5 gives nothing.
    if (!number(value, 0, kLargestInteger)) return std::nullopt;
    const double whole = value.get<double>();
    if (std::floor(whole) != whole) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// No toggle is required, so an empty object passes.
bool DebugSettingsValueRules::flags(const json& value) {
    if (!value.is_object()) return false;
    for (const auto& [key, flag] : value.items()) {
        if (!mouseToggles().contains(key) || !flag.is_boolean()) return false;
    }
    return true;
}

// Shared by the last selection, the per-device selections and, after reshaping, the presets, so a
// change here affects all three.
bool DebugSettingsValueRules::selection(const json& value) {
    if (!hasKeys(value, {"presetID", "gains", "outputGainDB", "autoClipping"}, {"presetID", "gains"})) return false;
    if (!text(value["presetID"], 1024)) return false;
    const auto& gains = value["gains"];
    // Exactly ten gains are required, each from -12 to 12; a shorter list is refused rather than
    // padded.
    if (!gains.is_array() || gains.size() != 10) return false;
    if (!std::all_of(gains.begin(), gains.end(), [](const json& gain) { return number(gain, -12, 12); })) return false;
    if (value.contains("outputGainDB") && !number(value["outputGainDB"], -24, 12)) return false;
    if (value.contains("autoClipping") && !value["autoClipping"].is_boolean()) return false;
    return true;
}

bool DebugSettingsValueRules::equalizer(const json& value) {
    if (!hasKeys(value, {"version", "enabled", "presets", "devices", "rememberDevice", "lastSelection"},
                 {"version", "presets", "devices", "rememberDevice", "lastSelection"}))
        return false;
    // Only version 1 is accepted; state written with another version makes the value invalid.
    if (!isIntegerEqualTo(value["version"], 1)) return false;
    if (value.contains("enabled") && !value["enabled"].is_boolean()) return false;
    if (!value["rememberDevice"].is_boolean()) return false;
    const auto& presets = value["presets"];
    const auto& devices = value["devices"];
    if (!presets.is_array() || presets.size() > kMaxEntries) return false;
    if (!devices.is_object() || devices.size() > kMaxEntries) return false;
    if (!selection(value["lastSelection"])) return false;
    // Each entry maps a device identifier to its own selection. An empty object passes.
    for (const auto& [device, chosen] : devices.items()) {
        if (!isDeviceKey(device) || !selection(chosen)) return false;
    }
    // Presets may be an empty list, but one bad preset refuses the whole state.
    return std::all_of(presets.begin(), presets.end(), equalizerPreset);
}

}  // namespace quillmar::shell
