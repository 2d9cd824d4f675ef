#pragma once

namespace quillmar::hardware {

// Processor load since the previous reading by any caller, with process and thread counts.
struct CPULoadSnapshot {
    double systemPercent = 0;
    double userPercent = 0;  // nice time included
    double idlePercent = 100;
    int processCount = 0;
    int threadCount = 0;

    friend bool operator==(const CPULoadSnapshot&, const CPULoadSnapshot&) = default;
};

}  // namespace quillmar::hardware
