#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/core/ProcessRunner.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/Sysctl.h"

namespace quillmar::testing {

// Records every request and answers with the next scripted result (a launch failure when
// the script has run out).
class ScriptedProcessRunner final : public platform::ProcessRunner {
public:
    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        requests.push_back(request);
        if (results.empty()) return {};
        auto result = results.front();
        results.pop_front();
        return result;
    }

    static platform::ProcessResult exited(std::string output, int status = 0) {
        platform::ProcessResult result;
        result.launched = true;
        result.exitStatus = status;
        result.standardOutput = std::move(output);
        return result;
    }

    std::deque<platform::ProcessResult> results;
    std::vector<platform::ProcessRequest> requests;
};

class FakeSysctl final : public platform::Sysctl {
public:
    std::optional<std::string> stringValue(std::string_view name) override {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    std::optional<platform::XswUsage> swapUsage() override { return std::nullopt; }

    std::map<std::string, std::string> values;  // raw bytes, terminating zero included
};

class FakePowerSources final : public platform::PowerSources {
public:
    std::vector<nlohmann::json> powerSourceDescriptions() override { return descriptions; }
    std::optional<nlohmann::json> batteryRegistryProperties() override { return registry; }

    std::vector<nlohmann::json> descriptions;
    std::optional<nlohmann::json> registry;
};

}  // namespace quillmar::testing
