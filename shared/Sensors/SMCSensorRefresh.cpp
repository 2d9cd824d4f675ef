#include "shared/Sensors/SMCSensorRefresh.h"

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
    platform::ProcessRequest request;
    request.executable = "/bin/bash";
    request.arguments = SMCToolOutput::shellArguments(options.smcTool.string(), SensorMap::refreshKeys());
    request.timeout = options.timeout;
    request.terminationGrace = options.terminationGrace;
    const auto result = runner.run(request);
    if (!result.launched || result.timedOut || result.terminationSignal != 0)
        return {std::nullopt, "smc tool " + describe(result)};
    if (!Utf8Text::isValid(result.standardOutput)) return {std::nullopt, "smc tool printed text that is not UTF-8"};
    SensorSample sample(SMCToolOutput::parse(result.standardOutput));
    if (sample.empty()) return {std::nullopt, "smc tool printed no readings"};
    return {std::move(sample), {}};
}

}  // namespace quillmar::shared
