/*
 * Runs one simulated Mac as coupled models behind a table of SMC keys. The key handlers are
 * closures over the machine, so a write through smcCall changes fan or register state that later
 * substeps act on, and a read reports the models as they stand. step() advances time by passing
 * CPU power and airflow to the thermal model, the hottest CPU sensor to the fans, and the
 * resulting load and charging switches to the battery. Scenario setters alter the same state,
 * injected faults sit in front of the key table, and the JSON builders report the result.
 */
#include "platform/hwsim/SimulatedMachine.h"

#include <algorithm>
#include <cmath>

#include "platform/smc/ChargeIndicator.h"
#include "platform/smc/SMCValueCodec.h"

namespace quillmar::platform {
namespace {

// Short steps keep the coupling between fans and temperatures smooth; a long catch-up
// (after a pause of the host) uses longer ones so it stays cheap.
constexpr double kFineStepSeconds = 0.1;
constexpr double kCoarseStepSeconds = 1.0;
constexpr double kCoarseAfterSeconds = 60;
// Draw of one fan at an airflow of 1; systemWatts() scales it with the cube of the airflow.
constexpr double kFanFullWatts = 1.5;
constexpr double kAdapterVolts = 20;

// Offsets of the three battery cell sensors from the pack temperature.
constexpr std::array<std::pair<const char*, double>, 3> kBatteryCells = {
    {{"TB0T", 0.0}, {"TB1T", 0.4}, {"TB2T", -0.3}}};

}  // namespace

// profile_ is declared before thermal_ and so is initialised first; from there on the code must
// read profile_, because the parameter has been moved from. The thermal model is given idle power
// as its starting point, for the laptop 3 + 0.05 × 27 = 4.35 W. buildKeys() comes last since it
// looks at the fans and the battery to decide which keys exist.
SimulatedMachine::SimulatedMachine(MachineProfile profile)
    : profile_(std::move(profile)),
      thermal_(profile_.sensors, profile_.ambientCelsius, profile_.thermalResistance, profile_.airflowGain,
               profile_.cpuIdleWatts + kIdleLoad * (profile_.cpuMaxWatts - profile_.cpuIdleWatts)) {
    for (const auto& range : profile_.fans) fans_.emplace_back(range);
    if (profile_.battery) battery_ = std::make_unique<BatteryModel>(*profile_.battery, profile_.ambientCelsius);
    buildKeys();
}

void SimulatedMachine::addKey(const std::string& name, std::string type, std::uint8_t size, std::function<Bytes()> read,
                              std::function<bool(const Bytes&)> write) {
    Key key;
    key.type = std::move(type);
    key.size = size;
    // Must be taken before the handler is moved away, because a moved-from std::function has an
    // unspecified state.
    key.writable = static_cast<bool>(write);
    key.read = std::move(read);
    key.write = std::move(write);
    // Registering a name a second time replaces the earlier key.
    keys_[name] = std::move(key);
}

// Wraps plain number handlers in the codec for the type, so callers deal in RPM, degrees or watts.
// Without a write function the writer stays empty, and addKey then marks the key read-only.
void SimulatedMachine::addNumberKey(const std::string& name, const std::string& type, std::function<double()> value,
                                    std::function<bool(double)> write) {
    const auto size = static_cast<std::uint8_t>(SMCValueCodec::sizeOf(type));
    // The closure owns its copies of type and value because it lives on in keys_ after the
    // arguments are gone.
    auto reader = [type, value = std::move(value)] {
        Bytes bytes{};
        SMCValueCodec::encode(type, value(), bytes);  // a value the type cannot hold reads as zero
        return bytes;
    };
    std::function<bool(const Bytes&)> writer;
    if (write) {
        writer = [type, size, write = std::move(write)](const Bytes& bytes) {
            // Undecodable bytes, NaN and infinity end in false before the handler runs, and
            // smcCall reports false as a bad argument.
            auto decoded = SMCValueCodec::decode(type, bytes.data(), size);
            return decoded && std::isfinite(*decoded) && write(*decoded);
        };
    }
    addKey(name, type, size, std::move(reader), std::move(writer));
}

// Ties a key directly to a one-byte register. Both closures keep a reference to the storage, so it
// must be a member that lives as long as the key table. An empty accept function lets through all
// 256 values; a refused byte leaves the register unchanged.
void SimulatedMachine::addByteKey(const std::string& name, std::uint8_t& storage,
                                  std::function<bool(std::uint8_t)> accept) {
    addKey(
        name, "ui8 ", 1,
        [&storage] {
            Bytes bytes{};
            bytes[0] = storage;
            return bytes;
        },
        [&storage, accept = std::move(accept)](const Bytes& bytes) {
            if (accept && !accept(bytes[0])) return false;
            storage = bytes[0];
            return true;
        });
}

// Registers the keys that the profile's style, fans and battery call for. It runs once, from the
// constructor; the closures hold this and fan indices, so fans_ must not shrink afterwards.
void SimulatedMachine::buildKeys() {
    const bool modern = profile_.keyStyle == SMCKeyStyle::modern;
    const std::string fanType = modern ? "flt " : "fpe2";
    const std::string sensorType = modern ? "flt " : "sp78";

    addNumberKey("FNum", "ui8 ", [this] { return static_cast<double>(fans_.size()); });
    for (std::size_t i = 0; i < fans_.size(); ++i) {
        const std::string prefix = "F" + std::to_string(i);
        addNumberKey(prefix + "Ac", fanType, [this, i] { return fans_[i].actualRPM(); });
        addNumberKey(prefix + "Mn", fanType, [this, i] { return fans_[i].range().minRPM; });
        addNumberKey(prefix + "Mx", fanType, [this, i] { return fans_[i].range().maxRPM; });
        addNumberKey(
            prefix + "Tg", fanType, [this, i] { return fans_[i].targetKeyValue(); },
            [this, i](double rpm) {
                // These bounds are the same in both key styles and do not involve the fan's own
                // range: 500 RPM for a fan with a minimum of 1200 still goes on to writeTarget.
                if (rpm < 0 || rpm > 16383) return false;
                fans_[i].writeTarget(rpm);
                return true;
            });
        addKey(
            prefix + (modern ? "md" : "Md"), "ui8 ", 1,
            [this, i] {
                Bytes bytes{};
                bytes[0] = fans_[i].modeByte();
                return bytes;
            },
            [this, i](const Bytes& bytes) {
                // Only the change to mode 1 waits for Ftst; other bytes go straight to the fan
                // model, which can still refuse them.
                if (bytes[0] == 1 && profile_.fanTestUnlockRequired && ftst_ != 1) return false;
                return fans_[i].setModeByte(bytes[0]);
            });
    }
    // Present on machines with fans whether or not the profile demands the unlock, so a client can
    // write it in either case.
    if (!fans_.empty()) addByteKey("Ftst", ftst_, [](std::uint8_t value) { return value <= 1; });
    if (!modern && !fans_.empty()) {
        addNumberKey("FS! ", "ui16", [this] {
            unsigned bits = 0;
            // One bit per manual fan: fan 0 automatic and fan 1 manual gives 2.
            for (std::size_t i = 0; i < fans_.size(); ++i) bits |= fans_[i].isManual() ? (1u << i) : 0u;
            return static_cast<double>(bits);
        });
    }

    for (const auto& sensor : profile_.sensors) {
        addNumberKey(sensor.key, sensorType, [this, key = sensor.key] { return thermal_.temperature(key); });
    }
    // Battery power is added only while the adapter carries the machine, and max() keeps a
    // negative value from lowering the total.
    addNumberKey("PSTR", sensorType, [this] {
        const bool adapterPowers = adapterConnected_ && !adapterDischargeEnabled();
        return systemWatts() + (battery_ && adapterPowers ? std::max(0.0, battery_->powerWatts()) : 0);
    });
    addNumberKey("PCPC", sensorType, [this] { return cpuWatts(); });
    // Current drawn from the adapter: 30 W at 20 V reads as 1.5. It drops to zero as soon as the
    // adapter is unplugged or adapter discharge is switched on, without waiting for a step.
    addNumberKey("ACID", sensorType, [this] {
        const bool adapterPowers = adapterConnected_ && !adapterDischargeEnabled();
        if (!adapterPowers) return 0.0;
        return (systemWatts() + (battery_ ? std::max(0.0, battery_->powerWatts()) : 0.0)) / kAdapterVolts;
    });

    if (battery_) {
        for (const auto& [key, offset] : kBatteryCells) {
            // The init-capture copies the offset, since C++17 does not let a lambda capture a
            // structured binding by name.
            addNumberKey(key, sensorType, [this, offset = offset] { return battery_->temperature() + offset; });
        }
        if (modern) {
            addKey(
                "CHTE", "ui32", 4,
                [this] {
                    Bytes bytes{};
                    std::copy(chte_.begin(), chte_.end(), bytes.begin());
                    return bytes;
                },
                [this](const Bytes& bytes) {
                    // The four bytes are kept as written. chargingInhibited() looks for a non-zero
                    // byte at any position, so 0,0,0,1 stops charging just as 1,0,0,0 does.
                    std::copy_n(bytes.begin(), chte_.size(), chte_.begin());
                    return true;
                });
            addByteKey("CHIE", chie_, {});
        } else {
            addByteKey("CH0B", ch0b_, {});
            addByteKey("CH0C", ch0c_, {});
            addByteKey("CH0J", ch0j_, {});
            addByteKey("CH0I", ch0i_, {});
        }
        if (profile_.hasChargeLimitKey) {
            addByteKey("BCLM", bclm_, [](std::uint8_t percent) { return percent >= 1 && percent <= 100; });
        }
        addByteKey("ACLC", aclc_, {});
        addNumberKey("B0CT", "ui16", [this] { return static_cast<double>(battery_->cycleCount()); });
    }

    // Counted at each read, so it includes this key itself and leaves out keys hidden by
    // removeKey().
    addNumberKey("#KEY", "ui32", [this] {
        return static_cast<double>(
            std::count_if(keys_.begin(), keys_.end(), [this](const auto& entry) { return keyVisible(entry.first); }));
    });
}

// Linear between idle and maximum: the laptop at load 0.5 draws 3 + 0.5 × 27 = 16.5 W.
double SimulatedMachine::cpuWatts() const {
    return profile_.cpuIdleWatts + load_ * (profile_.cpuMaxWatts - profile_.cpuIdleWatts);
}

// Two fans at an airflow of 0.5 add 2 × 1.5 × 0.125 = 0.375 W.
double SimulatedMachine::systemWatts() const {
    double fanWatts = 0;
    for (const auto& fan : fans_) fanWatts += kFanFullWatts * std::pow(fan.airflow(), 3);
    return cpuWatts() + profile_.platformWatts + fanWatts;
}

// Only the registers of the profile's own key style are consulted; in the legacy style one
// non-zero byte of the pair is enough.
bool SimulatedMachine::chargingInhibited() const {
    if (profile_.keyStyle == SMCKeyStyle::modern) {
        return std::any_of(chte_.begin(), chte_.end(), [](std::uint8_t byte) { return byte != 0; });
    }
    return ch0b_ != 0 || ch0c_ != 0;
}

bool SimulatedMachine::adapterDischargeEnabled() const {
    if (profile_.keyStyle == SMCKeyStyle::modern) return chie_ != 0;
    return ch0j_ != 0 || ch0i_ != 0;
}

// Where the key exists the answer is 100 until a client writes another value, because the register
// starts there.
std::optional<int> SimulatedMachine::chargeLimit() const {
    if (!battery_ || !profile_.hasChargeLimitKey) return std::nullopt;
    return bclm_;
}

void SimulatedMachine::step(double seconds) {
    // The negated comparison also turns away NaN, which would pass a test for seconds <= 0.
    if (!(seconds > 0)) return;
    // Chosen once from the whole span, so 90 s runs as 90 coarse steps to the end, while exactly
    // 60 s still runs in fine ones.
    const double stepSize = seconds > kCoarseAfterSeconds ? kCoarseStepSeconds : kFineStepSeconds;
    // The tolerance swallows the rounding left by repeated subtraction of 0.1, which has no exact
    // binary form, so a tiny remainder does not cost another substep.
    while (seconds > 1e-9) {
        // The last step shrinks to what is left: 0.25 s runs as 0.1, 0.1 and 0.05.
        const double dt = std::min(stepSize, seconds);
        substep(dt);
        seconds -= dt;
    }
}

// The order fixes which values each model sees: temperatures use the airflow the fans had before
// this substep, the fans then follow the new hottest CPU sensor, and the battery carries a load
// that includes the fans' new speed.
void SimulatedMachine::substep(double seconds) {
    double airflow = 0;
    for (const auto& fan : fans_) airflow += fan.airflow();
    // The thermal model takes the mean over the fans; without fans the airflow stays 0 and a
    // division by zero is avoided.
    if (!fans_.empty()) airflow /= static_cast<double>(fans_.size());

    thermal_.step(seconds, cpuWatts(), airflow);
    const double hottest = thermal_.hottestCPU();
    for (auto& fan : fans_) fan.step(seconds, hottest);
    if (battery_) {
        BatteryInputs inputs;
        inputs.adapterConnected = adapterConnected_;
        inputs.chargingInhibited = chargingInhibited();
        inputs.adapterDischarge = adapterDischargeEnabled();
        // A machine without the charge-limit key is treated as limited to 100 %.
        inputs.chargeLimitPercent = chargeLimit().value_or(100);
        inputs.systemWatts = systemWatts();
        inputs.cpuCelsius = hottest;
        inputs.ambientCelsius = thermal_.ambient();
        battery_->step(seconds, inputs);
    }
    simulatedSeconds_ += seconds;
}

// A removed key stays in keys_ and is only hidden here, which is why hasKey() still finds it and
// restoreKey() can bring it back.
bool SimulatedMachine::keyVisible(const std::string& name) const {
    if (!keys_.count(name)) return false;
    auto fault = faults_.find(name);
    return fault == faults_.end() || !fault->second.removed;
}

// Decides whether an armed failure hits this access and uses up one of its count if so. Accesses
// of the other kind leave the count alone. A key-info query counts as a read, so a client that
// asks for the info and then reads the bytes uses up two.
SimulatedMachine::FaultOutcome SimulatedMachine::consumeFault(const std::string& name, bool isWrite) {
    auto it = faults_.find(name);
    if (it == faults_.end() || !it->second.failing) return FaultOutcome::none;
    Fault& fault = it->second;
    const bool applies = fault.access == KeyAccess::all || (fault.access == KeyAccess::writes) == isWrite;
    if (!applies) return FaultOutcome::none;
    if (fault.remaining) {
        // With a count of 2, the first hit leaves 1 and the second leaves 0 and disarms the fault;
        // both still fail, since the outcome is returned after the decrement.
        if (--*fault.remaining <= 0) fault.failing = false;
    }
    return fault.transport ? FaultOutcome::transport : FaultOutcome::firmware;
}

// Failures are reported at two levels: kernel refusals come back as the IOReturn, firmware
// refusals as output.result alongside kIOReturnSuccess, so callers must check both.
IOReturn SimulatedMachine::smcCall(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output,
                                   bool mayWrite) {
    // Clearing first keeps results of an earlier call out of the early returns below. Input and
    // output must be separate objects, or this would wipe the request.
    output = SMCKeyData_t{};
    output.key = input.key;
    if (selector != kSMCUserClientSelector) return kIOReturnBadArgument;
    const std::uint8_t command = input.data8;
    const bool isWrite = command == kSMCCommandWriteBytes;
    if (command != kSMCCommandReadKeyInfo && command != kSMCCommandReadBytes && !isWrite) {
        output.result = kSMCResultBadCommand;
        return kIOReturnSuccess;
    }
    // The kernel refuses an unprivileged write before the firmware sees it.
    if (isWrite && !mayWrite) return kIOReturnNotPrivileged;

    const std::string name = fourCharString(input.key);
    // Tested before faults, so a removed key answers "not found" and does not use up its failure
    // count.
    if (!keyVisible(name)) {
        output.result = kSMCResultKeyNotFound;
        return kIOReturnSuccess;
    }
    switch (consumeFault(name, isWrite)) {
        case FaultOutcome::transport:
            return kIOReturnError;
        case FaultOutcome::firmware:
            output.result = kSMCResultError;
            return kIOReturnSuccess;
        case FaultOutcome::none:
            break;
    }

    const Key& key = keys_.at(name);
    const std::uint32_t typeCode = fourCharCode(key.type).value_or(0);
    if (command == kSMCCommandReadKeyInfo) {
        output.keyInfo.dataSize = key.size;
        output.keyInfo.dataType = typeCode;
        output.keyInfo.dataAttributes = kSMCAttributeReadable | (key.writable ? kSMCAttributeWritable : 0);
        return kIOReturnSuccess;
    }
    // Reads and writes alike must state the exact size, which a client can learn from the key-info
    // command.
    if (input.keyInfo.dataSize != key.size) {
        output.result = kSMCResultBadArgument;
        return kIOReturnSuccess;
    }
    output.keyInfo.dataSize = key.size;
    output.keyInfo.dataType = typeCode;
    if (command == kSMCCommandReadBytes) {
        const Bytes bytes = key.read();
        // Only the key's own bytes are copied; the rest of the output stays zero from the clearing
        // above.
        std::copy_n(bytes.begin(), key.size, output.bytes.begin());
        return kIOReturnSuccess;
    }
    if (!key.writable) {
        output.result = kSMCResultNotWritable;
        return kIOReturnSuccess;
    }
    // A type of 0 counts as not stated and skips the check; any other value must match the key's
    // type.
    if (input.keyInfo.dataType != 0 && input.keyInfo.dataType != typeCode) {
        output.result = kSMCResultBadArgument;
        return kIOReturnSuccess;
    }
    // Starts zeroed so that the handler sees nothing beyond the key's size: for a one-byte key,
    // whatever the client put after the first byte is dropped.
    Bytes value{};
    std::copy_n(input.bytes.begin(), key.size, value.begin());
    if (!key.write(value)) output.result = kSMCResultBadArgument;
    return kIOReturnSuccess;
}

// Values outside the range go to the nearest end, so 1.5 becomes 1. Power follows at once,
// temperatures only as later steps run.
void SimulatedMachine::setCPULoad(double fraction) {
    load_ = std::clamp(fraction, 0.0, 1.0);
}

bool SimulatedMachine::setBatteryPercent(double percent) {
    if (!battery_) return false;
    battery_->setPercent(percent);
    return true;
}

bool SimulatedMachine::pinBatteryTemperature(std::optional<double> celsius) {
    if (!battery_) return false;
    battery_->pinTemperature(celsius);
    return true;
}

// Overwrites an earlier failure on the same key but leaves its removed flag alone. A count of zero
// or less disarms the failure, and no count at all keeps it failing until it is replaced or
// restored.
bool SimulatedMachine::failKey(const std::string& key, KeyAccess access, std::optional<int> count, bool transport) {
    if (!hasKey(key)) return false;
    Fault& fault = faults_[key];
    fault.failing = !count || *count > 0;
    fault.access = access;
    fault.remaining = count;
    fault.transport = transport;
    return true;
}

bool SimulatedMachine::removeKey(const std::string& key) {
    if (!hasKey(key)) return false;
    // An existing entry keeps its armed failure, which stays out of play while the key is hidden.
    faults_[key].removed = true;
    return true;
}

bool SimulatedMachine::restoreKey(const std::string& key) {
    if (!hasKey(key)) return false;
    // Drops removal and failure together; a key with no fault also gives true.
    faults_.erase(key);
    return true;
}

// A code with a known colour wins, another non-zero code is shown by its number, and what remains
// follows the adapter and battery.
std::string SimulatedMachine::indicatorColour() const {
    if (auto colour = chargeIndicatorColour(aclc_)) return std::string(*colour);
    if (aclc_ != 0) return "code " + std::to_string(aclc_);
    // Left to the system: orange while charging, green once full or held.
    if (!battery_ || !adapterConnected_) return "off";
    return battery_->isCharging() ? "orange" : "green";
}

nlohmann::json SimulatedMachine::machineDescription() const {
    return {
        {"model_identifier", profile_.modelIdentifier},
        {"machine_name", profile_.machineName},
        {"chip_name", profile_.chipName},
        {"kind", profile_.kind},
        {"fan_count", fans_.size()},
        {"has_battery", battery_ != nullptr},
        {"physical_memory_bytes", profile_.memoryBytes},
    };
}

nlohmann::json SimulatedMachine::powerSourceDescriptions() const {
    // Without a battery the list stays empty, adapter or not.
    auto sources = nlohmann::json::array();
    if (!battery_) return sources;
    // The adapter and the switches count from the moment they change, not from the next step.
    const bool powered = adapterConnected_ && !adapterDischargeEnabled();
    const bool charging = powered && battery_->isCharging();
    nlohmann::json description = {
        {"Name", "InternalBattery-0"},
        {"Type", "InternalBattery"},
        {"Transport Type", "Internal"},
        {"Is Present", true},
        {"Power Source ID", 4653155},
        {"Current Capacity", battery_->displayPercent()},
        {"Max Capacity", 100},
        {"Is Charging", charging},
        {"Is Charged", powered && battery_->displayPercent() >= 100},
        {"Power Source State", powered ? "AC Power" : "Battery Power"},
        {"Time to Empty", battery_->minutesToEmpty()},
        {"Time to Full Charge", battery_->minutesToFull()},
        {"Cycle Count", battery_->cycleCount()},
        {"BatteryHealth", "Good"},
        {"Voltage", battery_->voltageMillivolts()},
        {"Current", battery_->amperageMilliamps()},
    };
    // Depends on the plug alone, so the adapter is still described while adapter discharge makes
    // the power source state read "Battery Power".
    if (adapterConnected_) {
        description["AdapterDetailsWatts"] = profile_.adapterWatts;
        description["AdapterDetailsDescription"] = "USB-C Power Adapter";
    }
    sources.push_back(std::move(description));
    return sources;
}

std::optional<nlohmann::json> SimulatedMachine::batteryRegistryProperties() const {
    if (!battery_) return std::nullopt;
    // Temperature is an integer in hundredths of a degree: 30.25 °C becomes 3025.
    return nlohmann::json{
        {"AppleRawMaxCapacity", battery_->profile().maxCapacityMAh},
        {"AppleRawCurrentCapacity", battery_->currentCapacityMAh()},
        {"DesignCapacity", battery_->profile().designCapacityMAh},
        {"CycleCount", battery_->cycleCount()},
        {"CurrentCapacity", battery_->displayPercent()},
        {"MaxCapacity", 100},
        {"Voltage", battery_->voltageMillivolts()},
        {"Amperage", battery_->amperageMilliamps()},
        {"Temperature", static_cast<int>(std::lround(battery_->temperature() * 100))},
        {"ExternalConnected", adapterConnected_},
        {"IsCharging", battery_->isCharging()},
        {"FullyCharged", battery_->isCharged()},
    };
}

// Reads the models directly rather than through the key table, so a sensor whose key is removed or
// failing still shows its temperature here, and asking for the status uses up no fault counts.
nlohmann::json SimulatedMachine::status() const {
    nlohmann::json fans = nlohmann::json::array();
    for (std::size_t i = 0; i < fans_.size(); ++i) {
        const auto& fan = fans_[i];
        fans.push_back({{"index", i},
                        {"mode", fan.modeByte()},
                        {"manual", fan.isManual()},
                        {"target_rpm", fan.effectiveTarget()},
                        {"actual_rpm", fan.actualRPM()},
                        {"min_rpm", fan.range().minRPM},
                        {"max_rpm", fan.range().maxRPM}});
    }
    nlohmann::json temperatures = nlohmann::json::object();
    for (const auto& sensor : thermal_.sensors()) temperatures[sensor.key] = thermal_.temperature(sensor.key);
    // Stays JSON null without a battery, so the field itself is present either way.
    nlohmann::json battery = nullptr;
    if (battery_) {
        battery = {{"percent", battery_->percent()},
                   {"charging", battery_->isCharging()},
                   {"charged", battery_->isCharged()},
                   {"charging_inhibited", chargingInhibited()},
                   {"adapter_discharge", adapterDischargeEnabled()},
                   {"charge_limit", chargeLimit() ? nlohmann::json(*chargeLimit()) : nlohmann::json(nullptr)},
                   {"temperature", battery_->temperature()},
                   {"temperature_pinned", battery_->pinnedTemperature().has_value()},
                   {"cycle_count", battery_->cycleCount()},
                   {"power_watts", battery_->powerWatts()}};
        for (const auto& [key, offset] : kBatteryCells) temperatures[key] = battery_->temperature() + offset;
    }
    nlohmann::json faults = nlohmann::json::object();
    for (const auto& [key, fault] : faults_) {
        faults[key] = {{"removed", fault.removed},
                       {"failing", fault.failing},
                       {"transport", fault.transport},
                       {"remaining", fault.remaining ? nlohmann::json(*fault.remaining) : nlohmann::json(nullptr)}};
    }
    return {
        {"machine", machineDescription()},
        {"simulated_seconds", simulatedSeconds_},
        {"cpu_load_percent", load_ * 100.0},
        {"adapter_connected", adapterConnected_},
        {"sleep_disabled", sleepDisabled_},
        {"system_power_watts", systemWatts()},
        {"fans", fans},
        {"temperatures", temperatures},
        {"battery", battery},
        {"charge_indicator", {{"code", aclc_}, {"colour", indicatorColour()}}},
        {"key_faults", faults},
    };
}

// Fan modes, SMC registers, temperatures and faults are not saved and start afresh. The names must
// match those looked up in restoreState(). A pinned temperature is written only while a pin is
// set.
nlohmann::json SimulatedMachine::savedState() const {
    nlohmann::json state = {
        {"cpu_load", load_},
        {"adapter_connected", adapterConnected_},
        {"sleep_disabled", sleepDisabled_},
    };
    if (battery_) {
        state["battery_percent"] = battery_->percent();
        state["battery_cycle_count"] = battery_->cycleCount();
        if (auto pinned = battery_->pinnedTemperature()) state["battery_temperature_pinned"] = *pinned;
    }
    return state;
}

void SimulatedMachine::restoreState(const nlohmann::json& state) {
    if (!state.is_object()) return;
    // Each value is checked on its own: a damaged entry is skipped, the rest still applies.
    if (auto it = state.find("cpu_load"); it != state.end() && it->is_number()) setCPULoad(it->get<double>());
    if (auto it = state.find("adapter_connected"); it != state.end() && it->is_boolean()) adapterConnected_ = *it;
    if (auto it = state.find("sleep_disabled"); it != state.end() && it->is_boolean()) sleepDisabled_ = *it;
    // Lets state saved with a battery be applied to a machine without one: the battery entries are
    // ignored.
    if (!battery_) return;
    if (auto it = state.find("battery_percent"); it != state.end() && it->is_number()) {
        battery_->setPercent(it->get<double>());
    }
    // Only a JSON integer is taken: 12.5 is skipped rather than rounded, and -3 becomes 0.
    if (auto it = state.find("battery_cycle_count"); it != state.end() && it->is_number_integer()) {
        battery_->setCycleCount(std::max(0, it->get<int>()));
    }
    if (auto it = state.find("battery_temperature_pinned"); it != state.end() && it->is_number()) {
        battery_->pinTemperature(it->get<double>());
    }
}

}  // namespace quillmar::platform
