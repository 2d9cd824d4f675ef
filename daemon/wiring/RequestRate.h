#pragma once

namespace quillmar::wiring {

// How many requests per second the daemon's socket took over its latest measuring window, as
// the interlocks weigh it.
class RequestRate {
public:
    virtual ~RequestRate() = default;

    virtual double requestsPerSecond() = 0;
};

}  // namespace quillmar::wiring
