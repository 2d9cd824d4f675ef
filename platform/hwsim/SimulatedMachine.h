#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/hwsim/BatteryModel.h"
#include "platform/hwsim/FanModel.h"
#include "platform/hwsim/MachineProfile.h"
#include "platform/hwsim/ThermalModel.h"
#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCKeyData.h"

namespace quillmar::platform {

// One simulated Mac: its fans, sensors, battery and adapter, and the SMC key table through
// which they are read and driven. Not thread-safe: SimulationDriver serialises access.
class SimulatedMachine {
public:
    enum class KeyAccess { reads, writes, all };
    // A machine at rest still does a little work.
    static constexpr double kIdleLoad = 0.05;
    using Bytes = std::array<std::uint8_t, 32>;

    explicit SimulatedMachine(MachineProfile profile);
    // The key table refers back to the machine, so it stays where it was built.
    SimulatedMachine(const SimulatedMachine&) = delete;
    SimulatedMachine& operator=(const SimulatedMachine&) = delete;

    // Advances every model by `seconds` of simulated time, in small steps.
    void step(double seconds);

    // Answers one call of the SMC user client. `mayWrite` is false for callers that are
    // not privileged: their writes are refused by the kernel, as on a Mac.
    IOReturn smcCall(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output, bool mayWrite);

    // Scenario controls.
    void setCPULoad(double fraction);  // 0…1
    double cpuLoad() const { return load_; }
    void setAdapterConnected(bool connected) { adapterConnected_ = connected; }
    bool adapterConnected() const { return adapterConnected_; }
    bool setBatteryPercent(double percent);                     // false without a battery
    bool pinBatteryTemperature(std::optional<double> celsius);  // absent: follow the model
    // Makes accesses of a key fail: `count` calls (all of them while absent), with a firmware
    // error result, or with a kernel error when `transport`. False for a key the machine lacks.
    bool failKey(const std::string& key, KeyAccess access, std::optional<int> count, bool transport);
    bool removeKey(const std::string& key);   // answers "key not found" from now on
    bool restoreKey(const std::string& key);  // clears failures and brings a removed key back
    bool hasKey(const std::string& key) const { return keys_.count(key) != 0; }
    void setSleepDisabled(bool disabled) { sleepDisabled_ = disabled; }
    bool sleepDisabled() const { return sleepDisabled_; }

    // What the system reports: the model description, the power sources (the first one is
    // the internal battery, none on a desktop) and the battery's registry properties.
    nlohmann::json machineDescription() const;
    nlohmann::json powerSourceDescriptions() const;
    std::optional<nlohmann::json> batteryRegistryProperties() const;
    nlohmann::json status() const;

    // The parts of the state worth keeping across a restart of the simulator.
    nlohmann::json savedState() const;
    void restoreState(const nlohmann::json& state);

    const MachineProfile& profile() const { return profile_; }
    std::size_t fanCount() const { return fans_.size(); }
    const FanModel& fan(std::size_t index) const { return fans_.at(index); }
    const ThermalModel& thermal() const { return thermal_; }
    const BatteryModel* battery() const { return battery_.get(); }
    double cpuWatts() const;
    double systemWatts() const;
    bool chargingInhibited() const;
    bool adapterDischargeEnabled() const;
    std::optional<int> chargeLimit() const;  // absent without the charge-limit key
    std::uint8_t chargeIndicatorCode() const { return aclc_; }

private:
    struct Key {
        std::string type;
        std::uint8_t size = 0;
        bool writable = false;
        std::function<Bytes()> read;
        std::function<bool(const Bytes&)> write;  // false: the firmware refuses the value
    };
    struct Fault {
        bool removed = false;
        bool failing = false;
        KeyAccess access = KeyAccess::all;
        std::optional<int> remaining;
        bool transport = false;
    };
    enum class FaultOutcome { none, firmware, transport };

    void buildKeys();
    void addKey(const std::string& name, std::string type, std::uint8_t size, std::function<Bytes()> read,
                std::function<bool(const Bytes&)> write = {});
    void addNumberKey(const std::string& name, const std::string& type, std::function<double()> value,
                      std::function<bool(double)> write = {});
    void addByteKey(const std::string& name, std::uint8_t& storage, std::function<bool(std::uint8_t)> accept);
    bool keyVisible(const std::string& name) const;
    FaultOutcome consumeFault(const std::string& name, bool isWrite);
    void substep(double seconds);
    std::string indicatorColour() const;

    MachineProfile profile_;
    ThermalModel thermal_;
    std::vector<FanModel> fans_;
    std::unique_ptr<BatteryModel> battery_;
    double load_ = kIdleLoad;
    bool adapterConnected_ = true;
    bool sleepDisabled_ = false;
    double simulatedSeconds_ = 0;

    // SMC registers.
    std::array<std::uint8_t, 4> chte_{};
    std::uint8_t chie_ = 0;
    std::uint8_t ch0b_ = 0;
    std::uint8_t ch0c_ = 0;
    std::uint8_t ch0j_ = 0;
    std::uint8_t ch0i_ = 0;
    std::uint8_t bclm_ = 100;
    std::uint8_t aclc_ = 0;
    std::uint8_t ftst_ = 0;

    std::map<std::string, Key> keys_;
    std::map<std::string, Fault> faults_;
};

}  // namespace quillmar::platform
