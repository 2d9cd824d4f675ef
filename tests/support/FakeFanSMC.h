#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/hardware/SMCControlling.h"

namespace quillmar::testing {

// The fan side of an SMC in memory: mode and target per fan, with write failures and
// readback overrides, and a log of every write attempted.
class FakeFanSMC final : public hardware::SMCControlling {
public:
    std::optional<int> fanCount = 2;
    std::map<int, bool> manual;  // absent: automatic
    std::map<int, int> targetRPM;
    std::set<std::string> failing;                    // "mode<n>", "rpm<n>"
    std::map<int, std::optional<bool>> modeReadback;  // replaces the mode readback of a fan
    std::map<int, std::optional<int>> rpmReadback;    // replaces the target readback of a fan
    std::vector<std::string> writes;                  // "mode<n>=manual|auto", "rpm<n>=<rpm>"
    std::map<int, platform::SMCFanRange> ranges;      // absent: the fan reports no range
    std::function<void()> beforeWrite;                // called before every fan write, when set
    bool absent = false;                              // a machine without an SMC

    bool setFanMode(int fanIndex, bool isManual) override {
        if (beforeWrite) beforeWrite();
        const auto name = "mode" + std::to_string(fanIndex);
        writes.push_back(name + (isManual ? "=manual" : "=auto"));
        if (failing.count(name)) return false;
        manual[fanIndex] = isManual;
        return true;
    }
    bool setFanRPM(int fanIndex, int rpm) override {
        if (beforeWrite) beforeWrite();
        const auto name = "rpm" + std::to_string(fanIndex);
        writes.push_back(name + "=" + std::to_string(rpm));
        if (failing.count(name)) return false;
        targetRPM[fanIndex] = rpm;
        return true;
    }
    bool setBatteryChargeLimit(int) override { return true; }
    // No battery side: its writes fail and its reads are unknown; no light to set.
    bool setChargingEnabled(bool) override { return false; }
    bool setAdapterDischargeEnabled(bool) override { return false; }
    bool setChargeIndicator(std::uint8_t) override { return true; }
    std::optional<bool> readChargingEnabled() override { return std::nullopt; }
    std::optional<bool> readAdapterDischargeEnabled() override { return std::nullopt; }
    std::optional<bool> readFanManual(int fanIndex) override {
        if (auto it = modeReadback.find(fanIndex); it != modeReadback.end()) return it->second;
        auto it = manual.find(fanIndex);
        return it != manual.end() && it->second;
    }
    std::optional<int> readFanTargetRPM(int fanIndex) override {
        if (auto it = rpmReadback.find(fanIndex); it != rpmReadback.end()) return it->second;
        auto it = targetRPM.find(fanIndex);
        if (it == targetRPM.end()) return std::nullopt;
        return it->second;
    }
    std::optional<int> readFanCount() override { return absent ? std::nullopt : fanCount; }
    bool hardwareAbsent() override { return absent; }
    platform::SMCFanRange readFanRange(int fanIndex) override {
        auto it = ranges.find(fanIndex);
        return it == ranges.end() ? platform::SMCFanRange{} : it->second;
    }

    bool allAutomatic() const {
        for (const auto& [fan, isManual] : manual) {
            if (isManual) return false;
        }
        return true;
    }
};

}  // namespace quillmar::testing
