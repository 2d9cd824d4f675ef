#pragma once

#include <cstdint>

#include "platform/smc/IOReturn.h"
#include "platform/smc/SMCKeyData.h"

namespace quillmar::platform {

// An open connection to the SMC user client (the stand-in for an IOKit connection handle).
// Destroying it closes the connection.
class SMCConnection {
public:
    virtual ~SMCConnection() = default;

    // The structure-method call: one 80-byte record in, one out. Calls may come from any
    // thread; each is answered on its own.
    virtual IOReturn callStructMethod(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) = 0;
};

}  // namespace quillmar::platform
