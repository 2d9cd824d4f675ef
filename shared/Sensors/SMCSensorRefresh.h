#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/ProcessRunner.h"
#include "platform/smc/SMCConnection.h"
#include "shared/Sensors/SensorSample.h"

namespace quillmar::shared {

// One refresh of the sensor keys, as the daemon's and the app's sensor readers both make it:
// the installed `smc` tool run once for every key of the sensor map, the runs sharing one
// time-out, and their output judged as one. A run that yields no sample leaves the reader's previous
// readings as they are, so a broken tool shows stale figures rather than fans at 0 RPM.
class SMCSensorRefresh {
public:
    struct Options {
        // The tool as it runs here (its Mac path resolved through the tool paths), run as it is.
        std::filesystem::path smcTool;
        // For all 20 runs together; well within this on any machine that answers at all.
        std::chrono::milliseconds timeout{4000};
        // A read-only tool that ignores the polite stop gets little more time.
        std::chrono::milliseconds terminationGrace{500};
    };

    struct Outcome {
        std::optional<SensorSample> sample;  // absent: keep the previous readings
        std::string failure;                 // why there is no sample, for the log
    };

    // A missing key makes its run exit non-zero while the others printed fine, so only a run
    // that did not finish (could not start, timed out, ended by a signal) fails here; so do
    // output that is not UTF-8 and output without a single reading.
    static Outcome run(platform::ProcessRunner& runner, const Options& options);
    // The same keys read in this process from an open connection (the kernel's machine, where
    // no tool need run): a key the machine lacks is left out; no reading at all is no sample.
    static Outcome read(platform::SMCConnection& connection);
};

}  // namespace quillmar::shared
