#pragma once

#include <sys/types.h>

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/hardware/BatteryStatusSource.h"
#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/ProcessSignaling.h"
#include "daemon/hardware/SMCControlling.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The battery side of an SMC in memory, with write failures and readback overrides.
class FakeBatterySMC final : public hardware::BatterySandboxSMC {
public:
    int limit = 100;
    bool chargingEnabled = true;
    bool adapterDischarge = false;
    std::optional<std::uint8_t> indicator;
    std::set<std::string> failing;                        // "limit", "charging", "discharge", "indicator"
    std::optional<std::optional<bool>> chargingReadback;  // replaces the charging readback when set
    std::vector<std::string> writes;

    bool setFanMode(int, bool) override { return false; }
    bool setFanRPM(int, int) override { return false; }
    bool setBatteryChargeLimit(int percent) override {
        return write("limit", [&] { limit = percent; });
    }
    bool setChargingEnabled(bool enabled) override {
        return write("charging", [&] { chargingEnabled = enabled; });
    }
    bool setAdapterDischargeEnabled(bool enabled) override {
        return write("discharge", [&] { adapterDischarge = enabled; });
    }
    bool setChargeIndicator(std::uint8_t code) override {
        return write("indicator", [&] { indicator = code; });
    }
    std::optional<bool> readChargingEnabled() override {
        if (chargingReadback) return *chargingReadback;
        return chargingEnabled;
    }
    std::optional<bool> readAdapterDischargeEnabled() override { return adapterDischarge; }
    std::optional<bool> readFanManual(int) override { return std::nullopt; }
    std::optional<int> readFanTargetRPM(int) override { return std::nullopt; }
    std::optional<int> readFanCount() override { return 0; }
    platform::SMCFanRange readFanRange(int) override { return {}; }

    bool isVanilla() const { return limit == 100 && chargingEnabled && !adapterDischarge; }

    void setBatteryState(int newLimit, const hardware::ChargeSwitches& switches) override {
        limit = newLimit;
        chargingEnabled = switches.chargingEnabled;
        adapterDischarge = switches.adapterDischarge;
    }
    void failNextWrites(const std::string& key, int count) override {
        if (key == "ACLC") indicatorFailures += count;
    }
    std::optional<int> readBatteryChargeLimit() override { return limit; }
    std::optional<std::string> chargeLimitRefusal() override { return limitRefusal; }
    int indicatorFailures = 0;
    // Why the machine refuses the limit, as a kernel gives it; absent where it says nothing.
    std::optional<std::string> limitRefusal;

private:
    bool write(const std::string& what, const std::function<void()>& apply) {
        writes.push_back(what);
        if (failing.count(what)) return false;
        if (what == "indicator" && indicatorFailures > 0) {
            --indicatorFailures;
            return false;
        }
        apply();
        return true;
    }
};

class FakeBatteryStatus final : public hardware::BatteryStatusSource {
public:
    std::optional<int> percent = 50;
    bool battery = true;
    std::vector<double> temperatures{30.0, 30.0};
    std::optional<std::string> processor = "Apple M2 Pro";
    bool kernelLimit = false;  // the charge limit is a kernel's battery threshold

    std::optional<int> batteryPercentage() override { return percent; }
    bool hasBattery() override { return battery; }
    std::vector<double> batteryTemperatures() override { return temperatures; }
    std::optional<std::string> processorName() override { return processor; }
    bool kernelChargeLimit() override { return kernelLimit; }
};

// Processes that exist only in the test: owner, command line, and the signals they got.
class FakeProcesses final : public hardware::ProcessSignaling {
public:
    struct Process {
        uid_t owner = 0;
        std::string commandLine;
        bool ignoresTerm = false;
    };
    std::map<pid_t, Process> table;
    std::vector<std::pair<pid_t, int>> signals;

    bool exists(pid_t pid) override { return table.count(pid) > 0; }
    std::optional<uid_t> ownerUID(pid_t pid) override {
        if (!table.count(pid)) return std::nullopt;
        return table[pid].owner;
    }
    std::optional<std::string> commandLine(pid_t pid) override {
        if (!table.count(pid)) return std::nullopt;
        return table[pid].commandLine;
    }
    bool signal(pid_t pid, int number) override;
};

// Answers every run from a handler and keeps the requests.
class ChargeLimiterToolRunner final : public platform::ProcessRunner {
public:
    using Handler = std::function<platform::ProcessResult(const platform::ProcessRequest&)>;
    Handler handler;
    std::vector<platform::ProcessRequest> requests;

    platform::ProcessResult run(const platform::ProcessRequest& request) override;

    static platform::ProcessResult exited(int status, std::string out = {}, std::string err = {});
    static platform::ProcessResult timedOut();
    // Requests whose argument list contains `word`.
    std::vector<platform::ProcessRequest> containing(const std::string& word) const;
};

// One limiter with every outside effect faked; the tool is installed below a private host root.
class ChargeLimiterHarness {
public:
    ChargeLimiterHarness();
    ~ChargeLimiterHarness();

    hardware::ChargeLimiter& limiter() { return *limiter_; }
    // A new limiter over the same stored defaults, as after a daemon restart.
    hardware::ChargeLimiter& restart();

    void installTool(mode_t mode = 0755);
    std::string toolPath() const;  // the tool as the host root holds it
    std::vector<store::DiagnosticEvent> events(const std::string& policyId);
    std::filesystem::path hostRoot() const { return folder.path() / "root"; }
    std::filesystem::path homeFolder() const { return hostRoot() / "Users" / "user"; }

    TempDir folder;
    platform::ManualClock clock;
    platform::ManualQueue delayed{"test.utility", clock};
    std::shared_ptr<platform::InMemoryDefaultsStore> defaults = std::make_shared<platform::InMemoryDefaultsStore>();
    std::shared_ptr<FakeBatterySMC> smc = std::make_shared<FakeBatterySMC>();
    std::shared_ptr<FakeBatteryStatus> battery = std::make_shared<FakeBatteryStatus>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<ChargeLimiterToolRunner> runner = std::make_shared<ChargeLimiterToolRunner>();
    std::shared_ptr<FakeConsoleUser> console = std::make_shared<FakeConsoleUser>();
    std::unique_ptr<store::LogDatabase> eventLog;
    std::vector<std::string> alerts;  // ids of the queued local alerts
    bool alertsFail = false;
    platform::CapturedLog log;

    // Every outside effect pointed at the fakes above.
    hardware::ChargeLimiterEnvironment environment();

private:
    std::unique_ptr<hardware::ChargeLimiter> limiter_;
};

}  // namespace quillmar::testing
