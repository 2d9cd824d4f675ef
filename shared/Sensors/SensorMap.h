#pragma once

#include <string>
#include <vector>

namespace quillmar::shared {

// The temperature keys the daemon and the app both read, with the label and group they show.
struct SensorMapEntry {
    std::string key;
    std::string label;
    std::string category;
};

class SensorMap {
public:
    static const std::vector<SensorMapEntry>& entries();
    // The map's keys, then "F0Ac", "F1Ac", "PSTR", "PCPC", "ACID".
    static const std::vector<std::string>& refreshKeys();
};

}  // namespace quillmar::shared
