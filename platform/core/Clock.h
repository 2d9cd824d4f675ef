#pragma once

#include <chrono>
#include <mutex>

namespace quillmar::platform {

// Monotonic uptime and wall-clock dates, behind one interface so that every
// time-dependent rule can be tested by advancing a manual clock instead of sleeping.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual Duration uptime() const = 0;  // since an arbitrary start, never goes back
    virtual WallTime now() const = 0;

    double uptimeSeconds() const { return std::chrono::duration<double>(uptime()).count(); }
    double nowUnixSeconds() const;
};

class SystemClock final : public Clock {
public:
    Duration uptime() const override;
    WallTime now() const override;

    // The process-wide real clock.
    static SystemClock& shared();
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));

    Duration uptime() const override;
    WallTime now() const override;

    void advance(Duration by);
    void setNow(WallTime wall);  // moves the wall clock only, as a user changing the date would

private:
    mutable std::mutex mutex_;
    Duration uptime_{std::chrono::seconds(1000)};
    WallTime wall_;
};

}  // namespace quillmar::platform
