#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/ProcessRunner.h"

namespace quillmar::dashboard {

// The Mac's marketing name ("MacBook Pro · M2 Max") from the system profiler's hardware
// overview, or a name worked out from the model identifier when the profiler says nothing.
class DashboardHardwareName {
public:
    static constexpr const char* kSystemProfilerPath = "/usr/sbin/system_profiler";
    // The profiler is slow on a real Mac; longer than this and the fallback name is shown.
    static constexpr std::chrono::seconds kSystemProfilerTimeout{10};

    struct Lookup {
        std::string name;
        bool fromSystemProfiler = false;  // false: the fallback for the identifier
        // The profiler hung past its time-out: the hardware it reads was not answering, so the
        // name is worth asking for again rather than keeping the fallback for good.
        bool profilerHung = false;
    };

    explicit DashboardHardwareName(platform::ProcessRunner& runner) : runner_(runner) {}

    // Blocking: runs the system profiler.
    Lookup lookUp(std::string_view identifier) const;
    std::string readHardwareMarketingName(std::string_view identifier) const { return lookUp(identifier).name; }

    // Whether a readback that names `identifier` should look the name up (again): when none
    // was looked up yet, or the one shown is the fallback for another identifier. A name the
    // profiler gave stays, as does the fallback for an unchanged identifier.
    static bool needsLookup(std::string_view currentName, std::string_view lookedUpIdentifier,
                            bool currentFromSystemProfiler, std::string_view identifier);

    // The value of the first line "<key>: <value>" (indented or not) of the profiler output.
    static std::optional<std::string> systemProfilerValue(std::string_view key, std::string_view output);
    // "Checking model" for an empty identifier or "-"; known identifiers by name; anything
    // else trimmed.
    static std::string friendlyModelName(std::string_view identifier);

private:
    platform::ProcessRunner& runner_;
};

}  // namespace quillmar::dashboard
