#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform::audio {

// The audio graph's sample rate: one for every device, as PipeWire runs it. The rates offered
// are the graph's allowed rates; setting one asks the graph to run at it.
class PipeWireGraphRate {
public:
    struct Settings {
        double rate = 0;              // the rate the graph runs at (a forced rate when one is set)
        std::vector<double> allowed;  // the rates the graph may switch to
        bool operator==(const Settings&) const = default;
    };

    virtual ~PipeWireGraphRate() = default;

    // Nothing while the graph is not reachable.
    virtual std::optional<Settings> settings() = 0;
    // Asks the graph for `rate` (whole hertz) and waits until it reports the change; 0, or a
    // negative error number.
    virtual int setRate(double rate) = 0;
    // Called on the graph's own thread after each change of the settings; empty to stop.
    virtual void setOnChange(std::function<void()> onChange) = 0;
};

}  // namespace quillmar::platform::audio
