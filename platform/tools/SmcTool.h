#pragma once

#include <string>
#include <vector>

#include "platform/tools/ToolMachine.h"
#include "platform/tools/ToolOutput.h"

namespace quillmar::platform {

// The `smc` stand-in: `smc -k KEY -r` prints one line for the key, the key first, its type
// in square brackets, then the value and the raw bytes in parentheses:
//   "  TB0T  [flt ]  31.5 (bytes 00 00 fc 41)"
// A type whose value it cannot decode prints the bytes only. `smc -k KEY -w HEXBYTES` writes the
// leading bytes of the key ("-w 02") and prints nothing. A missing key or a refused write prints
// a message on standard error and exits 1; bad arguments exit 2. The simulator runs it for the
// `smc` program (ToolClient), with the privileges of the program's user, which says "smc: no SMC
// available: …" and exits 1 when there is no simulator to ask.
class SmcTool {
public:
    static ToolOutput run(const std::vector<std::string>& arguments, ToolMachine& machine);
    // The value as the tool prints it: whole numbers without a fraction, others with up to
    // four decimals.
    static std::string formatValue(double value);
};

}  // namespace quillmar::platform
