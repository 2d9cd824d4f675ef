/*
 * Turns the audio state into JSON text and back, strips private equaliser devices from it, and
 * gives audio errors their texts. Encoding builds a JSON tree from small per-type helpers and
 * dumps it in one go. Decoding parses without exceptions, then walks the tree through strict
 * readers that throw Malformed at the first wrong shape; decode catches that and returns nullopt,
 * so a caller gets a complete state or none. Each encode helper and its decode twin must agree on
 * keys and layout, or stored states stop loading.
 */
#include "Quillmar/Utilities/Audio/UtilityAudioTypes.h"

#include "Quillmar/Utilities/Common/UtilityNameOrder.h"
#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/audio/route/EqualiserRoute.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace quillmar::utilities::audio {
namespace {

using nlohmann::json;

// Thrown inside decoding when the stored shape is not a state; never leaves this file.
struct Malformed {};

// The returned reference points into `object`, so it lives no longer than that tree. A member that
// is present but null passes here and is turned down by the typed reader that follows.
const json& required(const json& object, const char* key) {
    if (!object.is_object()) throw Malformed{};
    const auto found = object.find(key);
    if (found == object.end()) throw Malformed{};
    return *found;
}

// Null means the key is absent. A stored JSON null still yields a pointer, so the reader then
// rejects the record instead of treating the field as unset.
const json* optionalMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// The readers test the JSON type before get, so a mismatch becomes Malformed with no conversion
// attempted. A number or null is not accepted as a string.
std::string asString(const json& value) {
    if (!value.is_string()) throw Malformed{};
    return value.get<std::string>();
}

bool asBool(const json& value) {
    if (!value.is_boolean()) throw Malformed{};
    return value.get<bool>();
}

// Whole numbers are accepted too: a stored 1 reads back as 1.0f.
float asFloat(const json& value) {
    if (!value.is_number()) throw Malformed{};
    return value.get<float>();
}

std::uint32_t asUInt32(const json& value) {
    // The parser holds non-negative integers as unsigned, while values built in code may be
    // signed, so both are taken. -1 fails the sign test and 1.0 fails because it is a
    // floating-point number.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        throw Malformed{};
    const auto number = value.get<std::uint64_t>();
    // Checked before the cast, which would otherwise wrap: 4294967296 would become element 0.
    if (number > 0xFFFFFFFFull) throw Malformed{};
    return static_cast<std::uint32_t>(number);
}

// Keys and values alternate in one flat array, because JSON object keys can only be strings.
// Elements 1 at 0.5 and 2 at 0.25 become [1,0.5,2,0.25]; an empty map becomes [].
json encodeElements(const UtilityAudioElementMap& elements) {
    json flat = json::array();
    for (const auto& [element, value] : elements) {
        flat.push_back(element);
        flat.push_back(value);
    }
    return flat;
}

UtilityAudioElementMap decodeElements(const json& flat) {
    // An odd length means a key without its value. Rejecting it here also keeps the i + 1 access
    // below within bounds.
    if (!flat.is_array() || flat.size() % 2 != 0) throw Malformed{};
    UtilityAudioElementMap elements;
    // If an element number occurs twice, the later pair wins.
    for (std::size_t i = 0; i < flat.size(); i += 2) elements[asUInt32(flat[i])] = asFloat(flat[i + 1]);
    return elements;
}

json encodeDevice(const UtilityAudioDevice& device) {
    // The library makes this an object because each entry is a pair that starts with a string; one
    // entry of another shape would turn the whole list into an array.
    json object = {{"uid", device.uid},
                   {"name", device.name},
                   {"transport", device.transport},
                   {"supportsOutput", device.supportsOutput},
                   {"supportsInput", device.supportsInput},
                   {"isConnected", device.isConnected},
                   {"isAlive", device.isAlive}};
    // Unset values are left out rather than written as null, since decodeDevice reads a missing
    // key as unset but rejects null.
    if (device.outputVolume) object["outputVolume"] = *device.outputVolume;
    if (device.inputVolume) object["inputVolume"] = *device.inputVolume;
    if (device.outputVolumeElements) object["outputVolumeElements"] = encodeElements(*device.outputVolumeElements);
    if (device.inputVolumeElements) object["inputVolumeElements"] = encodeElements(*device.inputVolumeElements);
    return object;
}

// Members with unknown names are ignored, so an additional key does not invalidate a record. A new
// field read through required would, however, make records stored without it undecodable.
UtilityAudioDevice decodeDevice(const json& object) {
    UtilityAudioDevice device;
    device.uid = asString(required(object, "uid"));
    device.name = asString(required(object, "name"));
    device.transport = asUInt32(required(object, "transport"));
    device.supportsOutput = asBool(required(object, "supportsOutput"));
    device.supportsInput = asBool(required(object, "supportsInput"));
    device.isConnected = asBool(required(object, "isConnected"));
    device.isAlive = asBool(required(object, "isAlive"));
    if (const json* value = optionalMember(object, "outputVolume")) device.outputVolume = asFloat(*value);
    if (const json* value = optionalMember(object, "inputVolume")) device.inputVolume = asFloat(*value);
    if (const json* value = optionalMember(object, "outputVolumeElements"))
        device.outputVolumeElements = decodeElements(*value);
    if (const json* value = optionalMember(object, "inputVolumeElements"))
        device.inputVolumeElements = decodeElements(*value);
    return device;
}

std::vector<std::string> decodeStrings(const json& array) {
    if (!array.is_array()) throw Malformed{};
    std::vector<std::string> strings;
    for (const json& value : array) strings.push_back(asString(value));
    return strings;
}

std::map<std::string, float> decodeVolumes(const json& object) {
    // Needed because items() also walks arrays, using the index as key: [0.5] would otherwise load
    // as a volume for uid "0".
    if (!object.is_object()) throw Malformed{};
    std::map<std::string, float> volumes;
    for (const auto& [uid, value] : object.items()) volumes[uid] = asFloat(value);
    return volumes;
}

std::map<std::string, UtilityAudioElementMap> decodeElementMemory(const json& object) {
    if (!object.is_object()) throw Malformed{};
    std::map<std::string, UtilityAudioElementMap> memory;
    for (const auto& [uid, value] : object.items()) memory[uid] = decodeElements(value);
    return memory;
}

json encodeElementMemory(const std::map<std::string, UtilityAudioElementMap>& memory) {
    json object = json::object();
    for (const auto& [uid, elements] : memory) object[uid] = encodeElements(elements);
    return object;
}

// Works on the maps keyed by device uid, whatever their value type; the test looks at the key
// alone.
template <class Map>
void eraseIf(Map& map) {
    std::erase_if(map, [](const auto& entry) { return isPrivateEQDevice(entry.first); });
}

std::string describe(UtilityAudioError::Kind kind, std::int32_t status) {
    using K = UtilityAudioError::Kind;
    // There is no default label, so a compiler with switch warnings on can point out a newly added
    // kind. A value outside the listed kinds falls through to the empty text below.
    switch (kind) {
        case K::propertyReadFailed:
            return "CoreAudio read failed (" + std::to_string(status) + ").";
        case K::propertyWriteFailed:
            return "CoreAudio write failed (" + std::to_string(status) + ").";
        case K::deviceNotFound:
            return "Audio device not found.";
        case K::directionUnavailable:
            return "The device does not support this audio direction.";
        case K::propertyUnavailable:
            return "This audio device does not expose the requested CoreAudio control.";
        case K::readbackMismatch:
            return "CoreAudio did not confirm the requested value.";
        case K::rollbackFailed:
            return "CoreAudio could not restore the previous device value.";
        case K::outputChanged:
            return "출력 장치나 설정이 변경되었습니다. 현재 값을 확인하고 다시 적용해 주세요.";
        case K::sampleRateUnavailable:
            return "현재 출력 장치에서 이 샘플레이트를 설정할 수 없습니다.";
    }
    return {};
}

}  // namespace

// The status counts only for failed reads and writes; the constructor stores 0 for the other
// kinds.
bool isServerAway(const UtilityAudioError& error) {
    using K = UtilityAudioError::Kind;
    return (error.kind() == K::propertyReadFailed || error.kind() == K::propertyWriteFailed) &&
           error.status() == platform::audio::kAudioStatusReconnecting;
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view rawValue(UtilityAudioDirection direction) {
    return direction == UtilityAudioDirection::output ? "output" : "input";
}

// The base is initialised before the members, so describe gets the parameters, not kind_ and
// status_. The numeric value of the kind is passed to the base, so reordering the enumerators
// changes that number.
UtilityAudioError::UtilityAudioError(Kind kind, std::int32_t status)
    : UtilityError("UtilityAudioError", static_cast<long>(kind), describe(kind, status)),
      kind_(kind),
      status_(kind == Kind::propertyReadFailed || kind == Kind::propertyWriteFailed ? status : 0) {}

// Gives the case name rather than the readable message, with the status for reads and writes: a
// failed read with status -50 gives "propertyReadFailed(-50)".
std::string UtilityAudioError::caseDescription() const {
    using K = Kind;
    switch (kind_) {
        case K::propertyReadFailed:
            return "propertyReadFailed(" + std::to_string(status_) + ")";
        case K::propertyWriteFailed:
            return "propertyWriteFailed(" + std::to_string(status_) + ")";
        case K::deviceNotFound:
            return "deviceNotFound";
        case K::directionUnavailable:
            return "directionUnavailable";
        case K::propertyUnavailable:
            return "propertyUnavailable";
        case K::readbackMismatch:
            return "readbackMismatch";
        case K::rollbackFailed:
            return "rollbackFailed";
        case K::outputChanged:
            return "outputChanged";
        case K::sampleRateUnavailable:
            return "sampleRateUnavailable";
    }
    return {};
}

std::string UtilityAudioState::encoded() const {
    json remembered_ = json::object();
    for (const auto& [uid, device] : remembered) remembered_[uid] = encodeDevice(device);
    json object = {{"outputOrder", outputOrder},     {"inputOrder", inputOrder},  {"excludedOutput", excludedOutput},
                   {"excludedInput", excludedInput}, {"remembered", remembered_}, {"outputVolumes", outputVolumes},
                   {"inputVolumes", inputVolumes}};
    // An absent element memory is omitted and an empty one is written as {}, so decode can restore
    // the difference between the two.
    if (outputVolumeElements) object["outputVolumeElements"] = encodeElementMemory(*outputVolumeElements);
    if (inputVolumeElements) object["inputVolumeElements"] = encodeElementMemory(*inputVolumeElements);
    // Device names are whatever the hardware says; replacing broken UTF-8 keeps the record
    // writable instead of failing the whole save.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<UtilityAudioState> UtilityAudioState::decode(std::string_view bytes) {
    // With exceptions off, unparsable bytes give a discarded value, which the next check turns
    // into nullopt.
    const json object = json::parse(bytes, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    try {
        UtilityAudioState state;
        state.outputOrder = decodeStrings(required(object, "outputOrder"));
        state.inputOrder = decodeStrings(required(object, "inputOrder"));
        // The exclusions are stored as arrays but held as sets, so duplicates collapse here, while
        // the two orders keep their sequence as stored.
        for (auto& uid : decodeStrings(required(object, "excludedOutput"))) state.excludedOutput.insert(uid);
        for (auto& uid : decodeStrings(required(object, "excludedInput"))) state.excludedInput.insert(uid);
        const json& remembered = required(object, "remembered");
        if (!remembered.is_object()) return std::nullopt;
        for (const auto& [uid, device] : remembered.items()) state.remembered[uid] = decodeDevice(device);
        state.outputVolumes = decodeVolumes(required(object, "outputVolumes"));
        state.inputVolumes = decodeVolumes(required(object, "inputVolumes"));
        // The element memories may be missing without harm, but one that is present and malformed
        // still discards the whole state.
        if (const json* value = optionalMember(object, "outputVolumeElements"))
            state.outputVolumeElements = decodeElementMemory(*value);
        if (const json* value = optionalMember(object, "inputVolumeElements"))
            state.inputVolumeElements = decodeElementMemory(*value);
        return state;
    } catch (const Malformed&) {
        return std::nullopt;
    } catch (const json::exception&) {
        // A backstop for errors the library itself raises; the readers above normally detect a
        // wrong type first. Other exceptions, such as running out of memory, pass through to the
        // caller.
        return std::nullopt;
    }
}

// Covers each container here that is keyed by or lists a uid; a new one has to be added as well,
// or private devices would linger in it. The remaining entries keep their relative order, absent
// element memories stay absent, and a second run changes nothing.
void UtilityAudioState::removePrivateEQHistory() {
    for (auto* order : {&outputOrder, &inputOrder})
        std::erase_if(*order, [](const auto& uid) { return isPrivateEQDevice(uid); });
    for (auto* excluded : {&excludedOutput, &excludedInput})
        std::erase_if(*excluded, [](const auto& uid) { return isPrivateEQDevice(uid); });
    eraseIf(remembered);
    eraseIf(outputVolumes);
    eraseIf(inputVolumes);
    if (outputVolumeElements) eraseIf(*outputVolumeElements);
    if (inputVolumeElements) eraseIf(*inputVolumeElements);
}

// The match is made on the uid, not on the device's display name, and the rule itself belongs to
// the equaliser route code.
bool isPrivateEQDevice(std::string_view uid) {
    return platform::audio::isPrivateRouteName(std::string(uid));
}

int compareDeviceNames(std::string_view a, std::string_view b) {
    return compareNamesAsRead(a, b);
}

}  // namespace quillmar::utilities::audio
