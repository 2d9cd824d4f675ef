#include "daemon/selftest/SandboxMachine.h"

#include "platform/sysinfo/ProcHostStatistics.h"
#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::selftest {
namespace {

class SilentSysctl final : public platform::Sysctl {
public:
    std::optional<std::string> stringValue(std::string_view) override { return std::nullopt; }
    std::optional<platform::XswUsage> swapUsage() override { return std::nullopt; }
};

class NoPowerSources final : public platform::PowerSources {
public:
    std::vector<nlohmann::json> powerSourceDescriptions() override { return {}; }
    std::optional<nlohmann::json> batteryRegistryProperties() override { return std::nullopt; }
};

class RefusingProcessRunner final : public platform::ProcessRunner {
public:
    // Reports a launch that never happened, with a reason in launchError, so a caller sees a tool
    // that could not be started and not one that ran and failed.
    platform::ProcessResult run(const platform::ProcessRequest&) override {
        platform::ProcessResult result;
        result.launched = false;
        result.launchError = "the self-test starts no outside process";
        return result;
    }
};

// With no user name, home folder or user ID to be had, nothing can be resolved to a real account,
// even when a caller asks for a name it already knows.
class NobodyAtConsole final : public platform::ConsoleUser {
public:
    std::optional<std::string> consoleUserName() override { return std::nullopt; }
    std::optional<std::filesystem::path> homeDirectory(const std::string&) override { return std::nullopt; }
    std::optional<uid_t> userID(const std::string&) override { return std::nullopt; }
};

}  // namespace

SandboxMachine::SandboxMachine(const platform::ConsoleLog& console)
    : smcService_(console),
      sysctl_(std::make_unique<SilentSysctl>()),
      powerSources_(std::make_unique<NoPowerSources>()),
      hostStatistics_(std::make_unique<platform::ProcHostStatistics>()),
      processTable_(std::make_unique<platform::ProcProcessTable>()),
      runner_(std::make_shared<RefusingProcessRunner>()),
      consoleUser_(std::make_shared<NobodyAtConsole>()),
      processes_(std::make_shared<hardware::NoProcessSignaling>()) {}

SandboxMachine::~SandboxMachine() = default;

// The sensors object is passed twice because it also implements the sleep flag, so both roles
// share one state. The tool runner is the same object helperRunner() returns. Ownership stays
// here, so this object must outlive whatever uses the result.
wiring::Machine SandboxMachine::machine() {
    return {.smcService = smcService_,
            .sensors = sensors_,
            .sleep = sensors_,
            .sysctl = *sysctl_,
            .powerSources = *powerSources_,
            .hostStatistics = *hostStatistics_,
            .processTable = *processTable_,
            .toolRunner = *runner_};
}

}  // namespace quillmar::selftest
