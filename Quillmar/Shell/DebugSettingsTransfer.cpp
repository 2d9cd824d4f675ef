/*
 * Moves preferences between two defaults domains as one JSON text stored under a single key.
 * publish reads the allowed keys, checks each value, packs it as a binary property list and stores
 * the set with a rising revision. apply decodes such a text, skips it unless its revision is above
 * the applied marker, then sets or removes each owned key and writes the marker last. decode is
 * the gate for both directions: publish runs it on the earlier snapshot and on its own output,
 * apply on the incoming one. start picks the direction, and defaultsDidChange does nothing until
 * start has run for the debug channel.
 */
#include "Quillmar/Shell/DebugSettingsTransfer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "Quillmar/Shell/DebugSettingsValueRules.h"
#include "platform/core/Base64.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::shell {
namespace {

using json = nlohmann::json;

// Checked in decode before parsing. publish decodes its own output, so a larger snapshot is not
// stored either.
constexpr std::size_t kMaxSnapshotBytes = 4'000'000;
// Exclusive: decode takes revisions from 1 up to one below this.
constexpr std::int64_t kRevisionLimit = 9'000'000'000'000'001;
// How the defaults store keeps binary data: {"$data": "<base64>"}.
constexpr const char* kDataKey = "$data";

// A defaults value as a property-list object (data as JSON binary).
std::optional<json> propertyListObject(const json& value) {
    // Only an object whose single member is "$data" with a string counts as data. With a second
    // member beside it, the object is converted as an ordinary dictionary. Text that is not Base64
    // makes the value absent.
    if (value.is_object()) {
        if (value.size() == 1 && value.contains(kDataKey) && value[kDataKey].is_string()) {
            auto bytes = platform::base64Decode(value[kDataKey].get<std::string>());
            if (!bytes) return std::nullopt;
            return json::binary(std::move(*bytes));
        }
        json object = json::object();
        for (const auto& [key, member] : value.items()) {
            // One member that cannot be converted makes the whole enclosing value absent, at any
            // depth.
            auto converted = propertyListObject(member);
            if (!converted) return std::nullopt;
            object[key] = std::move(*converted);
        }
        return object;
    }
    if (value.is_array()) {
        json array = json::array();
        for (const auto& member : value) {
            auto converted = propertyListObject(member);
            if (!converted) return std::nullopt;
            array.push_back(std::move(*converted));
        }
        return array;
    }
    return value;
}

// The reverse: a property-list object as the defaults store keeps it.
json defaultsValue(const json& value) {
    // The bytes 01 02 03 become {"$data": "AQID"}, the form propertyListObject turns back into
    // binary.
    if (value.is_binary()) return json{{kDataKey, platform::base64Encode(value.get_binary())}};
    if (value.is_object()) {
        json object = json::object();
        for (const auto& [key, member] : value.items()) object[key] = defaultsValue(member);
        return object;
    }
    if (value.is_array()) {
        json array = json::array();
        for (const auto& member : value) array.push_back(defaultsValue(member));
        return array;
    }
    return value;
}

std::optional<std::string> dataText(const platform::DefaultsStore& defaults, const std::string& key) {
    auto bytes = defaults.data(key);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Unsigned is tested first because is_number_integer is also true for unsigned numbers, and a
// value above the int64 maximum must be refused rather than wrapped. Floating-point numbers such
// as 1.0 give nothing, unlike in DebugSettingsValueRules::integer.
std::optional<std::int64_t> jsonInteger(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::int64_t millisecondsSince1970(const platform::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

DebugSettingsTransfer::DebugSettingsTransfer(Environment environment) : env_(std::move(environment)) {}

void DebugSettingsTransfer::start(QuillmarAppChannel channel) {
    if (started_) return;
    // Set before any work, so a second call does nothing even when the first one published or
    // applied nothing.
    started_ = true;
    if (channel == QuillmarAppChannel::debug) {
        publish(env_.standard);
        // Turned on after the first publish, so a change notice that arrives during its write is
        // ignored. It is turned on whatever publish returned, so a later change can succeed where
        // the first attempt was rejected.
        observing_ = true;
        return;
    }
    platform::DefaultsStore* suite = env_.openDebugSuite ? env_.openDebugSuite() : nullptr;
    if (!suite) return;
    apply(dataText(*suite, kSnapshotKey), env_.standard);
}

void DebugSettingsTransfer::defaultsDidChange() {
    if (observing_) publish(env_.standard);
}

// Only rejections and successes change the status; the other false returns of publish and apply
// leave it as it was.
void DebugSettingsTransfer::reject(const std::string& status) {
    status_ = status;
    env_.console.print("Quillmar settings transfer rejected: " + status);
}

bool DebugSettingsTransfer::publish(platform::DefaultsStore& defaults) {
    std::optional<Snapshot> previous;
    if (defaults.contains(kSnapshotKey)) {
        const auto stored = dataText(defaults, kSnapshotKey);
        previous = stored ? decode(*stored) : std::nullopt;
        // A stored snapshot that does not decode stops the publish and stays in place. Treating it
        // as absent would lose its revision and the list of keys it owned.
        if (!previous) {
            reject("invalid-previous-snapshot");
            return false;
        }
    }

    const json domain = defaults.dictionaryRepresentation();
    // Keys of the earlier snapshot stay owned even when the domain no longer has them. If appTheme
    // and useFahrenheit were owned and useFahrenheit is now unset, both remain in ownedKeys but
    // only appTheme has a value, which tells apply to remove useFahrenheit.
    std::set<std::string> owned;
    if (previous) owned.insert(previous->ownedKeys.begin(), previous->ownedKeys.end());
    std::map<std::string, std::string> values;
    for (const auto& key : DebugSettingsValueRules::allowedKeys()) {
        if (!domain.is_object() || !domain.contains(key)) continue;
        // Conversion comes before the check because the rules for data keys expect binary, not the
        // "$data" object. A failure at any of the three steps rejects everything, and the earlier
        // snapshot is left untouched.
        const auto object = propertyListObject(domain[key]);
        const auto bytes = object && DebugSettingsValueRules::valid(*object, key)
                               ? platform::PropertyList::binary(*object)
                               : std::nullopt;
        if (!bytes) {
            reject("invalid-preference:" + key);
            return false;
        }
        values[key] = *bytes;
        owned.insert(key);
    }
    if (owned.empty()) return false;

    const std::vector<std::string> ownedKeys(owned.begin(), owned.end());
    // The set yields sorted keys, so an earlier list in another order counts as a change. If
    // storing a snapshot itself triggers defaultsDidChange, the repeated publish ends here instead
    // of writing again.
    if (previous && previous->ownedKeys == ownedKeys && sameValues(previous->values, values)) return false;
    if (previous && previous->revision == std::numeric_limits<std::int64_t>::max()) return false;

    Snapshot snapshot;
    // The revision rises even when the clock goes back. With an earlier revision of 5000, a clock
    // at 7000 gives 7000 and a clock at 4000 gives 5001.
    snapshot.revision = std::max(millisecondsSince1970(env_.clock), previous ? previous->revision + 1 : 1);
    snapshot.ownedKeys = ownedKeys;
    snapshot.values = std::move(values);
    const auto encoded = encode(snapshot);
    // The text must pass the same checks the receiver makes, size and revision limits included,
    // before it replaces the earlier snapshot.
    if (!encoded || !decode(*encoded)) return false;
    if (!defaults.setData(kSnapshotKey, std::vector<std::uint8_t>(encoded->begin(), encoded->end()))) return false;
    status_ = "published";
    return true;
}

bool DebugSettingsTransfer::apply(const std::optional<std::string>& data, platform::DefaultsStore& defaults) {
    if (!data) return false;
    const auto snapshot = decode(*data);
    if (!snapshot) {
        reject("invalid-incoming-snapshot");
        return false;
    }
    // A missing or non-integer marker counts as 0. decode accepts revisions from 1, so the first
    // valid snapshot is then always newer.
    std::int64_t applied = 0;
    if (const auto marker = defaults.value(kAppliedKey)) {
        if (const auto number = DebugSettingsValueRules::integer(*marker)) applied = *number;
    }
    if (snapshot->revision <= applied) return false;

    // Each value is converted before the first write, so a failure here leaves the defaults
    // unchanged.
    std::map<std::string, json> objects;
    for (const auto& [key, bytes] : snapshot->values) {
        const auto object = platform::PropertyList::parse(bytes);
        if (!object) return false;  // decode has parsed it already
        objects[key] = defaultsValue(*object);
    }
    // An owned key without a value was unset on the publishing side and is removed here.
    for (const auto& key : snapshot->ownedKeys) {
        const auto object = objects.find(key);
        const bool written = object != objects.end() ? defaults.setValue(key, object->second) : defaults.remove(key);
        // A write that did not land leaves the marker behind, so the next start tries again.
        if (!written) return false;
    }
    // Written after all the keys, so the marker never names a revision whose writes were cut
    // short.
    if (!defaults.setInteger(kAppliedKey, snapshot->revision)) return false;
    status_ = "applied";
    return true;
}

std::optional<DebugSettingsTransfer::Snapshot> DebugSettingsTransfer::decode(const std::string& data) {
    if (data.size() > kMaxSnapshotBytes) return std::nullopt;
    // With exceptions turned off, malformed text comes back as a discarded value.
    const json document = json::parse(data, nullptr, false);
    // Four members here plus the four names found below mean no other member can be present.
    if (document.is_discarded() || !document.is_object() || document.size() != 4) return std::nullopt;
    for (const char* key : {"schema", "revision", "ownedKeys", "values"}) {
        if (!document.contains(key)) return std::nullopt;
    }
    Snapshot snapshot;
    const auto schema = jsonInteger(document["schema"]);
    const auto revision = jsonInteger(document["revision"]);
    if (!schema || *schema != 1 || !revision || *revision < 1 || *revision >= kRevisionLimit) return std::nullopt;
    snapshot.revision = *revision;

    const auto& owned = document["ownedKeys"];
    if (!owned.is_array() || owned.empty()) return std::nullopt;
    // Refuses duplicate names, and later limits the values to keys that are owned.
    std::set<std::string> seen;
    for (const auto& key : owned) {
        if (!key.is_string()) return std::nullopt;
        const auto& name = key.get_ref<const std::string&>();
        if (!DebugSettingsValueRules::allowedKeys().contains(name) || !seen.insert(name).second) return std::nullopt;
        snapshot.ownedKeys.push_back(name);
    }
    // The publisher writes them sorted; a reader that finds them in another order still
    // applies them in the order given.
    const auto& values = document["values"];
    if (!values.is_object()) return std::nullopt;
    for (const auto& [key, encoded] : values.items()) {
        // Each value needs an owned key, but an owned key may lack a value; that is how a removal
        // travels.
        if (!seen.contains(key) || !encoded.is_string()) return std::nullopt;
        const auto bytes = platform::base64Decode(encoded.get<std::string>());
        if (!bytes) return std::nullopt;
        std::string plist(bytes->begin(), bytes->end());
        const auto object = platform::PropertyList::parse(plist);
        if (!object || !DebugSettingsValueRules::valid(*object, key)) return std::nullopt;
        // The original bytes are kept; the parsed object served only for the check.
        snapshot.values[key] = std::move(plist);
    }
    return snapshot;
}

std::optional<std::string> DebugSettingsTransfer::encode(const Snapshot& snapshot) {
    json values = json::object();
    // Raw property-list bytes are not valid JSON text, so they travel as Base64.
    for (const auto& [key, bytes] : snapshot.values) values[key] = platform::base64Encode(bytes);
    const json document{{"schema", snapshot.schema},
                        {"revision", snapshot.revision},
                        {"ownedKeys", snapshot.ownedKeys},
                        {"values", values}};
    return document.dump();
}

bool DebugSettingsTransfer::sameValues(const std::map<std::string, std::string>& old,
                                       const std::map<std::string, std::string>& now) {
    // Equal sizes, with each old key found in the new map, prove that the key sets match.
    if (old.size() != now.size()) return false;
    for (const auto& [key, bytes] : old) {
        const auto other = now.find(key);
        if (other == now.end()) return false;
        const auto a = platform::PropertyList::parse(bytes);
        const auto b = platform::PropertyList::parse(other->second);
        // If either side is no readable property list, only identical bytes count as equal.
        if (!a || !b) {
            if (bytes != other->second) return false;
            continue;
        }
        // Data holding JSON is compared as documents, so {"a":1,"b":2} equals {"b":2,"a":1} and a
        // new member order causes no new revision. If either side is not JSON, the comparison
        // below decides by bytes.
        if (a->is_binary() && b->is_binary()) {
            const auto& x = a->get_binary();
            const auto& y = b->get_binary();
            const json left = json::parse(x.begin(), x.end(), nullptr, false);
            const json right = json::parse(y.begin(), y.end(), nullptr, false);
            if (!left.is_discarded() && !right.is_discarded()) {
                if (left != right) return false;
                continue;
            }
        }
        if (*a != *b) return false;
    }
    return true;
}

}  // namespace quillmar::shell
