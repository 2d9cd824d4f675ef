#include "platform/smc/SysfsSMCService.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "platform/core/AtomicFile.h"
#include "platform/core/SysfsDevices.h"
#include "platform/smc/SMCValueCodec.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// Keys are four characters: fans 0-9 are all the SMC can name.
constexpr int kMaxFans = 10;
constexpr int kMaxTemperatures = 64;
// The processor temperature under the key the sensor pass reads as the CPU's.
constexpr const char* kProcessorKey = "TPMP";
// An Intel Mac's processor sensors as applesmc names them, the die's first.
constexpr const char* kApplesmcProcessorKeys[] = {"TC0D", "TC0E", "TC0F", "TC0P", "TCXC"};
// The speed a pwm fan without a reported maximum is taken to reach at full duty cycle: a
// laptop fan's usual top speed, so the pages' figures stay in a fan's range.
constexpr long long kNominalPwmMaximumRPM = 5000;
// Without a reported minimum, a fifth of the maximum (a duty cycle of 51): enough to keep a
// fan turning, where 0 would stop it.
constexpr long long kPwmFloorDivisor = 5;

// The record is the service's own file; a link in its place is not followed.
std::optional<std::string> readFileNoFollow(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || text.size() > (1u << 20)) {
            ::close(fd);
            if (got < 0) return std::nullopt;
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The choice the kernel marks in a list attribute ("[auto] inhibit-charge force-discharge");
// a plain value is its own choice.
std::string selectedChoice(const std::string& text) {
    const auto open = text.find('[');
    const auto close = text.find(']', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return text;
    return text.substr(open + 1, close - open - 1);
}

bool offersChoice(const std::string& text, const std::string& choice) {
    std::string word;
    for (char c : text + " ") {
        if (c == ' ') {
            if (word == choice || word == "[" + choice + "]") return true;
            word.clear();
        } else {
            word += c;
        }
    }
    return false;
}

// A battery's charge thresholds and behaviour, as power_supply names them.
constexpr const char* kChargeEnd = "charge_control_end_threshold";
constexpr const char* kChargeStart = "charge_control_start_threshold";
constexpr const char* kChargeBehaviour = "charge_behaviour";

bool processorSensorName(const std::string& name) {
    return name == "coretemp" || name == "k10temp" || name == "zenpower" || name == "cpu_thermal" ||
           name == "x86_pkg_temp" || name == "cpu-thermal" || name == "soc_thermal";
}

struct Key {
    Key() = default;
    Key(std::string type, std::function<std::optional<double>()> read, std::function<bool(double)> write = {},
        fs::path folder = {})
        : type(std::move(type)), read(std::move(read)), write(std::move(write)), folder(std::move(folder)) {}

    std::string type;
    std::function<std::optional<double>()> read;
    std::function<bool(double)> write;  // empty: read-only
    fs::path folder;                    // the device it is read from; empty for none
    // The type as the user client answers it, worked out once when the key is found: the
    // sensor pass asks every key's information and bytes each second.
    std::uint32_t typeCode = 0;
    std::uint32_t size = 0;
};

std::string errorText(int error) {
    switch (error) {
        case EINVAL:
            return "invalid argument";
        case EPERM:
            return "operation not permitted";
        case EACCES:
            return "permission denied";
        case EIO:
            return "input/output error";
        case ENODEV:
        case ENOENT:
            return "the device is gone";
        case EBUSY:
            return "device busy";
        case EAGAIN:
            return "try again later";
        case ENXIO:
            return "no such device or address";
        case EOPNOTSUPP:
            return "operation not supported";
        default:
            return std::error_code(error, std::generic_category()).message();
    }
}

// What a refused write means to a person: the driver, what it was asked and why it said no.
std::string plainRefusal(const std::string& device, const std::string& attribute, const std::string& value, int error) {
    const bool battery = device == "Battery";
    const std::string who =
        battery ? "the battery" : "the " + (device.empty() ? std::string("kernel") : device) + " driver";
    if (error == EPERM && device == "thinkpad") {
        return "the thinkpad_acpi driver does not let programs control the fan: it allows it only when loaded with "
               "the option fan_control=1 (operation not permitted)";
    }
    if (error == EPERM) return who + " does not permit writing " + attribute + " (operation not permitted)";
    if (error == EACCES) return attribute + " of " + who + " is read-only (permission denied)";
    if (error == EINVAL && battery && attribute.starts_with("charge_control_")) {
        const char* which = attribute == kChargeStart ? "start" : "end";
        return "the battery refused " + value + " % as its charge " + which +
               " threshold: outside what it accepts, or past its other threshold (invalid argument)";
    }
    if (error == EINVAL) return who + " refused " + value + " for " + attribute + " (invalid argument)";
    return who + " answered \"" + errorText(error) + "\" when " + attribute + " was set to " + value;
}

}  // namespace

struct SysfsSMCService::Shared {
    mutable std::mutex mutex;
    std::map<std::string, SMCService::WriteRefusal> refusals;  // by key
    std::atomic<unsigned> devicesGeneration{0};
};

class SysfsSMCService::Vanilla {
public:
    Vanilla(SysfsAttributes& attributes, fs::path record) : attributes_(attributes), record_(std::move(record)) {
        load();
    }

    // An attribute as discovery found it and the value that hands it back; the first finding
    // (or an earlier run's record) stands.
    void found(const fs::path& folder, const std::string& attribute, const std::string& value) {
        std::lock_guard lock(mutex_);
        const std::string name = (folder / attribute).string();
        if (entries_.contains(name)) return;
        entries_[name] = {folder, attribute, value, identity(folder)};
    }

    std::optional<std::string> value(const fs::path& folder, const std::string& attribute) const {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find((folder / attribute).string());
        if (found == entries_.end()) return std::nullopt;
        return found->second.value;
    }

    // Before the first write: what was found goes to the record, so a run that ends without
    // handing back leaves it for the next. False when it cannot be recorded: nothing may be
    // written then.
    bool beforeWrite() {
        std::lock_guard lock(mutex_);
        if (record_.empty()) return true;
        // Another program may have handed everything back and dropped the record since, or
        // recorded attributes of its own: the record on disk, not memory, says what is kept.
        if (const auto held = mergeRecord(); held && *held) {
            recorded_ = true;
            return true;
        }
        nlohmann::json attributes = nlohmann::json::array();
        for (const auto& [name, entry] : entries_) {
            attributes.push_back({{"folder", entry.folder.string()},
                                  {"attribute", entry.attribute},
                                  {"value", entry.value},
                                  {"device", entry.device}});
        }
        recorded_ = writeFileAtomically(record_, nlohmann::json{{"attributes", attributes}}.dump(2) + "\n",
                                        FileWriteOptions::ownerOnly())
                        .ok();
        return recorded_;
    }

    // After a write: once every attribute reads back as found on the device it came from there
    // is nothing left to hand back. A device that went keeps the record until it is back.
    void settle() {
        std::lock_guard lock(mutex_);
        if (!recorded_) return;
        for (const auto& [name, entry] : entries_) {
            if (!back(entry)) return;
        }
        std::error_code ignored;
        fs::remove(record_, ignored);
        recorded_ = false;
    }

    // Writes back the recorded attributes of `folder` (all when empty) whose names `only`
    // lists (all when empty). Two rounds, since a driver may take one threshold only after the
    // other moved.
    bool restore(const fs::path& folder = {}, const std::vector<std::string>& only = {}) {
        std::vector<Entry> pending;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [name, entry] : entries_) {
                const bool named = only.empty() || std::find(only.begin(), only.end(), entry.attribute) != only.end();
                if ((folder.empty() || entry.folder == folder) && named) pending.push_back(entry);
            }
        }
        for (int round = 0; round < 2 && !pending.empty(); ++round) {
            std::vector<Entry> failed;
            for (const auto& entry : pending) {
                if (back(entry)) continue;
                // Gone, or its folder another device's now: nothing is written there, and the
                // record waits for the device it came from.
                if (!sameDevice(entry)) {
                    failed.push_back(entry);
                    continue;
                }
                // A duty cycle the driver rounds is handed back all the same: its mode follows.
                const int error = attributes_.write(entry.folder, entry.attribute, entry.value);
                if (error != 0 || (!dutyCycle(entry.attribute) && current(entry) != entry.value)) {
                    failed.push_back(entry);
                }
            }
            pending = std::move(failed);
        }
        settle();
        return pending.empty();
    }

    // As `restore`, only while a record is kept: with none, nothing was taken from the
    // machine, and a fan another program holds manual stays with that program.
    bool restoreRecorded() {
        {
            std::lock_guard lock(mutex_);
            if (!record_.empty()) recorded_ = mergeRecord().has_value();
            if (!recorded_) return true;
        }
        return restore();
    }

private:
    struct Entry {
        fs::path folder;
        std::string attribute;
        std::string value;
        std::string device;  // the folder's device when found (its name or supply type)
    };

    std::string identity(const fs::path& folder) const {
        if (auto name = attributes_.read(folder, "name")) return *name;
        return attributes_.read(folder, "type").value_or("");
    }

    // Class entries are numbered as devices come; after a restart of the machine the same
    // folder may be another device's, which nothing recorded for the earlier one is written to.
    // A folder that went is no device's.
    bool sameDevice(const Entry& entry) const { return entry.device.empty() || identity(entry.folder) == entry.device; }

    // A pwm fan's duty cycle ("pwm1"), recorded beside its mode.
    static bool dutyCycle(const std::string& attribute) {
        return attribute.size() > 3 && attribute.starts_with("pwm") &&
               attribute.find_first_not_of("0123456789", 3) == std::string::npos;
    }

    // Whether the entry stands as found on its own device. A duty cycle is the driver's own
    // while its fan is not manual, so it is back then whatever it reads.
    bool back(const Entry& entry) const {
        if (!sameDevice(entry)) return false;
        if (dutyCycle(entry.attribute) && attributes_.read(entry.folder, entry.attribute + "_enable") != "1") {
            return true;
        }
        return current(entry) == entry.value;
    }

    std::optional<std::string> current(const Entry& entry) const {
        auto text = attributes_.read(entry.folder, entry.attribute);
        if (text && entry.attribute == kChargeBehaviour) text = selectedChoice(*text);
        return text;
    }

    // An earlier run's record, when one is left: what that run found is still what the
    // machine had.
    void load() {
        if (mergeRecord()) recorded_ = true;
    }

    // The record on disk, when there is one, taken in: what it holds was found before anything
    // was written, by this run, an earlier one or another program (the tools write the same
    // attributes), so its entries stand over ours. Whether it holds every entry of ours; absent
    // when there is no record.
    std::optional<bool> mergeRecord() {
        if (record_.empty()) return std::nullopt;
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(record_, error))) return std::nullopt;
        const auto text = readFileNoFollow(record_);
        if (!text) return std::nullopt;
        std::set<std::string> held;
        const auto json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_object() && json.contains("attributes") && json["attributes"].is_array()) {
            for (const auto& item : json["attributes"]) {
                if (!item.is_object() || !item.contains("folder") || !item.contains("attribute") ||
                    !item.contains("value") || !item["folder"].is_string() || !item["attribute"].is_string() ||
                    !item["value"].is_string()) {
                    continue;
                }
                const fs::path folder = item["folder"].get<std::string>();
                const std::string attribute = item["attribute"].get<std::string>();
                // Only the attributes this service ever records, by their kernel names.
                if (!recordable(folder, attribute)) continue;
                const std::string device =
                    item.contains("device") && item["device"].is_string() ? item["device"].get<std::string>() : "";
                const std::string name = (folder / attribute).string();
                entries_[name] = {folder, attribute, item["value"].get<std::string>(), device};
                held.insert(name);
            }
        }
        return std::all_of(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return held.contains(entry.first); });
    }

    static bool recordable(const fs::path& folder, const std::string& attribute) {
        const std::string top = folder.begin() == folder.end() ? "" : folder.begin()->string();
        if (top != "class" && top != "devices") return false;
        if (folder.string().find("..") != std::string::npos) return false;
        const bool fanMode = attribute.starts_with("fan") && attribute.ends_with("_manual");
        const bool pwmMode = (attribute.starts_with("pwm") && attribute.ends_with("_enable")) || dutyCycle(attribute);
        const bool threshold = attribute == kChargeEnd || attribute == kChargeStart || attribute == kChargeBehaviour;
        return fanMode || pwmMode || threshold;
    }

    SysfsAttributes& attributes_;
    fs::path record_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    bool recorded_ = false;  // the record on disk holds the entries
};

namespace {

class SysfsSMCConnection final : public SMCConnection {
public:
    SysfsSMCConnection(SysfsAttributes& attributes, std::shared_ptr<SysfsSMCService::Vanilla> vanilla,
                       std::shared_ptr<SysfsSMCService::Shared> shared)
        : attributes_(attributes), vanilla_(std::move(vanilla)), shared_(std::move(shared)) {}

    // Finds what the machine offers; false when it offers none of it.
    bool discover() {
        std::lock_guard lock(mutex_);
        return discoverLocked();
    }

    bool offers(const std::string& key) {
        std::lock_guard lock(mutex_);
        return keys_.contains(key);
    }

    IOReturn callStructMethod(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) override {
        output = SMCKeyData_t{};
        output.key = input.key;
        if (selector != kSMCUserClientSelector) return kIOReturnBadArgument;
        std::lock_guard lock(mutex_);
        // The kernel said a device came or went since the devices were found.
        if (generation_ != shared_->devicesGeneration.load()) discoverLocked();
        const Key* found = keyOf(input.key);
        // A read answers from one look at the attribute. A key's device that no longer answers
        // as the one found may have gone or come back under another number: the devices are
        // found again, once, before the key is judged.
        std::optional<double> readValue;
        if (input.data8 == kSMCCommandReadBytes && found) {
            readValue = found->read();
            if (!readValue && deviceChanged(found->folder)) {
                discoverLocked();
                found = keyOf(input.key);
                if (found) readValue = found->read();
            }
        }
        if (!found) {
            output.result = kSMCResultKeyNotFound;
            return kIOReturnSuccess;
        }
        const Key& key = *found;
        const auto size = key.size;
        switch (input.data8) {
            case kSMCCommandReadKeyInfo:
                output.keyInfo.dataSize = size;
                output.keyInfo.dataType = key.typeCode;
                output.keyInfo.dataAttributes = kSMCAttributeReadable | (key.write ? kSMCAttributeWritable : 0);
                return kIOReturnSuccess;
            case kSMCCommandReadBytes: {
                const auto& value = readValue;
                SMCValueCodec::Bytes bytes{};
                if (!value || !SMCValueCodec::encode(key.type, *value, bytes)) {
                    output.result = kSMCResultError;
                    return kIOReturnSuccess;
                }
                output.keyInfo.dataSize = size;
                output.bytes = bytes;
                return kIOReturnSuccess;
            }
            case kSMCCommandWriteBytes: {
                if (!key.write) {
                    output.result = kSMCResultNotWritable;
                    return kIOReturnSuccess;
                }
                const auto value = SMCValueCodec::decode(key.type, input.bytes.data(), size);
                if (!value) {
                    output.result = kSMCResultBadArgument;
                    return kIOReturnSuccess;
                }
                refusal_ = 0;
                reason_.clear();
                wrote_ = false;
                const bool taken = key.write(*value);
                const std::string name = fourCharString(input.key);
                {
                    std::lock_guard refusals(shared_->mutex);
                    // A write that asked for what already stood (no target for a fan the
                    // machine drives) changed nothing: a refusal stands beside it.
                    if (taken && wrote_) {
                        shared_->refusals.erase(name);
                    } else if (!reason_.empty()) {
                        shared_->refusals[name] = {refusal_, reason_};
                    }
                }
                // As the SMC answers a user it does not let write: the caller may take a
                // privileged path instead. Root refused is refused for good.
                if (!taken && (refusal_ == EACCES || refusal_ == EPERM) && ::geteuid() != 0) {
                    return kIOReturnNotPrivileged;
                }
                output.result = taken ? kSMCResultSuccess : kSMCResultError;
                return kIOReturnSuccess;
            }
            default:
                output.result = kSMCResultBadCommand;
                return kIOReturnSuccess;
        }
    }

private:
    struct Fan {
        fs::path folder;
        bool applesmc = false;
        int number = 1;  // the kernel counts fans from 1

        std::string attribute(const char* suffix) const { return "fan" + std::to_string(number) + suffix; }
        std::string pwm(const char* suffix = "") const { return "pwm" + std::to_string(number) + suffix; }
    };

    std::optional<long long> readInteger(const fs::path& folder, const std::string& attribute) {
        return sysfsInteger(attributes_.read(folder, attribute));
    }

    // The record kept before a write; a user other than root, who may neither keep it nor
    // write the kernel's attributes, is refused as not privileged.
    bool recordBeforeWrite() {
        if (vanilla_->beforeWrite()) return true;
        refusal_ = ::geteuid() == 0 ? EIO : EACCES;
        return false;
    }

    bool attributeWritten(const fs::path& folder, const std::string& attribute, const std::string& value) {
        const int error = attributes_.write(folder, attribute, value);
        if (error != 0) {
            refusal_ = error;
            reason_ = plainRefusal(deviceOf(folder), attribute, value, error);
        }
        wrote_ = wrote_ || error == 0;
        return error == 0;
    }

    // Writes a whole number and counts it when the kernel took it: a driver that rounds it
    // (thinkpad_acpi's eight fan levels) does what it reads back, and that is what is shown.
    bool writeInteger(const fs::path& folder, const std::string& attribute, long long value) {
        if (!recordBeforeWrite()) return false;
        const bool taken = attributeWritten(folder, attribute, std::to_string(value));
        vanilla_->settle();
        return taken;
    }

    // The folder's device as discovery found it (its name, or a supply's type).
    std::string deviceOf(const fs::path& folder) {
        if (const auto found = devices_.find(folder.string()); found != devices_.end()) return found->second;
        return identity(folder).value_or("");
    }

    std::optional<std::string> identity(const fs::path& folder) {
        if (auto name = attributes_.read(folder, "name")) return name;
        return attributes_.read(folder, "type");
    }

    bool deviceChanged(const fs::path& folder) {
        if (folder.empty()) return false;
        const auto now = identity(folder);
        return !now || *now != deviceOf(folder);
    }

    bool discoverLocked() {
        byCode_.clear();
        keys_.clear();
        devices_.clear();
        fanCount_ = 0;
        generation_ = shared_->devicesGeneration.load();
        // Nothing held from before stands for a device now: the attributes are walked afresh.
        attributes_.devicesChanged();
        const auto devices = SysfsDevices::find(attributes_);
        discoverFans(devices);
        discoverTemperatures(devices);
        discoverBattery(devices);
        for (auto& [name, key] : keys_) {
            if (!key.folder.empty() && !devices_.contains(key.folder.string())) {
                devices_[key.folder.string()] = identity(key.folder).value_or("");
            }
        }
        if (keys_.empty()) return false;
        // A machine with sensors or a battery but no fan counts none, as a fanless Mac's SMC
        // does: "no fans" is an answer, where a missing count reads as an SMC that failed.
        const double count = fanCount_;
        keys_["FNum"] = {"ui8 ", [count] { return count; }, {}, {}};
        for (auto& [name, key] : keys_) {
            key.typeCode = fourCharCode(key.type).value_or(0);
            key.size = static_cast<std::uint32_t>(SMCValueCodec::sizeOf(key.type));
            if (const auto code = fourCharCode(name)) byCode_.emplace(*code, &key);
        }
        return true;
    }

    // The key the user client names by its code, as discovery last found it.
    const Key* keyOf(std::uint32_t code) const {
        const auto found = byCode_.find(code);
        return found == byCode_.end() ? nullptr : found->second;
    }

    void discoverFans(const SysfsDevices& devices) {
        std::vector<Fan> fans;
        if (const auto& folder = devices.applesmc) {
            for (int n = 1; n <= kMaxFans; ++n) {
                Fan fan{*folder, true, n};
                if (!readInteger(fan.folder, fan.attribute("_input"))) break;
                // Handed back automatic whatever it was found in: a fan is never left manual.
                vanilla_->found(fan.folder, fan.attribute("_manual"), "0");
                fans.push_back(fan);
            }
        }
        if (fans.empty()) {
            for (const auto& folder : devices.hwmon) {
                for (int n = 1; n <= kMaxFans && static_cast<int>(fans.size()) < kMaxFans; ++n) {
                    Fan fan{folder, false, n};
                    const auto enable = attributes_.read(folder, fan.pwm("_enable"));
                    if (!enable || !readInteger(folder, fan.pwm()) || !readInteger(folder, fan.attribute("_input"))) {
                        continue;
                    }
                    vanilla_->found(folder, fan.pwm("_enable"), *enable != "1" && sysfsInteger(enable) ? *enable : "2");
                    if (const auto duty = attributes_.read(folder, fan.pwm()))
                        vanilla_->found(folder, fan.pwm(), *duty);
                    fans.push_back(fan);
                }
            }
        }
        for (std::size_t i = 0; i < fans.size(); ++i) addFanKeys(static_cast<int>(i), fans[i]);
        fanCount_ = static_cast<int>(fans.size());
    }

    void addFanKeys(int index, const Fan& fan) {
        const std::string prefix = "F" + std::to_string(index);
        auto number = [this, folder = fan.folder](std::string attribute) {
            return [this, folder, attribute]() -> std::optional<double> {
                const auto value = readInteger(folder, attribute);
                if (!value) return std::nullopt;
                return static_cast<double>(*value);
            };
        };
        keys_[prefix + "Ac"] = {"flt ", number(fan.attribute("_input")), {}};
        if (fan.applesmc) {
            if (readInteger(fan.folder, fan.attribute("_min")))
                keys_[prefix + "Mn"] = {"flt ", number(fan.attribute("_min")), {}};
            if (readInteger(fan.folder, fan.attribute("_max")))
                keys_[prefix + "Mx"] = {"flt ", number(fan.attribute("_max")), {}};
        } else {
            keys_[prefix + "Mn"] = {"flt ", [this, fan] { return static_cast<double>(pwmRange(fan).first); }, {}};
            keys_[prefix + "Mx"] = {"flt ", [this, fan] { return static_cast<double>(pwmRange(fan).second); }, {}};
        }
        keys_[prefix + "md"] = {"ui8 ", [this, fan] { return readManual(fan); },
                                [this, fan](double mode) { return writeManual(fan, mode); }};
        keys_[prefix + "Tg"] = {"flt ", [this, fan] { return readTarget(fan); },
                                [this, fan](double rpm) { return writeTarget(fan, rpm); }};
        for (const char* suffix : {"Ac", "Mn", "Mx", "md", "Tg"}) {
            if (auto key = keys_.find(prefix + suffix); key != keys_.end()) key->second.folder = fan.folder;
        }
    }

    std::optional<double> readManual(const Fan& fan) {
        const auto value = fan.applesmc ? readInteger(fan.folder, fan.attribute("_manual"))
                                        : readInteger(fan.folder, fan.pwm("_enable"));
        if (!value) return std::nullopt;
        return fan.applesmc ? (*value != 0 ? 1.0 : 0.0) : (*value == 1 ? 1.0 : 0.0);
    }

    bool writeManual(const Fan& fan, double mode) {
        if (mode != 0 && mode != 1) return false;
        if (fan.applesmc) return writeInteger(fan.folder, fan.attribute("_manual"), mode == 1 ? 1 : 0);
        // Automatic is the mode the fan was found in (or the driver's own automatic).
        const auto automatic = sysfsInteger(vanilla_->value(fan.folder, fan.pwm("_enable")).value_or("2"));
        if (!automatic || *automatic == 1) return false;
        if (mode == 1) return writeInteger(fan.folder, fan.pwm("_enable"), 1);
        if (!recordBeforeWrite()) return false;
        // Handed back as found: the duty cycle first, while the driver still takes it, then
        // the mode. A duty cycle it refuses keeps no fan manual.
        const auto duty = sysfsInteger(vanilla_->value(fan.folder, fan.pwm()));
        if (duty && readInteger(fan.folder, fan.pwm("_enable")) == 1 && readInteger(fan.folder, fan.pwm()) != duty) {
            attributes_.write(fan.folder, fan.pwm(), std::to_string(*duty));
        }
        return writeInteger(fan.folder, fan.pwm("_enable"), *automatic);
    }

    // A pwm fan's speeds: what its driver reports, else a nominal scale over the duty cycle
    // (most hwmon drivers give no maximum). The maximum is always above the minimum and the
    // minimum above zero: a speed maps onto 0-255 without dividing by zero, and a fan we drive
    // is never stopped.
    std::pair<long long, long long> pwmRange(const Fan& fan) {
        const auto reportedMax = readInteger(fan.folder, fan.attribute("_max"));
        const auto reportedMin = readInteger(fan.folder, fan.attribute("_min"));
        const long long maximum = reportedMax && *reportedMax > 0 ? *reportedMax : kNominalPwmMaximumRPM;
        const bool minimumKnown = reportedMin && *reportedMin > 0 && *reportedMin < maximum;
        return {minimumKnown ? *reportedMin : std::max(1LL, maximum / kPwmFloorDivisor), maximum};
    }

    std::optional<double> readTarget(const Fan& fan) {
        if (fan.applesmc) {
            const auto rpm = readInteger(fan.folder, fan.attribute("_output"));
            return rpm ? std::optional<double>(static_cast<double>(*rpm)) : std::nullopt;
        }
        const auto pwm = readInteger(fan.folder, fan.pwm());
        if (!pwm) return std::nullopt;
        return std::round(static_cast<double>(*pwm) * static_cast<double>(pwmRange(fan).second) / 255.0);
    }

    bool writeTarget(const Fan& fan, double rpm) {
        // Clearing the target of a fan under automatic control leaves nothing behind in the
        // kernel, which keeps no target of its own then.
        if (rpm == 0 && readManual(fan) == 0.0) return true;
        if (!std::isfinite(rpm)) return false;
        const auto whole = static_cast<long long>(std::llround(rpm));
        if (fan.applesmc) {
            const auto minimum = readInteger(fan.folder, fan.attribute("_min"));
            const auto maximum = readInteger(fan.folder, fan.attribute("_max"));
            if (!maximum || whole < minimum.value_or(0) || whole > *maximum) return false;
            return writeInteger(fan.folder, fan.attribute("_output"), whole);
        }
        const auto [minimum, maximum] = pwmRange(fan);
        if (whole < minimum || whole > maximum) return false;
        const auto pwm = std::clamp<long long>(std::llround(static_cast<double>(whole) * 255.0 / maximum), 0, 255);
        return writeInteger(fan.folder, fan.pwm(), pwm);
    }

    void addTemperature(const std::string& key, const fs::path& folder, const std::string& attribute) {
        if (key.size() != 4 || keys_.contains(key)) return;
        keys_[key] = {"flt ",
                      [this, folder, attribute]() -> std::optional<double> {
                          const auto milli = readInteger(folder, attribute);
                          if (!milli) return std::nullopt;
                          return static_cast<double>(*milli) / 1000.0;
                      },
                      {},
                      folder};
    }

    void discoverTemperatures(const SysfsDevices& devices) {
        std::map<std::string, std::string> labelled;  // applesmc's sensor names to their inputs
        if (const auto& folder = devices.applesmc) {
            for (int n = 1; n <= kMaxTemperatures; ++n) {
                const std::string input = "temp" + std::to_string(n) + "_input";
                const auto label = attributes_.read(*folder, "temp" + std::to_string(n) + "_label");
                if (!label || !readInteger(*folder, input)) break;
                addTemperature(*label, *folder, input);
                labelled[*label] = input;
            }
            for (const char* key : kApplesmcProcessorKeys) {
                if (const auto found = labelled.find(key); found != labelled.end()) {
                    addTemperature(kProcessorKey, *folder, found->second);
                    break;
                }
            }
        }
        for (const auto& folder : devices.hwmon) {
            const auto name = attributes_.read(folder, "name");
            if (name && processorSensorName(*name) && readInteger(folder, "temp1_input")) {
                addTemperature(kProcessorKey, folder, "temp1_input");
            }
        }
        for (const auto& folder : devices.thermalZones) {
            const auto type = attributes_.read(folder, "type");
            if (type && processorSensorName(*type) && readInteger(folder, "temp")) {
                addTemperature(kProcessorKey, folder, "temp");
            }
        }
    }

    // The charge keys of the battery SysfsDevices finds, where it has an end threshold.
    void discoverBattery(const SysfsDevices& devices) {
        if (!devices.battery) return;
        const fs::path folder = *devices.battery;
        const auto end = attributes_.read(folder, kChargeEnd);
        if (!sysfsInteger(end)) return;
        vanilla_->found(folder, kChargeEnd, *end);
        if (const auto start = attributes_.read(folder, kChargeStart); sysfsInteger(start)) {
            vanilla_->found(folder, kChargeStart, *start);
        }
        keys_["BCLM"] = {"ui8 ",
                         [this, folder]() -> std::optional<double> {
                             const auto percent = readInteger(folder, kChargeEnd);
                             if (!percent) return std::nullopt;
                             return static_cast<double>(*percent);
                         },
                         [this, folder](double percent) { return writeChargeLimit(folder, percent); }, folder};
        addChargeBehaviour(folder);
        for (const char* name : {"CH0B", "CH0I"}) {
            if (auto key = keys_.find(name); key != keys_.end()) key->second.folder = folder;
        }
    }

    // The end threshold moves to `percent`; a start threshold follows it down, keeping the gap
    // the machine had below its end, and back up towards where it was found. The kernel refuses
    // a start above the end, so lowering writes the start first and raising the end first.
    bool writeChargeLimit(const fs::path& folder, double percent) {
        if (percent < 1 || percent > 100 || percent != std::floor(percent)) return false;
        // No limit of ours: the thresholds as the machine had them.
        if (percent == 100) {
            wrote_ = true;
            return recordBeforeWrite() && vanilla_->restore(folder, {kChargeEnd, kChargeStart});
        }
        const auto end = static_cast<long long>(percent);
        const auto foundStart = sysfsInteger(vanilla_->value(folder, kChargeStart));
        const auto start = readInteger(folder, kChargeStart);
        const auto current = readInteger(folder, kChargeEnd);
        if (!foundStart || !start)
            return writeInteger(folder, kChargeEnd, end) && endHolds(folder, end, {current, std::nullopt});
        const auto foundEnd = sysfsInteger(vanilla_->value(folder, kChargeEnd)).value_or(100);
        const long long gap = std::max(0LL, foundEnd - *foundStart);
        const long long wantedStart = std::clamp(std::min(*foundStart, end - gap), 0LL, end);
        if (current && end < *current) {
            if (wantedStart != *start && !writeInteger(folder, kChargeStart, wantedStart)) return false;
            if (writeInteger(folder, kChargeEnd, end)) {
                return endHolds(folder, end,
                                {current, wantedStart != *start ? std::optional<long long>(*start) : std::nullopt});
            }
            // The end refused: the start goes back where it was, so the pair stays as it stood.
            if (wantedStart != *start) attributes_.write(folder, kChargeStart, std::to_string(*start));
            return false;
        }
        if (!writeInteger(folder, kChargeEnd, end)) return false;
        if (!endHolds(folder, end, {current, std::nullopt})) return false;
        return wantedStart == *start || writeInteger(folder, kChargeStart, wantedStart);
    }

    // The thresholds as they stood before a write: the end, and the start where it was moved.
    struct StoodBefore {
        std::optional<long long> end;
        std::optional<long long> start;
    };

    // Whether the end threshold the kernel took reads back as asked. Firmware that keeps only
    // some thresholds stores another one and the driver says nothing: that limit is not the
    // one asked for, so it is refused, and the pair goes back as it stood. Left as the firmware
    // chose, the battery would stop charging at a limit nobody set while the app says charging
    // follows the system.
    bool endHolds(const fs::path& folder, long long end, StoodBefore before) {
        const auto now = readInteger(folder, kChargeEnd);
        if (now == end) return true;
        // The kernel refuses a start above the end: the end goes first when it goes up.
        const bool endFirst = before.end && (!now || *before.end >= *now);
        if (endFirst && *before.end != now) attributes_.write(folder, kChargeEnd, std::to_string(*before.end));
        if (before.start) attributes_.write(folder, kChargeStart, std::to_string(*before.start));
        if (!endFirst && before.end) attributes_.write(folder, kChargeEnd, std::to_string(*before.end));
        refusal_ = 0;
        reason_ = "the battery's firmware set its charge end threshold to " +
                  (now ? std::to_string(*now) + " %" : std::string("a value it does not show")) + " when asked for " +
                  std::to_string(end) + " %: it keeps only some thresholds";
        return false;
    }

    // Charging held ("CH0B" 2) and the adapter let go ("CH0I" 1) where the battery offers
    // them as `charge_behaviour`. Charging also reads as held while an end threshold lowered
    // below the one found stands at or under the charge (the kernel charges no further then);
    // the machine's own thresholds never read as a hold, so what was found reads as the
    // system's default. Without `charge_behaviour` nothing else can hold or release charging:
    // a write is taken only when it asks for what already stands.
    void addChargeBehaviour(const fs::path& folder) {
        auto heldByLimit = [this, folder] {
            const auto end = readInteger(folder, kChargeEnd);
            const auto found = sysfsInteger(vanilla_->value(folder, kChargeEnd));
            const auto charge = readInteger(folder, "capacity");
            return end && found && charge && *end < *found && *charge >= *end;
        };
        const auto offered = attributes_.read(folder, kChargeBehaviour);
        if (!offered) {
            keys_["CH0B"] = {"ui8 ", [heldByLimit] { return heldByLimit() ? 2.0 : 0.0; },
                             [heldByLimit](double value) { return value == (heldByLimit() ? 2 : 0); }};
            return;
        }
        vanilla_->found(folder, kChargeBehaviour, selectedChoice(*offered));
        auto selected = [this, folder]() -> std::optional<std::string> {
            const auto text = attributes_.read(folder, kChargeBehaviour);
            if (!text) return std::nullopt;
            return selectedChoice(*text);
        };
        auto choose = [this, folder, offered = *offered](const std::string& choice) {
            if (!offersChoice(offered, choice) || !recordBeforeWrite()) return false;
            const bool taken = attributeWritten(folder, kChargeBehaviour, choice) &&
                               selectedChoice(attributes_.read(folder, kChargeBehaviour).value_or("")) == choice;
            vanilla_->settle();
            return taken;
        };
        // Forced discharge holds charging too: one attribute carries both, so holding charging
        // while the adapter is let go keeps the discharge instead of trading it back.
        auto held = [](const std::string& choice) { return choice == "inhibit-charge" || choice == "force-discharge"; };
        keys_["CH0B"] = {"ui8 ",
                         [selected, held, heldByLimit]() -> std::optional<double> {
                             const auto choice = selected();
                             if (!choice) return std::nullopt;
                             return held(*choice) || heldByLimit() ? 2.0 : 0.0;
                         },
                         [selected, choose, held, heldByLimit](double value) {
                             if (value == 2) {
                                 return heldByLimit() || held(selected().value_or("")) || choose("inhibit-charge");
                             }
                             if (value != 0 || heldByLimit()) return false;
                             return selected() == "auto" || choose("auto");
                         }};
        if (!offersChoice(*offered, "force-discharge")) return;
        keys_["CH0I"] = {"ui8 ",
                         [selected]() -> std::optional<double> {
                             const auto choice = selected();
                             if (!choice) return std::nullopt;
                             return *choice == "force-discharge" ? 1.0 : 0.0;
                         },
                         [selected, choose](double value) {
                             if (value == 1) return selected() == "force-discharge" || choose("force-discharge");
                             if (value != 0) return false;
                             return selected() != "force-discharge" || choose("auto");
                         }};
    }

    SysfsAttributes& attributes_;
    std::shared_ptr<SysfsSMCService::Vanilla> vanilla_;
    std::mutex mutex_;
    std::shared_ptr<SysfsSMCService::Shared> shared_;
    std::map<std::string, Key> keys_;
    std::map<std::uint32_t, const Key*> byCode_;  // the same keys by their codes
    std::map<std::string, std::string> devices_;  // folder → its device as found
    unsigned generation_ = 0;                     // of the devices, when they were found
    int fanCount_ = 0;
    int refusal_ = 0;     // the errno of the last write the kernel or the record refused
    std::string reason_;  // what that refusal means, in plain words
    bool wrote_ = false;  // the last key written reached an attribute
};

}  // namespace

SysfsSMCService::SysfsSMCService(SysfsAttributes& attributes, std::filesystem::path vanillaRecord)
    : attributes_(attributes),
      vanilla_(std::make_shared<Vanilla>(attributes, std::move(vanillaRecord))),
      shared_(std::make_shared<Shared>()) {}

SysfsSMCService::~SysfsSMCService() = default;

bool SysfsSMCService::available() {
    std::lock_guard lock(mutex_);
    if (discovered_) return true;
    auto connection = std::make_unique<SysfsSMCConnection>(attributes_, vanilla_, shared_);
    if (!connection->discover()) return false;
    chargeLimit_ = connection->offers("BCLM");
    discovered_ = std::move(connection);
    return true;
}

std::optional<SMCService::WriteRefusal> SysfsSMCService::writeRefusal(const std::string& key) const {
    std::lock_guard lock(shared_->mutex);
    if (const auto found = shared_->refusals.find(key); found != shared_->refusals.end()) return found->second;
    return std::nullopt;
}

void SysfsSMCService::devicesChanged() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->refusals.clear();
    }
    shared_->devicesGeneration.fetch_add(1);
    attributes_.devicesChanged();
}

bool SysfsSMCService::restoreVanilla() {
    return vanilla_->restoreRecorded();
}

SMCService::OpenResult SysfsSMCService::open() {
    OpenResult result;
    // What `available` found is handed out once; every later open finds the machine afresh.
    std::unique_ptr<SMCConnection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = std::move(discovered_);
    }
    if (!connection) {
        auto fresh = std::make_unique<SysfsSMCConnection>(attributes_, vanilla_, shared_);
        if (fresh->discover()) connection = std::move(fresh);
    }
    if (!connection) {
        result.status = OpenStatus::serviceNotFound;
        result.error = "no applesmc, hwmon fan, processor temperature or battery threshold in sysfs";
        return result;
    }
    result.status = OpenStatus::opened;
    result.connection = std::move(connection);
    return result;
}

}  // namespace quillmar::platform
