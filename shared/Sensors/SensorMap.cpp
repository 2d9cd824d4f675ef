/*
 * Holds the fixed table of temperature keys and derives from it the list of keys to read. Both are
 * built on first use and handed out by reference, so a row added to the table is also read on each
 * refresh.
 */
#include "shared/Sensors/SensorMap.h"

namespace quillmar::shared {

const std::vector<SensorMapEntry>& SensorMap::entries() {
    // Row order counts: SensorSample builds its readings in this order.
    static const std::vector<SensorMapEntry> map = {
        {"TPMP", "CPU P-Core Avg", "CPU"},
        {"TPDX", "CPU P-Core Max", "CPU"},
        {"TCHP", "CPU Hotspot", "CPU"},
        {"TCMz", "CPU Die Top", "CPU"},
        {"TG0D", "GPU Die", "GPU"},
        {"TPVD", "GPU VRAM", "GPU"},
        {"TB0T", "Battery Cell 0", "Battery"},
        {"TB1T", "Battery Cell 1", "Battery"},
        {"TB2T", "Battery Cell 2", "Battery"},
        {"TD00", "SSD Ch0", "SSD"},
        {"TD10", "SSD Ch1", "SSD"},
        {"TAOL", "Ambient", "Airflow"},
        {"Ts0P", "Palm Rest L", "Airflow"},
        {"Ts1P", "Palm Rest R", "Airflow"},
        {"TMVR", "Memory VR", "Other"},
    };
    return map;
}

const std::vector<std::string>& SensorMap::refreshKeys() {
    // Built once: every sensor pass walks it.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all;
        for (const auto& entry : entries()) all.push_back(entry.key);
        // These have no row in the table, so they never become temperature readings; SensorSample
        // looks them up by the same literals.
        for (const char* key : {"F0Ac", "F1Ac", "PSTR", "PCPC", "ACID"}) all.emplace_back(key);
        return all;
    }();
    return keys;
}

}  // namespace quillmar::shared
