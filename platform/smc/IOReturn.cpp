/*
 * Turns a kernel result into the system's message text by an exact search through a fixed table.
 */
#include "platform/smc/IOReturn.h"

#include <array>
#include <utility>

namespace quillmar::platform {

std::string machErrorString(IOReturn result) {
    // The array size must match the number of rows: a spare slot would hold code 0 and a null
    // text.
    static constexpr std::array<std::pair<IOReturn, const char*>, 10> kTexts = {{
        {kIOReturnSuccess, "(os/kern) successful"},
        {kIOReturnError, "(iokit/common) general error"},
        {kIOReturnNoDevice, "(iokit/common) no such device"},
        {kIOReturnNotPrivileged, "(iokit/common) privilege violation"},
        {kIOReturnBadArgument, "(iokit/common) invalid argument"},
        {kIOReturnNotOpen, "(iokit/common) device not open"},
        {kIOReturnTimeout, "(iokit/common) I/O timeout"},
        {kIOReturnNotPermitted, "(iokit/common) not permitted"},
        {kIOReturnNotResponding, "(iokit/common) device not responding"},
        {static_cast<IOReturn>(0xE00002BDu), "(iokit/common) memory allocation error"},
    }};
    for (const auto& [code, text] : kTexts) {
        if (code == result) return text;
    }
    // Reached by a code with no row, so a new constant needs a row too.
    return "unknown error";
}

}  // namespace quillmar::platform
