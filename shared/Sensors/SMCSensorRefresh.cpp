#include "shared/Sensors/SMCSensorRefresh.h"

#include <chrono>

#include "platform/smc/SMCKeyClient.h"
#include "shared/Sensors/SMCToolOutput.h"
#include "shared/Sensors/SensorMap.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::shared {
namespace {

std::string describe(const platform::ProcessResult& result) {
    if (!result.launched) return "could not start (" + result.launchError + ")";
    if (result.timedOut) return "timed out";
    return "ended by signal " + std::to_string(result.terminationSignal);
}

}  // namespace

SMCSensorRefresh::Outcome SMCSensorRefresh::run(platform::ProcessRunner& runner, const Options& options) {
    // The tool is started once per key, straight from here: a shell around the runs cost more
    // than the twenty runs themselves (its own start, and a fork of itself for each). The runs
    // share the one time-out a pass has; their outputs, in key order, are read as one.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::string output;
    for (const auto& key : SensorMap::refreshKeys()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return {std::nullopt, "smc tool timed out"};
        platform::ProcessRequest request;
        request.executable = options.smcTool.string();
        request.executableResolved = true;
        request.arguments = SMCToolOutput::keyArguments(key);
        request.timeout = left;
        request.terminationGrace = options.terminationGrace;
        const auto result = runner.run(request);
        if (!result.launched || result.timedOut || result.terminationSignal != 0)
            return {std::nullopt, "smc tool " + describe(result)};
        output += result.standardOutput;
    }
    if (!Utf8Text::isValid(output)) return {std::nullopt, "smc tool printed text that is not UTF-8"};
    SensorSample sample(SMCToolOutput::parse(output));
    if (sample.empty()) return {std::nullopt, "smc tool printed no readings"};
    return {std::move(sample), {}};
}

SMCSensorRefresh::Outcome SMCSensorRefresh::read(platform::SMCConnection& connection) {
    platform::SMCKeyClient client(connection);
    std::map<std::string, double> values;
    for (const auto& key : SensorMap::refreshKeys()) {
        if (const auto value = client.readValue(key)) values[key] = *value;
    }
    SensorSample sample(std::move(values));
    if (sample.empty()) return {std::nullopt, "the machine answered no sensor key"};
    return {std::move(sample), {}};
}

}  // namespace quillmar::shared
