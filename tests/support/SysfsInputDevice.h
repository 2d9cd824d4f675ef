#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/TextFile.h"

namespace quillmar::testing {

// One kernel input device below a private root, as sysfs lists it
// ("sys/class/input/input<number>/..."): its name, serial, port, ids and capability bits.
struct SysfsInputDevice {
    int number = 0;
    std::string name;
    std::string uniq;          // the serial; empty for none
    std::string phys;          // the port ("usb-0000:00:14.0-2/input0")
    std::string bus = "0003";  // USB
    std::string vendor;
    std::string product;
    std::string ev;
    std::string keys;
    std::string rel = "0";

    // Letters Q and A and the space bar: a keyboard.
    static constexpr const char* keyboardKeys = "200000040010000";
    // The left button, with the wheel's relative axes: a mouse.
    static constexpr const char* mouseKeys = "10000 0 0 0 0";
    static constexpr const char* mouseAxes = "903";

    void plugInto(const std::filesystem::path& root) const {
        const auto folder = root / "sys/class/input" / ("input" + std::to_string(number));
        for (const auto& [file, value] : {std::pair{"name", name},
                                          {"uniq", uniq},
                                          {"phys", phys},
                                          {"id/bustype", bus},
                                          {"id/vendor", vendor},
                                          {"id/product", product},
                                          {"capabilities/ev", ev},
                                          {"capabilities/key", keys},
                                          {"capabilities/rel", rel}}) {
            writeFile(folder / file, value + "\n");
        }
    }
};

}  // namespace quillmar::testing
