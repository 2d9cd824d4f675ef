/*
 * Lists the attached keyboards, follows which one is typed on, and sets key repeat values in a way
 * that can be undone. Services are grouped into devices by physical identity; an external device
 * that is also a mouse stays hidden until it is confirmed by hand or by typing. Repeat overrides
 * are journaled before they are written, and restoring leaves alone a value that someone else has
 * changed since. Manager callbacks hand their work to the work queue before touching state. Locks
 * nest in the order monitor_, queue_, confirmed_.
 */
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDeviceController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Quillmar/Utilities/Common/UtilityPeripheralDeviceID.h"

namespace quillmar::utilities::input {
namespace {

using Code = UtilityKeyboardDeviceErrorCode;
using Entry = UtilityKeyboardDeviceController::RestoreEntry;

[[noreturn]] void fail(Code code) {
    throw UtilityKeyboardDeviceError(code);
}

// Types are checked first because nlohmann's get throws on a mismatch. The serviceID must be an
// unsigned number, so -1 or 5.0 rejects the entry, while before and owned may be negative.
std::optional<Entry> keyboardEntryFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    for (const char* key : {"deviceID", "serviceID", "key", "before", "owned"})
        if (!json.contains(key)) return std::nullopt;
    if (!json["deviceID"].is_string() || !json["serviceID"].is_number_unsigned() || !json["key"].is_string() ||
        !json["before"].is_number_integer() || !json["owned"].is_number_integer())
        return std::nullopt;
    return Entry{json["deviceID"].get<std::string>(), json["serviceID"].get<std::uint64_t>(),
                 json["key"].get<std::string>(), json["before"].get<std::int64_t>(), json["owned"].get<std::int64_t>()};
}

// The journal's entries when it decodes; none when it does not.
std::optional<std::pair<std::string, std::vector<Entry>>> keyboardJournalFromJson(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("bootIdentifier") || !json["bootIdentifier"].is_string() ||
        !json.contains("entries") || !json["entries"].is_array())
        return std::nullopt;
    std::vector<Entry> entries;
    // One bad entry rejects the whole journal, so callers see an undecodable record instead of a
    // list with gaps.
    for (const auto& item : json["entries"]) {
        auto entry = keyboardEntryFromJson(item);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return std::make_pair(json["bootIdentifier"].get<std::string>(), std::move(entries));
}

// The value written over the press-and-hold preference (owned) and the one to put back (before).
// An empty before is handed back to the preference as no value.
struct PressHoldRecord {
    std::optional<bool> before;
    bool owned = false;
};

std::optional<PressHoldRecord> pressHoldFromJson(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("owned") || !json["owned"].is_boolean()) return std::nullopt;
    PressHoldRecord record{std::nullopt, json["owned"].get<bool>()};
    // A missing before and a null one both mean no earlier value; any other type than a boolean
    // makes the whole record unreadable.
    if (const auto before = json.find("before"); before != json.end() && !before->is_null()) {
        if (!before->is_boolean()) return std::nullopt;
        record.before = before->get<bool>();
    }
    return record;
}

// HID usage page 7 is the keyboard page. Its usages 0 to 3 are no key or error codes, and 4 to 231
// run from the letter A to the right GUI key, so modifiers count as keys too.
bool isKey(const platform::HidInputValue& value) {
    return value.usagePage == 7 && value.usage >= 4 && value.usage <= 231;
}

}  // namespace

UtilityKeyboardDeviceController::UtilityKeyboardDeviceController(
    platform::HidServiceInventory& inventory, platform::KeyRepeatProperty& keyRepeat,
    platform::PressHoldPreference& pressHold, platform::HidDeviceManager& manager, platform::DefaultsStore& defaults,
    std::string bootIdentifier, platform::DispatchQueue& workQueue)
    : inventory_(inventory),
      keyRepeat_(keyRepeat),
      pressHold_(pressHold),
      manager_(manager),
      defaults_(defaults),
      bootIdentifier_(std::move(bootIdentifier)),
      workQueue_(workQueue) {}

UtilityKeyboardDeviceController::~UtilityKeyboardDeviceController() {
    {
        // Taking the mutex waits for a job that is running now; jobs that start later find alive
        // false and do nothing.
        std::lock_guard lock(alive_->mutex);
        alive_->alive = false;
    }
    if (monitoring_) manager_.close();
}

void UtilityKeyboardDeviceController::onWorkQueue(std::function<void()> work) {
    // The job carries its own copy of alive_, so it can check the flag after the controller is
    // gone. The mutex stays held during the work, which keeps the destructor waiting, so the work
    // must not destroy the controller itself.
    workQueue_.async([this, alive = alive_, work = std::move(work)] {
        std::lock_guard lock(alive->mutex);
        if (alive->alive) work();
    });
}

// --- Inventory ---------------------------------------------------------------------------------

std::vector<UtilityKeyboardDevice> UtilityKeyboardDeviceController::inventory() {
    struct Group {
        UtilityKeyboardDevice device;
        bool mouse = false;
    };
    std::map<std::string, Group> groups;
    // Mouse services are read too, though they add no service ID: they only mark their group.
    // Keyboard service 21 and mouse service 22 under one identity become one device with
    // serviceIDs {21}, composite unless built in.
    for (const auto& service : inventory_.services()) {
        if (!service.keyboard && !service.mouse) continue;
        if (service.registryID == 0) continue;
        const std::int64_t vendor = service.vendorID.value_or(0);
        const std::int64_t product = service.productID.value_or(0);
        const std::string serial = trimmedDeviceText(service.serialNumber.value_or(""));
        const std::uint64_t location = service.locationID.value_or(0);
        const std::string id = keyboardPhysicalID(vendor, product, serial, location, service.registryID);
        auto [group, created] = groups.try_emplace(id);
        // The first service of a group supplies its name, built-in flag and location. With neither
        // serial nor location the identity rests on the registry ID, so it is marked as not
        // stable.
        if (created) {
            group->second.device =
                UtilityKeyboardDevice{id,
                                      service.product.value_or("Keyboard"),
                                      service.builtIn.value_or(false),
                                      vendor,
                                      product,
                                      {},
                                      !serial.empty() || location != 0,
                                      false,
                                      location == 0 ? std::nullopt : std::optional<std::uint64_t>(location)};
        }
        if (service.keyboard) group->second.device.serviceIDs.push_back(service.registryID);
        if (service.mouse) group->second.mouse = true;
    }
    std::vector<UtilityKeyboardDevice> devices;
    for (auto& [id, group] : groups) {  // a std::map: already ascending by identity
        if (group.device.serviceIDs.empty()) continue;
        // Sorted so that resolve can compare two listings directly, whatever order the services
        // came in.
        std::sort(group.device.serviceIDs.begin(), group.device.serviceIDs.end());
        group.device.isCompositePointerDevice = group.mouse && !group.device.isBuiltIn;
        devices.push_back(std::move(group.device));
    }
    return devices;
}

// Callers hold confirmed_, so that reading, adding and storing form one step. A missing or
// non-array record counts as none confirmed, and a single non-string item empties the whole
// result.
std::set<std::string> UtilityKeyboardDeviceController::confirmedSet() const {
    std::set<std::string> confirmed;
    const auto stored = defaults_.value(confirmedCompositeKey);
    if (!stored || !stored->is_array()) return confirmed;
    for (const auto& id : *stored) {
        if (!id.is_string()) return {};
        confirmed.insert(id.get<std::string>());
    }
    return confirmed;
}

bool UtilityKeyboardDeviceController::storeConfirmed(const std::set<std::string>& confirmed) {
    return defaults_.setValue(confirmedCompositeKey,
                              nlohmann::json(std::vector<std::string>(confirmed.begin(), confirmed.end())));
}

// Takes confirmed_ itself; callers hold queue_ but not confirmed_.
std::vector<UtilityKeyboardDevice> UtilityKeyboardDeviceController::availableDevices(
    const std::vector<UtilityKeyboardDevice>& all) {
    std::set<std::string> confirmed;
    {
        std::lock_guard lock(confirmed_);
        confirmed = confirmedSet();
    }
    std::vector<UtilityKeyboardDevice> available;
    for (const auto& device : all)
        if (!device.isCompositePointerDevice || confirmed.contains(device.id)) available.push_back(device);
    return available;
}

std::vector<UtilityKeyboardDevice> UtilityKeyboardDeviceController::devices() {
    std::lock_guard lock(queue_);
    return availableDevices(inventory());
}

// Lists the composite devices that devices() leaves out, which still wait for
// confirmCompositeKeyboard or a key press.
std::vector<UtilityKeyboardDevice> UtilityKeyboardDeviceController::compositeKeyboardCandidates() {
    std::lock_guard lock(queue_);
    std::set<std::string> confirmed;
    {
        std::lock_guard confirmedLock(confirmed_);
        confirmed = confirmedSet();
    }
    std::vector<UtilityKeyboardDevice> candidates;
    for (const auto& device : inventory())
        if (device.isCompositePointerDevice && !confirmed.contains(device.id)) candidates.push_back(device);
    return candidates;
}

void UtilityKeyboardDeviceController::confirmCompositeKeyboard(const std::string& id) {
    {
        std::lock_guard lock(queue_);
        const auto all = inventory();
        const auto found = std::find_if(all.begin(), all.end(), [&](const UtilityKeyboardDevice& device) {
            return device.id == id && device.isCompositePointerDevice;
        });
        if (found == all.end()) fail(Code::disconnected);
        // An unstable identity contains the registry ID, so a stored confirmation would not find
        // the device again under a new one.
        if (!found->stableIdentity) fail(Code::unsupported);
        // The same lock as typing on the device, so neither confirmation loses the other.
        std::lock_guard confirmedLock(confirmed_);
        auto confirmed = confirmedSet();
        confirmed.insert(id);
        storeConfirmed(confirmed);
    }
    // Scheduled after queue_ and confirmed_ are released, because publishDevices takes monitor_
    // first and those two after it.
    onWorkQueue([this] {
        std::lock_guard monitor(monitor_);
        if (monitoring_) publishDevices();
    });
}

// --- Monitoring ----------------------------------------------------------------------------

void UtilityKeyboardDeviceController::startMonitoring() {
    std::lock_guard monitor(monitor_);
    // A second start changes nothing. The flag is set before publishDevices runs below, which asks
    // the manager for its devices only while monitoring is on.
    if (monitoring_) return;
    monitoring_ = true;
    const bool granted = manager_.listenAccess() == platform::HidDeviceManager::accessGranted;
    platform::HidDeviceManager::Callbacks callbacks;
    // The news comes on the manager's owner's thread (the main queue in the app); listing the
    // devices again is the work queue's.
    callbacks.devicesChanged = [this] {
        onWorkQueue([this] {
            std::lock_guard monitor(monitor_);
            if (monitoring_) publishDevices();
        });
    };
    // Without listen access the manager is still opened for device changes, but gets no input
    // callback, and activityOpenResult_ stays empty, which the diagnostics give as not_opened.
    if (granted)
        callbacks.input = [this](const platform::HidInputValue& value) {
            onWorkQueue([this, value] { receiveActivity(value); });
        };
    const int result = manager_.open(std::move(callbacks), granted);
    if (granted) activityOpenResult_ = result;
    publishDevices();
}

void UtilityKeyboardDeviceController::stopMonitoring() {
    std::lock_guard monitor(monitor_);
    // Held keys are dropped because their releases no longer arrive once the manager is closed,
    // and a key left as pressed would hide its next press.
    activity_ = UtilityKeyboardActivityTracker{};
    activityOpenResult_.reset();
    activityDevices_.clear();
    hidDeviceCount_ = 0;
    if (!monitoring_) return;
    manager_.close();
    monitoring_ = false;
}

void UtilityKeyboardDeviceController::publishDevices() {
    // startMonitoring and receiveActivity already hold monitor_ when they call this, so it has to
    // be a recursive mutex. The listeners below are called with it held.
    std::lock_guard monitor(monitor_);
    std::vector<UtilityKeyboardDevice> available, all;
    {
        // One inventory pass serves both lists: matching uses all, so that typing can confirm a
        // hidden composite device, while listeners get only the available ones.
        std::lock_guard lock(queue_);
        all = inventory();
        available = availableDevices(all);
    }
    std::map<std::uint64_t, platform::HidServiceInfo> hidDevices;
    if (monitoring_)
        if (auto set = manager_.devices()) hidDevices = std::move(*set);
    activityDevices_.clear();
    hidDeviceCount_ = hidDevices.size();
    for (const auto& [handle, info] : hidDevices) {
        const std::uint64_t source = info.registryID;
        if (source == 0) continue;
        const std::int64_t vendor = info.vendorID.value_or(0), product = info.productID.value_or(0);
        const std::uint64_t location = info.locationID.value_or(0);
        const std::string identity =
            keyboardPhysicalID(vendor, product, info.serialNumber.value_or(""), location, source);
        // Identity is tried first. It can differ between the two sides, for example when one
        // reports a serial (an s identity) and the other none (an l identity); then vendor,
        // product and location decide.
        const UtilityKeyboardDevice* match = nullptr;
        for (const auto& device : all)
            if (device.id == identity && device.stableIdentity) {
                match = &device;
                break;
            }
        if (!match && location != 0) {
            int count = 0;
            for (const auto& device : all)
                if (device.stableIdentity && device.vendorID == vendor && device.productID == product &&
                    device.locationID == location) {
                    match = &device;
                    ++count;
                }
            // Two keyboards that fit equally well would make the choice a guess, so typing is then
            // credited to neither.
            if (count != 1) match = nullptr;
        }
        if (match) activityDevices_[handle] = Matched{source, *match};
    }
    std::map<std::uint64_t, std::string> sources;
    std::set<std::string> matchedIdentities;
    for (const auto& [handle, matched] : activityDevices_) {
        sources[matched.source] = matched.device.id;
        matchedIdentities.insert(matched.device.id);
    }
    // Runs after the matching, so a keyboard that left loses its active mark and its next press,
    // once it is back, counts as a new activation.
    activity_.retainSources(sources);
    if (onDevicesChanged) onDevicesChanged(available);

    const int access = manager_.listenAccess();
    // The first cause found wins, so a missing permission is shown rather than the failed start
    // that goes with it. Having no available keyboard at all is not reported as unmatched.
    std::optional<std::string> status;
    if (access != platform::HidDeviceManager::accessGranted)
        status = permissionText;
    else if (!activityOpenResult_ || *activityOpenResult_ != 0)
        status = failedStartText;
    else if (!available.empty() && matchedIdentities.empty())
        status = unmatchedText;
    if (onActivityStatusChanged) onActivityStatusChanged(status);
    // Counts only: which keys were typed is never part of it.
    if (onActivityDiagnostics)
        onActivityDiagnostics(
            {{"listen_access", std::to_string(access)},
             {"open_result", activityOpenResult_ ? std::to_string(*activityOpenResult_) : std::string("not_opened")},
             {"keyboard_count", std::to_string(available.size())},
             {"hid_device_count", std::to_string(hidDeviceCount_)},
             {"matched_keyboard_count", std::to_string(matchedIdentities.size())}});
}

void UtilityKeyboardDeviceController::receiveActivity(const platform::HidInputValue& value) {
    std::lock_guard monitor(monitor_);
    if (!isKey(value)) return;
    // A press from an unknown handle matches the devices afresh, in case it arrives before the
    // news of its device was handled. A release has nothing to activate, so it is not worth a new
    // listing.
    if (!activityDevices_.contains(value.device) && value.value != 0) publishDevices();
    const auto found = activityDevices_.find(value.device);
    if (found == activityDevices_.end()) return;
    const std::uint64_t source = found->second.source;
    if (value.value == 0) {
        // Looked up with find because operator[] would create an empty set for a source with no
        // held keys.
        if (const auto held = activity_.pressed.find(source); held != activity_.pressed.end())
            held->second.erase(value.cookie);
        return;
    }
    // A cookie already in the set is a held key reporting again; only a new press goes on.
    if (!activity_.pressed[source].insert(value.cookie).second) return;
    const UtilityKeyboardDevice device = found->second.device;
    // Ends further presses on the active keyboard, so registering and publishing run only when
    // typing moves to another device.
    if (activity_.activeDeviceID == device.id) return;
    activity_.activeDeviceID = device.id;
    if (registerKeyboardActivity(device) == UtilityKeyboardActivityRegistration::ignored) return;
    // Makes a composite device confirmed just now available before its activation is announced.
    // The call rebuilds activityDevices_, so found is no longer valid and the handle is looked up
    // again; the device may be gone by then.
    publishDevices();
    const auto again = activityDevices_.find(value.device);
    if (again != activityDevices_.end() && onDeviceActivated) onDeviceActivated(again->second.device);
}

// A key press on a composite device counts as proof that it is a keyboard, and its confirmation is
// stored. If it was confirmed before, the insert adds nothing, the write is saved and the result
// is accepted.
UtilityKeyboardActivityRegistration UtilityKeyboardDeviceController::registerKeyboardActivity(
    const UtilityKeyboardDevice& device) {
    if (!device.stableIdentity) return UtilityKeyboardActivityRegistration::ignored;
    if (!device.isCompositePointerDevice) return UtilityKeyboardActivityRegistration::accepted;
    std::lock_guard lock(confirmed_);
    auto confirmed = confirmedSet();
    if (!confirmed.insert(device.id).second) return UtilityKeyboardActivityRegistration::accepted;
    storeConfirmed(confirmed);
    return UtilityKeyboardActivityRegistration::confirmedComposite;
}

// --- Profiles --------------------------------------------------------------------------------

void UtilityKeyboardDeviceController::keepAside(const std::string& record, const nlohmann::json& data,
                                                const std::string& reason) {
    // A stored value that is no array is replaced by an empty list. The list keeps 32 records: a
    // 33rd drops the oldest, which is at the front.
    nlohmann::json kept = defaults_.value(journalKeptAsideKey).value_or(nlohmann::json::array());
    if (!kept.is_array()) kept = nlohmann::json::array();
    kept.push_back({{"record", record}, {"reason", reason}, {"data", data}});
    while (kept.size() > 32) kept.erase(kept.begin());
    defaults_.setValue(journalKeptAsideKey, kept);
}

std::map<std::string, UtilityKeyboardProfile> UtilityKeyboardDeviceController::loadProfiles() {
    std::lock_guard lock(queue_);
    std::map<std::string, UtilityKeyboardProfile> profiles;
    const auto stored = defaults_.value(profilesKey);
    if (!stored) return profiles;
    nlohmann::json aside = defaults_.value(profilesKeptAsideKey).value_or(nlohmann::json::object());
    if (!aside.is_object()) aside = nlohmann::json::object();
    bool setAside = false;
    if (!stored->is_object()) {
        // Here the record as a whole is unreadable, so there is no profile id to file it under.
        aside["*"] = *stored;
        setAside = true;
    } else {
        for (const auto& [id, json] : stored->items()) {
            if (auto profile = UtilityKeyboardProfile::fromJson(json)) {
                profiles.emplace(id, std::move(*profile));
            } else if (aside.value(id, nlohmann::json()) != json) {
                // Reached only when the copy kept aside differs, so loading the same unreadable
                // profile again does not write to the store.
                aside[id] = json;
                setAside = true;
            }
        }
    }
    // One unreadable profile must not cost the others, nor be lost at the next save.
    if (setAside) defaults_.setValue(profilesKeptAsideKey, aside);
    return profiles;
}

void UtilityKeyboardDeviceController::saveProfiles(const std::map<std::string, UtilityKeyboardProfile>& profiles) {
    std::lock_guard lock(queue_);
    // The stored object is replaced as a whole, so a profile missing from the map is gone from the
    // record afterwards.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [id, profile] : profiles) object[id] = profile.toJson();
    if (!defaults_.setValue(profilesKey, object)) fail(Code::writeFailed);
}

// --- Key repeat ------------------------------------------------------------------------------

std::int64_t UtilityKeyboardDeviceController::ticksToNanoseconds(double ticks) {
    // A tick is a sixtieth of a second: 6 ticks give 100,000,000 ns, and 1 tick gives 16,666,667
    // after rounding.
    return std::llround(ticks / 60.0 * 1e9);
}

std::int64_t UtilityKeyboardDeviceController::nanosecondsToTicks(std::int64_t nanoseconds) {
    // Rounding to the nearest tick undoes the rounding above: 16,666,667 ns gives 1. Fractions do
    // not survive: 1.5 ticks are 25,000,000 ns and read back as 2.
    return std::llround(static_cast<double>(nanoseconds) * 60.0 / 1e9);
}

bool UtilityKeyboardDeviceController::sameValue(std::optional<std::int64_t> read, std::int64_t expected) const {
    if (!read) return false;
    // A backend that keeps coarser steps gives back the nearest step: that is the value.
    const std::int64_t step = std::max<std::int64_t>(1, keyRepeat_.resolutionNanoseconds());
    // With steps of 1,000,000 ns, 16,666,667 written and 17,000,000 read differ by 333,333 and
    // count as equal. With a step of 1 only the exact value does.
    return std::llabs(*read - expected) < step;
}

// Checks the caller's device against a new listing, with queue_ held. The same identity is not
// enough: if its services changed, writes would go to the old ones. A composite device not yet
// confirmed also ends as disconnected.
UtilityKeyboardDevice UtilityKeyboardDeviceController::resolve(const UtilityKeyboardDevice& device) {
    for (const auto& fresh : availableDevices(inventory())) {
        if (fresh.id != device.id) continue;
        if (fresh.serviceIDs.empty() || fresh.serviceIDs != device.serviceIDs) fail(Code::disconnected);
        return fresh;
    }
    fail(Code::disconnected);
}

UtilityKeyboardDeviceController::RepeatValues UtilityKeyboardDeviceController::repeatValues(
    const UtilityKeyboardDevice& device) {
    std::lock_guard lock(queue_);
    const auto fresh = resolve(device);
    std::optional<RepeatValues> common;
    for (const auto service : fresh.serviceIDs) {
        const auto repeat = keyRepeat_.read(service, platform::KeyRepeatProperty::keyRepeat);
        const auto delay = keyRepeat_.read(service, platform::KeyRepeatProperty::initialKeyRepeat);
        if (!repeat || !delay) fail(Code::unsupported);
        // Pairs are compared in nanoseconds, before rounding, so services that differ by less than
        // a tick still make the device unsupported.
        const RepeatValues pair{*repeat, *delay};
        if (common && *common != pair) fail(Code::unsupported);
        common = pair;
    }
    if (!common) fail(Code::unsupported);
    return {nanosecondsToTicks(common->keyRepeat), nanosecondsToTicks(common->initialDelay)};
}

// Field names and number types have to match keyboardEntryFromJson, or the next load refuses the
// journal.
nlohmann::json UtilityKeyboardDeviceController::journalJson(const std::string& bootIdentifier,
                                                            const std::vector<RestoreEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries)
        list.push_back({{"deviceID", entry.deviceID},
                        {"serviceID", entry.serviceID},
                        {"key", entry.key},
                        {"before", entry.before},
                        {"owned", entry.owned}});
    return {{"bootIdentifier", bootIdentifier}, {"entries", list}};
}

std::vector<UtilityKeyboardDeviceController::RestoreEntry> UtilityKeyboardDeviceController::loadJournal() {
    const auto stored = defaults_.value(repeatJournalKey);
    if (!stored) return {};
    // This and an undecodable record throw instead of giving an empty list, so setRepeat cannot
    // overwrite a journal that may still hold values to restore.
    if (bootIdentifier_.empty()) fail(Code::restorationFailed);
    const auto journal = keyboardJournalFromJson(*stored);
    if (!journal) fail(Code::restorationFailed);
    if (journal->first == bootIdentifier_) return journal->second;
    // An earlier system start: its services started again with the system's own values.
    if (!defaults_.remove(repeatJournalKey)) fail(Code::restorationFailed);
    return {};
}

void UtilityKeyboardDeviceController::saveJournal(const std::vector<RestoreEntry>& entries) {
    if (bootIdentifier_.empty()) fail(Code::restorationFailed);
    // An empty journal is removed rather than stored, so later restores find no record and return
    // at once.
    const bool stored = entries.empty() ? defaults_.remove(repeatJournalKey)
                                        : defaults_.setValue(repeatJournalKey, journalJson(bootIdentifier_, entries));
    if (!stored) fail(Code::restorationFailed);
}

void UtilityKeyboardDeviceController::setRepeat(const UtilityKeyboardDevice& device, double keyRepeat,
                                                std::int64_t initialDelay) {
    std::lock_guard lock(queue_);
    // The negated range also refuses a NaN keyRepeat, since every ordered comparison with NaN is
    // false.
    if (!(keyRepeat >= 1 && keyRepeat <= 120) || initialDelay < 10 || initialDelay > 120) fail(Code::invalidValue);
    const auto fresh = resolve(device);
    const std::vector<std::pair<std::string, std::int64_t>> targets{
        {platform::KeyRepeatProperty::keyRepeat, ticksToNanoseconds(keyRepeat)},
        {platform::KeyRepeatProperty::initialKeyRepeat, ticksToNanoseconds(static_cast<double>(initialDelay))}};
    if (bootIdentifier_.empty()) fail(Code::restorationFailed);
    const auto loaded = loadJournal();

    // All current values are read before anything is overridden, so an unreadable property ends
    // the call with the keyboard unchanged.
    std::vector<RestoreEntry> fresh_entries;
    for (const auto service : fresh.serviceIDs)
        for (const auto& [key, value] : targets) {
            const auto current = keyRepeat_.read(service, key);
            if (!current) fail(Code::unsupported);
            fresh_entries.push_back(RestoreEntry{fresh.id, service, key, *current, value});
        }
    // Say 83,333,333 was found first and 33,333,333 written. A later call for 16,666,667 finds
    // 33,333,333, equal to owned, so the entry becomes before 83,333,333 and owned 16,666,667. Had
    // someone set another value meanwhile, that would become the new before.
    auto merged = loaded;
    for (const auto& entry : fresh_entries) {
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const RestoreEntry& old) {
            return old.serviceID == entry.serviceID && old.key == entry.key;
        });
        if (same == merged.end())
            merged.push_back(entry);
        else if (sameValue(entry.before, same->owned))
            same->owned = entry.owned;  // the value found is our own: the first `before` stays
        else
            *same = entry;
    }
    // Has to come before the first write: if the process ends midway, a later restore still knows
    // what to put back.
    saveJournal(merged);

    std::optional<UtilityKeyboardDeviceError> failure;
    try {
        for (const auto& entry : fresh_entries) {
            // Repeated before each write so that a keyboard unplugged midway stops the loop. Each
            // value is also read back, since success reported by write does not show that it took
            // hold.
            resolve(fresh);
            if (!keyRepeat_.write(entry.serviceID, entry.key, entry.owned)) fail(Code::writeFailed);
            if (!sameValue(keyRepeat_.read(entry.serviceID, entry.key), entry.owned)) fail(Code::writeFailed);
        }
        return;
    } catch (const UtilityKeyboardDeviceError& error) {
        failure = error;
    }

    const auto all = inventory();
    bool everyRestored = true;
    // Undoes this call only, in reverse order. The before used here is the value found when the
    // call began, perhaps an earlier override, and so fits the loaded journal stored again below.
    for (auto entry = fresh_entries.rbegin(); entry != fresh_entries.rend(); ++entry) {
        bool restored = false;
        putBack(*entry, all, restored);
        everyRestored = everyRestored && restored;
    }
    // The merged journal stays stored in this case, so restoreRepeatOverrides can try again later.
    if (!everyRestored) fail(Code::restorationFailed);
    saveJournal(loaded);
    throw *failure;
}

// A keyboard's own values leave with it; values the whole session shares stay after it is gone
// (one boosted keyboard unplugged would otherwise leave every keyboard boosted for good).
bool UtilityKeyboardDeviceController::stillInForce(const RestoreEntry& entry,
                                                   const std::vector<UtilityKeyboardDevice>& all) const {
    if (keyRepeat_.sharedByEveryKeyboard()) return true;
    // The service has to match as well as the identity, because the value was written to that one
    // service.
    return std::any_of(all.begin(), all.end(), [&](const UtilityKeyboardDevice& device) {
        return device.id == entry.deviceID && std::find(device.serviceIDs.begin(), device.serviceIDs.end(),
                                                        entry.serviceID) != device.serviceIDs.end();
    });
}

// Gives one journaled property its `before` back when it still holds what this system wrote.
// `restored` tells whether nothing of ours is left on it; the result whether the entry is still
// relevant (false when its keyboard is gone or someone else changed the value).
bool UtilityKeyboardDeviceController::putBack(const RestoreEntry& entry, const std::vector<UtilityKeyboardDevice>& all,
                                              bool& restored) {
    restored = false;
    if (!stillInForce(entry, all)) {
        restored = true;
        return false;
    }
    const auto current = keyRepeat_.read(entry.serviceID, entry.key);
    if (!current) return true;
    // Also covers an entry whose write was never reached, which needs no write to count as
    // restored.
    if (*current == entry.before) {
        restored = true;
        return false;
    }
    if (!sameValue(current, entry.owned)) return false;
    if (keyRepeat_.write(entry.serviceID, entry.key, entry.before) &&
        sameValue(keyRepeat_.read(entry.serviceID, entry.key), entry.before))
        restored = true;
    return !restored;
}

void UtilityKeyboardDeviceController::restoreRepeatOverrides() {
    std::lock_guard lock(queue_);
    const auto stored = defaults_.value(repeatJournalKey);
    if (!stored) return;
    // Without a boot identifier nothing tells whether the journal is stale: it stays for a
    // start that can tell, and quitting is not held up by it.
    if (bootIdentifier_.empty()) return;
    // Checked ahead of loadJournal, which would throw on the same record.
    if (!keyboardJournalFromJson(*stored)) {
        // Nothing could be restored from it now or later: moved aside, not blocking anyone.
        keepAside(repeatJournalKey, *stored, "undecodable");
        if (!defaults_.remove(repeatJournalKey)) fail(Code::restorationFailed);
        return;
    }
    const auto entries = loadJournal();
    const auto all = inventory();
    std::vector<RestoreEntry> kept;
    for (const auto& entry : entries) {
        // An entry is dropped when its service is gone or its value was changed by someone else,
        // as no override is left to undo. An unreadable value, or one that could not be put back,
        // keeps its entry.
        if (!stillInForce(entry, all)) continue;
        const auto current = keyRepeat_.read(entry.serviceID, entry.key);
        if (!current) {
            kept.push_back(entry);
            continue;
        }
        if (!sameValue(current, entry.owned)) continue;
        if (keyRepeat_.write(entry.serviceID, entry.key, entry.before) &&
            sameValue(keyRepeat_.read(entry.serviceID, entry.key), entry.before))
            continue;
        kept.push_back(entry);
    }
    // Stored before the failure is thrown, so the next try deals only with the entries that
    // remain.
    saveJournal(kept);
    if (!kept.empty()) fail(Code::restorationFailed);
}

void UtilityKeyboardDeviceController::restorePressHold() {
    std::lock_guard lock(queue_);
    const auto stored = defaults_.value(pressHoldJournalKey);
    if (!stored) return;
    const auto record = pressHoldFromJson(*stored);
    if (!record) {
        keepAside(pressHoldJournalKey, *stored, "undecodable");
        if (!defaults_.remove(pressHoldJournalKey)) fail(Code::restorationFailed);
        return;
    }
    std::optional<bool> current;
    try {
        current = pressHold_.read();
    } catch (const std::exception&) {
        // The journal record stays in place, so a later call can try again.
        fail(Code::restorationFailed);
    }
    // A preference that no longer holds the owned value was changed by someone else: it is left as
    // it is, and only the record is removed.
    if (current == record->owned) {
        if (!pressHold_.write(record->before)) fail(Code::restorationFailed);
        try {
            current = pressHold_.read();
        } catch (const std::exception&) {
            fail(Code::restorationFailed);
        }
        // The record may go only once the old value is confirmed by reading it back.
        if (current != record->before) fail(Code::restorationFailed);
    }
    if (!defaults_.remove(pressHoldJournalKey)) fail(Code::restorationFailed);
}

void UtilityKeyboardDeviceController::restoreProfileOverrides() {
    // Both restores are tried even if the first throws, so a stuck repeat value does not leave the
    // press-and-hold preference overridden. Either failure ends as one restorationFailed.
    bool failed = false;
    try {
        restoreRepeatOverrides();
    } catch (const std::exception&) {
        failed = true;
    }
    try {
        restorePressHold();
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) fail(Code::restorationFailed);
}

}  // namespace quillmar::utilities::input
